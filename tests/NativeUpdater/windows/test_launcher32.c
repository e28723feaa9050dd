/* A 32-bit stand-in for the launcher (x86, PE32), built with
 * i686-w64-mingw32-gcc: the launcher the product ships is 32-bit, and the
 * 64-bit updater must update and start it. It needs none of the project's
 * libraries, so it is plain C.
 *
 *   test_launcher32 --hold READY RELEASE
 *       creates the launcher's named mutex ($TARVIK_TEST_LAUNCHER_LOCK, else
 *       "TarvikLauncher") as the launcher does, writes READY, and exits once
 *       RELEASE exists (3 when another process has the mutex already).
 *   test_launcher32 ARGS...
 *       writes its arguments to $TARVIK_TEST_LAUNCHER_RECORD, each in UTF-8
 *       followed by a NUL byte, as test_launcher.cpp does; they are read
 *       with CommandLineToArgvW, the parser the real launcher uses. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <shellapi.h>
#include <stdlib.h>
#include <wchar.h>

/* Written beside the final name and renamed, so a reader never sees half. */
static int write_whole(const wchar_t* file, const char* bytes, DWORD size) {
    wchar_t partial[MAX_PATH + 16];
    HANDLE h;
    DWORD written = 0;
    BOOL ok;
    if (wcslen(file) >= MAX_PATH)
        return 0;
    wcscpy(partial, file);
    wcscat(partial, L".partial");
    h = CreateFileW(partial, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return 0;
    ok = WriteFile(h, bytes, size, &written, NULL) && written == size;
    CloseHandle(h);
    return ok && MoveFileExW(partial, file, MOVEFILE_REPLACE_EXISTING);
}

static int hold(const wchar_t* ready, const wchar_t* release) {
    char name[256];
    HANDLE mutex;
    int i;
    DWORD got = GetEnvironmentVariableA("TARVIK_TEST_LAUNCHER_LOCK", name, sizeof name);
    if (got == 0 || got >= sizeof name)
        lstrcpyA(name, "TarvikLauncher");
    mutex = CreateMutexA(NULL, FALSE, name);
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS)
        return 3;
    if (!write_whole(ready, "ready", 5))
        return 4;
    /* Bounded, so a broken test cannot leave it behind for ever. */
    for (i = 0; i < 120 * 100 && GetFileAttributesW(release) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(10);
    CloseHandle(mutex);
    return 0;
}

static int record(wchar_t** args, int count) {
    wchar_t target[MAX_PATH];
    char* bytes;
    DWORD total = 0;
    DWORD size = 0;
    int i;
    int ok;
    DWORD got = GetEnvironmentVariableW(L"TARVIK_TEST_LAUNCHER_RECORD", target, MAX_PATH);
    if (got == 0 || got >= MAX_PATH)
        return 4;
    for (i = 0; i < count; ++i) /* each with its NUL */
        total += (DWORD)WideCharToMultiByte(CP_UTF8, 0, args[i], -1, NULL, 0, NULL, NULL);
    bytes = (char*)malloc(total + 1);
    if (!bytes)
        return 4;
    for (i = 0; i < count; ++i)
        size += (DWORD)WideCharToMultiByte(CP_UTF8, 0, args[i], -1, bytes + size,
                                           (int)(total - size), NULL, NULL);
    ok = write_whole(target, bytes, size);
    free(bytes);
    return ok ? 0 : 4;
}

int wmain(void) {
    int count = 0;
    int result;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!argv)
        return 4;
    if (count == 4 && wcscmp(argv[1], L"--hold") == 0)
        result = hold(argv[2], argv[3]);
    else
        result = record(argv + 1, count - 1);
    LocalFree(argv);
    return result;
}
