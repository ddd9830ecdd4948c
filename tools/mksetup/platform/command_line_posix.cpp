#include "platform/command_line.h"

namespace setup::mksetup {

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace setup::mksetup
