// The C++ runtime's default terminate handler writes the demangled name of the exception
// to stderr, which a GUI program does not have, and for that links in the whole demangler
// and a printf implementation: some 70 KB of a stub that travels inside every installer.
// Defining the handler here keeps the library's from being linked; it ends the process as
// the library's would, without the message nobody could read.
#include <cstdlib>

namespace __gnu_cxx {

[[noreturn]] void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
