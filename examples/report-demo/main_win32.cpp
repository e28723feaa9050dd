// report-demo STORE_URL KEY
#include "report_demo.h"

#include "filesystem/encoding.h"

#include <iostream>

// Wide entry point, as every program of the Windows build has.
int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::cerr << "usage: report-demo STORE_URL KEY\n"
                     "  e.g. report-demo http://127.0.0.1:8000/api/1/store/ "
                     "0123456789abcdef0123456789abcdef\n";
        return 1;
    }
    return run_report_demo(tarvik::filesystem::wide_to_utf8_unchecked(argv[1]),
                           tarvik::filesystem::wide_to_utf8_unchecked(argv[2]));
}
