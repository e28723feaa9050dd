/*
 * Reads the CA bundle file that libcurl names for a handle and returns its bytes unchanged.
 */
#include "net/system_ca.h"

#include <cstdio>

namespace tarvik::net {

std::string read_whole_file(const std::string& name) {
    std::string text;
    if (std::FILE* file = std::fopen(name.c_str(), "rb")) {
        char chunk[16384];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            text.append(chunk, n);
        std::fclose(file);
    }
    return text;
}

std::string system_ca_bundle(const curl_binding& curl, CURL* easy) {
    char* bundle = nullptr;
    // The path belongs to libcurl and must not be freed; a null or empty path means no bundle.
    if (curl.easy_getinfo(easy, CURLINFO_CAINFO, &bundle) != CURLE_OK || !bundle || !*bundle)
        return "";
    return read_whole_file(bundle);
}

} // namespace tarvik::net
