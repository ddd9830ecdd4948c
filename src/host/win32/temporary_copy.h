// The uninstaller's clean-up copy: this executable's bytes started again from a folder of its
// own in the temporary folder, so that the uninstaller's file can be removed once it has ended.
#pragma once

#include <windows.h>

#include <string>

#include "host/win32/win32_handles.h"

namespace setup {

// This process's own executable, opened for reading without FILE_SHARE_WRITE or
// FILE_SHARE_DELETE: while it is held, nobody can change, rename or replace the file. Once,
// without waiting for a program that holds it; none when that fails.
UniqueKernelHandle OpenOwnImageOnce();

// Copies the bytes of `image` (read through the handle, never by path) as `fileName` into a
// new folder in the temporary folder that only the current user, the Administrators and
// SYSTEM may open, and starts it with `arguments` (already quoted, each led by a blank). The
// copy is held against writing from its check to its start. False, with nothing left
// behind, when it could not be started.
bool StartCopyOfImage(HANDLE image, const std::wstring& fileName, const std::wstring& arguments);

}  // namespace setup
