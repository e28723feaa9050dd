// Calls into crypt32 and bcrypt the way libcurl makes them (through the
// import slots, and BCryptGenRandom by name), in a program that links
// NativeUpdater/windows/late_bound_imports_win32.cpp instead of the two
// DLLs' import libraries. POSIX has neither DLL.
#pragma once

namespace tarvik::updater::test {

struct late_bound_calls {
    bool windows = false;       // false: nothing was called (POSIX)
    bool store_opened = false;  // CertOpenSystemStoreW(0, "ROOT")
    bool store_closed = false;  // after every certificate in it was enumerated
    bool random_filled = false; // BCryptGenRandom gave 32 bytes, not all zero
};

late_bound_calls call_late_bound_functions();

} // namespace tarvik::updater::test
