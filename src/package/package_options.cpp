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
