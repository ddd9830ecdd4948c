#include "package/package_options.h"

#include "package/package_format.h"

namespace setup {
namespace {

namespace format = package_format;

struct OptionRule {
    std::string_view name;
    // The value to store; empty when the option has its default, which is not stored.
    Text (*value)(const PackageOptions& options);
    // Takes a stored value into the options.
    void (*take)(PackageOptions& options, std::string_view value);
};

constexpr OptionRule kOptionRules[] = {
    {"scope",
     [](const PackageOptions& options) {
         return options.Scope == InstallScope::User ? Text("user") : Text();
     },
     // Exactly "user" is a per-user installation; anything else keeps the default.
     [](PackageOptions& options, std::string_view value) {
         options.Scope = value == "user" ? InstallScope::User : InstallScope::Machine;
     }},
    {"uninstall",
     [](const PackageOptions& options) { return options.Uninstall.Enabled ? Text("1") : Text(); },
     // Exactly "1" asks for the uninstall entry; anything else leaves it off.
     [](PackageOptions& options, std::string_view value) {
         options.Uninstall.Enabled = value == "1";
     }},
    // The entry's texts, each empty (not written) when the installer's own choice is wanted.
    {"uninstall_display_name",
     [](const PackageOptions& options) { return options.Uninstall.DisplayName; },
     [](PackageOptions& options, std::string_view value) {
         options.Uninstall.DisplayName = Text(value);
     }},
    {"uninstall_publisher",
     [](const PackageOptions& options) { return options.Uninstall.Publisher; },
     [](PackageOptions& options, std::string_view value) {
         options.Uninstall.Publisher = Text(value);
     }},
    {"uninstall_version", [](const PackageOptions& options) { return options.Uninstall.Version; },
     [](PackageOptions& options, std::string_view value) {
         options.Uninstall.Version = Text(value);
     }},
    {"uninstall_icon", [](const PackageOptions& options) { return options.Uninstall.Icon; },
     [](PackageOptions& options, std::string_view value) { options.Uninstall.Icon = Text(value); }},
    {"start_menu",
     [](const PackageOptions& options) { return options.StartMenu.Enabled ? Text("1") : Text(); },
     // Exactly "1" asks for the Start menu link; anything else leaves it off.
     [](PackageOptions& options, std::string_view value) {
         options.StartMenu.Enabled = value == "1";
     }},
    {"start_menu_folder", [](const PackageOptions& options) { return options.StartMenu.Folder; },
     [](PackageOptions& options, std::string_view value) {
         options.StartMenu.Folder = Text(value);
     }},
    {"start_menu_name", [](const PackageOptions& options) { return options.StartMenu.Name; },
     [](PackageOptions& options, std::string_view value) { options.StartMenu.Name = Text(value); }},
};

}  // namespace

Text OptionsContent(const PackageOptions& options) {
    std::string content;
    for (const OptionRule& rule : kOptionRules) {
        const Text value = rule.value(options);
        if (value.empty()) continue;
        if (!content.empty()) content += format::kOptionLineSeparator;
        content += rule.name;
        content += format::kOptionAssignment;
        content += value.view();
    }
    return Text(content);
}

std::optional<std::string_view> OptionWithLineBreak(const PackageOptions& options) {
    for (const OptionRule& rule : kOptionRules) {
        if (rule.value(options).view().find_first_of("\r\n") != std::string_view::npos) {
            return rule.name;
        }
    }
    return std::nullopt;
}

PackageOptions ParseOptions(std::string_view content) {
    PackageOptions options;
    while (!content.empty()) {
        const size_t end = content.find(format::kOptionLineSeparator);
        const std::string_view line = content.substr(0, end);
        content = end == std::string_view::npos
                      ? std::string_view()
                      : content.substr(end + format::kOptionLineSeparator.size());
        const size_t assignment = line.find(format::kOptionAssignment);
        if (assignment == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, assignment);
        for (const OptionRule& rule : kOptionRules) {
            if (rule.name == name) {
                rule.take(options, line.substr(assignment + format::kOptionAssignment.size()));
            }
        }
    }
    return options;
}

}  // namespace setup
