// Asks for DLLs by name from a folder that holds planted copies of them.
//
//   planting_probe open NAME...       the ordinary search, as any program without the
//                                      restriction: shows that a planted copy is taken
//   planting_probe restrict NAME...   the stub's restriction first, then each name by
//                                      LoadLibrary and by LoadSystemLibrary
//
// Exit code 0, or 2 when the restriction could not be set.
#include <windows.h>

#include <cstring>

#include "host/win32/system_library.h"

int main(int argc, char** argv) {
    const bool restricted = argc > 1 && std::strcmp(argv[1], "restrict") == 0;
    if (restricted && !setup::RestrictLibrarySearchToSystemFolder()) return 2;
    for (int i = 2; i < argc; ++i) {
        LoadLibraryA(argv[i]);
        if (restricted) setup::LoadSystemLibrary(argv[i]);
    }
    return 0;
}
