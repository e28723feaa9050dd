/*
 * Walks the Windows ROOT store and joins its certificates, converted one by one to PEM, into one
 * text.
 */
#include "net/system_ca_store.h"

#include "filesystem/windows/windows_support.h"

// Left out of <windows.h> by WIN32_LEAN_AND_MEAN.
#include <wincrypt.h>

namespace tarvik::net {

std::string system_ca_store_pem() {
    const HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
    if (!store)
        return "";
    std::string pem;
    PCCERT_CONTEXT certificate = nullptr;
    // Passing the previous context back releases it, so leaving an iteration with continue leaks
    // nothing.
    while ((certificate = ::CertEnumCertificatesInStore(store, certificate)) != nullptr) {
        DWORD size = 0;
        if (!::CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded,
                                    CRYPT_STRING_BASE64HEADER, nullptr, &size))
            continue;
        std::string text(size, '\0');
        if (::CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded,
                                   CRYPT_STRING_BASE64HEADER, text.data(), &size)) {
            // The first call counted the terminating NUL; the second reports the length without
            // it, so this cuts it off.
            text.resize(size);
            pem += text;
        }
    }
    ::CertCloseStore(store, 0);
    return pem;
}

} // namespace tarvik::net
