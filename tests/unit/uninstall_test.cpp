// The uninstall entry and the uninstaller, and unattended runs, on the simulated host: what
// an installation records and registers, what its uninstaller removes and keeps, and the
// command line of both.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_pe_image.h"
#include "installer/folder_proposal.h"
#include "installer/own_installation.h"
#include "installer/run_arguments.h"
#include "installer/stub_run.h"
#include "installer/uninstall_entry.h"
#include "installer/uninstaller.h"
#include "installer_test_support.h"
#include "package/overlay.h"
#include "package/uninstall_record.h"
#include "package/uninstaller_image.h"

namespace setup::testing {
namespace {

constexpr const char* kProgramFiles = "C:\\Program Files (x86)";
constexpr const char* kSoftwareFolder = "C:\\Program Files (x86)\\Demo";
constexpr const char* kUninstaller = "C:\\Program Files (x86)\\Demo\\uninstall.exe";
constexpr const char* kRecordFile = "C:\\Program Files (x86)\\Demo\\uninstall.dat";
constexpr const char* kOurProgram = "C:\\Program Files (x86)\\Demo\\Demo.exe";
constexpr const char* kOurLink = "C:\\Users\\Public\\Desktop\\演示.lnk";
constexpr const char* kEntry = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Demo";
constexpr int kYes = 6;
constexpr int kNo = 7;

UninstallRecord SampleRecord() {
    UninstallRecord record;
    record.SoftwareName = "演示";
    record.DisplayName = "演示 软件\r\n第二行";
    record.Scope = InstallScope::User;
    record.TargetFolder = "D:\\软件\\";
    record.ProcessesToEnd = "a.exe,b.exe";
    record.Shortcut = "C:\\Users\\User\\Desktop\\演示.lnk";
    record.Folders = {"D:\\软件\\演示", "D:\\软件\\演示\\数据"};
    record.Files = {"D:\\软件\\演示\\a.exe", "D:\\软件\\演示\\数据\\b=c.txt"};
    return record;
}

TEST(UninstallRecord, TravelsInsideTheUninstallerAndADamagedOneIsNoRecord) {
    const std::string stub = FakePeImage();
    MemoryImage stubImage{ByteBlock(std::string_view(WithOverlay(stub, "a setup package")))};
    const ByteBlock uninstaller = UninstallerBytes(stubImage, SampleRecord());
    ASSERT_GT(uninstaller.size(), static_cast<int32_t>(stub.size()));
    // The stub without the installer's package, then the record under its own format word.
    EXPECT_EQ(uninstaller.view().substr(0, stub.size()), stub);
    EXPECT_EQ(uninstaller.view().substr(stub.size(), 4), LittleEndian32(kRecordFormatWord));
    EXPECT_EQ(uninstaller.view().find("a setup package"), std::string_view::npos);

    MemoryImage image{uninstaller};
    const auto record = ReadUninstallRecord(image);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->SoftwareName.str(), "演示");
    EXPECT_EQ(record->DisplayName.str(), "演示 软件  第二行");  // one line
    EXPECT_EQ(record->Scope, InstallScope::User);
    EXPECT_EQ(record->TargetFolder.str(), "D:\\软件\\");
    EXPECT_EQ(record->ProcessesToEnd.str(), "a.exe,b.exe");
    EXPECT_EQ(record->Shortcut.str(), "C:\\Users\\User\\Desktop\\演示.lnk");
    EXPECT_EQ(record->Folders, SampleRecord().Folders);
    EXPECT_EQ(record->Files, SampleRecord().Files);

    // A setup package is no record, and a record is no setup package.
    MemoryImage installer{ByteBlock(std::string_view(WithOverlay(stub, "x")))};
    EXPECT_FALSE(ReadUninstallRecord(installer).has_value());
    EXPECT_FALSE(FindOverlayPackage(image).has_value());

    // Any changed byte of the record's lines or check makes it no record.
    const std::string bytes(uninstaller.view());
    const size_t lines = bytes.find("file=");
    const size_t check = bytes.size() - 20;
    for (const size_t at : {lines, lines + 8, check}) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(damaged[at] ^ 0x01);
        MemoryImage damagedImage{ByteBlock(std::string_view(damaged))};
        EXPECT_FALSE(ReadUninstallRecord(damagedImage).has_value()) << "byte " << at;
    }
}

TEST(UninstallRecord, TheInstallersSignatureEntryIsClearedInTheUninstaller) {
    std::string stub = FakePeImage();
    const size_t optional = kFakePeOffset + 4 + 20;
    PutLittleEndian(stub, optional, 0x20B, 2);               // PE32+
    PutLittleEndian(stub, optional + 108, 16, 4);            // sixteen data directories
    PutLittleEndian(stub, optional + 112 + 32, 0x12345, 4);  // the certificate table
    PutLittleEndian(stub, optional + 112 + 36, 0x800, 4);
    MemoryImage image{ByteBlock(std::string_view(WithOverlay(stub, "package")))};
    const std::string uninstaller(UninstallerBytes(image, SampleRecord()).view());
    EXPECT_EQ(uninstaller.substr(optional + 112 + 32, 8), std::string(8, '\0'));
    // Everything else of the stub as it was.
    std::string expected = stub;
    std::fill_n(expected.begin() + static_cast<long>(optional + 112 + 32), 8, '\0');
    EXPECT_EQ(uninstaller.substr(0, stub.size()), expected);
}

TEST(UninstallerImage, TheStubMarkedOnceWithItsSignatureEntryCleared) {
    std::string stub = FakePeImage();
    const size_t entry = kFakePeOffset + 4 + 20 + 112 + 32;
    PutLittleEndian(stub, kFakePeOffset + 4 + 20, 0x20B, 2);  // PE32+
    PutLittleEndian(stub, kFakePeOffset + 4 + 20 + 108, 16, 4);
    PutLittleEndian(stub, entry, 0x12345, 4);
    PutLittleEndian(stub, entry + 4, 0x800, 4);
    MemoryImage installer{ByteBlock(std::string_view(WithOverlay(stub, "a setup package")))};
    const std::string uninstaller(MarkedUninstallerImage(installer).view());
    std::string expected = stub;
    std::fill_n(expected.begin() + static_cast<long>(entry), 8, '\0');
    EXPECT_EQ(uninstaller, expected + LittleEndian32(kUninstallerMarkWord) + LittleEndian32(13) +
                               "uninstall.dat");

    // A signature appended after the mark leaves it a marked uninstaller; a record overlay, a
    // package or another mark text is none.
    MemoryImage signedCopy{
        ByteBlock(std::string_view(uninstaller + std::string(3, '\0') + "PKCS7"))};
    EXPECT_TRUE(HasUninstallerMark(signedCopy));
    MemoryImage stubImage{ByteBlock(std::string_view(stub))};
    MemoryImage oldForm{UninstallerBytes(stubImage, SampleRecord())};
    MemoryImage otherMark{ByteBlock(std::string_view(stub + LittleEndian32(kUninstallerMarkWord) +
                                                     LittleEndian32(13) + "uninstall.txt"))};
    for (MemoryImage* image : {&installer, &oldForm, &otherMark, &stubImage}) {
        EXPECT_FALSE(HasUninstallerMark(*image));
    }
    MemoryImage notPe{ByteBlock(std::string_view("MZ and nothing more"))};
    EXPECT_TRUE(MarkedUninstallerImage(notPe).empty());
}

// The signed uninstaller crosses the package stuffed: no "<", so no tag, and back unchanged.
TEST(UninstallerImage, StuffingLeavesNoTagOpenerAndComesBackWhole) {
    const std::string escape(1, static_cast<char>(kStuffingEscape));
    const std::string cases[] = {"", "plain bytes", "</安装数据><完整性校验>",
                                 "<" + escape + "<<" + escape + escape,
                                 std::string("\0\x1B\x3C\xFF\x1C\x3B", 6)};
    for (const std::string& bytes : cases) {
        const ByteBlock stuffed = StuffedBytes(bytes);
        EXPECT_EQ(stuffed.view().find('<'), std::string_view::npos) << bytes;
        const auto back = UnstuffedBytes(stuffed.view());
        ASSERT_TRUE(back.has_value()) << bytes;
        EXPECT_EQ(back->view(), bytes);
    }
    // An escape StuffedBytes never writes: at the end, or before any other byte.
    for (const std::string& bad : {escape, escape + "a", "ok" + escape + escape}) {
        EXPECT_FALSE(UnstuffedBytes(bad).has_value());
    }
}

TEST(RunArguments, SwitchesAndTheFolderAsTyped) {
    struct Case {
        std::vector<Text> arguments;
        std::string line;
        bool silent;
        std::optional<std::string> folder;
    };
    const std::vector<Case> cases = {
        {{}, "", false, std::nullopt},
        {{"/S"}, "/S", true, std::nullopt},
        {{"/s"}, "/s", true, std::nullopt},
        {{"/S", "/D=C:\\My", "Apps\\Tools"},
         "/S /D=C:\\My  Apps\\Tools  ",
         true,
         "C:\\My  Apps\\Tools"},
        {{"/D=D:\\软件 目录"}, "\"/D=D:\\软件 目录\"", false, "D:\\软件 目录"},
        {{"/S", "/SD=C:\\x"}, "/S /SD=C:\\x", true, std::nullopt},  // not an argument of its own
        {{"/D="}, "/D=", false, ""},
        {{"/silent"}, "/silent", false, std::nullopt},
    };
    for (const Case& c : cases) {
        const RunArguments run = ParseRunArguments(c.arguments, c.line);
        EXPECT_EQ(run.silent, c.silent) << c.line;
        ASSERT_EQ(run.folder.has_value(), c.folder.has_value()) << c.line;
        if (c.folder) {
            EXPECT_EQ(run.folder->str(), *c.folder) << c.line;
        }
    }

    const RunArguments removal = ParseRunArguments(
        {"/remove-uninstaller", "4711", "2", "C:\\P F\\Demo\\uninstall.exe"}, "...");
    ASSERT_TRUE(removal.removal.has_value());
    EXPECT_EQ(removal.removal->processId, 4711u);
    EXPECT_EQ(removal.removal->levels, 2);
    EXPECT_EQ(removal.removal->path.str(), "C:\\P F\\Demo\\uninstall.exe");
    for (const std::vector<Text>& bad :
         std::vector<std::vector<Text>>{{"/remove-uninstaller", "x", "2", "C:\\u.exe"},
                                        {"/remove-uninstaller", "1", "-1", "C:\\u.exe"},
                                        {"/remove-uninstaller", "1", "2"}}) {
        EXPECT_FALSE(ParseRunArguments(bad, "").removal.has_value()) << bad[1].str();
    }
    EXPECT_TRUE(ParseRunArguments({"/elevated-uninstall", "/S"}, "").elevatedUninstall);
    EXPECT_EQ(ParseRunArguments({"/S", "/elevated-install-into", "C:\\a b"}, "")
                  .elevatedFolder.value_or("")
                  .str(),
              "C:\\a b");
}

TEST(OwnInstallation, OnlyPlainPathsStrictlyBelowTheSoftwareFolderAreItsOwn) {
    SimHost host(::testing::TempDir() + "own-installation");
    const auto own = OwnInstallation::At(host, "C:\\Games\\", "Demo");
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->Folder().str(), "C:\\Games\\Demo");
    struct Case {
        const char* path;
        bool holds;
    };
    const Case cases[] = {
        {"C:\\Games\\Demo\\Demo.exe", true},
        {"c:\\GAMES\\demo\\数据\\深\\a.dat", true},
        {"C:\\Games\\Demo/data/a.dat", true},
        {"C:\\Games\\Demo", false},  // the folder itself
        {"C:\\Games\\Demo\\", false},
        {"C:\\Games\\Demo2\\a.exe", false},  // a longer name
        {"C:\\Games\\Dem\\a.exe", false},
        {"C:\\Games\\Demo\\..\\..\\Windows\\System32\\a.dll", false},
        {"C:\\Games\\Demo\\.\\a.exe", false},
        {"C:\\Games\\Demo\\\\a.exe", false},
        {"C:\\Games\\Demo\\DATA~1\\a.dat", false},  // a short name may stand for any folder
        {"C:\\Games\\Demo\\a.exe:stream", false},
        {"C:\\Games\\Demo\\NUL", false},
        {"C:\\Games\\Demo\\com1.txt", false},
        {"C:\\Games\\Demo\\a.exe.", false},
        {"C:\\Games\\Demo\\a.exe ", false},
        {"C:\\Games\\Demo\\*.exe", false},
        {"\\\\?\\C:\\Games\\Demo\\a.exe", false},
        {"Games\\Demo\\a.exe", false},
        {"D:\\Games\\Demo\\a.exe", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(own->Holds(c.path), c.holds) << c.path;

    EXPECT_TRUE(own->IsFolder("c:\\games\\DEMO"));
    EXPECT_TRUE(own->IsFolderOrAbove("C:\\Games"));
    EXPECT_TRUE(own->IsFolderOrAbove("C:\\"));
    EXPECT_FALSE(own->IsFolderOrAbove("C:"));
    EXPECT_FALSE(own->IsFolderOrAbove("C:\\Windows"));
    EXPECT_FALSE(own->IsFolderOrAbove("C:\\Games\\Demo\\x"));

    // Names that are no single folder level, nor one registry key.
    for (const char* name :
         {"", ".", "..", "Demo\\..\\..\\Windows", "a/b", "x:y", "NUL", "Demo."}) {
        EXPECT_FALSE(OwnInstallation::At(host, "C:\\Games\\", name).has_value()) << name;
    }
    EXPECT_FALSE(OwnInstallation::At(host, "C:\\Games", "Demo").has_value());
    EXPECT_FALSE(OwnInstallation::At(host, "Games\\", "Demo").has_value());
    EXPECT_TRUE(OwnInstallation::At(host, "\\\\server\\share\\", "Demo").has_value());

    EXPECT_TRUE(LiesDirectlyIn(host, "C:\\Users\\Public\\Desktop\\演示.lnk",
                               "C:\\Users\\Public\\Desktop\\"));
    EXPECT_FALSE(LiesDirectlyIn(host, "C:\\Users\\Public\\Desktop\\x\\演示.lnk",
                                "C:\\Users\\Public\\Desktop\\"));
    EXPECT_FALSE(LiesDirectlyIn(host, "C:\\Users\\Public\\Desktop\\..\\a.lnk",
                                "C:\\Users\\Public\\Desktop\\"));
    EXPECT_FALSE(LiesDirectlyIn(host, "C:\\Windows\\a.lnk", "C:\\Users\\Public\\Desktop\\"));
}

class UninstallTest : public InstallerTest {
  protected:
    void SetUp() override {
        InstallerTest::SetUp();
        MakeFolder(kProgramFiles);
        host_->SetElevated(true);
    }

    static PackageFields Fields() {
        PackageFields fields = DemoFields();
        fields.PayloadZip = ByteBlock(
            BuildZip({TestMember::Folder("Demo/"), TestMember::File("Demo/Demo.exe", "MZ demo"),
                      TestMember::File("Demo/readme.txt", "read me"),
                      TestMember::File("Demo/数据/skin.dat", "skin"),
                      TestMember::File("Demo/数据/深/deep.dat", "deep")}));
        fields.ProcessesToEnd = "Demo.exe";
        fields.DesktopShortcut = "Demo\\Demo.exe|演示";
        fields.Options.Uninstall.Enabled = true;
        fields.Options.Uninstall.DisplayName = "演示 软件";
        fields.Options.Uninstall.Publisher = "演示公司";
        fields.Options.Uninstall.Version = "2.1.0";
        return fields;
    }

    // The installer run as the user would: the licence, the proposed folder, install.
    void Install(const PackageFields& fields) {
        WriteInstaller(fields);
        host_->SetExecutablePath("C:\\dist\\setup.exe");
        window_ = std::make_unique<HeadlessWindow>(InstallerWindowDescription());
        recorder_ = std::make_unique<RecordingWindow>(*window_);
        installer_ = std::make_unique<Installer>(*host_, *recorder_);
        Run([&] {
            ToInstallPage();
            ASSERT_TRUE(window_->Click(kAccept));
        });
    }

    // The uninstaller started as Windows' list starts it.
    int Uninstall(std::vector<Text> arguments = {}) {
        host_->SetExecutablePath(kUninstaller);
        host_->SetArguments(std::move(arguments));
        return RunStub(*host_, [] { return -1; });
    }

    // The uninstaller's record rewritten as anyone who may write the folder can: the check
    // is computed anew.
    void ForgeRecord(const std::function<void(UninstallRecord&)>& change) {
        std::optional<UninstallRecord> record = ParseUninstallRecord(ReadFile(kRecordFile));
        ASSERT_TRUE(record.has_value());
        change(*record);
        WriteFile(kRecordFile, std::string(UninstallRecordBytes(*record).view()));
    }

    // The installation turned into one of the earlier form: the record inside uninstall.exe,
    // no uninstall.dat.
    void ToEarlierForm() {
        std::optional<UninstallRecord> record = ParseUninstallRecord(ReadFile(kRecordFile));
        ASSERT_TRUE(record.has_value());
        std::erase(record->Files, Text(kRecordFile));
        MemoryImage stub{ByteBlock(std::string_view(FakePeImage()))};
        WriteFile(kUninstaller, std::string(UninstallerBytes(stub, *record).view()));
        std::filesystem::remove(Posix(kRecordFile));
    }

    // Every file and folder but the software folder's and the installation's desktop link.
    std::map<std::string, std::string> Outside() const {
        std::map<std::string, std::string> disk = Disk();
        const std::string inside = Posix(kSoftwareFolder);
        const std::string link = Posix(kOurLink);
        std::erase_if(disk, [&](const auto& entry) {
            return entry.first.rfind(inside, 0) == 0 || entry.first == link;
        });
        return disk;
    }

    std::string Value(const char* name) {
        const auto bytes = host_->OwnRegistry().ValueBytes(kRootLocalMachine, kEntry, name);
        return bytes.value_or("<none>");
    }
    static std::string TextValue(const std::string& text) { return text + std::string(1, '\0'); }
    static std::string NumberValue(uint32_t number) { return LittleEndian32(number); }
};

TEST_F(UninstallTest, AnInstallationRegistersItselfAndPlacesItsUninstaller) {
    Install(Fields());
    ASSERT_TRUE(Exists(kUninstaller));
    EXPECT_EQ(Value("DisplayName"), TextValue("演示 软件"));
    EXPECT_EQ(Value("DisplayVersion"), TextValue("2.1.0"));
    EXPECT_EQ(Value("Publisher"), TextValue("演示公司"));
    EXPECT_EQ(Value("DisplayIcon"), TextValue("C:\\Program Files (x86)\\Demo\\Demo.exe"));
    EXPECT_EQ(Value("InstallLocation"), TextValue(kSoftwareFolder));
    EXPECT_EQ(Value("UninstallString"),
              TextValue("\"C:\\Program Files (x86)\\Demo\\uninstall.exe\""));
    EXPECT_EQ(Value("QuietUninstallString"),
              TextValue("\"C:\\Program Files (x86)\\Demo\\uninstall.exe\" /S"));
    EXPECT_EQ(Value("NoModify"), NumberValue(1));
    EXPECT_EQ(Value("NoRepair"), NumberValue(1));
    // Four payload files, the uninstaller and its record, rounded up to whole KiB.
    const int64_t bytes =
        7 + 7 + 4 + 4 +
        static_cast<int64_t>(ReadFile(kUninstaller).size() + ReadFile(kRecordFile).size());
    EXPECT_EQ(Value("EstimatedSize"), NumberValue(static_cast<uint32_t>((bytes + 1023) / 1024)));

    const auto record = ReadUninstallerAt(*host_, kUninstaller);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->TargetFolder.str(), "C:\\Program Files (x86)\\");
    EXPECT_EQ(record->Shortcut.str(), "C:\\Users\\Public\\Desktop\\演示.lnk");
    EXPECT_EQ(record->Folders,
              (std::vector<Text>{kSoftwareFolder, "C:\\Program Files (x86)\\Demo\\数据",
                                 "C:\\Program Files (x86)\\Demo\\数据\\深"}));
    EXPECT_EQ(record->Files.size(), 6u);
    EXPECT_EQ(record->Files.end()[-2].str(), kUninstaller);
    EXPECT_EQ(record->Files.back().str(), kRecordFile);
    // The uninstaller is the installer's image marked, the same for every installation; the
    // record is the file beside it.
    MemoryImage installerImage{ByteBlock(std::string_view(ReadFile("C:\\dist\\setup.exe")))};
    EXPECT_EQ(ReadFile(kUninstaller), MarkedUninstallerImage(installerImage).view());

    // The next installer proposes the same folder (the entry's UninstallString is quoted:
    // InstallLocation leads there).
    EXPECT_EQ(ProposeInstallFolder(*host_, "Demo").str(), "C:\\Program Files (x86)\\");
}

// The uninstaller's own file failing its Nth read on, for every read before it removes
// anything: nothing is removed, the exit code is not success, and standard error says the
// file can no longer be read (as the uninstaller's, or, when not even that much could be read,
// as a program's that does not know it is one).
TEST_F(UninstallTest, TheUninstallerFileFailingAReadRemovesNothingAndSaysSo) {
    Install(Fields());
    ASSERT_TRUE(Exists(kUninstaller));
    const auto disk = Disk();
    host_->SetExecutablePath(kUninstaller);
    host_->FailExecutableReadsFrom(0);
    ASSERT_TRUE(IsUninstaller(*host_));
    const int64_t recognised = host_->ExecutableViewsRead();
    // The uninstaller reads its own file for its mark only; its record lies beside it.
    ASSERT_TRUE(HasUninstallerMark(*host_->OpenExecutableImage()));
    const int64_t reads = host_->ExecutableViewsRead();
    for (int64_t nth = 1; nth <= reads; ++nth) {
        SCOPED_TRACE("read " + std::to_string(nth));
        host_->StartAgain();
        host_->FailExecutableReadsFrom(nth);
        const size_t toldBefore = host_->ErrorLines().size();
        const int code = Uninstall({"/S"});
        EXPECT_EQ(code, nth <= recognised ? kExitRefused : kExitFailed);
        EXPECT_EQ(Disk(), disk);
        EXPECT_TRUE(host_->OwnRegistry().HasKey(kRootLocalMachine, kEntry));
        ASSERT_EQ(host_->ErrorLines().size(), toldBefore + 1);
        const std::string told = host_->ErrorLines().back().str();
        EXPECT_NE(
            told.find(nth <= recognised ? "安装程序文件已无法读取：" : "卸载程序文件已无法读取"),
            std::string::npos)
            << told;
        EXPECT_NE(told.find("the network name is no longer available"), std::string::npos) << told;
    }
}

TEST_F(UninstallTest, WithoutTheOptionNothingIsRegisteredOrPlaced) {
    PackageFields fields = Fields();
    fields.Options.Uninstall = UninstallOptions();
    Install(fields);
    EXPECT_TRUE(Exists("C:\\Program Files (x86)\\Demo\\Demo.exe"));
    EXPECT_FALSE(Exists(kUninstaller));
    EXPECT_FALSE(Exists(kRecordFile));
    EXPECT_FALSE(host_->OwnRegistry().HasKey(kRootLocalMachine, kEntry));
}

TEST_F(UninstallTest, UninstallingRemovesWhatTheInstallationMadeAndKeepsWhatItFound) {
    // There before: the software's folder with a file of the user's that the payload
    // overwrites... no: a file of the same name stays the user's.
    MakeFolder(kSoftwareFolder);
    WriteFile("C:\\Program Files (x86)\\Demo\\readme.txt", "mine");
    Install(Fields());
    ASSERT_EQ(ReadFile("C:\\Program Files (x86)\\Demo\\readme.txt"), "read me");
    // Added later by the user, in a folder the installation made.
    WriteFile("C:\\Program Files (x86)\\Demo\\数据\\my-save.dat", "save");
    host_->AddProcess(321, "Demo.exe", "C:\\Program Files (x86)\\Demo\\Demo.exe");
    host_->SetOwnProcessId(77);

    host_->QueueMessageBoxAnswer(kYes);
    EXPECT_EQ(Uninstall(), kExitSuccess);

    EXPECT_FALSE(Exists("C:\\Program Files (x86)\\Demo\\Demo.exe"));
    EXPECT_FALSE(Exists("C:\\Program Files (x86)\\Demo\\数据\\深"));
    EXPECT_FALSE(Exists("C:\\Users\\Public\\Desktop\\演示.lnk"));
    EXPECT_TRUE(Exists("C:\\Program Files (x86)\\Demo\\readme.txt"));
    EXPECT_TRUE(Exists("C:\\Program Files (x86)\\Demo\\数据\\my-save.dat"));
    EXPECT_FALSE(host_->OwnRegistry().HasKey(kRootLocalMachine, kEntry));
    // The program the installer started, and the one added since.
    ASSERT_EQ(host_->EndProcessCalls().size(), 2u);
    EXPECT_EQ(host_->EndProcessCalls()[1].processId, 321u);

    // The question, then the outcome.
    ASSERT_EQ(host_->MessageBoxes().size(), 2u);
    EXPECT_EQ(host_->MessageBoxes()[0].text.str(),
              "确实要从此计算机上完全移除 演示 软件 及其所有组件吗？");
    EXPECT_EQ(host_->MessageBoxes()[0].title.str(), "演示 软件 卸载");
    EXPECT_EQ(host_->MessageBoxes()[1].text.str(), "演示 软件 已成功地从您的计算机上移除。");

    // The uninstaller can't remove itself: its copy in the temporary folder does, and the
    // software's folder with it (the installation did not make it: no level above).
    ASSERT_EQ(host_->CopyStarts().size(), 1u);
    EXPECT_EQ(host_->CopyStarts()[0],
              (std::vector<Text>{"/remove-uninstaller", "77", "0", kUninstaller}));
    EXPECT_TRUE(Exists(kUninstaller));
    EXPECT_TRUE(Exists(kRecordFile));  // the copy needs it to know the uninstaller
    EXPECT_EQ(RunRemovalHelper(*host_, {77, 0, kUninstaller}), kExitSuccess);
    EXPECT_FALSE(Exists(kUninstaller));
    EXPECT_FALSE(Exists(kRecordFile));
    EXPECT_TRUE(Exists(kSoftwareFolder));
}

TEST_F(UninstallTest, TheCleanUpCopyTakesTheFoldersTheInstallationMadeWhenEmpty) {
    Install(Fields());
    host_->QueueMessageBoxAnswer(kYes);
    ASSERT_EQ(Uninstall(), kExitSuccess);
    ASSERT_EQ(host_->CopyStarts().size(), 1u);
    const std::vector<Text>& request = host_->CopyStarts()[0];
    EXPECT_EQ(request[2].str(), "1");
    const RunArguments helper = ParseRunArguments(request, Text());
    ASSERT_TRUE(helper.removal.has_value());
    EXPECT_EQ(RunRemovalHelper(*host_, *helper.removal), kExitSuccess);
    EXPECT_FALSE(Exists(kSoftwareFolder));
    EXPECT_TRUE(Exists(kProgramFiles));

    // Only an uninstaller of ours is removed by it.
    WriteFile("C:\\dist\\other.exe", FakePeImage());
    EXPECT_EQ(RunRemovalHelper(*host_, {1, 1, "C:\\dist\\other.exe"}), kExitRefused);
    EXPECT_TRUE(Exists("C:\\dist\\other.exe"));
}

TEST_F(UninstallTest, ReinstallingKeepsTheEarlierRecordAndUpdatesTheEntry) {
    Install(Fields());
    PackageFields second = Fields();
    second.Options.Uninstall.Version = "2.2.0";
    second.PayloadZip = ByteBlock(BuildZip(
        {TestMember::File("Demo/Demo.exe", "MZ demo 2"), TestMember::File("Demo/new.txt", "new")}));
    Install(second);
    EXPECT_EQ(Value("DisplayVersion"), TextValue("2.2.0"));
    const auto record = ReadUninstallerAt(*host_, kUninstaller);
    ASSERT_TRUE(record.has_value());
    const auto names = [&](const char* path) {
        return std::count(record->Files.begin(), record->Files.end(), Text(path));
    };
    EXPECT_EQ(names("C:\\Program Files (x86)\\Demo\\readme.txt"), 1);  // from the first
    EXPECT_EQ(names("C:\\Program Files (x86)\\Demo\\new.txt"), 1);     // from the second
    EXPECT_EQ(names(kUninstaller), 1);

    host_->QueueMessageBoxAnswer(kYes);
    ASSERT_EQ(Uninstall(), kExitSuccess);
    EXPECT_FALSE(Exists("C:\\Program Files (x86)\\Demo\\readme.txt"));
    EXPECT_FALSE(Exists("C:\\Program Files (x86)\\Demo\\new.txt"));
}

// A package that carries a (signed) uninstaller: every installation places exactly those
// bytes, signature and all, and that uninstaller removes the installation like any other.
TEST_F(UninstallTest, TheUninstallerThePackageCarriesIsPlacedAsItIs) {
    PackageFields fields = Fields();
    std::string stub = FakePeImage();
    stub[0x200] = '<';  // bytes a tag search would trip over, were they not stuffed
    stub[0x201] = static_cast<char>(kStuffingEscape);
    MemoryImage stubImage{ByteBlock(std::string_view(stub))};
    const std::string carried = std::string(MarkedUninstallerImage(stubImage).view()) +
                                std::string(3, '\0') + "</安装数据><完整性校验>a signature";
    fields.Uninstaller = ByteBlock(std::string_view(carried));
    Install(fields);
    EXPECT_EQ(ReadFile(kUninstaller), carried);
    ASSERT_TRUE(ReadUninstallerAt(*host_, kUninstaller).has_value());

    host_->QueueMessageBoxAnswer(kYes);
    EXPECT_EQ(Uninstall(), kExitSuccess);
    EXPECT_FALSE(Exists(kOurProgram));
    ASSERT_EQ(host_->CopyStarts().size(), 1u);
    const RunArguments helper = ParseRunArguments(host_->CopyStarts()[0], Text());
    ASSERT_TRUE(helper.removal.has_value());
    EXPECT_EQ(RunRemovalHelper(*host_, *helper.removal), kExitSuccess);
    EXPECT_FALSE(Exists(kSoftwareFolder));

    // One that is not a marked uninstaller is not placed: the run is taken back.
    fields.Uninstaller = ByteBlock(std::string_view(stub));
    Install(fields);
    EXPECT_FALSE(Exists(kUninstaller));
    EXPECT_FALSE(Exists(kOurProgram));
    EXPECT_FALSE(host_->OwnRegistry().HasKey(kRootLocalMachine, kEntry));
}

// Installations made before the record moved beside the uninstaller: their uninstaller (the
// record inside it) still removes them, and a new installer over one keeps what it named and
// places the new form.
TEST_F(UninstallTest, AnUninstallerOfTheEarlierFormStillUninstallsAndIsMergedOnReinstall) {
    Install(Fields());
    ToEarlierForm();
    WriteFile("C:\\Program Files (x86)\\Demo\\数据\\my-save.dat", "save");
    host_->QueueMessageBoxAnswer(kYes);
    EXPECT_EQ(Uninstall(), kExitSuccess);
    EXPECT_FALSE(Exists(kOurProgram));
    EXPECT_FALSE(host_->OwnRegistry().HasKey(kRootLocalMachine, kEntry));
    EXPECT_TRUE(Exists("C:\\Program Files (x86)\\Demo\\数据\\my-save.dat"));
    ASSERT_EQ(host_->CopyStarts().size(), 1u);
    const RunArguments helper = ParseRunArguments(host_->CopyStarts()[0], Text());
    ASSERT_TRUE(helper.removal.has_value());
    EXPECT_EQ(RunRemovalHelper(*host_, *helper.removal), kExitSuccess);
    EXPECT_FALSE(Exists(kUninstaller));

    TearDown();
    SetUp();
    Install(Fields());
    ToEarlierForm();
    PackageFields second = Fields();
    second.PayloadZip = ByteBlock(BuildZip({TestMember::File("Demo/new.txt", "new")}));
    Install(second);
    MemoryImage placed{ByteBlock(std::string_view(ReadFile(kUninstaller)))};
    EXPECT_TRUE(HasUninstallerMark(placed));
    const auto record = ReadUninstallerAt(*host_, kUninstaller);
    ASSERT_TRUE(record.has_value());
    for (const char* file :
         {kOurProgram, "C:\\Program Files (x86)\\Demo\\new.txt", kUninstaller, kRecordFile}) {
        EXPECT_EQ(std::count(record->Files.begin(), record->Files.end(), Text(file)), 1) << file;
    }
    EXPECT_EQ(Uninstall({"/S"}), kExitSuccess);
    EXPECT_FALSE(Exists(kOurProgram));
    EXPECT_FALSE(Exists("C:\\Program Files (x86)\\Demo\\new.txt"));
}

// Both files go through the run's transaction: one that can't be placed takes the whole run
// back, and an earlier uninstaller and record stay as they were.
TEST_F(UninstallTest, AnUninstallerOrRecordThatCantBePlacedTakesTheRunBack) {
    for (const char* blocked : {kRecordFile, kUninstaller}) {
        SCOPED_TRACE(blocked);
        TearDown();
        SetUp();
        Install(Fields());
        const std::string uninstaller = ReadFile(kUninstaller);
        const std::string record = ReadFile(kRecordFile);
        host_->HoldFile(blocked);  // another program holds it: it cannot be moved aside
        PackageFields second = Fields();
        second.Options.Uninstall.Version = "3.0";
        second.PayloadZip = ByteBlock(BuildZip({TestMember::File("Demo/Demo.exe", "MZ demo 3")}));
        Install(second);
        EXPECT_EQ(ReadFile(kOurProgram), "MZ demo");
        EXPECT_EQ(ReadFile(kUninstaller), uninstaller);
        EXPECT_EQ(ReadFile(kRecordFile), record);
        EXPECT_EQ(Value("DisplayVersion"), TextValue("2.1.0"));
    }
}

TEST_F(UninstallTest, SayingNoOrADamagedUninstallerRemovesNothing) {
    Install(Fields());
    const auto before = Disk();
    host_->QueueMessageBoxAnswer(kNo);
    EXPECT_EQ(Uninstall(), kExitCancelled);
    EXPECT_EQ(Disk(), before);
    EXPECT_TRUE(host_->OwnRegistry().HasKey(kRootLocalMachine, kEntry));

    // The record damaged, or gone.
    const std::string record = ReadFile(kRecordFile);
    std::string bytes = record;
    bytes[bytes.find("file=") + 6] ^= 1;
    for (const std::optional<std::string>& content :
         {std::optional<std::string>(bytes), std::optional<std::string>()}) {
        if (content) {
            WriteFile(kRecordFile, *content);
        } else {
            std::filesystem::remove(Posix(kRecordFile));
        }
        const auto damaged = Disk();
        EXPECT_EQ(Uninstall(), kExitRefused);
        EXPECT_EQ(Disk(), damaged);
        EXPECT_EQ(host_->MessageBoxes().back().text.str(),
                  "卸载程序已经损坏，无法卸载。请重新安装本软件后再卸载。");
    }
}

TEST_F(UninstallTest, QuietUninstallAsksNothingAndTellsNothing) {
    Install(Fields());
    EXPECT_EQ(Uninstall({"/S"}), kExitSuccess);
    EXPECT_TRUE(host_->MessageBoxes().empty());
    EXPECT_FALSE(Exists("C:\\Program Files (x86)\\Demo\\Demo.exe"));
    EXPECT_FALSE(host_->OwnRegistry().HasKey(kRootLocalMachine, kEntry));
}

TEST_F(UninstallTest, AnInstallationForEveryUserIsRemovedWithAdministratorRights) {
    Install(Fields());
    host_->SetElevated(false);
    host_->SetElevatedStartAnswer(Host::ElevatedStart::Started, kExitSuccess);
    host_->QueueMessageBoxAnswer(kYes);
    EXPECT_EQ(Uninstall({"/S"}), kExitSuccess);
    ASSERT_EQ(host_->ElevatedStarts().size(), 1u);
    EXPECT_EQ(host_->ElevatedStarts()[0], (std::vector<Text>{"/S", "/elevated-uninstall"}));
    // This one removed nothing: the copy does.
    EXPECT_TRUE(Exists("C:\\Program Files (x86)\\Demo\\Demo.exe"));

    host_->SetElevatedStartAnswer(Host::ElevatedStart::Declined);
    EXPECT_EQ(Uninstall(), kExitCancelled);
    EXPECT_TRUE(Exists("C:\\Program Files (x86)\\Demo\\Demo.exe"));
    EXPECT_EQ(host_->MessageBoxes().back().text.str(),
              "卸载需要管理员权限，但授权没有得到允许。没有删除任何文件。");

    // The copy with the rights neither asks again nor asks for rights again.
    const size_t boxes = host_->MessageBoxes().size();
    EXPECT_EQ(Uninstall({"/elevated-uninstall"}), kExitSuccess);
    EXPECT_EQ(host_->MessageBoxes().size(), boxes + 1);  // the outcome only
    EXPECT_FALSE(Exists("C:\\Program Files (x86)\\Demo\\Demo.exe"));
}

TEST_F(UninstallTest, APerUserInstallationRegistersUnderTheUsersRoot) {
    PackageFields fields = Fields();
    fields.Options.Scope = InstallScope::User;
    host_->SetElevated(false);
    Install(fields);
    const Text uninstaller = "C:\\Users\\User\\AppData\\Local\\Programs\\Demo\\uninstall.exe";
    ASSERT_TRUE(Exists(uninstaller));
    EXPECT_TRUE(host_->OwnRegistry().HasKey(kRootCurrentUser, kEntry));
    EXPECT_FALSE(host_->OwnRegistry().HasKey(kRootLocalMachine, kEntry));
    EXPECT_TRUE(host_->ElevatedStarts().empty());

    host_->SetExecutablePath(uninstaller);
    host_->SetArguments({"/S"});
    EXPECT_EQ(RunStub(*host_, [] { return -1; }), kExitSuccess);
    EXPECT_TRUE(host_->ElevatedStarts().empty());
    EXPECT_FALSE(host_->OwnRegistry().HasKey(kRootCurrentUser, kEntry));
    EXPECT_FALSE(Exists("C:\\Users\\User\\Desktop\\演示.lnk"));
}

// What anyone may put outside the software folder, which a forged record names.
constexpr const char* kVictim = "C:\\Windows\\System32\\victim.dll";
constexpr const char* kVictimFolder = "C:\\Windows\\Empty";
constexpr const char* kOtherProgram = "C:\\Other\\Other.exe";
constexpr const char* kOtherLink = "C:\\Users\\Public\\Desktop\\Other.lnk";
constexpr const char* kDefender = "C:\\Program Files\\Windows Defender\\MsMpEng.exe";
constexpr const char* kPortableDemo = "C:\\Portable\\Demo.exe";
constexpr const char* kOtherMenuLink =
    "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Other\\Other.lnk";
// A link to our program in the Start menu of the other scope (the user's, for an installation
// for every user).
constexpr const char* kUserMenuLink =
    "C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Demo\\Demo.lnk";

TEST_F(UninstallTest, AForgedRecordTouchesNothingOutsideTheSoftwareFolderAndNamesWhatItSkipped) {
    struct Case {
        const char* name;
        std::function<void(UninstallRecord&)> forge;
        std::string named;  // in the outcome
    };
    const std::vector<Case> cases = {
        {"a file outside", [](UninstallRecord& r) { r.Files.push_back(kVictim); }, kVictim},
        {"an empty folder outside", [](UninstallRecord& r) { r.Folders.push_back(kVictimFolder); },
         kVictimFolder},
        {"a file climbing out",
         [](UninstallRecord& r) {
             r.Files.push_back(
                 "C:\\Program Files (x86)\\Demo\\..\\..\\Windows\\System32\\victim.dll");
         },
         "C:\\Program Files (x86)\\Demo\\..\\..\\Windows\\System32\\victim.dll"},
        {"a folder climbing out",
         [](UninstallRecord& r) {
             r.Folders.push_back("C:\\Program Files (x86)\\Demo\\..\\..\\Windows\\Empty");
         },
         "C:\\Program Files (x86)\\Demo\\..\\..\\Windows\\Empty"},
        {"a folder above the software folder",
         [](UninstallRecord& r) { r.Folders.push_back("C:\\"); }, "C:\\"},
        {"a link outside the desktop", [](UninstallRecord& r) { r.Shortcut = kVictim; }, kVictim},
        {"a link leading outside", [](UninstallRecord& r) { r.Shortcut = kOtherLink; }, kOtherLink},
        {"a Start menu link outside the Start menu",
         [](UninstallRecord& r) { r.StartMenuShortcut = kVictim; }, kVictim},
        {"a Start menu link leading outside",
         [](UninstallRecord& r) { r.StartMenuShortcut = kOtherMenuLink; }, kOtherMenuLink},
        {"a Start menu link of the other scope",
         [](UninstallRecord& r) { r.StartMenuShortcut = kUserMenuLink; }, kUserMenuLink},
        {"the desktop link as the Start menu's",
         [](UninstallRecord& r) { r.StartMenuShortcut = kOtherLink; }, kOtherLink},
        {"programs of other folders",
         [](UninstallRecord& r) { r.ProcessesToEnd = "Demo.exe,MsMpEng.exe"; }, kDefender},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Install(Fields());
        MakeFolder("C:\\Windows\\System32");
        WriteFile(kVictim, "system");
        MakeFolder(kVictimFolder);
        MakeFolder("C:\\Other");
        WriteFile(kOtherProgram, "other");
        ASSERT_TRUE(host_->CreateShortcut(kOtherLink, kOtherProgram, "", ""));
        MakeFolder("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Other");
        MakeFolder(
            "C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Demo");
        ASSERT_TRUE(host_->CreateShortcut(kOtherMenuLink, kOtherProgram, "", ""));
        ASSERT_TRUE(host_->CreateShortcut(kUserMenuLink, kOurProgram, "", ""));
        host_->AddProcess(501, "MsMpEng.exe", kDefender);
        host_->AddProcess(502, "demo.EXE", kPortableDemo);  // the same name, another folder
        host_->AddProcess(503, "Demo.exe", kOurProgram);
        ForgeRecord(c.forge);
        const auto outside = Outside();

        EXPECT_EQ(Uninstall({"/S"}), kExitFailed);
        EXPECT_EQ(Outside(), outside);
        // What is the installation's goes all the same.
        EXPECT_FALSE(Exists(kOurProgram));
        EXPECT_FALSE(Exists("C:\\Program Files (x86)\\Demo\\数据"));
        EXPECT_FALSE(host_->OwnRegistry().HasKey(kRootLocalMachine, kEntry));
        std::vector<uint32_t> running;
        for (const ProcessEntry& process : host_->Processes()) running.push_back(process.processId);
        EXPECT_EQ(running, (std::vector<uint32_t>{501, 502}));
        ASSERT_EQ(host_->ErrorLines().size(), 1u);
        const std::string told = host_->ErrorLines()[0].str();
        EXPECT_NE(told.find("以下项目不属于本软件的安装文件夹，卸载程序没有改动它们："),
                  std::string::npos)
            << told;
        std::vector<std::string> lines;
        for (size_t start = 0, end = 0; end != std::string::npos; start = end + 2) {
            end = told.find("\r\n", start);
            lines.push_back(told.substr(start, end == std::string::npos ? end : end - start));
        }
        EXPECT_EQ(std::count(lines.begin(), lines.end(), c.named), 1) << told;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), kPortableDemo), 1) << told;
    }
}

// A junction below the folder, planted by whoever may write there: before the installation
// (the software's folder itself leads elsewhere) and before the uninstallation (a folder of
// the installation swapped for one). Neither run writes or removes anything where it leads;
// the honest installation beside each is the one above.
TEST_F(UninstallTest, AJunctionBelowTheFolderLeadsNeitherTheInstallationNorTheUninstallerOut) {
    MakeFolder("C:\\Elsewhere");
    WriteFile("C:\\Elsewhere\\Demo.exe", "theirs");
    ASSERT_TRUE(host_->PlantJunction(kSoftwareFolder, Posix("C:\\Elsewhere")));
    Install(Fields());
    EXPECT_EQ(ReadFile("C:\\Elsewhere\\Demo.exe"), "theirs");
    EXPECT_FALSE(Exists("C:\\Elsewhere\\readme.txt"));
    EXPECT_FALSE(Exists("C:\\Elsewhere\\uninstall.exe"));
    EXPECT_FALSE(host_->OwnRegistry().HasKey(kRootLocalMachine, kEntry));

    TearDown();
    SetUp();
    Install(Fields());
    ASSERT_TRUE(Exists(kUninstaller));
    // The installation's folder 数据 moved aside, a junction in its place leading to files of
    // the same names elsewhere.
    MakeFolder("C:\\Elsewhere");
    MakeFolder("C:\\Elsewhere\\深");
    WriteFile("C:\\Elsewhere\\skin.dat", "theirs");
    WriteFile("C:\\Elsewhere\\深\\deep.dat", "theirs too");
    std::filesystem::rename(Posix("C:\\Program Files (x86)\\Demo\\数据"), Posix("C:\\Aside"));
    ASSERT_TRUE(
        host_->PlantJunction("C:\\Program Files (x86)\\Demo\\数据", Posix("C:\\Elsewhere")));

    EXPECT_EQ(Uninstall({"/S"}), kExitFailed);
    EXPECT_EQ(ReadFile("C:\\Elsewhere\\skin.dat"), "theirs");
    EXPECT_EQ(ReadFile("C:\\Elsewhere\\深\\deep.dat"), "theirs too");
    EXPECT_FALSE(Exists(kOurProgram));  // what is the installation's goes all the same
    ASSERT_EQ(host_->ErrorLines().size(), 1u);
    EXPECT_NE(host_->ErrorLines()[0].str().find("skin.dat"), std::string::npos)
        << host_->ErrorLines()[0].str();
}

TEST_F(UninstallTest, ARecordOfAnotherFolderOrAnotherSoftwareRemovesNothing) {
    constexpr const char* kOtherEntry =
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Other";
    struct Case {
        const char* name;
        const char* target;
        const char* software;
    };
    const Case cases[] = {
        {"another software's entry", "C:\\Program Files (x86)\\", "Other"},
        {"a name climbing out", "C:\\Program Files (x86)\\", "Demo\\..\\Other"},
        {"a name of levels", "C:\\Program Files (x86)\\Demo\\..\\", "Demo"},
        {"a parent level", "C:\\Program Files (x86)\\Demo\\", ".."},
        {"another folder", "C:\\Windows\\", "Demo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Install(Fields());
        host_->OwnRegistry().SetTextValue(kRootLocalMachine, kOtherEntry, "DisplayName", "Other");
        ForgeRecord([&](UninstallRecord& r) {
            r.TargetFolder = c.target;
            r.SoftwareName = c.software;
        });
        const auto disk = Disk();
        EXPECT_EQ(Uninstall({"/S"}), kExitRefused);
        EXPECT_EQ(Disk(), disk);
        EXPECT_TRUE(host_->OwnRegistry().HasKey(kRootLocalMachine, kOtherEntry));
        EXPECT_TRUE(host_->OwnRegistry().HasKey(kRootLocalMachine, kEntry));
        EXPECT_TRUE(host_->CopyStarts().empty());
        ASSERT_EQ(host_->ErrorLines().size(), 1u);
        EXPECT_NE(host_->ErrorLines()[0].str().find(std::string(c.target) + c.software),
                  std::string::npos)
            << host_->ErrorLines()[0].str();
    }

    // The honest uninstaller and its record, copied out of their folder and started there.
    TearDown();
    SetUp();
    Install(Fields());
    WriteFile("C:\\dist\\uninstall.exe", ReadFile(kUninstaller));
    WriteFile("C:\\dist\\uninstall.dat", ReadFile(kRecordFile));
    const auto disk = Disk();
    host_->SetExecutablePath("C:\\dist\\uninstall.exe");
    host_->SetArguments({"/S"});
    EXPECT_EQ(RunStub(*host_, [] { return -1; }), kExitRefused);
    EXPECT_EQ(Disk(), disk);
}

TEST_F(UninstallTest, AnUninstallerFoundInTheFolderCountsOnlyWhenTheEntryNamesIt) {
    // Planted before the first installation, in a folder anyone may write.
    MakeFolder(kSoftwareFolder);
    MakeFolder("C:\\Windows\\System32");
    WriteFile(kVictim, "system");
    MakeFolder(kVictimFolder);
    WriteFile("C:\\Program Files (x86)\\Demo\\planted.txt", "theirs");
    UninstallRecord planted;
    planted.SoftwareName = "Demo";
    planted.TargetFolder = "C:\\Program Files (x86)\\";
    planted.Files = {kVictim, "C:\\Program Files (x86)\\Demo\\planted.txt"};
    planted.Folders = {kVictimFolder};
    MemoryImage stub{ByteBlock(std::string_view(FakePeImage()))};
    WriteFile(kUninstaller, std::string(UninstallerBytes(stub, planted).view()));

    Install(Fields());
    auto record = ReadUninstallerAt(*host_, kUninstaller);
    ASSERT_TRUE(record.has_value());
    const auto names = [&](const std::vector<Text>& list, const char* path) {
        return std::count(list.begin(), list.end(), Text(path));
    };
    EXPECT_EQ(names(record->Files, kVictim), 0);
    EXPECT_EQ(names(record->Files, "C:\\Program Files (x86)\\Demo\\planted.txt"), 0);
    EXPECT_EQ(names(record->Folders, kVictimFolder), 0);

    // Rewritten after the installation, when the entry names it: what lies inside is kept,
    // what lies outside is not.
    ForgeRecord([](UninstallRecord& r) {
        r.Files.push_back(kVictim);
        r.Files.push_back("C:\\Program Files (x86)\\Demo\\planted.txt");
        r.Folders.push_back(kVictimFolder);
    });
    Install(Fields());
    record = ReadUninstallerAt(*host_, kUninstaller);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(names(record->Files, kVictim), 0);
    EXPECT_EQ(names(record->Files, "C:\\Program Files (x86)\\Demo\\planted.txt"), 1);
    EXPECT_EQ(names(record->Folders, kVictimFolder), 0);

    EXPECT_EQ(Uninstall({"/S"}), kExitSuccess);
    EXPECT_TRUE(host_->ErrorLines().empty());
    EXPECT_EQ(ReadFile(kVictim), "system");
    EXPECT_TRUE(Exists(kVictimFolder));
    EXPECT_FALSE(Exists(kOurProgram));
}

TEST_F(UninstallTest, TheCleanUpCopyRemovesOnlyAnUninstallerInItsRecordsFolder) {
    Install(Fields());  // the software folder made by the run: one level above the uninstaller
    const std::string uninstaller = ReadFile(kUninstaller);
    WriteFile("C:\\dist\\uninstall.exe", uninstaller);
    WriteFile("C:\\Program Files (x86)\\Demo\\setup-helper.exe", uninstaller);
    // What the uninstaller removes itself is gone: Program Files (x86) would be empty too.
    ASSERT_EQ(Uninstall({"/S"}), kExitSuccess);
    const RemovalRequest refused[] = {
        {1, 0, "C:\\dist\\uninstall.exe"},  // outside its record's folder
        {1, 1, "C:\\dist\\uninstall.exe"},
        {1, 0, "C:\\Program Files (x86)\\Demo\\setup-helper.exe"},  // not the uninstaller's name
        {1, 2, kUninstaller},  // Program Files (x86) was there before
        {1, 1, "C:\\Program Files (x86)\\Demo\\..\\Demo\\uninstall.exe"},
    };
    for (const RemovalRequest& request : refused) {
        const auto disk = Disk();
        EXPECT_EQ(RunRemovalHelper(*host_, request), kExitRefused)
            << request.path.str() << " " << request.levels;
        EXPECT_EQ(Disk(), disk);
    }
    // The uninstaller's own request: itself and the folder the run made.
    std::filesystem::remove(Posix("C:\\Program Files (x86)\\Demo\\setup-helper.exe"));
    EXPECT_EQ(RunRemovalHelper(*host_, {1, 1, kUninstaller}), kExitSuccess);
    EXPECT_FALSE(Exists(kSoftwareFolder));
    EXPECT_TRUE(Exists(kProgramFiles));
}

// The Start menu link: in the programs folder of the installation's scope, in a folder of its
// own, to the desktop link's program; recorded, and removed with its folder when that is left
// empty (another link of the publisher's keeps it).
TEST_F(UninstallTest, TheStartMenuLinkIsMadeRecordedAndRemovedWithItsEmptyFolder) {
    struct Case {
        const char* name;
        InstallScope scope;
        StartMenuOptions options;
        std::string folder;
        std::string link;
        bool otherLinkInFolder;
    };
    const std::string common = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\";
    const std::string own =
        "C:\\Users\\User\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\";
    const Case cases[] = {
        {"every user, names given",
         InstallScope::Machine,
         {true, "演示 工具", "演示程序"},
         common + "演示 工具",
         common + "演示 工具\\演示程序.lnk",
         false},
        {"every user, the defaults",
         InstallScope::Machine,
         {true, "", ""},
         common + "Demo",
         common + "Demo\\演示.lnk",
         false},
        {"the user, a folder shared with another link",
         InstallScope::User,
         {true, "演示公司", ""},
         own + "演示公司",
         own + "演示公司\\演示.lnk",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != cases) {
            TearDown();
            SetUp();
        }
        PackageFields fields = Fields();
        fields.Options.Scope = c.scope;
        fields.Options.StartMenu = c.options;
        if (c.otherLinkInFolder) {
            MakeFolder(c.folder);
            WriteFile(c.folder + "\\其他.lnk", "another link");
        }
        std::string target = kOurProgram;
        if (c.scope == InstallScope::User) {
            host_->SetElevated(false);
            target = "C:\\Users\\User\\AppData\\Local\\Programs\\Demo\\Demo.exe";
        }
        Install(fields);
        ASSERT_TRUE(Exists(c.link.c_str()));
        EXPECT_EQ(host_->ShortcutTarget(c.link.c_str()).str(), target);
        const std::string uninstaller = target.substr(0, target.rfind('\\')) + "\\uninstall.exe";
        const auto record = ReadUninstallerAt(*host_, uninstaller.c_str());
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(record->StartMenuShortcut.str(), c.link);

        host_->SetExecutablePath(uninstaller.c_str());
        host_->SetArguments({"/S"});
        EXPECT_EQ(RunStub(*host_, [] { return -1; }), kExitSuccess);
        EXPECT_FALSE(Exists(c.link.c_str()));
        EXPECT_EQ(Exists(c.folder.c_str()), c.otherLinkInFolder);
        EXPECT_FALSE(Exists(target.c_str()));
    }
}

// A link that can't be made does not undo the installation, and is named: in the status, and
// on standard error for an unattended run. A rollback takes the link and its folder back.
TEST_F(UninstallTest, AStartMenuLinkThatCantBeMadeIsNamed) {
    PackageFields fields = Fields();
    fields.Options.StartMenu = {true, "", ""};
    host_->SetStartMenuFolder("", Host::DesktopOf::AllUsers);
    WriteInstaller(fields);
    host_->SetExecutablePath("C:\\dist\\setup.exe");
    host_->SetArguments({"/S", "/D=C:\\Program Files (x86)"});
    host_->SetArgumentsText("/S /D=C:\\Program Files (x86)");
    EXPECT_EQ(RunStub(*host_, [] { return -1; }), kExitIncomplete);
    EXPECT_TRUE(Exists(kOurProgram));
    ASSERT_EQ(host_->ErrorLines().size(), 1u);
    EXPECT_EQ(host_->ErrorLines()[0].str(), "无法在开始菜单中创建快捷方式：Demo\\演示.lnk");
    const auto record = ReadUninstallerAt(*host_, kUninstaller);
    ASSERT_TRUE(record.has_value());
    EXPECT_TRUE(record->StartMenuShortcut.empty());
}

// The user may leave the outcome box open as long as they like: the uninstaller's process
// (and its hold on its file) lasts that long, and the copy waits for it.
TEST_F(UninstallTest, TheCleanUpCopyWaitsForTheUninstallerHoweverLongItsBoxStaysOpen) {
    Install(Fields());
    host_->QueueMessageBoxAnswer(kYes);
    ASSERT_EQ(Uninstall(), kExitSuccess);
    ASSERT_EQ(host_->CopyStarts().size(), 1u);
    const RunArguments helper = ParseRunArguments(host_->CopyStarts()[0], Text());
    ASSERT_TRUE(helper.removal.has_value());
    const uint32_t uninstaller = helper.removal->processId;
    host_->AddProcess(uninstaller, "uninstall.exe", kUninstaller);
    host_->HoldFile(kUninstaller);
    constexpr int64_t kTenMinutes = 10 * 60 * 1000;
    host_->After(kTenMinutes, [&] {
        host_->EndProcess(uninstaller);
        host_->ReleaseFile(kUninstaller);
    });
    host_->StartAgain();  // the copy is a process of its own
    const int64_t start = host_->NowMs();
    EXPECT_EQ(RunRemovalHelper(*host_, *helper.removal), kExitSuccess);
    EXPECT_GE(host_->NowMs() - start, kTenMinutes);
    EXPECT_FALSE(Exists(kSoftwareFolder));
    EXPECT_TRUE(host_->RemovalsAtRestart().empty());
}

// What a running program holds goes at the next start of Windows, the folders that hold it
// after it, the deepest first; the outcome box names them all instead of "removed".
TEST_F(UninstallTest, WhatOnlyTheRestartCanRemoveIsListedWithItsFoldersAndNamed) {
    const std::string deep = "C:\\Program Files (x86)\\Demo\\数据\\深\\deep.dat";
    const std::string deepFolder = "C:\\Program Files (x86)\\Demo\\数据\\深";
    const std::string data = "C:\\Program Files (x86)\\Demo\\数据";
    struct Case {
        const char* name;
        bool copyStarts;
        bool restartAllowed;
        int exitCode;
        std::vector<std::string> atRestart;
        std::string outcome;
    };
    const Case cases[] = {
        {"held file",
         true,
         true,
         kExitSuccess,
         {deep, deepFolder, data, kSoftwareFolder},
         "演示 软件 已卸载，但以下项目正在使用中，将在下次重新启动计算机时删除：\r\n" + deep +
             "\r\n" + deepFolder + "\r\n" + data + "\r\n" + kSoftwareFolder},
        {"held file, no copy",
         false,
         true,
         kExitSuccess,
         {deep, kUninstaller, kRecordFile, deepFolder, data, kSoftwareFolder},
         "演示 软件 已卸载，但以下项目正在使用中，将在下次重新启动计算机时删除：\r\n" + deep +
             "\r\n" + kUninstaller + "\r\n" + kRecordFile + "\r\n" + deepFolder + "\r\n" + data +
             "\r\n" + kSoftwareFolder},
        {"no rights for the restart",
         true,
         false,
         kExitFailed,
         {},
         "演示 软件 已卸载，但以下项目无法删除，请稍后手动删除：\r\n" + deep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != cases) {  // a machine of its own for each
            TearDown();
            SetUp();
        }
        Install(Fields());
        host_->HoldFile(deep.c_str());
        host_->SetCopyStartAnswer(c.copyStarts);
        host_->SetRemovalAtRestartAllowed(c.restartAllowed);
        host_->QueueMessageBoxAnswer(kYes);
        EXPECT_EQ(Uninstall(), c.exitCode);
        std::vector<std::string> atRestart;
        for (const Text& path : host_->RemovalsAtRestart()) atRestart.push_back(path.str());
        EXPECT_EQ(atRestart, c.atRestart);
        EXPECT_EQ(host_->MessageBoxes().back().text.str(), c.outcome);
        EXPECT_EQ(host_->MessageBoxes().back().requestedFlags, 0x30);  // MB_ICONWARNING
        EXPECT_TRUE(Exists(deep.c_str()));
        if (c.copyStarts) {
            // The copy takes the uninstaller; the folder that still holds the rest waits
            // for the restart.
            const RunArguments helper = ParseRunArguments(host_->CopyStarts().back(), Text());
            ASSERT_TRUE(helper.removal.has_value());
            EXPECT_EQ(RunRemovalHelper(*host_, *helper.removal), kExitSuccess);
            EXPECT_FALSE(Exists(kUninstaller));
            EXPECT_TRUE(Exists(kSoftwareFolder));
        }
    }
}

// An uninstaller someone else holds for good once its process has ended: the copy lists it
// for the restart, then the folders it was to remove.
TEST_F(UninstallTest, TheCleanUpCopyLeavesAnUninstallerHeldForGoodToTheRestart) {
    Install(Fields());
    host_->QueueMessageBoxAnswer(kYes);
    ASSERT_EQ(Uninstall({"/S"}), kExitSuccess);
    const RunArguments helper = ParseRunArguments(host_->CopyStarts().back(), Text());
    ASSERT_TRUE(helper.removal.has_value());
    // Readable, but nobody may remove it from the first try on (a scanner that keeps it open).
    host_->OnFileCall([&](const char* call, const Text&) {
        if (std::string(call) == "RemoveFile") host_->HoldFile(kUninstaller);
    });
    host_->StartAgain();
    // Without the rights to list it for the restart, the copy fails and leaves both files.
    host_->SetRemovalAtRestartAllowed(false);
    EXPECT_EQ(RunRemovalHelper(*host_, *helper.removal), kExitFailed);
    EXPECT_TRUE(Exists(kUninstaller));
    EXPECT_TRUE(Exists(kRecordFile));
    host_->ReleaseFile(kUninstaller);
    host_->SetRemovalAtRestartAllowed(true);
    const int64_t start = host_->NowMs();
    EXPECT_EQ(RunRemovalHelper(*host_, *helper.removal), kExitSuccess);
    EXPECT_GE(host_->NowMs() - start, 29000);  // tried for a while first
    EXPECT_TRUE(Exists(kUninstaller));
    EXPECT_EQ(host_->RemovalsAtRestart(), (std::vector<Text>{kUninstaller, kSoftwareFolder}));
}

class SilentInstallTest : public UninstallTest {
  protected:
    int InstallSilently(std::vector<Text> arguments, const std::string& line) {
        host_->SetExecutablePath("C:\\dist\\setup.exe");
        host_->SetArguments(std::move(arguments));
        host_->SetArgumentsText(line);
        return RunStub(*host_, [] { return -1; });
    }
};

TEST_F(SilentInstallTest, InstallsIntoTheFolderGivenWithoutAWindowAndStartsNothing) {
    WriteInstaller(Fields());
    EXPECT_EQ(InstallSilently({"/S", "/D=C:\\My", "Apps"}, "/S /D=C:\\My Apps"), kExitSuccess);
    EXPECT_TRUE(Exists("C:\\My Apps\\Demo\\Demo.exe"));
    EXPECT_TRUE(Exists("C:\\My Apps\\Demo\\uninstall.exe"));
    EXPECT_EQ(Value("InstallLocation"), TextValue("C:\\My Apps\\Demo"));
    EXPECT_TRUE(host_->StartedPrograms().empty());
    EXPECT_TRUE(host_->MessageBoxes().empty());
    EXPECT_EQ(host_->Shortcuts().size(), 1u);
    // The folder /D= named was made by the run: the uninstaller takes it when empty.
    const auto record = ReadUninstallerAt(*host_, "C:\\My Apps\\Demo\\uninstall.exe");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->Folders.front().str(), "C:\\My Apps");
}

TEST_F(UninstallTest, TheProposalBelievesAnInstallLocationNamedAfterTheSoftware) {
    MakeFolder("C:\\Games\\Demo");
    MakeFolder("C:\\Games\\Other");
    struct Case {
        const char* installLocation;
        const char* uninstallString;
        const char* proposal;
    };
    const Case cases[] = {
        {"C:\\Games\\Demo", "\"C:\\Games\\Demo\\uninstall.exe\"", "C:\\Games\\"},
        {"C:\\Games\\demo\\", "\"C:\\x.exe\"", "C:\\Games\\"},      // letter case, backslash
        {"C:\\Games\\Gone\\Demo", "\"C:\\x.exe\"", kProgramFiles},  // not there
        {"C:\\Games\\Other", "\"C:\\x.exe\"", kProgramFiles},       // not the software's
        {"Games\\Demo", "\"C:\\x.exe\"", kProgramFiles},            // not absolute
        // Without a location to believe, the uninstall command as before.
        {"", "C:\\Games\\Demo\\uninstall.exe", "C:\\Games\\"},
    };
    for (const Case& c : cases) {
        SimRegistry& registry = host_->OwnRegistry();
        registry.RemoveKey(kRootLocalMachine, kEntry);
        registry.SetTextValue(kRootLocalMachine, kEntry, "UninstallString", c.uninstallString);
        if (*c.installLocation != '\0') {
            registry.SetTextValue(kRootLocalMachine, kEntry, "InstallLocation", c.installLocation);
        }
        EXPECT_EQ(ProposeInstallFolder(*host_, "Demo").str(), c.proposal) << c.installLocation;
    }
}

TEST_F(SilentInstallTest, ExitCodesTellWhatHappened) {
    // A damaged package: its refusal on standard error, no box.
    const ByteBlock package = BuildPackage(Fields());
    std::string damaged = WithOverlay(FakePeImage(), package.view());
    damaged[FakePeImage().size() + 8 + package.size() / 2] ^= 1;
    WriteFile("C:\\dist\\setup.exe", damaged);
    EXPECT_EQ(InstallSilently({"/S"}, "/S"), kExitRefused);
    EXPECT_TRUE(host_->MessageBoxes().empty());
    ASSERT_EQ(host_->ErrorLines().size(), 1u);
    EXPECT_NE(host_->ErrorLines()[0].str().find("setup.exe"), std::string::npos);
    EXPECT_FALSE(Exists("C:\\Program Files (x86)\\Demo"));

    WriteInstaller(Fields());
    EXPECT_EQ(InstallSilently({"/S", "/D=Apps"}, "/S /D=Apps"), kExitBadCommandLine);
    EXPECT_FALSE(Exists("C:\\dist\\Apps"));

    // Writing fails: a file in the way of the folder.
    WriteFile("C:\\blocked", "x");
    EXPECT_EQ(InstallSilently({"/S", "/D=C:\\blocked"}, "/S /D=C:\\blocked"), kExitFailed);

    // The rights prompt declined.
    host_->SetElevated(false);
    host_->SetElevatedStartAnswer(Host::ElevatedStart::Declined);
    EXPECT_EQ(InstallSilently({"/S"}, "/S"), kExitCancelled);
    ASSERT_FALSE(host_->ElevatedStarts().empty());
    EXPECT_EQ(host_->ElevatedStarts().back().front().str(), "/S");
    EXPECT_TRUE(host_->MessageBoxes().empty());
}

}  // namespace
}  // namespace setup::testing
