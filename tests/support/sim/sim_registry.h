// An in-memory registry behind the registry primitives, for native tests and the
// simulated host. It answers with the system's status codes, hands out the four WOW64
// entry points under fake addresses and keeps the state they switch, and records every
// call with its arguments in order, so tests can check the exact sequence. It holds one
// view: the view flags of an access mask are recorded, never acted on.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/registry_api.h"
#include "text/text.h"

namespace setup {

// Status codes the simulated registry answers with (the Windows values).
inline constexpr int32_t kRegSuccess = 0;
inline constexpr int32_t kRegFileNotFound = 2;
inline constexpr int32_t kRegAccessDenied = 5;
inline constexpr int32_t kRegInvalidHandle = 6;
inline constexpr int32_t kRegMoreData = 234;
inline constexpr int32_t kRegKeyDeleted = 1018;  // a write to an open key removed meanwhile

// Value types the simulated registry keeps with the data (the Windows REG_ values).
inline constexpr uint32_t kRegTypeText = 1;    // REG_SZ
inline constexpr uint32_t kRegTypeBinary = 3;  // REG_BINARY
inline constexpr uint32_t kRegTypeNumber = 4;  // REG_DWORD

enum class RegistryCallKind {
    OpenKey,
    QuerySize,  // QueryValue without a data buffer
    QueryData,  // QueryValue into a buffer
    CloseKey,
    CreateKey,
    SetValue,  // SetTextValue and SetNumberValue
    DeleteKey,
    DeleteValue,
    GetNativeSystemInfo,
    LookUpEntryPoint,
    CallEntryPoint,
};

struct RegistryCall {
    RegistryCallKind kind;
    // The call and its arguments on one line, keys named HKLM, HKCU... for roots and
    // key<n> for the n-th handle handed out:
    //   Open <root> "<sub key>" <options> <access in hex>
    //   QuerySize <key> "<value name>"
    //   QueryData <key> "<value name>" <size passed in>
    //   Close <key>
    //   Create <root or key> "<sub key>" <access in hex>
    //   SetText <key> "<value name>" "<text>"
    //   SetNumber <key> "<value name>" <number in decimal>
    //   Delete <root or key> "<sub key>" <access in hex>
    //   Info <buffer size>
    //   Look <module> <name>
    //   Call <entry name> <argument>   (the disabling call's argument shows as "&saved")
    std::string line;
    int32_t result = 0;  // status, or the entry point's answer; 0 for the void calls
};

class SimRegistry final : public RegistryApi {
  public:
    SimRegistry();

    // ---- Contents (key paths are relative to the root; case does not matter) ----
    // Creates the key and every key above it.
    void AddKey(RegKey root, const Text& keyPath);
    // Stores the value's bytes as they are, type REG_BINARY (creating the key); an empty
    // name is the key's default value.
    void SetValue(RegKey root, const Text& keyPath, const Text& valueName,
                  const std::string& bytes);
    // A string value as Windows stores it: the bytes and one terminating zero, REG_SZ.
    void SetTextValue(RegKey root, const Text& keyPath, const Text& valueName, const Text& text);
    // A 32-bit little-endian integer value, REG_DWORD.
    void SetIntValue(RegKey root, const Text& keyPath, const Text& valueName, uint32_t value);
    void RemoveKey(RegKey root, const Text& keyPath);  // with everything below it
    // Opening, creating or deleting this key, and creating keys right below it, is refused
    // with access denied.
    void DenyKey(RegKey root, const Text& keyPath);

    // ---- Reading back ----
    bool HasKey(RegKey root, const Text& keyPath) const;
    // The value's bytes as stored (a text with its terminating zero); none when the key or
    // the value is missing.
    std::optional<std::string> ValueBytes(RegKey root, const Text& keyPath,
                                          const Text& valueName) const;
    // Every key with its values (type and bytes), one line each, in order: for comparing
    // the whole registry before and after.
    std::string Contents() const;
    // kRegTypeText, kRegTypeNumber or kRegTypeBinary; none when missing.
    std::optional<uint32_t> ValueType(RegKey root, const Text& keyPath,
                                      const Text& valueName) const;

    // ---- System ----
    // The processor architecture code of the native system information: 9 (x64), 6
    // (IA-64), 0 (x86)...
    void SetNativeArchitecture(uint16_t code) { architecture_ = code; }
    void SetSystem64Bit(bool is64) { architecture_ = is64 ? 9 : 0; }
    // When false, LookUpEntryPoint finds none of the four WOW64 entry points.
    void SetEntryPointsPresent(bool present) { entryPointsPresent_ = present; }
    // When false, the redirection-disabling call fails (as for a process not under WOW64).
    void SetRedirectionSwitchable(bool switchable) { redirectionSwitchable_ = switchable; }
    // Every later call of this kind answers status instead of its normal work; 0 clears it.
    // QueryData failures write nothing into the buffer.
    void FailCalls(RegistryCallKind kind, int32_t status);

    // ---- What happened ----
    const std::vector<RegistryCall>& Calls() const { return calls_; }
    std::vector<std::string> CallLines() const;
    void ClearCalls() { calls_.clear(); }
    int OpenKeyCount() const { return static_cast<int>(openKeys_.size()); }
    bool RedirectionDisabled() const { return redirectionDisabled_; }
    int ReflectionDisabledKeyCount() const { return static_cast<int>(reflectionOff_.size()); }

    // ---- RegistryApi ----
    int32_t OpenKey(RegKey root, const Text& subKey, uint32_t options, uint32_t access,
                    RegKey& key) override;
    int32_t QueryValue(RegKey key, const Text& valueName, uint8_t* data, uint32_t& size) override;
    int32_t CloseKey(RegKey key) override;
    // A key opened without KEY_SET_VALUE refuses writes with access denied, as Windows does;
    // the roots take them.
    int32_t CreateKey(RegKey root, const Text& subKey, uint32_t access, RegKey& key) override;
    int32_t SetTextValue(RegKey key, const Text& valueName, const Text& text) override;
    int32_t SetNumberValue(RegKey key, const Text& valueName, uint32_t number) override;
    // A key that still has keys below it, or a root, is refused with access denied.
    int32_t DeleteKey(RegKey root, const Text& subKey, uint32_t access) override;
    // A key opened without KEY_SET_VALUE refuses it with access denied, as Windows does.
    int32_t DeleteValue(RegKey key, const Text& valueName) override;
    void GetNativeSystemInfo(uint8_t* buffer, int32_t size) override;
    uintptr_t LookUpEntryPoint(const Text& module, const Text& name) override;
    int32_t CallEntryPoint(uintptr_t entry, uintptr_t argument) override;

    // The value the redirection-disabling call stores for the caller to hand back.
    static constexpr uintptr_t kSavedRedirectionToken = 0x5EDu;

  private:
    struct Value {
        std::string bytes;
        uint32_t type = kRegTypeBinary;
    };
    struct Key {
        std::map<std::string, Value> values;  // lower-case name -> value
        bool denied = false;
    };
    // "<root hex>\<lower-case components>", no trailing backslash.
    static std::string KeyId(RegKey root, const Text& keyPath);
    Key& MakeKey(RegKey root, const Text& keyPath);
    const Value* FindValue(RegKey root, const Text& keyPath, const Text& valueName) const;
    // The id of a root or an open key with subKey appended; empty for an unknown handle.
    std::string ResolveKey(RegKey base, const Text& subKey) const;
    int32_t StoreValue(RegistryCallKind kind, std::string line, RegKey key, const Text& valueName,
                       Value value);
    int32_t Record(RegistryCallKind kind, std::string line, int32_t result);
    bool Failing(RegistryCallKind kind, int32_t& status) const;
    std::string KeyName(RegKey key) const;

    std::map<std::string, Key> keys_;
    std::map<RegKey, std::string> openKeys_;  // handle -> key id
    std::map<RegKey, uint32_t> openAccess_;   // handle -> access asked for
    RegKey nextHandle_ = 1;
    std::map<RegistryCallKind, int32_t> failures_;
    std::vector<RegistryCall> calls_;
    uint16_t architecture_ = 9;
    bool entryPointsPresent_ = true;
    bool redirectionSwitchable_ = true;
    bool redirectionDisabled_ = false;
    std::set<RegKey> reflectionOff_;
};

}  // namespace setup
