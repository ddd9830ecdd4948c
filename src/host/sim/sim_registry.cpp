#include "host/sim/sim_registry.h"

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
    MakeKey(root, keyPath).values[Lower(valueName.view())] = bytes;
}

void SimRegistry::SetTextValue(RegKey root, const Text& keyPath, const Text& valueName,
                               const Text& text) {
    SetValue(root, keyPath, valueName, text.str() + std::string(1, '\0'));
}

void SimRegistry::SetIntValue(RegKey root, const Text& keyPath, const Text& valueName,
                              uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    SetValue(root, keyPath, valueName, bytes);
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

int32_t SimRegistry::OpenKey(RegKey root, const Text& subKey, uint32_t options, uint32_t access,
                             RegKey& key) {
    std::string line = "Open " + KeyName(root) + " " + Quoted(subKey) + " " +
                       std::to_string(options) + " " + Hex(access);
    key = 0;
    int32_t status = kRegSuccess;
    if (Failing(RegistryCallKind::OpenKey, status)) {
        return Record(RegistryCallKind::OpenKey, line, status);
    }
    std::string base;
    if (!RootName(root).empty()) {
        base = Hex(root);
    } else if (auto open = openKeys_.find(root); open != openKeys_.end()) {
        base = open->second;
    } else {
        return Record(RegistryCallKind::OpenKey, line, kRegInvalidHandle);
    }
    std::string id = base;
    for (const Text& part : SplitText(subKey, "\\").items) {
        if (!part.empty()) id += "\\" + Lower(part.view());
    }
    auto found = keys_.find(id);
    if (found == keys_.end()) return Record(RegistryCallKind::OpenKey, line, kRegFileNotFound);
    if (found->second.denied) return Record(RegistryCallKind::OpenKey, line, kRegAccessDenied);
    key = nextHandle_++;
    openKeys_[key] = id;
    return Record(RegistryCallKind::OpenKey, line, kRegSuccess);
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
    const std::string& bytes = value->second;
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
