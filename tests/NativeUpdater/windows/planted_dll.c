/* A DLL planted beside a program under the name of a DLL that program might
 * load: whenever it is loaded, its DllMain writes NAME.loaded beside itself
 * (holding the path of the program that loaded it), so a test sees that the
 * program took it. It imports only kernel32 and uses no C runtime, so that
 * it loads and writes its mark under any name, even one of a DLL the C
 * runtime needs. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    WCHAR mark[MAX_PATH + 16];
    WCHAR program[MAX_PATH];
    DWORD length;
    DWORD written;
    HANDLE file;
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    length = GetModuleFileNameW(self, mark, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return TRUE;
    lstrcatW(mark, L".loaded");
    file = CreateFileW(mark, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return TRUE;
    length = GetModuleFileNameW(NULL, program, MAX_PATH);
    WriteFile(file, program, length * sizeof(WCHAR), &written, NULL);
    CloseHandle(file);
    return TRUE;
}
