// An open Windows file behind the HostFile interface.
#pragma once

#include <memory>

#include "host/host.h"
#include "host/win32/win32_handles.h"

namespace setup {

// Takes ownership of an open file handle; null when the handle is not valid.
std::unique_ptr<HostFile> MakeWin32File(UniqueKernelHandle handle);

// The open file, read-only, through views of its file mapping (a 32-bit process has no room
// to map an installer of several gigabytes at once); the file may be closed afterwards.
// Null for an empty file or when it can't be mapped.
std::shared_ptr<FileImage> MapFileImage(HANDLE file);

}  // namespace setup
