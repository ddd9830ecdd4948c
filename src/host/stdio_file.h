// C stdio files named by UTF-8 paths, the same on every platform. On Windows a std::string
// path is taken in the system's ANSI code page, which has no form for most names (a Chinese
// folder on an English Windows): these helpers go through the wide functions there.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace setup {

// The path a UTF-8 spelling names, whatever the system's code page.
std::filesystem::path PathFromUtf8(std::string_view utf8);
// The UTF-8 spelling of a path (for messages, and for handing it on as UTF-8).
std::string PathToUtf8(const std::filesystem::path& path);

// std::fopen of a path; any name opens, on Windows too. Null as std::fopen.
std::FILE* OpenStdioFile(const std::filesystem::path& path, const char* mode);
// A FILE* that is closed when its owner goes, so that no path out of a function closes it by
// hand.
struct StdioFileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using OwnedStdioFile = std::unique_ptr<std::FILE, StdioFileCloser>;

// A new file opened "wb", failing (null) when the path exists already, never overwriting a
// file that appeared meanwhile.
std::FILE* CreateNewStdioFile(const std::filesystem::path& path);
// A new empty file for reading and writing in binary, in the system's temporary folder,
// removed once it is closed (or the process ends). Null when none can be made.
std::FILE* OpenTemporaryStdioFile();

// A new file, of a name no other file had, in the system's temporary folder, open "w+b";
// its path in `path`. It stays when closed: the caller removes it. Null when none can be
// made.
std::FILE* CreateTemporaryFile(std::string_view prefix, std::filesystem::path& path);

// Writing an output file through stdio's buffer, counting the bytes written: what the
// builder's writers (the ZIP writer, the package writer) write their files with. It owns
// nothing; the caller opens and closes the file.
class StdioWriter {
  public:
    explicit StdioWriter(std::FILE* file = nullptr) : file_(file) {}
    void Reset(std::FILE* file) {
        file_ = file;
        position_ = 0;
    }
    // Bytes written since the file was given.
    uint64_t position() const { return position_; }
    // False when the file took fewer bytes (errno tells why).
    bool Write(const void* data, size_t count) {
        if (count == 0) return true;
        if (std::fwrite(data, 1, count, file_) != count) return false;
        position_ += count;
        return true;
    }
    bool Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }

  private:
    std::FILE* file_;
    uint64_t position_ = 0;
};

// 64-bit positions everywhere (a 32-bit Windows long is not).
bool SeekStdioFile(std::FILE* file, int64_t offset, int origin);
int64_t TellStdioFile(std::FILE* file);

}  // namespace setup
