#include <unistd.h>

#include "platform/console.h"

namespace setup::mksetup {

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

void PrepareConsole() {}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

}  // namespace setup::mksetup
