// Running osslsigncode, the platform's part of `mksetup build --sign`
// (signing_tool_posix.cpp, signing_tool_win32.cpp).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace setup::mksetup {

// How to get osslsigncode where it is missing, for the message that says so.
extern const char kSigningToolHint[];

// Whether path (UTF-8) names a regular file this process can read.
bool IsReadableFile(const std::string& path);

// The program of this name in a folder of PATH (on Windows also with ".exe"); empty when
// there is none.
std::string FindOnPath(const std::string& program);

// Runs the tool, arguments[0], with no input and everything it says collected in
// `complaints`. A password reaches it through "-readpass" and a pipe (never the command
// line) that no other process can read; the arguments get that option here. The exit
// status, or -1 with the reason in `startFailure` when it could not be started or the
// password could not be handed to it alone.
int RunSigningTool(std::vector<std::string> arguments, const std::optional<std::string>& password,
                   std::string& complaints, std::string& startFailure);

}  // namespace setup::mksetup
