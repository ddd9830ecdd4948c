// An open Windows file behind the HostFile interface.
#pragma once

#include <memory>

#include "host/host.h"
#include "host/win32/win32_handles.h"

namespace setup {

// Takes ownership of an open file handle; null when the handle is not valid.
std::unique_ptr<HostFile> MakeWin32File(UniqueKernelHandle handle);

// The open file, read-only, through views read into buffers of the image's own (a 32-bit
// process has no room for an installer of several gigabytes at once); a read the system
// fails is the image's ReadFailure. The image keeps a handle of its own: `file` may be
// closed afterwards. Null for an empty file or when it can't be had.
std::shared_ptr<FileImage> ReadFileImage(HANDLE file);

}  // namespace setup
