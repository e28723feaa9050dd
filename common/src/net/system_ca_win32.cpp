#include "net/system_ca.h"

#include "filesystem/windows/windows_support.h"

#include <wincrypt.h>

#include <cstdio>
#include <vector>

namespace tarvik::net {

std::string read_whole_file(const std::string& name) {
    // The name is UTF-8; the C runtime's narrow calls would read it in the
    // ANSI code page.
    const int wide_length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(),
                                                  static_cast<int>(name.size()), nullptr, 0);
    if (wide_length <= 0)
        return "";
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()),
                          wide.data(), wide_length);
    std::string text;
    if (std::FILE* file = ::_wfopen(wide.c_str(), L"rb")) {
        char chunk[16384];
        std::size_t n = 0;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            text.append(chunk, n);
        std::fclose(file);
    }
    return text;
}

namespace {

// Every certificate of the current user's view of the "ROOT" store (which
// includes the machine's roots) as PEM.
std::string exported_root_store() {
    HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
    if (!store)
        return "";
    std::string pem;
    PCCERT_CONTEXT certificate = nullptr;
    while ((certificate = ::CertEnumCertificatesInStore(store, certificate)) != nullptr) {
        DWORD length = 0;
        if (!::CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded,
                                    CRYPT_STRING_BASE64HEADER, nullptr, &length) ||
            length == 0)
            continue;
        std::vector<char> text(length);
        if (!::CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded,
                                    CRYPT_STRING_BASE64HEADER, text.data(), &length))
            continue;
        // The length now excludes the terminating NUL.
        pem.append(text.data(), length);
    }
    ::CertCloseStore(store, 0);
    return pem;
}

} // namespace

std::string system_ca_bundle(const curl_binding& curl, CURL* easy) {
    // A back end such as OpenSSL may still name a bundle file of its own.
    char* bundle = nullptr;
    if (curl.easy_getinfo(easy, CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle && *bundle)
        return read_whole_file(bundle);
    // Schannel checks against the Windows store unless given a CA file, and
    // then against that file alone: the store goes into the bundle.
    curl_tlssessioninfo* tls = nullptr;
    if (curl.easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls &&
        tls->backend == CURLSSLBACKEND_SCHANNEL)
        return exported_root_store();
    return "";
}

} // namespace tarvik::net
