/*
 * Reads the version block and the manifests out of an executable file without running it.
 * read_version_resource copies the block into memory and queries it there, first the fixed
 * numbers, then the translations, then the strings of the first translation. read_manifests maps
 * the file as data and lists its manifest ids. Both return nothing and fill `error` when the file
 * cannot be read.
 */
#include "../executable_resources.h"

#include "filesystem/encoding.h"
#include "filesystem/windows/windows_support.h"

#include <winver.h>

#include <cwchar>

namespace tarvik::updater::test {

namespace {

// Must be called straight after the failing call, since a later system call may overwrite the
// error code.
std::string last_error(const char* call) {
    return std::string(call) + " failed, error " + std::to_string(::GetLastError());
}

// Each DWORD holds two parts, the higher one first: 0x00010002 and 0x00030004 give 1, 2, 3, 4.
void split(DWORD most, DWORD least, std::uint16_t (&parts)[4]) {
    parts[0] = HIWORD(most);
    parts[1] = LOWORD(most);
    parts[2] = HIWORD(least);
    parts[3] = LOWORD(least);
}

} // namespace

bool executable_resources_exist() {
    return true;
}

std::optional<version_resource> read_version_resource(const std::filesystem::path& executable,
                                                      std::string& error) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(executable.c_str(), &ignored);
    if (size == 0) {
        error = last_error("GetFileVersionInfoSizeW");
        return std::nullopt;
    }
    std::vector<unsigned char> data(size);
    if (!::GetFileVersionInfoW(executable.c_str(), 0, size, data.data())) {
        error = last_error("GetFileVersionInfoW");
        return std::nullopt;
    }

    version_resource result;
    void* value = nullptr;
    UINT length = 0;
    // The root block holds the fixed numbers. The pointers VerQueryValueW hands out lead into
    // `data`, so `data` has to outlive each use of them.
    if (!::VerQueryValueW(data.data(), L"\\", &value, &length) ||
        length < sizeof(VS_FIXEDFILEINFO)) {
        error = "VerQueryValueW found no VS_FIXEDFILEINFO";
        return std::nullopt;
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    if (fixed->dwSignature != VS_FFI_SIGNATURE) {
        error = "VS_FIXEDFILEINFO has the wrong signature";
        return std::nullopt;
    }
    split(fixed->dwFileVersionMS, fixed->dwFileVersionLS, result.file_version);
    split(fixed->dwProductVersionMS, fixed->dwProductVersionLS, result.product_version);
    result.file_type = fixed->dwFileType;

    if (::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &length)) {
        const auto* pairs = static_cast<const WORD*>(value);
        // The length is in bytes and a pair takes two WORDs: 8 bytes are 4 WORDs, so i runs over 0
        // and 2. An incomplete last pair is skipped.
        for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2)
            result.translations.emplace_back(pairs[i], pairs[i + 1]);
    }
    if (result.translations.empty())
        return result;

    const auto [language, code_page] = result.translations.front();
    for (const wchar_t* name :
         {L"ProductName", L"FileDescription", L"FileVersion", L"ProductVersion", L"InternalName",
          L"OriginalFilename", L"Comments", L"CompanyName", L"LegalCopyright"}) {
        wchar_t query[128];
        // The string table is named by language and code page in hex: 0x0409 with 0x04b0 asks for
        // \StringFileInfo\040904b0\ProductName. A name the table lacks gets no entry in
        // result.strings.
        std::swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", language, code_page, name);
        if (::VerQueryValueW(data.data(), query, &value, &length) && length > 0) {
            // The length counts the terminating null.
            const std::wstring text(static_cast<const wchar_t*>(value));
            result.strings[filesystem::wide_to_utf8(name)] = filesystem::wide_to_utf8(text);
        }
    }
    return result;
}

namespace {

BOOL CALLBACK collect_id(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR ids) {
    // A resource name is either a small number carried in the pointer itself or a real string,
    // which must not be cast to an id.
    if (IS_INTRESOURCE(name))
        reinterpret_cast<std::vector<int>*>(ids)->push_back(
            static_cast<int>(reinterpret_cast<ULONG_PTR>(name)));
    else
        reinterpret_cast<std::vector<int>*>(ids)->push_back(-1); // a named one
    return TRUE;
}

} // namespace

std::optional<manifest_resources> read_manifests(const std::filesystem::path& executable,
                                                 std::string& error) {
    // Loaded as data, the file runs no code and needs none of its imports.
    HMODULE module = ::LoadLibraryExW(executable.c_str(), nullptr,
                                      LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) {
        error = last_error("LoadLibraryExW");
        return std::nullopt;
    }
    manifest_resources result;
    ::EnumResourceNamesW(module, RT_MANIFEST, collect_id, reinterpret_cast<LONG_PTR>(&result.ids));
    // Id 1 is the manifest Windows uses when it starts a program. Without one, `first` stays empty
    // and the call still succeeds.
    if (HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
        const DWORD size = ::SizeofResource(module, found);
        HGLOBAL loaded = ::LoadResource(module, found);
        const void* bytes = loaded ? ::LockResource(loaded) : nullptr;
        // Copied by size, as the resource has no terminating null, and before FreeLibrary, which
        // ends the life of `bytes`.
        if (bytes)
            result.first.assign(static_cast<const char*>(bytes), size);
    }
    ::FreeLibrary(module);
    return result;
}

} // namespace tarvik::updater::test
