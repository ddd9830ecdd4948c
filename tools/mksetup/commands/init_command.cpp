#include "commands/init_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>

#include "commands/failure_report.h"
#include "host/stdio_file.h"

namespace setup::mksetup {

namespace {

namespace fs = std::filesystem;

constexpr const char* kSettingsName = "setup.toml";
constexpr const char* kPayloadName = "payload";

// UTF-8 whatever the compiler's execution character set: the file is written for people.
constexpr std::u8string_view kTemplate =
    u8R"(# Settings of an installer: `mksetup build setup.toml` writes @NAME@-setup.exe from them.
# Texts are UTF-8 here; mksetup converts them to code page 936, the installer's own, and
# names any text that has no form there. Paths are relative to this file. A setting that is
# left out (as the commented ones below) takes the default its comment names.

# The software's name: the installer looks for an earlier installation under this name
# (its uninstall entry in the registry); the desktop shortcut's defaults come from it, and
# the installer is written as <software_name>-setup.exe unless `mksetup build -o` names
# another file. Required for that default name.
software_name = "@NAME@"

# What to install: a folder (packed as ZIP) or a ready ZIP file, extracted into the folder
# the user chooses (Program Files, or the user's own programs folder). Required. So the
# software gets a folder of its own there, its files go into payload/@NAME@/, which init
# made empty; a build wants at least that folder. Name another folder or ZIP file here, or
# pass one with `mksetup build setup.toml --payload FOLDER`.
payload = "payload"

# How a folder payload is packed. "zip" (the default): each file deflated on its own, a
# ZIP archive; quick to build. "solid": every file in one xz stream (a .tar.xz), much
# smaller when files are many or alike, slower to build; the installer decodes it on every
# core. A ready ZIP file is always installed as it is.
# compression = "zip"

# The licence page: the window's caption, and the text in its display box, given here or
# read from a UTF-8 text file (one of the two).
# Defaults: "许可协议" and "软件使用许可协议：无".
# licence_title = "许可协议"
# licence_text = "软件使用许可协议：无"
# licence_text_file = "licence.txt"

# The install page: the window's caption, and the welcome text above the folder box, given
# here or read from a UTF-8 text file (one of the two).
# Defaults: "安装" and "欢迎软件安装使用本软件".
# install_title = "安装"
# install_text = "欢迎软件安装使用本软件"
# install_text_file = "welcome.txt"

# The window's icon, an .ico file. Default: the stub's own icon.
# icon = "icon.ico"

# The picture at the left of the window: BMP, JPEG or PNG; 94 x 300 pixels are shown,
# tiled when smaller. Default: none, a plain strip.
# cover = "cover.png"

# Executables ended before the files are written (names as in the task list), such as a
# running copy of the software. Default: none.
# processes_to_end = ["@NAME@.exe"]

# The program started when the installation is done, relative to the install folder, with
# its arguments after a blank. It is looked for inside the install folder only. Default:
# none.
# run_after_install = "@NAME@\\@NAME@.exe"

# The web page opened when writing or extracting the files fails. Default: none.
# error_page = "https://example.com/install-help"

# Who the software is installed for. "machine" (the default): every user; proposed into
# Program Files, or where an earlier installation lives, with the link on the desktop every
# user sees. "user": the user running the installer; proposed into the user's own programs
# folder (%LOCALAPPDATA%\Programs), with the link on the user's own desktop.
# install_scope = "machine"

# The installer file's names, which Windows shows in its Properties, in Task Manager and in
# the consent prompt of a signed installer: product_name (default: [uninstall]'s
# display_name, else software_name), publisher and version (default: [uninstall]'s, else
# none), description (default: the product name; a signed installer's "Program name"),
# copyright (default: none). One line each, at most 256 characters; the version's leading
# numbers ("1.2.3" of "1.2.3-beta") are also the file's fixed version.
# product_name = "@NAME@"
# publisher = "@NAME@"
# version = "1.0"
# description = "@NAME@"
# copyright = "@NAME@"

# The stub the installer is made from. Default: the one `mksetup build --stub` names, else
# setup-stub.exe beside mksetup, else share/mksetup/setup-stub.exe of mksetup's
# installation (`mksetup --version` shows which one that is).
# stub = "setup-stub.exe"

# The desktop shortcut the installer makes. target: relative to the install folder
# (default <software_name>\<software_name>.exe); name: the link's name (default
# <software_name>); description: its comment (default "<software_name> - 桌面快捷图标").
# [desktop_shortcut]
# target = "@NAME@\\@NAME@.exe"
# name = "@NAME@"
# description = "@NAME@"

# The entry in Windows' list of installed programs, and an uninstaller. Default: off, no
# entry. With enabled = true, after a successful installation the installer writes the entry
# (for every user or for the user alone, as install_scope says) and places uninstall.exe in
# <install folder>\@NAME@\. The other keys need enabled = true, and each is one line:
# display_name: the name in the list (default <software_name>); publisher and version:
# shown beside it (default: none); icon: the program whose icon the list shows, relative to
# the install folder (default the desktop shortcut's target).
# [uninstall]
# enabled = true
# display_name = "@NAME@"
# publisher = "@NAME@"
# version = "1.0"
# icon = "@NAME@\\@NAME@.exe"

# A link in the Start menu, to the desktop shortcut's program. Default: off. With enabled =
# true the installer makes <Start menu programs>\<folder>\<name>.lnk (every user's Start
# menu or the user's own, as install_scope says) and the uninstaller removes it. folder and
# name are single names, no "\" or "/" (default <software_name>, and the desktop
# shortcut's name); they need enabled = true.
# [start_menu]
# enabled = true
# folder = "@NAME@"
# name = "@NAME@"
)";

// The folder's own name when it is a plain one, else a stand-in the publisher replaces.
std::string SoftwareNameFor(const fs::path& folder) {
    std::string name = PathToUtf8(fs::absolute(folder).lexically_normal().filename());
    if (name.empty()) {  // "." or a name ending in "/"
        name = PathToUtf8(fs::absolute(folder).lexically_normal().parent_path().filename());
    }
    const bool plain = !name.empty() && name.size() <= 64 && name.front() != '.' &&
                       name.find_first_not_of(
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                           "0123456789 ._-") == std::string::npos;
    return plain ? name : "MySoftware";
}

// The template for a software of this name (a plain one, needing no quoting in TOML).
std::string SettingsTemplate(const std::string& softwareName) {
    std::string text(reinterpret_cast<const char*>(kTemplate.data()), kTemplate.size());
    const std::string placeholder = "@NAME@";
    for (size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + softwareName.size())) {
        text.replace(at, placeholder.size(), softwareName);
    }
    return text;
}

int RunInit(const std::string& folderName) {
    const fs::path folder = folderName.empty() ? fs::path(".") : PathFromUtf8(folderName);
    const fs::path settings = folder / kSettingsName;
    const std::string softwareName = SoftwareNameFor(folder);
    // The installer extracts the payload into Program Files itself: the software's own
    // folder is the payload's top level.
    const fs::path payload = folder / kPayloadName / softwareName;
    std::error_code error;
    if (fs::exists(fs::symlink_status(settings, error))) {
        return ReportFailure(PathToUtf8(settings) +
                             " exists already; init leaves it as it is (remove it, or choose "
                             "another folder)");
    }
    fs::create_directories(payload, error);
    if (error) {
        return ReportFailure("cannot make the folder " + PathToUtf8(payload) + ": " +
                             error.message());
    }
    // Exclusive creation: a file that appeared since the check above is not overwritten.
    std::FILE* file = CreateNewStdioFile(settings);
    if (file == nullptr) {
        return ReportFailure("cannot write " + PathToUtf8(settings) + ": " + std::strerror(errno));
    }
    const std::string text = SettingsTemplate(softwareName);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) {
        fs::remove(settings, error);
        return ReportFailure("cannot write " + PathToUtf8(settings));
    }
    std::printf(
        "mksetup: wrote %s and the empty folder %s; put the files to install there, "
        "then run: mksetup build %s\n",
        PathToUtf8(settings).c_str(), PathToUtf8(payload).c_str(), PathToUtf8(settings).c_str());
    return 0;
}

}  // namespace

void AddInitCommand(CLI::App& app, int& exitCode) {
    auto folder = std::make_shared<std::string>();
    CLI::App* init = app.add_subcommand(
        "init", "Start a new installer: a commented settings file and an empty payload folder");
    init->add_option("folder", *folder, "Where to write them (default: the current folder)");
    init->callback([folder, &exitCode] { exitCode = RunInit(*folder); });
}

}  // namespace setup::mksetup
