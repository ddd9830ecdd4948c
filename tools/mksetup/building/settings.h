// The settings file of `mksetup build`: TOML, UTF-8, one key per package field.
//
//   software_name      = "Hello"
//   licence_title      = "..."        licence_text = "..."  or  licence_text_file = "licence.txt"
//   install_title      = "..."        install_text = "..."  or  install_text_file = "welcome.txt"
//   payload            = "hello.zip"  (required)
//   icon               = "hello.ico"
//   cover              = "cover.png"  (BMP, JPEG or PNG)
//   run_after_install  = "Hello\\hello.exe"
//   processes_to_end   = ["hello.exe"]
//   error_page         = "https://example.com/help"
//   stub               = "setup-stub.exe"
//   install_scope      = "machine"    or "user"
//   compression        = "zip"        or "solid" (a folder payload as one .tar.xz stream)
//   product_name = "..."  publisher = "..."  version = "1.0"  description = "..."
//   copyright = "..."     (the installer file's version resource)
//   [desktop_shortcut]
//   target = "Hello\\hello.exe"   name = "Hello"   description = "Says hello"
//   [uninstall]
//   enabled = true   display_name = "Hello"   publisher = "..."   version = "1.0"
//   icon = "Hello\\hello.exe"
//   [start_menu]
//   enabled = true   folder = "Hello"   name = "Hello"
//
// Paths are relative to the settings file's folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "building/build_failure.h"

namespace setup::mksetup {

struct ShortcutSettings {
    std::string target;
    std::string name;
    std::string description;
};

// The entry in Windows' list of installed programs and the uninstaller. The texts are one
// line each; the icon is a path of the installed software, relative to the install folder.
struct UninstallSettings {
    bool enabled = false;
    std::string displayName;
    std::string publisher;
    std::string version;
    std::string icon;
};

// The link in the Start menu's programs folder: <programs>\<folder>\<name>.lnk, to the
// desktop link's target. folder and name are single plain names (no path separator, none
// of < > : " | ? *, no control character, not "." or "..", not ending in a dot or a blank,
// no device name such as NUL); empty: the software's name, and the desktop link's name.
struct StartMenuSettings {
    bool enabled = false;
    std::string folder;
    std::string name;
};

// Texts are UTF-8 as written (a text file's contents already read in); paths are resolved
// against the settings file's folder and empty when not given.
struct Settings {
    std::string softwareName;
    std::string licenceTitle;
    std::string licenceText;
    std::string installTitle;
    std::string installText;
    std::string runAfterInstall;
    std::vector<std::string> processesToEnd;
    std::optional<ShortcutSettings> desktopShortcut;
    std::string errorPage;
    std::string payloadPath;
    std::string iconPath;
    std::string coverPath;
    std::string stubPath;
    bool perUserInstall = false;  // install_scope = "user"; "machine" is the default
    bool solidPayload = false;    // compression = "solid"; "zip" is the default
    UninstallSettings uninstall;
    // The installer file's version resource, one line each; [uninstall]'s texts come first
    // where given (version_resource.h).
    std::string productName;
    std::string publisher;
    std::string version;
    std::string description;
    std::string copyright;
    StartMenuSettings startMenu;
};

// A settings failure, one line (file and line where known, the key named), for a file
// that cannot be read or parsed, an unknown key, a value of the wrong type, a missing
// payload key, both a text and its file, a text file that cannot be read, a choice
// (install_scope, compression) that is none of its values, an uninstall text holding a line break, an
// uninstall text given without enabled = true, or a Start menu name that is no plain name or
// is given without enabled = true.
BuildResult<Settings> LoadSettings(const std::string& path);

}  // namespace setup::mksetup
