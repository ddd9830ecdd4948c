#include "support/sim/sim_registry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace setup {
namespace {

struct EntryPoint {
    const char* module;
    const char* name;
};

// Fake addresses are kEntryBase + index.
constexpr EntryPoint kEntryPoints[] = {
    {"kernel32.dll", "Wow64DisableWow64FsRedirection"},
    {"kernel32.dll", "Wow64RevertWow64FsRedirection"},
    {"advapi32.dll", "RegDisableReflectionKey"},
    {"advapi32.dll", "RegEnableReflectionKey"},
};
constexpr uintptr_t kEntryBase = 0x7F000000u;
enum EntryIndex { kDisableRedirection, kRevertRedirection, kDisableReflection, kEnableReflection };

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

std::string Hex(uintptr_t value) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    return buffer;
}

std::string Quoted(const Text& text) { return "\"" + text.str() + "\""; }

std::string HexBytes(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// A text value's data as Windows keeps it: the text and one terminating zero.
std::string TextBytes(const Text& text) { return text.str() + std::string(1, '\0'); }

// A REG_DWORD's data: four bytes, little-endian.
std::string NumberBytes(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

constexpr uint32_t kKeySetValue = 0x0002;  // KEY_SET_VALUE

std::string RootName(RegKey root) {
    if (root == kRootClassesRoot) return "HKCR";
    if (root == kRootCurrentUser) return "HKCU";
    if (root == kRootLocalMachine) return "HKLM";
    if (root == kRootUsers) return "HKU";
    if (root == kRootCurrentConfig) return "HKCC";
    return {};
}

}  // namespace

SimRegistry::SimRegistry() {
    for (RegKey root :
         {kRootClassesRoot, kRootCurrentUser, kRootLocalMachine, kRootUsers, kRootCurrentConfig}) {
        keys_[KeyId(root, "")];
    }
}

std::string SimRegistry::KeyId(RegKey root, const Text& keyPath) {
    std::string id = Hex(root);
    // Windows ignores a trailing backslash; empty components add nothing.
    for (const Text& part : SplitText(keyPath, "\\").items) {
        if (!part.empty()) id += "\\" + Lower(part.view());
    }
    return id;
}

SimRegistry::Key& SimRegistry::MakeKey(RegKey root, const Text& keyPath) {
    std::string id = Hex(root);
    for (const Text& part : SplitText(keyPath, "\\").items) {
        if (part.empty()) continue;
        id += "\\" + Lower(part.view());
        keys_[id];
    }
    return keys_[id];
}

void SimRegistry::AddKey(RegKey root, const Text& keyPath) { MakeKey(root, keyPath); }

void SimRegistry::SetValue(RegKey root, const Text& keyPath, const Text& valueName,
                           const std::string& bytes) {
    MakeKey(root, keyPath).values[Lower(valueName.view())] = {bytes, kRegTypeBinary};
}

void SimRegistry::SetTextValue(RegKey root, const Text& keyPath, const Text& valueName,
                               const Text& text) {
    MakeKey(root, keyPath).values[Lower(valueName.view())] = {TextBytes(text), kRegTypeText};
}

void SimRegistry::SetIntValue(RegKey root, const Text& keyPath, const Text& valueName,
                              uint32_t value) {
    MakeKey(root, keyPath).values[Lower(valueName.view())] = {NumberBytes(value), kRegTypeNumber};
}

void SimRegistry::RemoveKey(RegKey root, const Text& keyPath) {
    std::string id = KeyId(root, keyPath);
    std::erase_if(keys_, [&](const auto& entry) {
        return entry.first == id || entry.first.starts_with(id + "\\");
    });
}

void SimRegistry::DenyKey(RegKey root, const Text& keyPath) {
    MakeKey(root, keyPath).denied = true;
}

bool SimRegistry::HasKey(RegKey root, const Text& keyPath) const {
    return keys_.contains(KeyId(root, keyPath));
}

const SimRegistry::Value* SimRegistry::FindValue(RegKey root, const Text& keyPath,
                                                 const Text& valueName) const {
    auto key = keys_.find(KeyId(root, keyPath));
    if (key == keys_.end()) return nullptr;
    auto value = key->second.values.find(Lower(valueName.view()));
    return value == key->second.values.end() ? nullptr : &value->second;
}

std::optional<std::string> SimRegistry::ValueBytes(RegKey root, const Text& keyPath,
                                                   const Text& valueName) const {
    const Value* value = FindValue(root, keyPath, valueName);
    if (value == nullptr) return std::nullopt;
    return value->bytes;
}

std::string SimRegistry::Contents() const {
    std::string text;
    for (const auto& [id, key] : keys_) {
        text += id + (key.denied ? " (denied)\n" : "\n");
        for (const auto& [name, value] : key.values) {
            text += "  " + name + " " + std::to_string(value.type) + " " + HexBytes(value.bytes) + "\n";
        }
    }
    return text;
}

std::optional<uint32_t> SimRegistry::ValueType(RegKey root, const Text& keyPath,
                                               const Text& valueName) const {
    const Value* value = FindValue(root, keyPath, valueName);
    if (value == nullptr) return std::nullopt;
    return value->type;
}

void SimRegistry::FailCalls(RegistryCallKind kind, int32_t status) {
    if (status == 0) {
        failures_.erase(kind);
    } else {
        failures_[kind] = status;
    }
}

std::vector<std::string> SimRegistry::CallLines() const {
    std::vector<std::string> lines;
    for (const RegistryCall& call : calls_) lines.push_back(call.line);
    return lines;
}

int32_t SimRegistry::Record(RegistryCallKind kind, std::string line, int32_t result) {
    calls_.push_back({kind, std::move(line), result});
    return result;
}

bool SimRegistry::Failing(RegistryCallKind kind, int32_t& status) const {
    auto found = failures_.find(kind);
    if (found == failures_.end()) return false;
    status = found->second;
    return true;
}

std::string SimRegistry::KeyName(RegKey key) const {
    std::string root = RootName(key);
    if (!root.empty()) return root;
    if (openKeys_.contains(key)) return "key" + std::to_string(key);
    return Hex(key);
}

std::string SimRegistry::ResolveKey(RegKey base, const Text& subKey) const {
    std::string id;
    if (!RootName(base).empty()) {
        id = Hex(base);
    } else if (auto open = openKeys_.find(base); open != openKeys_.end()) {
        id = open->second;
    } else {
        return {};
    }
    for (const Text& part : SplitText(subKey, "\\").items) {
        if (!part.empty()) id += "\\" + Lower(part.view());
    }
    return id;
}

int32_t SimRegistry::OpenKey(RegKey root, const Text& subKey, uint32_t options, uint32_t access,
                             RegKey& key) {
    std::string line = "Open " + KeyName(root) + " " + Quoted(subKey) + " " +
                       std::to_string(options) + " " + Hex(access);
    key = 0;
    int32_t status = kRegSuccess;
    if (Failing(RegistryCallKind::OpenKey, status)) {
        return Record(RegistryCallKind::OpenKey, line, status);
    }
    std::string id = ResolveKey(root, subKey);
    if (id.empty()) return Record(RegistryCallKind::OpenKey, line, kRegInvalidHandle);
    auto found = keys_.find(id);
    if (found == keys_.end()) return Record(RegistryCallKind::OpenKey, line, kRegFileNotFound);
    if (found->second.denied) return Record(RegistryCallKind::OpenKey, line, kRegAccessDenied);
    key = nextHandle_++;
    openKeys_[key] = id;
    openAccess_[key] = access;
    return Record(RegistryCallKind::OpenKey, line, kRegSuccess);
}

int32_t SimRegistry::CreateKey(RegKey root, const Text& subKey, uint32_t access, RegKey& key) {
    const RegistryCallKind kind = RegistryCallKind::CreateKey;
    std::string line = "Create " + KeyName(root) + " " + Quoted(subKey) + " " + Hex(access);
    key = 0;
    int32_t status = kRegSuccess;
    if (Failing(kind, status)) return Record(kind, line, status);
    const std::string id = ResolveKey(root, subKey);
    if (id.empty()) return Record(kind, line, kRegInvalidHandle);
    // The key itself when it is there, else the nearest key above it, where the new keys go.
    std::string existing = id;
    while (!keys_.contains(existing)) existing.resize(existing.rfind('\\'));
    if (keys_.at(existing).denied) return Record(kind, line, kRegAccessDenied);
    for (size_t cut = id.find('\\', existing.size()); cut != std::string::npos;
         cut = id.find('\\', cut + 1)) {
        keys_[id.substr(0, cut)];
    }
    keys_[id];
    key = nextHandle_++;
    openKeys_[key] = id;
    openAccess_[key] = access;
    return Record(kind, line, kRegSuccess);
}

int32_t SimRegistry::StoreValue(RegistryCallKind kind, std::string line, RegKey key,
                                const Text& valueName, Value value) {
    int32_t status = kRegSuccess;
    if (Failing(kind, status)) return Record(kind, line, status);
    const std::string id = ResolveKey(key, "");
    if (id.empty()) return Record(kind, line, kRegInvalidHandle);
    if (auto access = openAccess_.find(key);
        access != openAccess_.end() && (access->second & kKeySetValue) == 0) {
        return Record(kind, line, kRegAccessDenied);
    }
    auto found = keys_.find(id);
    if (found == keys_.end()) return Record(kind, line, kRegKeyDeleted);
    found->second.values[Lower(valueName.view())] = std::move(value);
    return Record(kind, line, kRegSuccess);
}

int32_t SimRegistry::SetTextValue(RegKey key, const Text& valueName, const Text& text) {
    return StoreValue(RegistryCallKind::SetValue,
                      "SetText " + KeyName(key) + " " + Quoted(valueName) + " " + Quoted(text), key,
                      valueName, {TextBytes(text), kRegTypeText});
}

int32_t SimRegistry::SetNumberValue(RegKey key, const Text& valueName, uint32_t number) {
    return StoreValue(
        RegistryCallKind::SetValue,
        "SetNumber " + KeyName(key) + " " + Quoted(valueName) + " " + std::to_string(number), key,
        valueName, {NumberBytes(number), kRegTypeNumber});
}

int32_t SimRegistry::DeleteValue(RegKey key, const Text& valueName) {
    const RegistryCallKind kind = RegistryCallKind::DeleteValue;
    std::string line = "DeleteValue " + KeyName(key) + " " + Quoted(valueName);
    int32_t status = kRegSuccess;
    if (Failing(kind, status)) return Record(kind, line, status);
    const std::string id = ResolveKey(key, "");
    if (id.empty()) return Record(kind, line, kRegInvalidHandle);
    if (auto access = openAccess_.find(key);
        access != openAccess_.end() && (access->second & kKeySetValue) == 0) {
        return Record(kind, line, kRegAccessDenied);
    }
    auto found = keys_.find(id);
    if (found == keys_.end()) return Record(kind, line, kRegKeyDeleted);
    if (found->second.values.erase(Lower(valueName.view())) == 0) {
        return Record(kind, line, kRegFileNotFound);
    }
    return Record(kind, line, kRegSuccess);
}

int32_t SimRegistry::DeleteKey(RegKey root, const Text& subKey, uint32_t access) {
    const RegistryCallKind kind = RegistryCallKind::DeleteKey;
    std::string line = "Delete " + KeyName(root) + " " + Quoted(subKey) + " " + Hex(access);
    int32_t status = kRegSuccess;
    if (Failing(kind, status)) return Record(kind, line, status);
    const std::string id = ResolveKey(root, subKey);
    if (id.empty()) return Record(kind, line, kRegInvalidHandle);
    auto found = keys_.find(id);
    if (found == keys_.end()) return Record(kind, line, kRegFileNotFound);
    const bool isRoot = id.find('\\') == std::string::npos;
    auto below = keys_.lower_bound(id + "\\");
    const bool hasKeysBelow = below != keys_.end() && below->first.starts_with(id + "\\");
    if (isRoot || found->second.denied || hasKeysBelow) return Record(kind, line, kRegAccessDenied);
    keys_.erase(found);
    return Record(kind, line, kRegSuccess);
}

int32_t SimRegistry::QueryValue(RegKey key, const Text& valueName, uint8_t* data, uint32_t& size) {
    RegistryCallKind kind = data ? RegistryCallKind::QueryData : RegistryCallKind::QuerySize;
    std::string line = (data ? "QueryData " : "QuerySize ") + KeyName(key) + " " +
                       Quoted(valueName) + (data ? " " + std::to_string(size) : "");
    int32_t status = kRegSuccess;
    if (Failing(kind, status)) return Record(kind, line, status);
    auto open = openKeys_.find(key);
    if (open == openKeys_.end()) return Record(kind, line, kRegInvalidHandle);
    auto found = keys_.find(open->second);
    if (found == keys_.end()) return Record(kind, line, kRegFileNotFound);  // removed meanwhile
    auto value = found->second.values.find(Lower(valueName.view()));
    if (value == found->second.values.end()) return Record(kind, line, kRegFileNotFound);
    const std::string& bytes = value->second.bytes;
    uint32_t room = size;
    size = static_cast<uint32_t>(bytes.size());
    if (data == nullptr) return Record(kind, line, kRegSuccess);
    if (room < bytes.size()) return Record(kind, line, kRegMoreData);
    std::memcpy(data, bytes.data(), bytes.size());
    return Record(kind, line, kRegSuccess);
}

int32_t SimRegistry::CloseKey(RegKey key) {
    std::string line = "Close " + KeyName(key);
    int32_t status = kRegSuccess;
    if (Failing(RegistryCallKind::CloseKey, status)) {
        return Record(RegistryCallKind::CloseKey, line, status);
    }
    if (openKeys_.erase(key) == 0)
        return Record(RegistryCallKind::CloseKey, line, kRegInvalidHandle);
    openAccess_.erase(key);
    reflectionOff_.erase(key);
    return Record(RegistryCallKind::CloseKey, line, kRegSuccess);
}

void SimRegistry::GetNativeSystemInfo(uint8_t* buffer, int32_t size) {
    Record(RegistryCallKind::GetNativeSystemInfo, "Info " + std::to_string(size), 0);
    // The 64-bit record: architecture, reserved word, page size ... 48 bytes in all.
    uint8_t record[48] = {};
    record[0] = static_cast<uint8_t>(architecture_ & 0xFF);
    record[1] = static_cast<uint8_t>(architecture_ >> 8);
    record[5] = 0x10;  // page size 4096
    record[32] = 1;    // one processor
    if (buffer == nullptr || size <= 0) return;
    std::memcpy(buffer, record, std::min<size_t>(static_cast<size_t>(size), sizeof record));
}

uintptr_t SimRegistry::LookUpEntryPoint(const Text& module, const Text& name) {
    std::string line = "Look " + module.str() + " " + name.str();
    uintptr_t entry = 0;
    if (entryPointsPresent_) {
        for (size_t i = 0; i < std::size(kEntryPoints); ++i) {
            // Module names are matched without regard to case, entry point names exactly.
            if (Lower(module.view()) == kEntryPoints[i].module &&
                name.view() == kEntryPoints[i].name) {
                entry = kEntryBase + i;
            }
        }
    }
    Record(RegistryCallKind::LookUpEntryPoint, line, entry != 0);
    return entry;
}

int32_t SimRegistry::CallEntryPoint(uintptr_t entry, uintptr_t argument) {
    size_t index = entry - kEntryBase;
    if (entry < kEntryBase || index >= std::size(kEntryPoints)) {
        return Record(RegistryCallKind::CallEntryPoint, "Call " + Hex(entry) + " " + Hex(argument),
                      0);
    }
    std::string line = std::string("Call ") + kEntryPoints[index].name + " ";
    switch (index) {
        case kDisableRedirection: {
            line += argument ? "&saved" : "null";
            if (!redirectionSwitchable_ || argument == 0) {
                return Record(RegistryCallKind::CallEntryPoint, line, 0);
            }
            *reinterpret_cast<uintptr_t*>(argument) = kSavedRedirectionToken;
            redirectionDisabled_ = true;
            return Record(RegistryCallKind::CallEntryPoint, line, 1);
        }
        case kRevertRedirection: {
            line += Hex(argument);
            bool reverted = redirectionDisabled_ && argument == kSavedRedirectionToken;
            if (reverted) redirectionDisabled_ = false;
            return Record(RegistryCallKind::CallEntryPoint, line, reverted ? 1 : 0);
        }
        default: {
            line += KeyName(argument);
            if (!openKeys_.contains(argument)) {
                return Record(RegistryCallKind::CallEntryPoint, line, kRegInvalidHandle);
            }
            if (index == kDisableReflection) {
                reflectionOff_.insert(argument);
            } else {
                reflectionOff_.erase(argument);
            }
            return Record(RegistryCallKind::CallEntryPoint, line, kRegSuccess);
        }
    }
}

}  // namespace setup
