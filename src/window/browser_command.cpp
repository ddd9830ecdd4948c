#include "window/browser_command.h"

#include <string>
#include <string_view>

namespace setup {

Text BrowserCommandLine(const Text& registeredCommand, const Text& address) {
    std::string_view command = registeredCommand.view();
    size_t cut = command.find("\"%1\"");
    if (cut == std::string_view::npos) cut = command.find("%1");
    std::string line(command.substr(0, cut));
    line += ' ';
    line += address.view();
    return Text(line);
}

}  // namespace setup
