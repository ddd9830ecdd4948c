#include "installer/registry_view.h"

#include <limits>
#include <vector>

namespace setup {
namespace {

// Access rights for RegOpenKeyExA. The existence test asks for full read access; the reads
// on a 64-bit system ask for the query right alone.
constexpr uint32_t kKeyRead = 0x20019;        // KEY_READ
constexpr uint32_t kKeyRead64 = 0x20119;      // KEY_READ | KEY_WOW64_64KEY
constexpr uint32_t kKeyQueryValue64 = 0x101;  // KEY_QUERY_VALUE | KEY_WOW64_64KEY
constexpr uint32_t kKeySetValue = 0x2;        // KEY_SET_VALUE
constexpr uint32_t kKeyWow64View64 = 0x100;   // KEY_WOW64_64KEY
constexpr int32_t kStatusFileNotFound = 2;    // ERROR_FILE_NOT_FOUND
constexpr int32_t kSystemInfoSize = 44;       // the buffer the system info goes into
constexpr int32_t kArchitectureIa64 = 6;
constexpr int32_t kArchitectureAmd64 = 9;
constexpr int32_t kErrorProcNotFound = 127;  // answer for a missing reflection entry

// Keeps file-system redirection off for its lifetime, when the process has any to switch.
class RedirectionOff {
  public:
    RedirectionOff(RegistryApi& registry, ProcessWidth width) : registry_(registry) {
        switched_ = width == ProcessWidth::k32Bit;
        ok_ = !switched_ || DisableFileSystemRedirection(registry_, saved_);
    }
    ~RedirectionOff() {
        if (switched_ && ok_) RevertFileSystemRedirection(registry_, saved_);
    }
    RedirectionOff(const RedirectionOff&) = delete;
    RedirectionOff& operator=(const RedirectionOff&) = delete;
    bool ok() const { return ok_; }

  private:
    RegistryApi& registry_;
    SavedRedirectionValue saved_ = 0;
    bool switched_ = false;
    bool ok_ = false;
};

// An open key, closed when it goes out of scope.
class OpenedKey {
  public:
    OpenedKey(RegistryApi& registry, RegKey root, const Text& keyPath, uint32_t access)
        : registry_(registry) {
        if (registry_.OpenKey(root, keyPath, 0, access, key_) != 0) key_ = 0;
    }
    ~OpenedKey() {
        if (key_ != 0) registry_.CloseKey(key_);
    }
    OpenedKey(const OpenedKey&) = delete;
    OpenedKey& operator=(const OpenedKey&) = delete;
    bool ok() const { return key_ != 0; }
    RegKey get() const { return key_; }

  private:
    RegistryApi& registry_;
    RegKey key_ = 0;
};

// Reflection of one open key off for its lifetime.
class ReflectionOff {
  public:
    ReflectionOff(RegistryApi& registry, RegKey key) : registry_(registry), key_(key) {
        DisableRegistryReflection(registry_, key_);
    }
    ~ReflectionOff() { EnableRegistryReflection(registry_, key_); }
    ReflectionOff(const ReflectionOff&) = delete;
    ReflectionOff& operator=(const ReflectionOff&) = delete;

  private:
    RegistryApi& registry_;
    RegKey key_;
};

// The data size of a value, when the size query succeeds.
bool QueryValueSize(RegistryApi& registry, RegKey key, const Text& valueName, uint32_t& size) {
    uint32_t answer = 0;
    if (registry.QueryValue(key, valueName, nullptr, answer) != 0) return false;
    size = answer;
    return true;
}

// Size query, then the data into a block of that size. The second answer is not checked:
// the block keeps the first size, with whatever the system wrote and zeros elsewhere.
ByteBlock QueryValueBytes(RegistryApi& registry, RegKey key, const Text& valueName) {
    uint32_t size = 0;
    if (!QueryValueSize(registry, key, valueName, size)) return {};
    // A block's length is a 32-bit signed count.
    if (size > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return {};
    std::vector<uint8_t> data(size);
    // Never hand the system a null buffer: that would turn the read into a size query.
    uint8_t spare = 0;
    registry.QueryValue(key, valueName, size > 0 ? data.data() : &spare, size);
    return ByteBlock(std::move(data));
}

// The key path as the writing calls take it: without the backslashes that mark it as a key.
Text WithoutTrailingBackslashes(Text keyPath) {
    while (TextRight(keyPath, 1) == Text("\\"))
        keyPath = TextLeft(keyPath, TextLength(keyPath) - 1);
    return keyPath;
}

// Creates or opens the value's key for setting values, in the 64-bit view on a 64-bit
// system, and has store(key, valueName) set the value; the key is closed again.
template <typename Store>
bool WriteRegistryValue(RegistryApi& registry, RegKey root, const Text& path, Store store) {
    RegistryPath split = SplitRegistryPath(path);
    const uint32_t access = kKeySetValue | (IsSystem64Bit(registry) ? kKeyWow64View64 : 0);
    RegKey key = 0;
    if (registry.CreateKey(root, WithoutTrailingBackslashes(split.keyPath), access, key) != 0) {
        return false;
    }
    const bool stored = store(key, split.valueName) == 0;
    registry.CloseKey(key);
    return stored;
}

uintptr_t EntryPoint(RegistryApi& registry, const char* module, const char* name) {
    return registry.LookUpEntryPoint(module, name);
}

}  // namespace

RegistryPath SplitRegistryPath(const Text& path) {
    if (TextRight(path, 1) == Text("\\")) return {path, Text()};
    int32_t position = FindTextReverse(path, "\\");
    if (position == -1) return {path, Text()};
    int32_t length = TextLength(path);
    return {TextLeft(path, position - 1), TextRight(path, length - position)};
}

bool IsSystem64Bit(RegistryApi& registry) {
    std::vector<uint8_t> info(kSystemInfoSize, 0);
    registry.GetNativeSystemInfo(info.data(), kSystemInfoSize);
    int32_t architecture = ReadIntFromBytes(ByteBlock(std::move(info)));
    return architecture == kArchitectureIa64 || architecture == kArchitectureAmd64;
}

bool DisableFileSystemRedirection(RegistryApi& registry, SavedRedirectionValue& saved) {
    uintptr_t entry = EntryPoint(registry, "kernel32.dll", "Wow64DisableWow64FsRedirection");
    if (entry == 0) return false;
    return registry.CallEntryPoint(entry, reinterpret_cast<uintptr_t>(&saved)) != 0;
}

bool RevertFileSystemRedirection(RegistryApi& registry, SavedRedirectionValue saved) {
    uintptr_t entry = EntryPoint(registry, "kernel32.dll", "Wow64RevertWow64FsRedirection");
    if (entry == 0) return false;
    return registry.CallEntryPoint(entry, saved) != 0;
}

int32_t DisableRegistryReflection(RegistryApi& registry, RegKey key) {
    uintptr_t entry = EntryPoint(registry, "advapi32.dll", "RegDisableReflectionKey");
    if (entry == 0) return kErrorProcNotFound;
    return registry.CallEntryPoint(entry, key);
}

int32_t EnableRegistryReflection(RegistryApi& registry, RegKey key) {
    uintptr_t entry = EntryPoint(registry, "advapi32.dll", "RegEnableReflectionKey");
    if (entry == 0) return kErrorProcNotFound;
    return registry.CallEntryPoint(entry, key);
}

bool RegistryItemExists(RegistryApi& registry, RegKey root, const Text& path, ProcessWidth width) {
    RegistryPath split = SplitRegistryPath(path);
    uint32_t result = 0;
    if (!IsSystem64Bit(registry)) {
        OpenedKey key(registry, root, split.keyPath, kKeyRead);
        if (!key.ok()) return false;
        if (split.valueName.empty()) return true;
        QueryValueSize(registry, key.get(), split.valueName, result);
        return result > 0;
    }
    RedirectionOff redirection(registry, width);
    if (!redirection.ok()) return false;
    OpenedKey key(registry, root, split.keyPath, kKeyRead64);
    if (!key.ok()) return false;
    if (split.valueName.empty()) return true;
    ReflectionOff reflection(registry, key.get());
    QueryValueSize(registry, key.get(), split.valueName, result);
    return result > 0;
}

ByteBlock ReadRegistryBytes(RegistryApi& registry, RegKey root, const Text& path,
                            ProcessWidth width) {
    RegistryPath split = SplitRegistryPath(path);
    if (!IsSystem64Bit(registry)) {
        OpenedKey key(registry, root, split.keyPath, kKeyRead);
        if (!key.ok()) return {};
        return QueryValueBytes(registry, key.get(), split.valueName);
    }
    RedirectionOff redirection(registry, width);
    if (!redirection.ok()) return {};
    OpenedKey key(registry, root, split.keyPath, kKeyQueryValue64);
    if (!key.ok()) return {};
    ReflectionOff reflection(registry, key.get());
    return QueryValueBytes(registry, key.get(), split.valueName);
}

Text ReadRegistryText(RegistryApi& registry, RegKey root, const Text& path, ProcessWidth width) {
    return BytesToText(ReadRegistryBytes(registry, root, path, width));
}

// No redirection or reflection switch here: writing a value touches no file, and a key
// written in the 64-bit view is where 64-bit software and the look-ups above find it.
bool WriteRegistryText(RegistryApi& registry, RegKey root, const Text& path, const Text& text,
                       ProcessWidth /*width*/) {
    return WriteRegistryValue(registry, root, path, [&](RegKey key, const Text& name) {
        return registry.SetTextValue(key, name, text);
    });
}

bool WriteRegistryNumber(RegistryApi& registry, RegKey root, const Text& path, uint32_t number,
                         ProcessWidth /*width*/) {
    return WriteRegistryValue(registry, root, path, [&](RegKey key, const Text& name) {
        return registry.SetNumberValue(key, name, number);
    });
}

bool DeleteRegistryValue(RegistryApi& registry, RegKey root, const Text& path,
                         ProcessWidth /*width*/) {
    RegistryPath split = SplitRegistryPath(path);
    if (split.valueName.empty()) return false;
    const uint32_t access = kKeySetValue | (IsSystem64Bit(registry) ? kKeyWow64View64 : 0);
    RegKey key = 0;
    const int32_t opened =
        registry.OpenKey(root, WithoutTrailingBackslashes(split.keyPath), 0, access, key);
    if (opened == kStatusFileNotFound) return true;
    if (opened != 0) return false;
    const int32_t status = registry.DeleteValue(key, split.valueName);
    registry.CloseKey(key);
    return status == 0 || status == kStatusFileNotFound;
}

bool DeleteRegistryKey(RegistryApi& registry, RegKey root, const Text& keyPath,
                       ProcessWidth /*width*/) {
    const Text key = WithoutTrailingBackslashes(keyPath);
    if (key.empty()) return false;  // a root is never removed
    const uint32_t view = IsSystem64Bit(registry) ? kKeyWow64View64 : 0;
    const int32_t status = registry.DeleteKey(root, key, view);
    return status == 0 || status == kStatusFileNotFound;
}

}  // namespace setup
