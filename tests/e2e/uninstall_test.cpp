// The uninstall entry, the uninstaller and unattended runs of the real installer under Wine:
// an unattended installation into a folder with blanks, the entry with every value, the next
// installer proposing the same folder, removal through the entry's UninstallString (with its
// question) and QuietUninstallString, a file the user added kept, and the exit codes; a
// forged record and a planted uninstaller touching nothing outside the software's folder; a
// signed build placing its signed uninstaller, which osslsigncode verifies.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "package/uninstall_record.h"

namespace setup::e2e {
namespace {

const std::string kKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\E2eUninst";
const std::string kSignedKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\E2eSigned";
const std::string kLink = "卸载测试.lnk";

std::wstring Wide936(const std::string& ansi) {
    const int size = MultiByteToWideChar(936, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(936, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(), size);
    return wide;
}
std::string Ansi936(const std::wstring& wide) {
    const int size = WideCharToMultiByte(936, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                         0, nullptr, nullptr);
    std::string ansi(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(936, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(), size,
                        nullptr, nullptr);
    return ansi;
}

REGSAM View() { return IsWindows64Bit() ? KEY_WOW64_64KEY : 0; }

bool EntryExists(const std::string& name = kKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide936(name).c_str(), 0, KEY_READ | View(), &key) != 0) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

void RemoveEntry(const std::string& name = kKey) {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, Wide936(name).c_str(), View(), 0);
}

// A value of the entry: a text as "text", a number as its decimal digits; nothing when absent.
std::optional<std::string> EntryValue(const std::string& name, const std::string& entry = kKey) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide936(entry).c_str(), 0, KEY_READ | View(), &key) != 0) {
        return std::nullopt;
    }
    DWORD type = 0;
    std::vector<BYTE> data(4096);
    DWORD size = static_cast<DWORD>(data.size());
    const LONG status =
        RegQueryValueExW(key, Wide936(name).c_str(), nullptr, &type, data.data(), &size);
    RegCloseKey(key);
    if (status != 0) return std::nullopt;
    if (type == REG_DWORD) return std::to_string(*reinterpret_cast<const DWORD*>(data.data()));
    if (type != REG_SZ) return "type " + std::to_string(type);
    std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    return Ansi936(text.substr(0, text.find(L'\0')));
}

// Runs the uninstaller as the list of installed programs would, with the user answering
// the question `answer` (IDYES, IDNO) and pressing OK on the outcome; its exit code.
std::optional<DWORD> UninstallInteractively(const std::string& commandLine, int answer,
                                            std::string& outcome) {
    std::optional<StartedProgram> program = StartProgram(commandLine);
    if (!program) return std::nullopt;
    InstallerUi ui(program->Id());
    const std::optional<DialogBox> question = ui.WaitForDialog(20000);
    if (!question) return std::nullopt;
    EXPECT_TRUE(question->HasText("确实要从此计算机上完全移除 卸载 测试 及其所有组件吗？"))
        << AnsiToUtf8(question->texts.empty() ? "" : question->texts[0]);
    EXPECT_EQ(question->title, "卸载 测试 卸载");
    InstallerUi::PressDialogButton(question->hwnd, answer);
    EXPECT_TRUE(WaitUntil([&] { return !IsWindow(question->hwnd); }, 10000));
    if (answer == IDYES) {
        const std::optional<DialogBox> told = ui.WaitForDialog(60000);
        if (told) {
            outcome = told->texts.empty() ? "" : told->texts[0];
            InstallerUi::PressDialogButton(told->hwnd, IDOK);
        }
    }
    if (!program->WaitForExit(30000)) return std::nullopt;
    return program->ExitCode();
}

TEST(Uninstall, UnattendedInstallEntryReproposalAndRemovalKeepingTheUsersFile) {
    const std::string target = WorkFolder() + "\\应用 目录";  // blanks: /D= takes the rest
    const std::string installed = target + "\\E2eUninst";
    const std::string uninstaller = installed + "\\uninstall.exe";
    const std::string link = DesktopFolder() + kLink;
    RemoveEntry();
    DeleteFileW(Wide936(link).c_str());
    ASSERT_TRUE(FreshFolder(target));

    // Unattended, into the folder given: no window, nothing started.
    Finished run = RunToEnd("\"" + PackagePath("uninst") + "\" /S /D=" + target);
    EXPECT_EQ(run.exitCode, 0u) << run.standardError;
    EXPECT_FALSE(run.windowSeen);
    const std::vector<std::string> payload = FilesBelow(PackagesFolder() + "\\payload-uninst");
    std::vector<std::string> expected = payload;
    expected.push_back("E2eUninst\\uninstall.dat");
    expected.push_back("E2eUninst\\uninstall.exe");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesBelow(target), expected);
    ASSERT_TRUE(Exists(link));

    // The entry, every value.
    const std::string quoted = "\"" + uninstaller + "\"";
    EXPECT_EQ(EntryValue("DisplayName"), "卸载 测试");
    EXPECT_EQ(EntryValue("DisplayVersion"), "3.1.4");
    EXPECT_EQ(EntryValue("Publisher"), "测试公司");
    EXPECT_EQ(EntryValue("DisplayIcon"), installed + "\\E2eUninst.exe");
    EXPECT_EQ(EntryValue("InstallLocation"), installed);
    EXPECT_EQ(EntryValue("UninstallString"), quoted);
    EXPECT_EQ(EntryValue("QuietUninstallString"), quoted + " /S");
    EXPECT_EQ(EntryValue("NoModify"), "1");
    EXPECT_EQ(EntryValue("NoRepair"), "1");
    const std::optional<std::string> size = EntryValue("EstimatedSize");
    ASSERT_TRUE(size.has_value());
    EXPECT_GT(std::stoul(*size), 64u);  // the 64 KiB random file and more

    // The next installer proposes the folder of this installation.
    {
        auto again = StartInstallerWithWindow(PackagePath("uninst"));
        ASSERT_TRUE(again);
        ASSERT_TRUE(again->ui.Click(kAccept));
        ASSERT_TRUE(WaitUntil([&] { return again->ui.Text(kAccept) == "安 装"; }, 5000));
        EXPECT_EQ(again->ui.Text(kPathBox), target + "\\");
        ASSERT_TRUE(again->ui.Click(kReject));
        EXPECT_EQ(again->ExitCodeWithin(10000), 0u);
    }

    // The user adds a file; the uninstaller started by the entry's command, "No" first.
    ASSERT_TRUE(WriteWholeFile(installed + "\\数据\\my-save.dat", "mine"));
    std::string outcome;
    EXPECT_EQ(UninstallInteractively(*EntryValue("UninstallString"), IDNO, outcome), 2u);
    EXPECT_TRUE(EntryExists());
    EXPECT_TRUE(Exists(uninstaller));
    EXPECT_EQ(UninstallInteractively(*EntryValue("UninstallString"), IDYES, outcome), 0u);
    EXPECT_EQ(outcome, "卸载 测试 已成功地从您的计算机上移除。");
    EXPECT_FALSE(EntryExists());
    EXPECT_FALSE(Exists(link));
    // The uninstaller and its record go a moment after it ended; the user's file and its
    // folders stay.
    EXPECT_TRUE(WaitUntil(
        [&] { return !Exists(uninstaller) && !Exists(installed + "\\uninstall.dat"); }, 20000));
    EXPECT_EQ(FilesBelow(target), std::vector<std::string>{"E2eUninst\\数据\\my-save.dat"});
    EXPECT_FALSE(Exists(installed + "\\数据\\深"));
    EXPECT_TRUE(Exists(target));
    RemoveTree(installed);
}

TEST(Uninstall, QuietUninstallStringRemovesEverythingItMade) {
    const std::string target = WorkFolder() + "\\quiet dir";
    const std::string installed = target + "\\E2eUninst";
    RemoveEntry();
    ASSERT_TRUE(FreshFolder(target));
    ASSERT_EQ(RunToEnd("\"" + PackagePath("uninst") + "\" /S /D=" + target).exitCode, 0u);
    ASSERT_TRUE(EntryExists());
    const std::optional<std::string> quiet = EntryValue("QuietUninstallString");
    ASSERT_TRUE(quiet.has_value());
    // The Start menu link, in a folder of its own, to the desktop link's program.
    const std::string menuFolder = CommonStartMenuFolder() + "卸载 测试 工具";
    const std::optional<ShortcutInfo> menuLink = ReadShortcut(menuFolder + "\\" + kLink);
    ASSERT_TRUE(menuLink.has_value());
    EXPECT_EQ(menuLink->target, installed + "\\E2eUninst.exe");

    const Finished removal = RunToEnd(*quiet);
    EXPECT_EQ(removal.exitCode, 0u) << removal.standardError;
    EXPECT_FALSE(removal.windowSeen);
    EXPECT_FALSE(EntryExists());
    EXPECT_FALSE(Exists(DesktopFolder() + kLink));
    EXPECT_FALSE(Exists(menuFolder));
    // The software's folder was made by the installation: it goes with the uninstaller.
    EXPECT_TRUE(WaitUntil([&] { return !Exists(installed); }, 20000))
        << ::testing::PrintToString(FilesBelow(target));
    EXPECT_TRUE(Exists(target));
}

// A file and an empty folder outside the installation, which a forged record names.
struct Outside {
    std::string folder = WorkFolder() + "\\outside";
    std::string file = folder + "\\victim.txt";
    std::string emptyFolder = folder + "\\empty";
    bool Make() const {
        return FreshFolder(folder) && WriteWholeFile(file, "theirs") &&
               CreateDirectoryW(Wide936(emptyFolder).c_str(), nullptr);
    }
    bool Intact() const {
        return ReadWholeFile(file) == std::optional<std::string>("theirs") && Exists(emptyFolder);
    }
    void Name(UninstallRecord& record) const {
        record.Files.push_back(file);
        record.Folders.push_back(emptyFolder);
    }
};

TEST(Uninstall, AForgedRecordLeavesWhatLiesOutsideTheSoftwareFolder) {
    const std::string target = WorkFolder() + "\\forged";
    const std::string installed = target + "\\E2eUninst";
    const Outside outside;
    RemoveEntry();
    ASSERT_TRUE(FreshFolder(target));
    ASSERT_TRUE(outside.Make());
    ASSERT_EQ(RunToEnd("\"" + PackagePath("uninst") + "\" /S /D=" + target).exitCode, 0u);

    // The record beside the uninstaller rewritten by anyone who may write the folder, its
    // check computed anew.
    const std::string recordFile = installed + "\\uninstall.dat";
    const std::optional<std::string> bytes = ReadWholeFile(recordFile);
    ASSERT_TRUE(bytes.has_value());
    std::optional<UninstallRecord> record = ParseUninstallRecord(*bytes);
    ASSERT_TRUE(record.has_value());
    outside.Name(*record);
    ASSERT_TRUE(WriteWholeFile(recordFile, std::string(UninstallRecordBytes(*record).view())));

    const Finished removal = RunToEnd(*EntryValue("QuietUninstallString"));
    EXPECT_EQ(removal.exitCode, 3u) << removal.standardError;
    EXPECT_TRUE(outside.Intact());
    EXPECT_NE(removal.standardError.find(AnsiToUtf8(outside.file)), std::string::npos)
        << removal.standardError;
    EXPECT_NE(removal.standardError.find(AnsiToUtf8(outside.emptyFolder)), std::string::npos)
        << removal.standardError;
    // The installation itself goes all the same.
    EXPECT_FALSE(EntryExists());
    EXPECT_TRUE(WaitUntil([&] { return !Exists(installed); }, 20000))
        << ::testing::PrintToString(FilesBelow(target));
    RemoveTree(outside.folder);
}

TEST(Uninstall, AnUninstallerPlantedBeforeTheInstallationIsNotBelieved) {
    const std::string target = WorkFolder() + "\\planted";
    const std::string installed = target + "\\E2eUninst";
    const Outside outside;
    RemoveEntry();
    ASSERT_TRUE(FreshFolder(target));
    ASSERT_TRUE(outside.Make());
    ASSERT_TRUE(CreateDirectoryW(Wide936(installed).c_str(), nullptr));
    // A real uninstaller with a record of the planter's making.
    const std::optional<std::string> stub = ReadWholeFile(StubProgram());
    ASSERT_TRUE(stub.has_value());
    MemoryImage stubImage{ByteBlock(std::string_view(*stub))};
    UninstallRecord planted;
    planted.SoftwareName = "E2eUninst";
    planted.TargetFolder = target + "\\";
    outside.Name(planted);
    ASSERT_TRUE(WriteWholeFile(installed + "\\uninstall.exe",
                               std::string(UninstallerBytes(stubImage, planted).view())));

    ASSERT_EQ(RunToEnd("\"" + PackagePath("uninst") + "\" /S /D=" + target).exitCode, 0u);
    const Finished removal = RunToEnd(*EntryValue("QuietUninstallString"));
    EXPECT_EQ(removal.exitCode, 0u) << removal.standardError;
    EXPECT_TRUE(outside.Intact());
    EXPECT_FALSE(EntryExists());
    EXPECT_TRUE(WaitUntil([&] { return !Exists(installed + "\\uninstall.exe"); }, 20000));
    RemoveTree(outside.folder);
    RemoveTree(target);
}

// Where Wine keeps a Windows path on this machine's own file system (Wine's own export of
// kernel32); empty when it can't say.
std::string UnixPathOf(const std::string& path) {
    using Convert = char*(CDECL*)(LPCWSTR);
    const auto address = reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
    const auto convert = reinterpret_cast<Convert>(address);
    if (convert == nullptr) return {};
    char* unixPath = convert(Wide936(path).c_str());
    if (unixPath == nullptr) return {};
    std::string result(unixPath);
    HeapFree(GetProcessHeap(), 0, unixPath);
    return result;
}

// osslsigncode's verdict on a file, against the test certificate make-test-installers.sh made: the
// Linux program, which Wine starts like any other, though it gives no exit code for it. So the
// verdict is read from what it says, its last line "Succeeded" or "Failed"; nothing when it
// can't be started or says neither within a minute.
std::optional<bool> SignatureVerifies(const std::string& path) {
    const std::string file = UnixPathOf(path);
    const std::string certificate = UnixPathOf(PackagesFolder() + "\\signing-cert.pem");
    if (file.empty() || certificate.empty()) return std::nullopt;
    static int runs = 0;
    const std::string said = WorkFolder() + "\\verify-" + std::to_string(++runs) + ".txt";
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE output = CreateFileW(Wide936(said).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE) return std::nullopt;
    std::wstring commandLine =
        Wide936("osslsigncode verify -CAfile " + certificate + " -in " + file);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    const bool started = CreateProcessW(L"Z:\\usr\\bin\\osslsigncode", commandLine.data(),
                                        nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                        &process);
    CloseHandle(output);
    if (!started) return std::nullopt;
    if (process.hThread != nullptr) CloseHandle(process.hThread);
    if (process.hProcess != nullptr) CloseHandle(process.hProcess);
    std::optional<bool> verdict;
    WaitUntil(
        [&] {
            const std::string text = ReadWholeFile(said).value_or("");
            if (text.find("\nSucceeded") != std::string::npos) verdict = true;
            if (text.find("Failed\n") != std::string::npos) verdict = false;
            return verdict.has_value();
        },
        60000);
    return verdict;
}

// The installer built with --sign places an uninstaller that carries a valid signature of the
// same publisher, and that uninstaller removes exactly what the installation made.
TEST(Uninstall, ASignedBuildPlacesASignedUninstallerThatRemovesWhatWasInstalled) {
    const std::string target = WorkFolder() + "\\signed";
    const std::string installed = target + "\\E2eSigned";
    const std::string uninstaller = installed + "\\uninstall.exe";
    RemoveEntry(kSignedKey);
    ASSERT_TRUE(FreshFolder(target));
    // The check fails on a file without a signature: it is no check that always passes.
    const std::string unsignedCopy = WorkFolder() + "\\unsigned.exe";
    ASSERT_TRUE(CopyFileW(Wide936(StubProgram()).c_str(), Wide936(unsignedCopy).c_str(), FALSE));
    ASSERT_EQ(SignatureVerifies(unsignedCopy), std::optional<bool>(false));
    EXPECT_EQ(SignatureVerifies(PackagePath("signed")), std::optional<bool>(true));

    const Finished run = RunToEnd("\"" + PackagePath("signed") + "\" /S /D=" + target);
    ASSERT_EQ(run.exitCode, 0u) << run.standardError;
    std::vector<std::string> expected = FilesBelow(PackagesFolder() + "\\payload-signed");
    expected.push_back("E2eSigned\\uninstall.dat");
    expected.push_back("E2eSigned\\uninstall.exe");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesBelow(target), expected);
    EXPECT_EQ(SignatureVerifies(uninstaller), std::optional<bool>(true));
    EXPECT_EQ(EntryValue("UninstallString", kSignedKey), "\"" + uninstaller + "\"");

    const std::optional<std::string> quiet = EntryValue("QuietUninstallString", kSignedKey);
    ASSERT_TRUE(quiet.has_value());
    const Finished removal = RunToEnd(*quiet);
    EXPECT_EQ(removal.exitCode, 0u) << removal.standardError;
    EXPECT_FALSE(EntryExists(kSignedKey));
    EXPECT_TRUE(WaitUntil([&] { return !Exists(installed); }, 20000))
        << ::testing::PrintToString(FilesBelow(target));
    EXPECT_TRUE(Exists(target));
    EXPECT_TRUE(FilesBelow(target).empty()) << ::testing::PrintToString(FilesBelow(target));
    RemoveTree(target);
}

TEST(Uninstall, UnattendedExitCodes) {
    // A damaged package: refused on standard error, no window, nothing written.
    const std::string target = WorkFolder() + "\\refused";
    ASSERT_TRUE(FreshFolder(target));
    Finished run = RunToEnd("\"" + PackagePath("uninst-damaged") + "\" /S /D=" + target);
    EXPECT_EQ(run.exitCode, 1u);
    EXPECT_FALSE(run.windowSeen);
    EXPECT_NE(run.standardError.find("e2e-uninst-damaged-setup.exe"), std::string::npos)
        << run.standardError;
    EXPECT_NE(run.standardError.find(AnsiToUtf8("无法安装")), std::string::npos)
        << run.standardError;
    EXPECT_TRUE(FilesBelow(target).empty());

    // /D= that names no complete folder.
    run = RunToEnd("\"" + PackagePath("uninst") + "\" /S /D=relative\\folder");
    EXPECT_EQ(run.exitCode, 4u);
    EXPECT_FALSE(run.windowSeen);

    // A folder that can't be made: a file stands where it would go.
    ASSERT_TRUE(WriteWholeFile(target + "\\in the way", "x"));
    run = RunToEnd("\"" + PackagePath("uninst") + "\" /S /D=" + target + "\\in the way");
    EXPECT_EQ(run.exitCode, 3u);
    EXPECT_FALSE(run.windowSeen);
    // Why, on standard error: the folder, and that nothing was left changed.
    EXPECT_NE(run.standardError.find(AnsiToUtf8(target + "\\in the way")), std::string::npos)
        << run.standardError;
    EXPECT_NE(run.standardError.find(AnsiToUtf8("所有改动均已撤销")), std::string::npos)
        << run.standardError;
    EXPECT_EQ(ReadWholeFile(target + "\\in the way"), "x");
}

}  // namespace
}  // namespace setup::e2e
