#include <unistd.h>

#include "platform/console.h"

namespace setup::mksetup {

void PrepareConsole() {}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

}  // namespace setup::mksetup
