// Registry look-ups in the 64-bit view on 64-bit Windows.
//
// A 32-bit installer on 64-bit Windows would see the 32-bit view of the registry and
// miss uninstall entries that 64-bit software writes. So every look-up tests the system
// anew and, on a 64-bit system, opens keys with the 64-bit view flag, with file-system
// redirection of the thread off and reflection of the opened key off around the query.
// Every key is closed and every switch restored before an operation returns. Registry
// failures are silent: false or empty.
#pragma once

#include <cstdint>

#include "host/registry_api.h"
#include "text/text.h"

namespace setup {

// The installer ships as a 32-bit program; the 64-bit build runs natively on 64-bit
// Windows, outside WOW64, where there is no file-system redirection to switch off and the
// disabling call fails. That build skips the two redirection calls and does everything else
// as the 32-bit build does on a 64-bit system.
enum class ProcessWidth { k32Bit, k64Bit };
inline constexpr ProcessWidth kThisProcessWidth =
    sizeof(void*) == 8 ? ProcessWidth::k64Bit : ProcessWidth::k32Bit;

// root: one of the predefined root keys of host/registry_api.h (kRootLocalMachine, ...).
// Paths are relative to the root: key names, then the value name after the last
// backslash; a path ending in a backslash names a key (its default value for the reads).

// A key exists when it can be opened; a value only when it holds one byte or more.
bool RegistryItemExists(RegistryApi& registry, RegKey root, const Text& path,
                        ProcessWidth width = kThisProcessWidth);
// The value's data, whatever its type; empty when nothing was read.
ByteBlock ReadRegistryBytes(RegistryApi& registry, RegKey root, const Text& path,
                            ProcessWidth width = kThisProcessWidth);
// The value's data up to its first zero byte.
Text ReadRegistryText(RegistryApi& registry, RegKey root, const Text& path,
                      ProcessWidth width = kThisProcessWidth);

// Writes in the same view as the reads above (a 32-bit installer on 64-bit Windows writes
// where 64-bit software and the look-ups find it). The path names the value as for the
// reads; missing keys on the way are created. True when the value was stored.
bool WriteRegistryText(RegistryApi& registry, RegKey root, const Text& path, const Text& text,
                       ProcessWidth width = kThisProcessWidth);
bool WriteRegistryNumber(RegistryApi& registry, RegKey root, const Text& path, uint32_t number,
                         ProcessWidth width = kThisProcessWidth);
// Removes the value the path names. True when it is gone afterwards, also when it (or its
// key) was never there.
bool DeleteRegistryValue(RegistryApi& registry, RegKey root, const Text& path,
                         ProcessWidth width = kThisProcessWidth);
// Removes the key (a path ending in a backslash, or not) with its values. True when the key
// is gone afterwards, also when it was never there.
bool DeleteRegistryKey(RegistryApi& registry, RegKey root, const Text& keyPath,
                       ProcessWidth width = kThisProcessWidth);

// ---- Steps of the operations above ----

struct RegistryPath {
    Text keyPath;    // keeps a trailing backslash
    Text valueName;  // empty: the key itself, or its default value
};
RegistryPath SplitRegistryPath(const Text& path);

// Asks the native system information each time: x64 or IA-64 processor.
bool IsSystem64Bit(RegistryApi& registry);

// Opaque: written by the disabling call, handed back unchanged to the reverting call.
using SavedRedirectionValue = uintptr_t;
// Both look their entry point up by name; true when the system call answered non-zero.
// A missing entry point counts as a failed call.
bool DisableFileSystemRedirection(RegistryApi& registry, SavedRedirectionValue& saved);
bool RevertFileSystemRedirection(RegistryApi& registry, SavedRedirectionValue saved);
// The system call's status, not used by the operations above.
int32_t DisableRegistryReflection(RegistryApi& registry, RegKey key);
int32_t EnableRegistryReflection(RegistryApi& registry, RegKey key);

}  // namespace setup
