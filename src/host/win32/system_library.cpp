#include "host/win32/system_library.h"

#include <string>

namespace setup {

namespace {

// Asked for by name, early or late, by the common controls, the shell, COM and the picture
// decoder; the names of DLL planting reports against installers. Only needed where the
// search cannot be restricted.
constexpr const char* kPreloadedLibraries[] = {
    "uxtheme.dll", "dwmapi.dll",   "version.dll", "cryptbase.dll",     "profapi.dll",
    "userenv.dll", "setupapi.dll", "apphelp.dll", "propsys.dll",       "oleacc.dll",
    "clbcatq.dll", "ntmarta.dll",  "sspicli.dll", "windowscodecs.dll",
};

std::string SystemFolder() {
    char buffer[MAX_PATH];
    const UINT length = ::GetSystemDirectoryA(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return {};
    return std::string(buffer, length);
}

void PreloadFromSystemFolder() {
    const std::string folder = SystemFolder();
    if (folder.empty()) return;
    for (const char* name : kPreloadedLibraries) {
        const std::string path = folder + "\\" + name;
        // The DLL's own dependencies are looked for beside it, in the system folder.
        ::LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
}

}  // namespace

bool RestrictLibrarySearchToSystemFolder() {
    // Looked up rather than imported: an import that Windows lacks would stop the program
    // before it starts.
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    const auto setDefaultDirectories = LibraryFunction<SetDefaultDllDirectoriesFunction>(
        ::GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories");
    const bool restricted = setDefaultDirectories != nullptr &&
                            setDefaultDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
    // The current folder out of the search, for the calls that search in the classic order
    // (LoadLibrary without search flags).
    ::SetDllDirectoryA("");
    if (!restricted) PreloadFromSystemFolder();
    return restricted;
}

HMODULE LoadSystemLibrary(const char* name) {
    if (HMODULE library = ::LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        return library;
    }
    // Windows without the search flags refuses them as an invalid parameter. A name that the
    // manifest redirects (the common controls) is then still taken from the side-by-side
    // store before any folder is searched; any other comes from the system folder by path.
    if (::GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
    ACTCTX_SECTION_KEYED_DATA redirection = {};
    redirection.cbSize = sizeof(redirection);
    if (::FindActCtxSectionStringA(0, nullptr, ACTIVATION_CONTEXT_SECTION_DLL_REDIRECTION, name,
                                   &redirection)) {
        return ::LoadLibraryA(name);
    }
    const std::string folder = SystemFolder();
    if (folder.empty()) return nullptr;
    return ::LoadLibraryExA((folder + "\\" + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace setup
