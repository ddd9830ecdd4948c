// Running mksetup from a test as a user runs it, and looking at what it left.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "package_test_support.h"
#include "../support/utf8_literal.h"

namespace setup::testing {

struct CommandRun {
    int exitCode;
    std::string out;
    std::string err;
};

// Runs `environment mksetup arguments` through the shell; what it prints is caught in the
// files stdout and stderr of folder.
inline CommandRun RunMksetup(const std::string& mksetup, const std::string& arguments,
                             const std::string& folder, const std::string& environment = "") {
    const std::string out = folder + "/stdout", err = folder + "/stderr";
    const std::string command =
        environment + " " + mksetup + " " + arguments + " >" + out + " 2>" + err;
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
}

// Every file and folder below a folder, with the contents of the files.
inline std::map<std::string, std::string> FolderTree(const std::string& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string relative = fs::relative(entry.path(), folder).generic_string();
        tree[relative] = entry.is_directory() ? "<folder>" : ReadFile(entry.path().string());
    }
    return tree;
}

}  // namespace setup::testing
