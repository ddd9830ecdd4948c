#include "installer/launch_command.h"

#include <string_view>

#include "host/double_byte_path.h"

namespace setup {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool HasExtension(Host& host, std::string_view path) {
    return FileNamePart(path, HostLeadBytes(host)).find('.') != std::string_view::npos;
}

// A file that can be opened for reading; folders cannot.
bool IsExistingFile(Host& host, const Text& path) {
    return host.OpenFileForReading(path) != nullptr;
}

}  // namespace

Text FolderOfFile(Host& host, const Text& path) {
    const std::string_view view = path.view();
    const size_t separator = LastSeparator(view, HostLeadBytes(host));
    if (separator == std::string_view::npos) return Text();
    const bool afterDrive = separator > 0 && view[separator - 1] == ':';
    return Text(view.substr(0, afterDrive ? separator + 1 : separator));
}

std::optional<LaunchCommand> LaunchCommandLine(Host& host, const Text& targetFolder,
                                               const Text& runAfterInstall) {
    // Blanks and tabs are single bytes below every trail byte of the code page, so a plain
    // byte scan finds them.
    const std::string_view run = runAfterInstall.view();
    for (size_t end = 1; end <= run.size(); ++end) {
        if (end < run.size() && !IsBlank(run[end])) continue;
        if (IsBlank(run[end - 1])) continue;  // an empty or blank-ended prefix names nothing
        Text program = JoinTexts(targetFolder, Text(run.substr(0, end)));
        if (!HasExtension(host, program.view())) program = JoinTexts(program, ".exe");
        if (IsExistingFile(host, program)) {
            return LaunchCommand{JoinTexts("\"", program, "\"", Text(run.substr(end))),
                                 FolderOfFile(host, program)};
        }
    }
    return std::nullopt;
}

}  // namespace setup
