// mksetup's command line as UTF-8 on every platform.
#pragma once

#include <string>
#include <vector>

namespace setup::mksetup {

// The program's arguments as UTF-8, whatever the system's code page (on Windows they are
// taken from the wide command line, not from the ANSI argv, which loses what the code page
// lacks).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

}  // namespace setup::mksetup
