// report-demo [--envelope] [--release NAME] STORE_URL KEY: the argument
// reading both entry points share.
#include "report_demo.h"

#include <iostream>
#include <string_view>

// Options and positionals may come in any order, since positionals are collected first and counted
// after the loop.
int report_demo_main(const std::vector<std::string>& args) {
    ReportDemoOptions options;
    std::vector<std::string> positional;
    bool usable = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // The order of these tests matters: a known option must match before the general "--" test
        // refuses it. A trailing "--release" has no value and so falls through to that refusal,
        // while "--release --envelope" takes "--envelope" as the release name.
        if (arg == "--envelope")
            options.envelope = true;
        else if (arg == "--release" && i + 1 < args.size())
            options.release = args[++i];
        else if (arg.substr(0, 2) == "--")
            usable = false;
        else
            positional.emplace_back(arg);
    }
    if (!usable || positional.size() != 2) {
        std::cerr << "usage: report-demo [--envelope] [--release NAME] STORE_URL KEY\n"
                     "  e.g. report-demo http://127.0.0.1:8000/api/1/store/ "
                     "0123456789abcdef0123456789abcdef\n"
                     "  --envelope      post an envelope to .../api/<project>/envelope/ instead\n"
                     "  --release NAME  the release the events name (default: the build "
                     "number; empty: none)\n";
        return 1;
    }
    // An empty release stays set in the options, so it differs from an absent one.
    options.store_url = positional[0];
    options.key = positional[1];
    return run_report_demo(options);
}
