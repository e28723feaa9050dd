// The home folder on Windows: the profile folder %USERPROFILE%
// (C:\Users\<name>), written as the variable itself, as Windows' own
// dialogs and scripts write it.
#include "utils/SentryAPI.h"

#include "filesystem/encoding.h"
#include "filesystem/windows/windows_support.h"

#include <string>

SentryHomeFolder sentry_home_folder() {
    SentryHomeFolder folder;
    folder.written_as = "%USERPROFILE%";
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetEnvironmentVariableW(L"USERPROFILE", value.data(),
                                                  static_cast<DWORD>(value.size()));
        if (n == 0)
            return folder;
        if (n < value.size()) {
            value.resize(n);
            break;
        }
        value.resize(n); // n counts the terminating NUL when the buffer was short
    }
    folder.path = tarvik::filesystem::wide_to_utf8_unchecked(value);
    // A drive's root ("C:\") is no profile: every path is below it.
    if (folder.path.size() <= 3)
        folder.path.clear();
    return folder;
}
