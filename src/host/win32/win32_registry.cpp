// The registry primitives over advapi32 and kernel32.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/registry_api.h"
#include "host/win32/wide.h"

namespace setup {
namespace {

HKEY ToHandle(RegKey key) { return reinterpret_cast<HKEY>(key); }

// The WOW64 switches take one pointer-size argument and answer BOOL (the redirection
// calls) or LONG (the reflection calls); both fit the one signature on i686 and x86_64.
using OneArgumentEntry = BOOL(WINAPI*)(PVOID);

class Win32Registry final : public RegistryApi {
  public:
    int32_t OpenKey(RegKey root, const Text& subKey, uint32_t options, uint32_t access,
                    RegKey& key) override {
        HKEY opened = nullptr;
        LONG status =
            RegOpenKeyExW(ToHandle(root), Wide(subKey).c_str(), options, access, &opened);
        key = status == ERROR_SUCCESS ? reinterpret_cast<RegKey>(opened) : 0;
        return status;
    }

    // The value read with the wide function; a text value comes back as a Text with its
    // terminating zero (the answer RegQueryValueExA gives, without the system code page in
    // between), any other value as its bytes.
    int32_t QueryValue(RegKey key, const Text& valueName, uint8_t* data, uint32_t& size) override {
        const std::wstring name = Wide(valueName);
        std::vector<BYTE> raw;
        DWORD type = 0;
        LONG status = ERROR_MORE_DATA;
        for (DWORD rawSize = 256; status == ERROR_MORE_DATA;) {
            raw.assign(rawSize + sizeof(wchar_t), 0);  // room for a missing terminator
            status = RegQueryValueExW(ToHandle(key), name.c_str(), nullptr, &type, raw.data(),
                                      &rawSize);
            if (status == ERROR_SUCCESS) raw.resize(rawSize);
        }
        if (status != ERROR_SUCCESS) return status;
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            std::wstring wide(raw.size() / sizeof(wchar_t), L'\0');
            std::memcpy(wide.data(), raw.data(), wide.size() * sizeof(wchar_t));
            const Text text = FromWide(wide.substr(0, wide.find(L'\0')));
            raw.assign(text.c_str(), text.c_str() + text.size() + 1);
        }
        const auto needed = static_cast<uint32_t>(raw.size());
        if (data == nullptr) {
            size = needed;
            return ERROR_SUCCESS;
        }
        if (size < needed) {
            size = needed;
            return ERROR_MORE_DATA;
        }
        std::memcpy(data, raw.data(), raw.size());
        size = needed;
        return ERROR_SUCCESS;
    }

    int32_t CloseKey(RegKey key) override { return RegCloseKey(ToHandle(key)); }

    int32_t CreateKey(RegKey root, const Text& subKey, uint32_t access, RegKey& key) override {
        HKEY created = nullptr;
        LONG status = RegCreateKeyExW(ToHandle(root), Wide(subKey).c_str(), 0, nullptr,
                                      REG_OPTION_NON_VOLATILE, access, nullptr, &created, nullptr);
        key = status == ERROR_SUCCESS ? reinterpret_cast<RegKey>(created) : 0;
        return status;
    }

    int32_t SetTextValue(RegKey key, const Text& valueName, const Text& text) override {
        const std::wstring wide = Wide(text);
        // The size counts the terminating zero, as REG_SZ data must.
        return RegSetValueExW(ToHandle(key), Wide(valueName).c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(wide.c_str()),
                              static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    }

    int32_t SetNumberValue(RegKey key, const Text& valueName, uint32_t number) override {
        const DWORD data = number;
        return RegSetValueExW(ToHandle(key), Wide(valueName).c_str(), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&data), sizeof data);
    }

    int32_t DeleteValue(RegKey key, const Text& valueName) override {
        return RegDeleteValueW(ToHandle(key), Wide(valueName).c_str());
    }

    // RegDeleteKeyEx is there from Vista and Windows XP x64 on; the oldest system the stub
    // runs on is Windows 7, so it is linked directly.
    int32_t DeleteKey(RegKey root, const Text& subKey, uint32_t access) override {
        return RegDeleteKeyExW(ToHandle(root), Wide(subKey).c_str(),
                               access & (KEY_WOW64_64KEY | KEY_WOW64_32KEY), 0);
    }

    void GetNativeSystemInfo(uint8_t* buffer, int32_t size) override {
        // The record is 36 bytes on i686 and 48 on x86_64: the system writes into a record
        // of its own size, and only what fits goes into the caller's buffer.
        SYSTEM_INFO info;
        std::memset(&info, 0, sizeof info);
        ::GetNativeSystemInfo(&info);
        if (buffer == nullptr || size <= 0) return;
        size_t count = std::min(static_cast<size_t>(size), sizeof info);
        std::memcpy(buffer, &info, count);
    }

    uintptr_t LookUpEntryPoint(const Text& module, const Text& name) override {
        HMODULE handle = GetModuleHandleW(Wide(module).c_str());
        if (handle == nullptr) return 0;
        return reinterpret_cast<uintptr_t>(GetProcAddress(handle, name.c_str()));
    }

    int32_t CallEntryPoint(uintptr_t entry, uintptr_t argument) override {
        if (entry == 0) return 0;
        auto function = reinterpret_cast<OneArgumentEntry>(entry);
        return function(reinterpret_cast<PVOID>(argument));
    }
};

}  // namespace

std::unique_ptr<RegistryApi> MakeWin32Registry() { return std::make_unique<Win32Registry>(); }

}  // namespace setup
