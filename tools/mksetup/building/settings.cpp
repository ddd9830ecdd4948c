#include "building/settings.h"

#include "building/toml_text_check.h"

// Errors as values: a parse failure comes back as a result, not an exception.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

#include "host/stdio_file.h"

namespace setup::mksetup {

namespace {

namespace fs = std::filesystem;

std::string Where(const std::string& file, const toml::source_region& region) {
    return region.begin.line > 0 ? file + ":" + std::to_string(region.begin.line) : file;
}

bool ReadWholeFile(const std::string& path, std::string& contents) {
    std::ifstream in(PathFromUtf8(path), std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    contents = buffer.str();
    return !in.bad();
}

// Why the UTF-8 text can't be one level of a Windows path (a folder or file name of its
// own); empty when it can. Empty texts pass: they stand for the default.
std::string PlainNameProblem(const std::string& name) {
    if (name.empty()) return {};
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 0x20) return "holds a control character";
        if (std::string_view("\\/").find(c) != std::string_view::npos) {
            return "holds a path separator; it must be a single name";
        }
        if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
            return std::string("holds \"") + c + "\", which Windows refuses in a name";
        }
    }
    if (name.back() == '.' || name.back() == ' ') {
        return "ends in a dot or a blank, which Windows drops from a name";
    }
    std::string stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const std::set<std::string> kDevices = {
        "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
        "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    if (kDevices.count(stem) != 0) return "is the name of a device, not of a file or folder";
    return {};
}

class SettingsReader {
  public:
    SettingsReader(std::string file, fs::path folder)
        : file_(std::move(file)), folder_(std::move(folder)) {}

    bool Read(const toml::table& table, Settings& settings) {
        const std::map<std::string, std::function<bool(const toml::node&, const std::string&)>,
                       std::less<>>
            keys = {
                {"software_name", Text(settings.softwareName)},
                {"licence_title", Text(settings.licenceTitle)},
                {"licence_text", Text(settings.licenceText)},
                {"licence_text_file", TextFile(settings.licenceText)},
                {"install_title", Text(settings.installTitle)},
                {"install_text", Text(settings.installText)},
                {"install_text_file", TextFile(settings.installText)},
                {"run_after_install", Text(settings.runAfterInstall)},
                {"processes_to_end", TextArray(settings.processesToEnd)},
                {"desktop_shortcut", Shortcut(settings.desktopShortcut)},
                {"error_page", Text(settings.errorPage)},
                {"payload", Path(settings.payloadPath)},
                {"icon", Path(settings.iconPath)},
                {"cover", Path(settings.coverPath)},
                {"stub", Path(settings.stubPath)},
                {"install_scope", Scope(settings.perUserInstall)},
                {"compression", Compression(settings.solidPayload)},
                {"uninstall", Uninstall(settings.uninstall)},
                {"product_name", OneLineText(settings.productName)},
                {"publisher", OneLineText(settings.publisher)},
                {"version", OneLineText(settings.version)},
                {"description", OneLineText(settings.description)},
                {"copyright", OneLineText(settings.copyright)},
                {"start_menu", StartMenu(settings.startMenu)},
            };
        for (const auto& [key, node] : table) {
            const auto handler = keys.find(key.str());
            if (handler == keys.end()) {
                return Fail(node, "unknown key \"" + std::string(key.str()) + "\"");
            }
            if (!handler->second(node, std::string(key.str()))) return false;
        }
        for (const char* both : {"licence_text", "install_text"}) {
            if (table.contains(both) && table.contains(std::string(both) + "_file")) {
                return Fail(*table.get(both),
                            std::string("give either ") + both + " or " + both + "_file");
            }
        }
        if (!table.contains("payload")) {
            error = file_ + ": payload is missing: name the ZIP file to install";
            return false;
        }
        return true;
    }

    std::string error;

  private:
    using Handler = std::function<bool(const toml::node&, const std::string&)>;

    bool Fail(const toml::node& node, const std::string& message) {
        error = Where(file_, node.source()) + ": " + message;
        return false;
    }

    Handler Text(std::string& target) {
        return [this, &target](const toml::node& node, const std::string& key) {
            if (!node.is_string()) return Fail(node, key + " must be a string");
            target = *node.value<std::string>();
            return true;
        };
    }

    Handler Path(std::string& target) {
        return [this, &target](const toml::node& node, const std::string& key) {
            if (!node.is_string()) return Fail(node, key + " must be a string (a path)");
            const std::string value = *node.value<std::string>();
            if (value.empty()) return Fail(node, key + " is an empty path");
            target = PathToUtf8((folder_ / PathFromUtf8(value)).lexically_normal());
            return true;
        };
    }

    Handler TextFile(std::string& target) {
        return [this, &target](const toml::node& node, const std::string& key) {
            std::string path;
            if (!Path(path)(node, key)) return false;
            if (!ReadWholeFile(path, target)) {
                return Fail(node, key + ": cannot read " + path);
            }
            // A byte order mark is no part of the text.
            if (target.rfind("\xEF\xBB\xBF", 0) == 0) target.erase(0, 3);
            return true;
        };
    }

    Handler Scope(bool& perUser) {
        return [this, &perUser](const toml::node& node, const std::string& key) {
            const std::optional<std::string> value = node.value<std::string>();
            if (!node.is_string() || (*value != "machine" && *value != "user")) {
                return Fail(node, key + " must be \"machine\" (every user) or \"user\" (the "
                                        "user running the installer)");
            }
            perUser = *value == "user";
            return true;
        };
    }

    Handler Compression(bool& solid) {
        return [this, &solid](const toml::node& node, const std::string& key) {
            const std::optional<std::string> value = node.value<std::string>();
            if (!node.is_string() || (*value != "zip" && *value != "solid")) {
                return Fail(node, key + " must be \"zip\" (each file deflated on its own) or "
                                        "\"solid\" (all files in one xz stream)");
            }
            solid = *value == "solid";
            return true;
        };
    }

    Handler TextArray(std::vector<std::string>& target) {
        return [this, &target](const toml::node& node, const std::string& key) {
            const toml::array* array = node.as_array();
            if (array == nullptr) return Fail(node, key + " must be an array of strings");
            for (const toml::node& item : *array) {
                if (!item.is_string()) return Fail(item, key + " must hold strings only");
                target.push_back(*item.value<std::string>());
            }
            return true;
        };
    }

    Handler Shortcut(std::optional<ShortcutSettings>& target) {
        return [this, &target](const toml::node& node, const std::string& key) {
            const toml::table* table = node.as_table();
            if (table == nullptr) {
                return Fail(node, key + " must be a table with target, name and description");
            }
            ShortcutSettings shortcut;
            const std::map<std::string, std::string*, std::less<>> parts = {
                {"target", &shortcut.target},
                {"name", &shortcut.name},
                {"description", &shortcut.description}};
            for (const auto& [part, value] : *table) {
                const auto found = parts.find(part.str());
                const std::string name = key + "." + std::string(part.str());
                if (found == parts.end()) return Fail(value, "unknown key \"" + name + "\"");
                if (!value.is_string()) return Fail(value, name + " must be a string");
                *found->second = *value.value<std::string>();
            }
            target = shortcut;
            return true;
        };
    }

    Handler Flag(bool& target) {
        return [this, &target](const toml::node& node, const std::string& key) {
            if (!node.is_boolean()) return Fail(node, key + " must be true or false");
            target = *node.value<bool>();
            return true;
        };
    }

    // A text that goes into the package's options, where a line ends an option.
    Handler OneLineText(std::string& target) {
        return [this, &target](const toml::node& node, const std::string& key) {
            if (!Text(target)(node, key)) return false;
            if (target.find_first_of("\r\n") != std::string::npos) {
                return Fail(node, key + " holds a line break; it must be one line");
            }
            return true;
        };
    }

    Handler Uninstall(UninstallSettings& target) {
        return [this, &target](const toml::node& node, const std::string& key) {
            const toml::table* table = node.as_table();
            if (table == nullptr) {
                return Fail(node, key + " must be a table with enabled, display_name, publisher, "
                                        "version and icon");
            }
            UninstallSettings uninstall;
            const std::map<std::string, Handler, std::less<>> parts = {
                {"enabled", Flag(uninstall.enabled)},
                {"display_name", OneLineText(uninstall.displayName)},
                {"publisher", OneLineText(uninstall.publisher)},
                {"version", OneLineText(uninstall.version)},
                {"icon", OneLineText(uninstall.icon)},
            };
            const toml::node* firstText = nullptr;
            std::string firstTextName;
            for (const auto& [part, value] : *table) {
                const auto found = parts.find(part.str());
                const std::string name = key + "." + std::string(part.str());
                if (found == parts.end()) return Fail(value, "unknown key \"" + name + "\"");
                if (!found->second(value, name)) return false;
                if (part.str() != "enabled" && firstText == nullptr) {
                    firstText = &value;
                    firstTextName = name;
                }
            }
            // Without this, a publisher who wrote the entry's texts and forgot the switch
            // would get an installer that writes no entry, and not know it.
            if (!uninstall.enabled && firstText != nullptr) {
                return Fail(*firstText, firstTextName + " is given, but " + key +
                                            ".enabled is not true: set enabled = true in [" + key +
                                            "] to have the uninstall entry written");
            }
            target = uninstall;
            return true;
        };
    }

    // A name that becomes one level of a path on the user's machine.
    Handler PlainName(std::string& target) {
        return [this, &target](const toml::node& node, const std::string& key) {
            if (!Text(target)(node, key)) return false;
            const std::string problem = PlainNameProblem(target);
            if (!problem.empty()) return Fail(node, key + " " + problem);
            return true;
        };
    }

    Handler StartMenu(StartMenuSettings& target) {
        return [this, &target](const toml::node& node, const std::string& key) {
            const toml::table* table = node.as_table();
            if (table == nullptr) {
                return Fail(node, key + " must be a table with enabled, folder and name");
            }
            StartMenuSettings startMenu;
            const std::map<std::string, Handler, std::less<>> parts = {
                {"enabled", Flag(startMenu.enabled)},
                {"folder", PlainName(startMenu.folder)},
                {"name", PlainName(startMenu.name)},
            };
            const toml::node* firstName = nullptr;
            std::string firstNameKey;
            for (const auto& [part, value] : *table) {
                const auto found = parts.find(part.str());
                const std::string name = key + "." + std::string(part.str());
                if (found == parts.end()) return Fail(value, "unknown key \"" + name + "\"");
                if (!found->second(value, name)) return false;
                if (part.str() != "enabled" && firstName == nullptr) {
                    firstName = &value;
                    firstNameKey = name;
                }
            }
            if (!startMenu.enabled && firstName != nullptr) {
                return Fail(*firstName, firstNameKey + " is given, but " + key +
                                            ".enabled is not true: set enabled = true in [" + key +
                                            "] to have the Start menu link made");
            }
            target = startMenu;
            return true;
        };
    }

    std::string file_;
    fs::path folder_;
};

}  // namespace

BuildResult<Settings> LoadSettings(const std::string& path) {
    const auto failure = [](std::string message) {
        return BuildFailure{BuildFailureKind::Settings, std::move(message)};
    };
    std::string contents;
    if (!ReadWholeFile(path, contents)) return failure("cannot read settings file " + path);
    if (const size_t line = LineOfCharacterOutsideQuotes(contents); line != 0) {
        return failure(path + ":" + std::to_string(line) +
                       ": a character outside quotes: TOML takes text other than ASCII only "
                       "inside quotes and comments");
    }
    toml::parse_result parsed = toml::parse(contents, std::string_view(path));
    if (!parsed) {
        const toml::parse_error& problem = parsed.error();
        return failure(Where(path, problem.source()) + ": " + std::string(problem.description()));
    }
    Settings settings;
    SettingsReader reader(path, PathFromUtf8(path).parent_path());
    if (!reader.Read(parsed.table(), settings)) return failure(reader.error);
    return settings;
}

}  // namespace setup::mksetup
