// An installer started from a folder that also holds DLLs named like system ones never
// loads them (run under Wine).
//
// Each planted DLL (planted_dll.cpp) records its own loading with a marker file beside it.
// Wine differs from Windows in two ways that shape the test:
//  - Wine takes its own built-in copy of most system DLLs even when the program's folder
//    holds one of that name; Windows takes the folder's. The programs started here get
//    WINEDLLOVERRIDES naming every planted DLL "native first", so that Wine takes a planted
//    copy wherever Windows would.
//  - Wine has no KnownDLLs: the DLLs that its own system DLLs import are looked for in the
//    program's folder before the program's first instruction runs, where Windows takes
//    KnownDLLs and all they import from the system. And the DLLs that Wine's own system DLLs
//    load late (delay-loaded imports) are looked for along the process's first search path,
//    whatever the program restricted it to since, where Windows keeps to the restriction.
//    Wine's user32 imports version.dll and its common controls delay-load msimg32.dll: both
//    are planted for the probe (which uses neither) but not beside the installer, where they
//    would only show these two gaps of Wine's loader.
// The control case runs the probe without the restriction and requires every planted copy to
// be loaded: so the other cases can fail.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <psapi.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/zip_builder.h"
#include "package/package_fields.h"
#include "package/package_writer.h"
#include "support/test_process.h"
#include "support/win_files.h"

namespace setup {
namespace {

// Named like system DLLs that installers were caught loading from their download folder,
// or that the window, the shell, COM and the picture decoder ask for by name.
const std::vector<std::string> kInstallerPlanted = {
    "uxtheme.dll",  "dwmapi.dll",        "cryptbase.dll", "profapi.dll",  "userenv.dll",
    "comctl32.dll", "windowscodecs.dll", "propsys.dll",   "setupapi.dll", "oleacc.dll",
    "apphelp.dll",  "winmm.dll",         "sspicli.dll",   "ntmarta.dll"};

std::vector<std::string> ProbePlanted() {
    std::vector<std::string> names = kInstallerPlanted;
    names.push_back("version.dll");
    names.push_back("msimg32.dll");
    return names;
}

// A path of the build machine as the Windows side sees it (Wine maps / to drive Z:).
std::string FromHostPath(std::string path) {
    if (path.size() > 1 && path[1] == ':') return path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return "Z:" + path;
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('\\');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// While it lives, the named program prefers a DLL found in its folder to Wine's built-in one
// for the given names, as Windows always does: Wine's per-program DLL overrides (a variable
// in the environment would not reach the started program). Harmless on Windows.
class PreferPlantedCopies {
  public:
    PreferPlantedCopies(const std::string& program, const std::vector<std::string>& names)
        : key_("Software\\Wine\\AppDefaults\\" + program) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_CURRENT_USER, (key_ + "\\DllOverrides").c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
            return;
        }
        const char order[] = "native,builtin";
        for (const std::string& name : names) {
            const std::string module = name.substr(0, name.size() - 4);  // without ".dll"
            RegSetValueExA(key, module.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(order),
                           sizeof order);
        }
        RegCloseKey(key);
    }
    ~PreferPlantedCopies() { RegDeleteTreeA(HKEY_CURRENT_USER, key_.c_str()); }
    PreferPlantedCopies(const PreferPlantedCopies&) = delete;
    PreferPlantedCopies& operator=(const PreferPlantedCopies&) = delete;

  private:
    std::string key_;
};

using testing::TestProcess;

// A program started in folder (on desktop, when one is given), ended when the test is done
// with it; nothing when it could not be started.
std::optional<TestProcess> StartIn(const std::string& commandLine, const std::string& folder,
                                   const char* desktop) {
    return TestProcess::Start(testing::WideFromAnsi(commandLine),
                              {testing::WideFromAnsi(folder),
                               testing::WideFromAnsi(desktop != nullptr ? desktop : ""), nullptr});
}

// The exit code, or -1 when it did not end in time.
long ExitWithin(const TestProcess& process, DWORD milliseconds) {
    if (!process.WaitForExit(milliseconds)) return -1;
    return static_cast<long>(process.ExitCode().value_or(0));
}

// Full paths of every module in the process.
std::vector<std::string> ModulesOf(const TestProcess& process) {
    const HANDLE handle = process.Handle();
    std::vector<HMODULE> modules(512);
    DWORD needed = 0;
    if (!EnumProcessModulesEx(handle, modules.data(),
                              static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed,
                              LIST_MODULES_ALL)) {
        return {};
    }
    modules.resize(std::min<size_t>(modules.size(), needed / sizeof(HMODULE)));
    std::vector<std::string> paths;
    for (HMODULE module : modules) {
        char path[MAX_PATH] = {};
        if (GetModuleFileNameExA(handle, module, path, MAX_PATH) > 0) paths.push_back(path);
    }
    return paths;
}

struct WindowSearch {
    DWORD processId;
    bool found;
};

BOOL CALLBACK FindVisibleWindow(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && IsWindowVisible(window)) search->found = true;
    return !search->found;
}

// A desktop of the test's own, so that the installer's window takes no other test's focus;
// the calling thread moves onto it to see the windows there (it must have none of its own).
// Wine draws it as a virtual desktop of the size registered under its name.
HDESK JoinOwnDesktop(const char* name) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\Explorer\\Desktops", 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        const char size[] = "800x600";
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(size), sizeof size);
        RegCloseKey(key);
    }
    HDESK desktop = CreateDesktopA(name, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    if (desktop != nullptr && !SetThreadDesktop(desktop)) {
        CloseDesktop(desktop);
        return nullptr;
    }
    return desktop;
}

// On the calling thread's desktop.
bool WindowShown(DWORD processId) {
    WindowSearch search = {processId, false};
    EnumWindows(FindVisibleWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

class DllPlanting : public ::testing::Test {
  protected:
    void SetUp() override {
        temp_ = std::make_unique<testing::TempFolder>(L"planting");
        folder_ = temp_->Ansi();
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override { temp_.reset(); }

    void Plant(const std::vector<std::string>& names) {
        const std::string dll = FromHostPath(PLANTED_DLL);
        for (const std::string& name : names) {
            ASSERT_TRUE(CopyFileA(dll.c_str(), (folder_ + "\\" + name).c_str(), FALSE))
                << dll << " -> " << name;
        }
    }

    std::vector<std::string> LoadedPlantedCopies(const std::vector<std::string>& names) const {
        std::vector<std::string> loaded;
        for (const std::string& name : names) {
            if (Exists(folder_ + "\\" + name + ".loaded")) loaded.push_back(name);
        }
        return loaded;
    }

    // The probe copied into the folder and run there with the given mode. Each mode has a
    // file name of its own, and so Wine overrides of its own: cases may run at once.
    long RunProbe(const std::string& mode, const std::vector<std::string>& names) {
        const std::string program = "probe-" + mode + ".exe";
        const std::string probe = folder_ + "\\" + program;
        if (!CopyFileA(FromHostPath(PLANTING_PROBE).c_str(), probe.c_str(), FALSE)) return -2;
        std::string line = "\"" + probe + "\" " + mode;
        for (const std::string& name : names) line += " " + name;
        PreferPlantedCopies prefer(program, names);
        const std::optional<TestProcess> process = StartIn(line, folder_, nullptr);
        if (!process) return -3;
        return ExitWithin(*process, 60000);
    }

    std::unique_ptr<testing::TempFolder> temp_;
    std::string folder_;
};

std::string Joined(const std::vector<std::string>& items) {
    std::string joined;
    for (const std::string& item : items) joined += (joined.empty() ? "" : ", ") + item;
    return joined.empty() ? "none" : joined;
}

// The control: without the restriction every planted copy is taken, so the cases below,
// which expect none, test something.
TEST_F(DllPlanting, WithoutTheRestrictionEveryPlantedCopyIsLoaded) {
    const std::vector<std::string> names = ProbePlanted();
    Plant(names);
    ASSERT_EQ(RunProbe("open", names), 0);
    EXPECT_EQ(Joined(LoadedPlantedCopies(names)), Joined(names));
}

TEST_F(DllPlanting, TheRestrictionKeepsEveryPlantedCopyOut) {
    const std::vector<std::string> names = ProbePlanted();
    Plant(names);
    ASSERT_EQ(RunProbe("restrict", names), 0) << "the search could not be restricted";
    EXPECT_EQ(Joined(LoadedPlantedCopies(names)), "none");
}

PackageFields SmallPackage() {
    PackageFields fields;
    fields.PayloadZip = ByteBlock(testing::BuildZip(
        {testing::TestMember::File("Planted\\readme.txt", "installed from a download folder")}));
    fields.LicenseTitle = "Licence";
    fields.LicenseText = "The licence text.";
    fields.InstallTitle = "Install";
    fields.InstallText = "Welcome.";
    // Real pictures: the icon and the PNG cover go through the system's decoders.
    fields.IconImage = ByteBlock(ReadWholeFile(FromHostPath(EXAMPLE_DIR "/icon.ico")));
    fields.CoverImage = ByteBlock(ReadWholeFile(FromHostPath(EXAMPLE_DIR "/cover.png")));
    fields.SoftwareName = "Planted";
    fields.ErrorPageAddress = "https://example.com/help";
    return fields;
}

// The installer, started from the folder, shows its window; by then it has loaded the
// common controls, the theme, COM and the picture decoder, all from the system.
TEST_F(DllPlanting, InstallerLoadsNoDllFromItsOwnFolder) {
    Plant(kInstallerPlanted);
    const std::string installer = folder_ + "\\Planted-setup.exe";
    const std::string stub = ReadWholeFile(FromHostPath(SETUP_STUB));
    ASSERT_FALSE(stub.empty()) << SETUP_STUB;
    std::string error;
    ASSERT_TRUE(WriteInstaller(ByteBlock(stub), SmallPackage(), installer, error)) << error;

    const char* desktopName = "setup-planting";
    HDESK home = GetThreadDesktop(GetCurrentThreadId());
    HDESK desktop = JoinOwnDesktop(desktopName);
    ASSERT_NE(desktop, nullptr) << "no desktop of the test's own: " << GetLastError();
    std::vector<std::string> modules;
    {
        PreferPlantedCopies prefer(NameOf(installer), kInstallerPlanted);
        const std::optional<TestProcess> process =
            StartIn("\"" + installer + "\"", folder_, desktopName);
        ASSERT_TRUE(process.has_value());
        bool shown = false;
        for (int waited = 0; waited < 60000 && !shown; waited += 100) {
            if (ExitWithin(*process, 100) >= 0) break;
            shown = WindowShown(process->Id());
        }
        ASSERT_TRUE(shown) << "the installer showed no window (exit code "
                           << ExitWithin(*process, 0) << ")";
        Sleep(500);  // whatever the first paint loads
        modules = ModulesOf(*process);
    }
    SetThreadDesktop(home);
    CloseDesktop(desktop);

    EXPECT_EQ(Joined(LoadedPlantedCopies(kInstallerPlanted)), "none");
    std::vector<std::string> fromFolder;
    std::vector<std::string> plantedNamesFromSystem;
    for (const std::string& module : modules) {
        const std::string name = Lower(NameOf(module));
        if (Lower(FolderOf(module)) == Lower(folder_)) {
            if (name != "planted-setup.exe") fromFolder.push_back(module);
        } else if (std::find(kInstallerPlanted.begin(), kInstallerPlanted.end(), name) !=
                   kInstallerPlanted.end()) {
            plantedNamesFromSystem.push_back(name);
        }
    }
    ASSERT_FALSE(modules.empty()) << "the installer's modules could not be listed";
    EXPECT_EQ(Joined(fromFolder), "none");
    // The names were asked for, and answered from the system: the common controls, loaded by
    // name after the restriction, first of all.
    EXPECT_NE(
        std::find(plantedNamesFromSystem.begin(), plantedNamesFromSystem.end(), "comctl32.dll"),
        plantedNamesFromSystem.end())
        << "loaded from the system: " << Joined(plantedNamesFromSystem);
    std::printf("planted names the installer loaded from the system: %s\n",
                Joined(plantedNamesFromSystem).c_str());
}

}  // namespace
}  // namespace setup
