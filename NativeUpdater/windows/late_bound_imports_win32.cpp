// crypt32.dll and bcrypt.dll for an updater that reports errors, without
// importing them.
//
// Schannel's libcurl and the queue's certificate store (system_ca_win32.cpp)
// call crypt32, and libcurl's random numbers come from bcrypt; neither is a
// KnownDLL: imported, they would be looked for in the updater's own folder
// first, where downloads land (tests/NativeUpdater/dll_search_tests.cpp).
// So this file gives the linker what the objects ask for, and the linker
// takes no import of either DLL:
//  - crypt32's functions are called through their import slots,
//    __imp_<name>: each slot is defined here and starts at a function that
//    loads crypt32.dll from the system folder alone (LoadLibraryExW,
//    LOAD_LIBRARY_SEARCH_SYSTEM32), puts the real entry point in the slot
//    and calls it;
//  - BCryptGenRandom, which libcurl calls by its plain name, is defined
//    here and forwards to the one of bcrypt.dll, loaded the same way.
// When a DLL cannot be had, a call fails as the function fails (a null
// handle, FALSE, 0, an NTSTATUS error) with ERROR_PROC_NOT_FOUND, and the
// TLS handshake fails; plain http goes on.
//
// Linked into the executable itself (an object, not a library member), so
// its definitions are there before any library asks for them. Only the x64
// build: its one calling convention lets one template forward every
// signature, and its names carry no decoration.
#include "filesystem/windows/windows_support.h"

#include <wincrypt.h>

#include <atomic>
#include <type_traits>

static_assert(sizeof(void*) == 8, "the import slots are written for x64 names and calls");

namespace {

HMODULE system_crypt32() {
    static const HMODULE module =
        ::LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return module;
}

using gen_random_function = LONG(WINAPI*)(void*, unsigned char*, ULONG, ULONG);

gen_random_function system_gen_random() {
    static const gen_random_function gen_random = []() -> gen_random_function {
        const HMODULE bcrypt =
            ::LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        const FARPROC found = bcrypt ? ::GetProcAddress(bcrypt, "BCryptGenRandom") : nullptr;
        return found ? reinterpret_cast<gen_random_function>(reinterpret_cast<void (*)()>(found))
                     : nullptr;
    }();
    return gen_random;
}

template <typename Signature>
struct first_call;

template <typename R, typename... A>
struct first_call<R(A...)> {
    using function = R (*)(A...);
    // Laid out as the plain pointer the importing objects read.
    using slot = std::atomic<function>;
    static_assert(sizeof(slot) == sizeof(function) && slot::is_always_lock_free);

    template <slot* Slot, const char* Name>
    static R call(A... args) {
        const HMODULE module = system_crypt32();
        const FARPROC found = module ? ::GetProcAddress(module, Name) : nullptr;
        if (!found) {
            ::SetLastError(ERROR_PROC_NOT_FOUND);
            if constexpr (!std::is_void_v<R>)
                return R{};
            else
                return;
        }
        // Through void(*)(), the one function pointer type that converts to
        // any other without a warning. A second thread that resolves at the
        // same time stores the same value.
        const auto real = reinterpret_cast<function>(reinterpret_cast<void (*)()>(found));
        Slot->store(real, std::memory_order_relaxed);
        return real(args...);
    }
};

} // namespace

// One slot per crypt32 function the updater's objects import.
#define TARVIK_CRYPT32_SLOT(name)                                                                  \
    namespace {                                                                                    \
    constexpr char name_of_##name[] = #name;                                                       \
    }                                                                                              \
    extern "C" {                                                                                   \
    extern first_call<decltype(::name)>::slot slot_of_##name __asm__("__imp_" #name);              \
    first_call<decltype(::name)>::slot slot_of_##name{                                             \
        &first_call<decltype(::name)>::call<&slot_of_##name, name_of_##name>};                     \
    }

TARVIK_CRYPT32_SLOT(CertAddCertificateContextToStore)
TARVIK_CRYPT32_SLOT(CertCloseStore)
TARVIK_CRYPT32_SLOT(CertCreateCertificateChainEngine)
TARVIK_CRYPT32_SLOT(CertEnumCertificatesInStore)
TARVIK_CRYPT32_SLOT(CertFindCertificateInStore)
TARVIK_CRYPT32_SLOT(CertFindExtension)
TARVIK_CRYPT32_SLOT(CertFreeCertificateChain)
TARVIK_CRYPT32_SLOT(CertFreeCertificateChainEngine)
TARVIK_CRYPT32_SLOT(CertFreeCertificateContext)
TARVIK_CRYPT32_SLOT(CertGetCertificateChain)
TARVIK_CRYPT32_SLOT(CertGetNameStringA)
TARVIK_CRYPT32_SLOT(CertOpenStore)
TARVIK_CRYPT32_SLOT(CertOpenSystemStoreW)
TARVIK_CRYPT32_SLOT(CryptBinaryToStringA)
TARVIK_CRYPT32_SLOT(CryptDecodeObjectEx)
TARVIK_CRYPT32_SLOT(CryptQueryObject)
TARVIK_CRYPT32_SLOT(CryptStringToBinaryA)
TARVIK_CRYPT32_SLOT(PFXImportCertStore)

// Declared here rather than through <bcrypt.h>, which declares it imported.
extern "C" LONG WINAPI BCryptGenRandom(void* algorithm, unsigned char* buffer, ULONG size,
                                       ULONG flags) {
    const gen_random_function gen_random = system_gen_random();
    if (!gen_random) {
        ::SetLastError(ERROR_PROC_NOT_FOUND);
        return static_cast<LONG>(0xC0000001L); // STATUS_UNSUCCESSFUL
    }
    return gen_random(algorithm, buffer, size, flags);
}
