/*
 * Calls certificate store and random number functions for real and reports in flags how each went.
 * The system's ROOT store is opened, walked to its end and closed, then a buffer is filled with
 * random bytes.
 */
#include "../late_bound_probe.h"

#include "filesystem/windows/windows_support.h"

#include <wincrypt.h>

#include <algorithm>
#include <iterator>

// As libcurl's rand.c calls it: by its plain name.
extern "C" LONG WINAPI BCryptGenRandom(void* algorithm, unsigned char* buffer, ULONG size,
                                       ULONG flags);

namespace tarvik::updater::test {

late_bound_calls call_late_bound_functions() {
    late_bound_calls calls;
    calls.windows = true;
    if (HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT")) {
        calls.store_opened = true;
        PCCERT_CONTEXT certificate = nullptr;
        // Each call frees the certificate passed in, so a walk that runs until null leaves none to
        // free.
        while ((certificate = ::CertEnumCertificatesInStore(store, certificate)) != nullptr) {
        }
        calls.store_closed = ::CertCloseStore(store, 0) != FALSE;
    }
    unsigned char bytes[32] = {};
    constexpr ULONG system_preferred = 0x00000002; // BCRYPT_USE_SYSTEM_PREFERRED_RNG
    calls.random_filled =
        BCryptGenRandom(nullptr, bytes, sizeof bytes, system_preferred) >= 0 &&
        std::any_of(std::begin(bytes), std::end(bytes), [](unsigned char b) { return b != 0; });
    return calls;
}

} // namespace tarvik::updater::test
