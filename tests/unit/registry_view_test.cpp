// The registry view against the recording simulated registry: the exact calls, masks and
// order on 32-bit and 64-bit systems, for the shipping 32-bit build and the 64-bit build,
// and the answers the operations give.
#include "installer/registry_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/sim/sim_registry.h"

namespace setup {
namespace {

using ::testing::ElementsAreArray;

// Lines of the 64-bit sequences, shared by several cases.
const std::string kInfo = "Info 44";
const std::string kLookDisable = "Look kernel32.dll Wow64DisableWow64FsRedirection";
const std::string kCallDisable = "Call Wow64DisableWow64FsRedirection &saved";
const std::string kLookRevert = "Look kernel32.dll Wow64RevertWow64FsRedirection";
const std::string kCallRevert = "Call Wow64RevertWow64FsRedirection 0x5ed";
const std::string kLookReflectionOff = "Look advapi32.dll RegDisableReflectionKey";
const std::string kCallReflectionOff = "Call RegDisableReflectionKey key1";
const std::string kLookReflectionOn = "Look advapi32.dll RegEnableReflectionKey";
const std::string kCallReflectionOn = "Call RegEnableReflectionKey key1";

void FillRegistry(SimRegistry& registry) {
    registry.SetTextValue(kRootLocalMachine, "SOFTWARE\\App", "UninstallString", "C:\\Ab\\u.exe");
    registry.SetValue(kRootLocalMachine, "SOFTWARE\\App", "Empty", "");
    registry.SetValue(kRootLocalMachine, "SOFTWARE\\App", "One", std::string(1, '\0'));
    registry.SetIntValue(kRootLocalMachine, "SOFTWARE\\App", "Number", 65);
    registry.SetTextValue(kRootLocalMachine, "SOFTWARE\\Defaulted", "", "default text");
    registry.SetTextValue(kRootLocalMachine, "TopLevel", "", "top");
}

enum class Operation { Exists, Read };

struct SequenceCase {
    const char* name;
    bool system64;
    ProcessWidth width;
    Operation operation;
    const char* path;
    std::function<void(SimRegistry&)> prepare;  // may be empty
    bool exists;                                // Exists: the answer
    int32_t readSize;                           // Read: the block's size
    std::vector<std::string> calls;
};

void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

class RegistrySequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(RegistrySequenceTest, MakesExactlyTheseCallsAndRestoresEverything) {
    const SequenceCase& c = GetParam();
    SimRegistry registry;
    FillRegistry(registry);
    registry.SetSystem64Bit(c.system64);
    if (c.prepare) c.prepare(registry);

    if (c.operation == Operation::Exists) {
        EXPECT_EQ(RegistryItemExists(registry, kRootLocalMachine, c.path, c.width), c.exists);
    } else {
        EXPECT_EQ(ReadRegistryBytes(registry, kRootLocalMachine, c.path, c.width).size(),
                  c.readSize);
    }
    EXPECT_THAT(registry.CallLines(), ElementsAreArray(c.calls));
    EXPECT_EQ(registry.OpenKeyCount(), 0);
    EXPECT_FALSE(registry.RedirectionDisabled());
    EXPECT_EQ(registry.ReflectionDisabledKeyCount(), 0);
}

constexpr ProcessWidth k32 = ProcessWidth::k32Bit;
constexpr ProcessWidth k64 = ProcessWidth::k64Bit;
constexpr Operation kExists = Operation::Exists;
constexpr Operation kRead = Operation::Read;

const SequenceCase kSequenceCases[] = {
    // ---- 32-bit system: plain opens, no WOW64 entry point looked up ----
    {"System32ValueExists",
     false,
     k32,
     kExists,
     "SOFTWARE\\App\\UninstallString",
     {},
     true,
     0,
     {kInfo, R"(Open HKLM "SOFTWARE\App" 0 0x20019)", R"(QuerySize key1 "UninstallString")",
      "Close key1"}},
    {"System32KeyWithTrailingBackslash",
     false,
     k32,
     kExists,
     "SOFTWARE\\App\\",
     {},
     true,
     0,
     {kInfo, R"(Open HKLM "SOFTWARE\App\" 0 0x20019)", "Close key1"}},
    {"System32MissingKey",
     false,
     k32,
     kExists,
     "SOFTWARE\\Gone\\Value",
     {},
     false,
     0,
     {kInfo, R"(Open HKLM "SOFTWARE\Gone" 0 0x20019)"}},
    {"System32ZeroLengthValue",
     false,
     k32,
     kExists,
     "SOFTWARE\\App\\Empty",
     {},
     false,
     0,
     {kInfo, R"(Open HKLM "SOFTWARE\App" 0 0x20019)", R"(QuerySize key1 "Empty")", "Close key1"}},
    {"System32Read",
     false,
     k32,
     kRead,
     "SOFTWARE\\App\\UninstallString",
     {},
     false,
     12,
     {kInfo, R"(Open HKLM "SOFTWARE\App" 0 0x20019)", R"(QuerySize key1 "UninstallString")",
      R"(QueryData key1 "UninstallString" 12)", "Close key1"}},
    {"System32ReadMissingValue",
     false,
     k32,
     kRead,
     "SOFTWARE\\App\\Gone",
     {},
     false,
     0,
     {kInfo, R"(Open HKLM "SOFTWARE\App" 0 0x20019)", R"(QuerySize key1 "Gone")", "Close key1"}},
    {"System32ReadMissingKey",
     false,
     k32,
     kRead,
     "SOFTWARE\\Gone\\",
     {},
     false,
     0,
     {kInfo, R"(Open HKLM "SOFTWARE\Gone\" 0 0x20019)"}},
    // A 64-bit build cannot run there, but the width changes nothing on a 32-bit system.
    {"System32IgnoresWidth",
     false,
     k64,
     kExists,
     "SOFTWARE\\App\\UninstallString",
     {},
     true,
     0,
     {kInfo, R"(Open HKLM "SOFTWARE\App" 0 0x20019)", R"(QuerySize key1 "UninstallString")",
      "Close key1"}},

    // ---- 64-bit system, 32-bit process: redirection off around everything ----
    {"System64ValueExists",
     true,
     k32,
     kExists,
     "SOFTWARE\\App\\UninstallString",
     {},
     true,
     0,
     {kInfo, kLookDisable, kCallDisable, R"(Open HKLM "SOFTWARE\App" 0 0x20119)",
      kLookReflectionOff, kCallReflectionOff, R"(QuerySize key1 "UninstallString")",
      kLookReflectionOn, kCallReflectionOn, "Close key1", kLookRevert, kCallRevert}},
    {"System64KeyExistsWithoutReflectionCalls",
     true,
     k32,
     kExists,
     "SOFTWARE\\App\\",
     {},
     true,
     0,
     {kInfo, kLookDisable, kCallDisable, R"(Open HKLM "SOFTWARE\App\" 0 0x20119)", "Close key1",
      kLookRevert, kCallRevert}},
    {"System64MissingKeyStillReverts",
     true,
     k32,
     kExists,
     "SOFTWARE\\Gone\\X",
     {},
     false,
     0,
     {kInfo, kLookDisable, kCallDisable, R"(Open HKLM "SOFTWARE\Gone" 0 0x20119)", kLookRevert,
      kCallRevert}},
    {"System64ZeroLengthValue",
     true,
     k32,
     kExists,
     "SOFTWARE\\App\\Empty",
     {},
     false,
     0,
     {kInfo, kLookDisable, kCallDisable, R"(Open HKLM "SOFTWARE\App" 0 0x20119)",
      kLookReflectionOff, kCallReflectionOff, R"(QuerySize key1 "Empty")", kLookReflectionOn,
      kCallReflectionOn, "Close key1", kLookRevert, kCallRevert}},
    {"System64Read",
     true,
     k32,
     kRead,
     "SOFTWARE\\App\\UninstallString",
     {},
     false,
     12,
     {kInfo, kLookDisable, kCallDisable, R"(Open HKLM "SOFTWARE\App" 0 0x101)", kLookReflectionOff,
      kCallReflectionOff, R"(QuerySize key1 "UninstallString")",
      R"(QueryData key1 "UninstallString" 12)", kLookReflectionOn, kCallReflectionOn, "Close key1",
      kLookRevert, kCallRevert}},
    {"System64ReadDefaultValueMakesReflectionCalls",
     true,
     k32,
     kRead,
     "SOFTWARE\\Defaulted\\",
     {},
     false,
     13,
     {kInfo, kLookDisable, kCallDisable, R"(Open HKLM "SOFTWARE\Defaulted\" 0 0x101)",
      kLookReflectionOff, kCallReflectionOff, R"(QuerySize key1 "")", R"(QueryData key1 "" 13)",
      kLookReflectionOn, kCallReflectionOn, "Close key1", kLookRevert, kCallRevert}},
    {"System64ReadMissingValue",
     true,
     k32,
     kRead,
     "SOFTWARE\\App\\Gone",
     {},
     false,
     0,
     {kInfo, kLookDisable, kCallDisable, R"(Open HKLM "SOFTWARE\App" 0 0x101)", kLookReflectionOff,
      kCallReflectionOff, R"(QuerySize key1 "Gone")", kLookReflectionOn, kCallReflectionOn,
      "Close key1", kLookRevert, kCallRevert}},
    {"System64ReadMissingKeyStillReverts",
     true,
     k32,
     kRead,
     "SOFTWARE\\Gone\\V",
     {},
     false,
     0,
     {kInfo, kLookDisable, kCallDisable, R"(Open HKLM "SOFTWARE\Gone" 0 0x101)", kLookRevert,
      kCallRevert}},
    {"System64ExistsStopsWhenDisablingFails",
     true,
     k32,
     kExists,
     "SOFTWARE\\App\\UninstallString",
     [](SimRegistry& r) { r.SetRedirectionSwitchable(false); },
     false,
     0,
     {kInfo, kLookDisable, kCallDisable}},
    {"System64ReadStopsWhenDisablingFails",
     true,
     k32,
     kRead,
     "SOFTWARE\\App\\UninstallString",
     [](SimRegistry& r) { r.SetRedirectionSwitchable(false); },
     false,
     0,
     {kInfo, kLookDisable, kCallDisable}},
    {"System64MissingEntryPointsCountAsFailure",
     true,
     k32,
     kExists,
     "SOFTWARE\\App\\",
     [](SimRegistry& r) { r.SetEntryPointsPresent(false); },
     false,
     0,
     {kInfo, kLookDisable}},
    {"IA64CountsAs64Bit",
     true,
     k32,
     kExists,
     "SOFTWARE\\App\\",
     [](SimRegistry& r) { r.SetNativeArchitecture(6); },
     true,
     0,
     {kInfo, kLookDisable, kCallDisable, R"(Open HKLM "SOFTWARE\App\" 0 0x20119)", "Close key1",
      kLookRevert, kCallRevert}},

    // ---- 64-bit system, 64-bit process: the same without the redirection calls ----
    {"Process64ValueExists",
     true,
     k64,
     kExists,
     "SOFTWARE\\App\\UninstallString",
     {},
     true,
     0,
     {kInfo, R"(Open HKLM "SOFTWARE\App" 0 0x20119)", kLookReflectionOff, kCallReflectionOff,
      R"(QuerySize key1 "UninstallString")", kLookReflectionOn, kCallReflectionOn, "Close key1"}},
    {"Process64KeyExists",
     true,
     k64,
     kExists,
     "SOFTWARE\\App\\",
     {},
     true,
     0,
     {kInfo, R"(Open HKLM "SOFTWARE\App\" 0 0x20119)", "Close key1"}},
    {"Process64Read",
     true,
     k64,
     kRead,
     "SOFTWARE\\App\\UninstallString",
     {},
     false,
     12,
     {kInfo, R"(Open HKLM "SOFTWARE\App" 0 0x101)", kLookReflectionOff, kCallReflectionOff,
      R"(QuerySize key1 "UninstallString")", R"(QueryData key1 "UninstallString" 12)",
      kLookReflectionOn, kCallReflectionOn, "Close key1"}},
    {"Process64ReadMissingKey",
     true,
     k64,
     kRead,
     "SOFTWARE\\Gone\\V",
     {},
     false,
     0,
     {kInfo, R"(Open HKLM "SOFTWARE\Gone" 0 0x101)"}},
    // The disabling call fails for a process outside WOW64; this build never makes it.
    {"Process64UnaffectedByRedirection",
     true,
     k64,
     kExists,
     "SOFTWARE\\App\\One",
     [](SimRegistry& r) { r.SetRedirectionSwitchable(false); },
     true,
     0,
     {kInfo, R"(Open HKLM "SOFTWARE\App" 0 0x20119)", kLookReflectionOff, kCallReflectionOff,
      R"(QuerySize key1 "One")", kLookReflectionOn, kCallReflectionOn, "Close key1"}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, RegistrySequenceTest, ::testing::ValuesIn(kSequenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Writes: create or open the key, set the value, close; deletes open nothing ----

enum class Write { Text, Number, Delete };

struct WriteCase {
    const char* name;
    bool system64;
    ProcessWidth width;
    Write operation;
    const char* path;
    std::function<void(SimRegistry&)> prepare;  // may be empty
    bool answer;
    std::vector<std::string> calls;
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

class RegistryWriteSequenceTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(RegistryWriteSequenceTest, MakesExactlyTheseCallsAndClosesTheKey) {
    const WriteCase& c = GetParam();
    SimRegistry registry;
    FillRegistry(registry);
    registry.AddKey(kRootLocalMachine, "SOFTWARE\\Old");
    registry.SetSystem64Bit(c.system64);
    if (c.prepare) c.prepare(registry);

    bool answer = false;
    switch (c.operation) {
        case Write::Text:
            answer = WriteRegistryText(registry, kRootLocalMachine, c.path, "C:\\安装", c.width);
            break;
        case Write::Number:
            answer = WriteRegistryNumber(registry, kRootLocalMachine, c.path, 7, c.width);
            break;
        case Write::Delete:
            answer = DeleteRegistryKey(registry, kRootLocalMachine, c.path, c.width);
            break;
    }
    EXPECT_EQ(answer, c.answer);
    EXPECT_THAT(registry.CallLines(), ElementsAreArray(c.calls));
    EXPECT_EQ(registry.OpenKeyCount(), 0);
    EXPECT_FALSE(registry.RedirectionDisabled());
}

const WriteCase kWriteCases[] = {
    {"System32Text",
     false,
     k32,
     Write::Text,
     "SOFTWARE\\New\\Path",
     {},
     true,
     {kInfo, R"(Create HKLM "SOFTWARE\New" 0x2)", R"(SetText key1 "Path" "C:\安装")",
      "Close key1"}},
    {"System64TextInThe64BitView",
     true,
     k32,
     Write::Text,
     "SOFTWARE\\New\\Path",
     {},
     true,
     {kInfo, R"(Create HKLM "SOFTWARE\New" 0x102)", R"(SetText key1 "Path" "C:\安装")",
      "Close key1"}},
    {"Process64Number",
     true,
     k64,
     Write::Number,
     "SOFTWARE\\App\\Count",
     {},
     true,
     {kInfo, R"(Create HKLM "SOFTWARE\App" 0x102)", R"(SetNumber key1 "Count" 7)", "Close key1"}},
    {"DefaultValueOfAKeyPath",
     true,
     k32,
     Write::Text,
     "SOFTWARE\\New\\",
     {},
     true,
     {kInfo, R"(Create HKLM "SOFTWARE\New" 0x102)", R"(SetText key1 "" "C:\安装")", "Close key1"}},
    {"RefusedKeyWritesNothing",
     true,
     k32,
     Write::Number,
     "SOFTWARE\\Locked\\Count",
     [](SimRegistry& r) { r.DenyKey(kRootLocalMachine, "SOFTWARE\\Locked"); },
     false,
     {kInfo, R"(Create HKLM "SOFTWARE\Locked" 0x102)"}},
    {"FailedSetStillClosesTheKey",
     false,
     k32,
     Write::Text,
     "SOFTWARE\\App\\Path",
     [](SimRegistry& r) { r.FailCalls(RegistryCallKind::SetValue, kRegAccessDenied); },
     false,
     {kInfo, R"(Create HKLM "SOFTWARE\App" 0x2)", R"(SetText key1 "Path" "C:\安装")",
      "Close key1"}},
    {"System64DeleteInThe64BitView",
     true,
     k32,
     Write::Delete,
     "SOFTWARE\\Old\\",
     {},
     true,
     {kInfo, R"(Delete HKLM "SOFTWARE\Old" 0x100)"}},
    {"System32DeleteWithoutViewFlag",
     false,
     k32,
     Write::Delete,
     "SOFTWARE\\Old",
     {},
     true,
     {kInfo, R"(Delete HKLM "SOFTWARE\Old" 0x0)"}},
    {"DeletingAMissingKeySucceeds",
     true,
     k64,
     Write::Delete,
     "SOFTWARE\\Gone\\",
     {},
     true,
     {kInfo, R"(Delete HKLM "SOFTWARE\Gone" 0x100)"}},
    {"KeyWithKeysBelowStays",
     true,
     k32,
     Write::Delete,
     "SOFTWARE",
     {},
     false,
     {kInfo, R"(Delete HKLM "SOFTWARE" 0x100)"}},
    {"RefusedDeleteFails",
     true,
     k32,
     Write::Delete,
     "SOFTWARE\\Old\\",
     [](SimRegistry& r) { r.FailCalls(RegistryCallKind::DeleteKey, kRegAccessDenied); },
     false,
     {kInfo, R"(Delete HKLM "SOFTWARE\Old" 0x100)"}},
    {"RootIsNeverDeleted", true, k32, Write::Delete, "\\", {}, false, {}},
};

INSTANTIATE_TEST_SUITE_P(Sequences, RegistryWriteSequenceTest, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Answers, the same in every configuration ----

struct Configuration {
    const char* name;
    bool system64;
    ProcessWidth width;
};

void PrintTo(const Configuration& c, std::ostream* out) { *out << c.name; }

class RegistryAnswerTest : public ::testing::TestWithParam<Configuration> {
  protected:
    void SetUp() override {
        FillRegistry(registry_);
        registry_.SetSystem64Bit(GetParam().system64);
    }
    bool Exists(const Text& path, RegKey root = kRootLocalMachine) {
        return RegistryItemExists(registry_, root, path, GetParam().width);
    }
    Text ReadText(const Text& path, RegKey root = kRootLocalMachine) {
        return ReadRegistryText(registry_, root, path, GetParam().width);
    }
    SimRegistry registry_;
};

TEST_P(RegistryAnswerTest, KeysExistWhenTheyOpenValuesOnlyWithOneByteOrMore) {
    EXPECT_TRUE(Exists("SOFTWARE\\App\\"));
    EXPECT_FALSE(Exists("SOFTWARE\\App"));  // without the backslash App is a value of SOFTWARE
    EXPECT_TRUE(Exists("SOFTWARE\\App\\UninstallString"));
    EXPECT_TRUE(Exists("SOFTWARE\\App\\One"));
    EXPECT_FALSE(Exists("SOFTWARE\\App\\Empty"));
    EXPECT_FALSE(Exists("SOFTWARE\\App\\Gone"));
    EXPECT_FALSE(Exists("SOFTWARE\\Gone\\"));
}

TEST_P(RegistryAnswerTest, PathWithoutBackslashNamesAKeyUnderTheRoot) {
    EXPECT_TRUE(Exists("TopLevel"));
    EXPECT_FALSE(Exists("NoSuchKey"));
    EXPECT_EQ(ReadText("TopLevel"), Text("top"));
}

TEST_P(RegistryAnswerTest, ReadsTextsAndDefaultValues) {
    EXPECT_EQ(ReadText("SOFTWARE\\App\\UninstallString"), Text("C:\\Ab\\u.exe"));
    EXPECT_EQ(ReadText("SOFTWARE\\Defaulted\\"), Text("default text"));
    EXPECT_EQ(ReadText("SOFTWARE\\App\\"), Text());  // key without a default value
}

TEST_P(RegistryAnswerTest, IntegerReadsAsItsBytesUpToTheFirstZero) {
    EXPECT_EQ(ReadText("SOFTWARE\\App\\Number"), Text("A"));
    ByteBlock bytes =
        ReadRegistryBytes(registry_, kRootLocalMachine, "SOFTWARE\\App\\Number", GetParam().width);
    EXPECT_EQ(std::string(bytes.view()), std::string("A\0\0\0", 4));
}

TEST_P(RegistryAnswerTest, MissingValuesAndKeysReadEmpty) {
    EXPECT_EQ(ReadText("SOFTWARE\\App\\Gone"), Text());
    EXPECT_EQ(ReadText("SOFTWARE\\Gone\\UninstallString"), Text());
    EXPECT_TRUE(
        ReadRegistryBytes(registry_, kRootLocalMachine, "SOFTWARE\\App\\Empty", GetParam().width)
            .empty());
}

TEST_P(RegistryAnswerTest, FailedSecondQueryKeepsTheFirstSizeInZeros) {
    registry_.FailCalls(RegistryCallKind::QueryData, kRegMoreData);
    ByteBlock bytes = ReadRegistryBytes(registry_, kRootLocalMachine,
                                        "SOFTWARE\\App\\UninstallString", GetParam().width);
    EXPECT_EQ(std::string(bytes.view()), std::string(12, '\0'));
    EXPECT_EQ(ReadText("SOFTWARE\\App\\UninstallString"), Text());
}

TEST_P(RegistryAnswerTest, DeniedKeyIsSilentlyAbsent) {
    registry_.DenyKey(kRootLocalMachine, "SOFTWARE\\App");
    EXPECT_FALSE(Exists("SOFTWARE\\App\\"));
    EXPECT_EQ(ReadText("SOFTWARE\\App\\UninstallString"), Text());
    EXPECT_EQ(registry_.OpenKeyCount(), 0);
}

TEST_P(RegistryAnswerTest, EachRootReadsItsOwnKeys) {
    const RegKey roots[] = {kRootClassesRoot, kRootCurrentConfig, kRootCurrentUser,
                            kRootLocalMachine, kRootUsers};
    for (RegKey root : roots) registry_.SetTextValue(root, "k", "v", RootKeyName(root));
    for (RegKey root : roots) {
        EXPECT_EQ(ReadText("k\\v", root), Text(RootKeyName(root))) << RootKeyName(root);
    }
}

TEST_P(RegistryAnswerTest, WrittenValuesReadBackWithTheirTypes) {
    const ProcessWidth width = GetParam().width;
    ASSERT_TRUE(WriteRegistryText(registry_, kRootLocalMachine, "SOFTWARE\\New\\Deep\\Path",
                                  "C:\\程序", width));
    ASSERT_TRUE(WriteRegistryNumber(registry_, kRootLocalMachine, "SOFTWARE\\New\\Deep\\Size",
                                    0x12345678, width));
    // A value written again takes the new data and type.
    ASSERT_TRUE(WriteRegistryNumber(registry_, kRootLocalMachine, "SOFTWARE\\App\\UninstallString",
                                    1, width));
    EXPECT_EQ(ReadText("SOFTWARE\\New\\Deep\\Path"), Text("C:\\程序"));
    EXPECT_EQ(registry_.ValueBytes(kRootLocalMachine, "SOFTWARE\\New\\Deep", "Path"),
              std::string("C:\\程序") + '\0');
    EXPECT_EQ(registry_.ValueType(kRootLocalMachine, "SOFTWARE\\New\\Deep", "Path"), kRegTypeText);
    EXPECT_EQ(registry_.ValueBytes(kRootLocalMachine, "SOFTWARE\\New\\Deep", "Size"),
              std::string("\x78\x56\x34\x12", 4));
    EXPECT_EQ(registry_.ValueType(kRootLocalMachine, "SOFTWARE\\New\\Deep", "Size"),
              kRegTypeNumber);
    EXPECT_EQ(registry_.ValueBytes(kRootLocalMachine, "SOFTWARE\\App", "UninstallString"),
              std::string("\x01\0\0\0", 4));
    EXPECT_EQ(registry_.ValueType(kRootLocalMachine, "SOFTWARE\\App", "UninstallString"),
              kRegTypeNumber);

    // Deleting goes one key at a time, from the bottom up.
    EXPECT_FALSE(DeleteRegistryKey(registry_, kRootLocalMachine, "SOFTWARE\\New", width));
    EXPECT_TRUE(DeleteRegistryKey(registry_, kRootLocalMachine, "SOFTWARE\\New\\Deep\\", width));
    EXPECT_FALSE(registry_.HasKey(kRootLocalMachine, "SOFTWARE\\New\\Deep"));
    EXPECT_FALSE(Exists("SOFTWARE\\New\\Deep\\"));
    EXPECT_TRUE(DeleteRegistryKey(registry_, kRootLocalMachine, "SOFTWARE\\New", width));
    EXPECT_FALSE(registry_.HasKey(kRootLocalMachine, "SOFTWARE\\New"));
    EXPECT_TRUE(registry_.HasKey(kRootLocalMachine, "SOFTWARE"));
    EXPECT_EQ(registry_.OpenKeyCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Configurations, RegistryAnswerTest,
                         ::testing::Values(Configuration{"System32", false, ProcessWidth::k32Bit},
                                           Configuration{"System64", true, ProcessWidth::k32Bit},
                                           Configuration{"Process64", true, ProcessWidth::k64Bit}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Steps ----

TEST(SplitRegistryPathTest, CutsAtTheLastBackslash) {
    struct Case {
        const char* path;
        const char* keyPath;
        const char* valueName;
    };
    const Case cases[] = {
        {"A\\B\\Value", "A\\B", "Value"},
        {"A\\B\\", "A\\B\\", ""},  // a key: the trailing backslash stays
        {"Name", "Name", ""},
        {"", "", ""},
        {"\\Value", "", "Value"},
        {"A\\\\Value", "A\\", "Value"},
        // 0x81 0x5C is one double-byte character: its second byte is no separator.
        {"Key\\Va\x81\\ue", "Key", "Va\x81\\ue"},
        {"Key\x81\\Value", "Key\x81\\Value", ""},
        // The trailing-backslash test looks at the last byte alone.
        {"Key\\Va\x81\\", "Key\\Va\x81\\", ""},
    };
    for (const Case& c : cases) {
        RegistryPath split = SplitRegistryPath(c.path);
        EXPECT_EQ(split.keyPath, Text(c.keyPath)) << c.path;
        EXPECT_EQ(split.valueName, Text(c.valueName)) << c.path;
    }
}

TEST(IsSystem64BitTest, OnlyX64AndIa64Count) {
    struct Case {
        uint16_t architecture;
        bool is64;
    };
    for (Case c : {Case{0, false}, Case{5, false}, Case{6, true}, Case{9, true}, Case{12, false},
                   Case{0xFFFF, false}}) {
        SimRegistry registry;
        registry.SetNativeArchitecture(c.architecture);
        EXPECT_EQ(IsSystem64Bit(registry), c.is64) << c.architecture;
    }
}

TEST(RedirectionStepsTest, RevertGetsWhatTheDisablingCallStored) {
    SimRegistry registry;
    SavedRedirectionValue saved = 0;
    ASSERT_TRUE(DisableFileSystemRedirection(registry, saved));
    EXPECT_EQ(saved, SimRegistry::kSavedRedirectionToken);
    EXPECT_TRUE(registry.RedirectionDisabled());
    EXPECT_TRUE(RevertFileSystemRedirection(registry, saved));
    EXPECT_FALSE(registry.RedirectionDisabled());

    registry.SetRedirectionSwitchable(false);
    EXPECT_FALSE(DisableFileSystemRedirection(registry, saved));
    registry.SetEntryPointsPresent(false);
    EXPECT_FALSE(DisableFileSystemRedirection(registry, saved));
    EXPECT_FALSE(RevertFileSystemRedirection(registry, saved));
}

TEST(RedirectionStepsTest, EveryUseLooksTheEntryPointUpAgain) {
    SimRegistry registry;
    RegistryItemExists(registry, kRootLocalMachine, "SOFTWARE\\", ProcessWidth::k32Bit);
    RegistryItemExists(registry, kRootLocalMachine, "SOFTWARE\\", ProcessWidth::k32Bit);
    int lookUps = 0, infos = 0;
    for (const RegistryCall& call : registry.Calls()) {
        lookUps += call.kind == RegistryCallKind::LookUpEntryPoint;
        infos += call.kind == RegistryCallKind::GetNativeSystemInfo;
    }
    EXPECT_EQ(lookUps, 4);
    EXPECT_EQ(infos, 2);
}

}  // namespace
}  // namespace setup
