// Registry primitives: the few system calls beneath the installer's registry view.
//
// The view logic (64-bit view, redirection and reflection switches, access masks and
// their order) is installer code written against this interface, so a recording fake can
// check every call. Status results are the system's codes: 0 means success.
#pragma once

#include <cstdint>
#include <memory>

#include "text/text.h"

namespace setup {

using RegKey = uintptr_t;  // an open key; 0 is none

// Windows defines the predefined root handles as 32-bit values sign-extended to pointer
// size, so on 64-bit Windows HKEY_LOCAL_MACHINE is 0xFFFFFFFF80000002, not 0x80000002.
constexpr RegKey PredefinedRootKey(uint32_t value) {
    return static_cast<RegKey>(static_cast<intptr_t>(static_cast<int32_t>(value)));
}

// The predefined root keys, with their Windows handle values.
inline constexpr RegKey kRootClassesRoot = PredefinedRootKey(0x80000000u);
inline constexpr RegKey kRootCurrentUser = PredefinedRootKey(0x80000001u);
inline constexpr RegKey kRootLocalMachine = PredefinedRootKey(0x80000002u);
inline constexpr RegKey kRootUsers = PredefinedRootKey(0x80000003u);
inline constexpr RegKey kRootCurrentConfig = PredefinedRootKey(0x80000005u);

// A predefined root's name as Windows writes it ("HKEY_LOCAL_MACHINE"); empty for any other key.
constexpr const char* RootKeyName(RegKey root) {
    return root == kRootClassesRoot     ? "HKEY_CLASSES_ROOT"
           : root == kRootCurrentUser   ? "HKEY_CURRENT_USER"
           : root == kRootLocalMachine  ? "HKEY_LOCAL_MACHINE"
           : root == kRootUsers         ? "HKEY_USERS"
           : root == kRootCurrentConfig ? "HKEY_CURRENT_CONFIG"
                                        : "";
}

class RegistryApi {
  public:
    virtual ~RegistryApi() = default;
    // RegOpenKeyEx. Names and values are Texts; the Windows registry converts them to and
    // from UTF-16 itself, never through the system's code page.
    virtual int32_t OpenKey(RegKey root, const Text& subKey, uint32_t options, uint32_t access,
                            RegKey& key) = 0;
    // RegQueryValueEx without the type; data null asks for the size only. A text value comes
    // as a Text with its terminating zero, as RegQueryValueExA gives it.
    virtual int32_t QueryValue(RegKey key, const Text& valueName, uint8_t* data,
                               uint32_t& size) = 0;
    // RegCloseKey.
    virtual int32_t CloseKey(RegKey key) = 0;
    // RegCreateKeyEx, non-volatile: opens the key, creating it and every missing key above it.
    virtual int32_t CreateKey(RegKey root, const Text& subKey, uint32_t access, RegKey& key) = 0;
    // RegSetValueEx of a text (REG_SZ; the registry stores it as UTF-16, converted from the
    // Text's code page 936 with its escapes) or of a 32-bit number (REG_DWORD).
    virtual int32_t SetTextValue(RegKey key, const Text& valueName, const Text& text) = 0;
    virtual int32_t SetNumberValue(RegKey key, const Text& valueName, uint32_t number) = 0;
    // RegDeleteValue: the value of that name in the open key; 2 (ERROR_FILE_NOT_FOUND)
    // when there is none.
    virtual int32_t DeleteValue(RegKey key, const Text& valueName) = 0;
    // RegDeleteKeyEx with the view flags of access (KEY_WOW64_64KEY / KEY_WOW64_32KEY): the
    // key and its values; a key that still has keys below it is not removed.
    virtual int32_t DeleteKey(RegKey root, const Text& subKey, uint32_t access) = 0;
    // GetNativeSystemInfo, its record's first `size` bytes written into buffer.
    virtual void GetNativeSystemInfo(uint8_t* buffer, int32_t size) = 0;
    // GetModuleHandle(module) then GetProcAddress(name); 0 when either fails.
    virtual uintptr_t LookUpEntryPoint(const Text& module, const Text& name) = 0;
    // Calls an entry point found by LookUpEntryPoint with one pointer-size argument.
    virtual int32_t CallEntryPoint(uintptr_t entry, uintptr_t argument) = 0;
};

// The real registry (Windows builds only).
std::unique_ptr<RegistryApi> MakeWin32Registry();

}  // namespace setup
