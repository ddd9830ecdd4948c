// Where the process takes its DLLs from: the system folder, never the installer's own.
//
// An installer is started from a download folder that anyone may have written to. A DLL
// there named like a system one (version.dll, uxtheme.dll, dwmapi.dll ...) would otherwise be
// found before the system's copy whenever the process, or a system DLL on its behalf, asks
// for that name. The stub therefore imports only KnownDLLs, which Windows always takes from
// the system, restricts the search first thing in WinMain, and loads everything else through
// LoadSystemLibrary.
#pragma once

#include <windows.h>

namespace setup {

// Once, first thing in WinMain: every DLL loaded by name from now on, by this program or by
// a system DLL for it, is looked for in the system folder only; the current folder is out
// of the search too. Windows 7 without its update KB2533623 cannot restrict the search: there
// the system DLLs that the window and the shell ask for by name are loaded by full path at
// once, so that the later requests find them loaded. True when the restriction holds.
bool RestrictLibrarySearchToSystemFolder();

// A system DLL by name: the manifest's side-by-side redirection first (version 6 of the
// common controls), else the system folder. Null when it cannot be loaded.
HMODULE LoadSystemLibrary(const char* name);

// A function of a loaded DLL as its real type; null when the DLL or the name is missing.
template <typename Function>
Function LibraryFunction(HMODULE library, const char* name) {
    if (library == nullptr) return nullptr;
    // Through the one function type that converts to every other without a warning.
    auto address = reinterpret_cast<void (*)()>(::GetProcAddress(library, name));
    return reinterpret_cast<Function>(address);
}

}  // namespace setup
