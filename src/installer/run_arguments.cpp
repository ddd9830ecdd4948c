#include "installer/run_arguments.h"

#include <charconv>
#include <string_view>

namespace setup {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The folder after the first "/D=" that starts an argument (at the start or after a blank;
// also after a quote, for a line that quoted it all the same, whose closing quote then goes),
// to the end of the line without the blanks that end it. Blanks and tabs are single bytes
// below every trail byte of code page 936, so a byte scan finds them.
std::optional<Text> FolderOf(std::string_view line) {
    for (size_t at = line.find(kFolderSwitch); at != std::string_view::npos;
         at = line.find(kFolderSwitch, at + 1)) {
        const bool quoted = at > 0 && line[at - 1] == '"' && (at == 1 || IsBlank(line[at - 2]));
        if (at > 0 && !IsBlank(line[at - 1]) && !quoted) continue;
        std::string_view folder = line.substr(at + std::string_view(kFolderSwitch).size());
        while (!folder.empty() && IsBlank(folder.back())) folder.remove_suffix(1);
        if (quoted && !folder.empty() && folder.back() == '"') folder.remove_suffix(1);
        return Text(folder);
    }
    return std::nullopt;
}

std::optional<uint32_t> NumberOf(const Text& text) {
    uint32_t value = 0;
    const std::string_view digits = text.view();
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

RunArguments ParseRunArguments(const std::vector<Text>& arguments, const Text& argumentsText) {
    RunArguments run;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const Text& argument = arguments[i];
        if (argument == Text(kSilentSwitch) || argument == Text("/s")) run.silent = true;
        if (argument == Text(kElevatedUninstallSwitch)) run.elevatedUninstall = true;
        if (argument == Text(kElevatedInstallSwitch) && i + 1 < arguments.size() &&
            !arguments[i + 1].empty()) {
            run.elevatedFolder = arguments[i + 1];
        }
        if (argument == Text(kRemoveUninstallerSwitch) && i + 3 < arguments.size()) {
            const auto processId = NumberOf(arguments[i + 1]);
            const auto levels = NumberOf(arguments[i + 2]);
            if (processId && levels && *levels < 64 && !arguments[i + 3].empty()) {
                run.removal = RemovalRequest{*processId, static_cast<int32_t>(*levels),
                                             arguments[i + 3]};
            }
        }
    }
    run.folder = FolderOf(argumentsText.view());
    return run;
}

}  // namespace setup
