// This machine's files as the commands take them: named by UTF-8 paths (the command line,
// the settings file), looked at through bounded views (host/file_image.h).
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "host/file_image.h"

namespace setup::mksetup {

// The regular file at a UTF-8 path, read-only; null when it can't be opened for reading or
// is no regular file. An empty file gives an empty image.
std::shared_ptr<FileImage> OpenFileImage(const std::string& path);

// What has been written to an open stdio file, as an image that stays valid after the file
// is closed; null when it can't be had.
std::shared_ptr<FileImage> ImageOfStdioFile(std::FILE* file);

// The folder mksetup's own executable lies in, UTF-8; empty when unknown.
std::string ExecutableFolder();

}  // namespace setup::mksetup
