// Kernel objects that only this process's user (and, where asked, the administrators and
// the system) may open, and names nobody can guess ahead of time: the uninstaller's clean-up
// copy in the temporary folder and mksetup's password pipe.
#pragma once

#include <windows.h>

#include <string>

#include "host/win32/win32_handles.h"

namespace setup {

inline void FreeLocalMemory(void* memory) { ::LocalFree(memory); }
// Memory the system allocated with LocalAlloc for us (a security descriptor from SDDL).
using LocalMemory = UniqueHandle<void*, FreeLocalMemory>;

// The SID of the user this process's token runs as, in its string form ("S-1-5-21-..."); empty
// when the token can't be read.
std::wstring CurrentUserSid();

// A security descriptor whose protected access list (nothing inherited from the folder or
// the object above) grants full access to the current user, and with `alsoAdministrators` to
// the Administrators group and to SYSTEM as well; nobody else gets in. Objects created in a
// folder with it inherit the same list. Empty when it could not be made.
LocalMemory PrivateSecurityDescriptor(bool alsoAdministrators);

// `byteCount` bytes from the system's cryptographic generator as lower-case hex digits; empty
// when the generator is unavailable.
std::wstring RandomHex(size_t byteCount);

}  // namespace setup
