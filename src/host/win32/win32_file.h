// An open Windows file behind the HostFile interface.
#pragma once

#include <memory>

#include "host/host.h"
#include "host/win32/win32_handles.h"

namespace setup {

// Takes ownership of an open file handle; null when the handle is not valid.
std::unique_ptr<HostFile> MakeWin32File(UniqueHandle handle);

}  // namespace setup
