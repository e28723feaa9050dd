// The documentation's table of refusals (docs/releasing.md) against the
// words the download check uses: a refusal reworded in the code, or a new
// kind of refusal, fails here until the table says it too.
#include "download_refusals.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tarvik::updater::test {
namespace {

std::string releasing_doc() {
    std::ifstream in(TARVIK_DOCS_DIR "/releasing.md", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DownloadRefusalsDocs, TheTableShowsEveryRefusalAsTheLogWritesIt) {
    const std::string doc = releasing_doc();
    ASSERT_NE(doc.find("| refusal |"), std::string::npos) << "no table of refusals";
    for (const std::string& text : refusal::samples())
        EXPECT_NE(doc.find("`" + text), std::string::npos)
            << "docs/releasing.md does not show the refusal \"" << text << "\"";
}

} // namespace
} // namespace tarvik::updater::test
