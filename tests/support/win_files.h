// Files and folders for the Windows tests, by wide path: a tree removed whatever it holds
// (read-only files, names the system's code page lacks, paths past MAX_PATH), a fresh folder
// below the temporary folder, and UTF-8 <-> UTF-16 for messages and paths.
#pragma once

#include <string>
#include <string_view>

namespace setup::testing {

std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);
// In the system's code page (ANSI), for the A functions; '?' where it lacks a character.
std::string AnsiFromWide(std::wstring_view wide);
std::wstring WideFromAnsi(std::string_view ansi);

// Removes the file, or the folder with all below it, at an absolute path of any length.
// Read-only files go too; a link (junction, symbolic link) below is removed itself, never
// what it leads to. True when nothing is left there (nothing there counts).
bool RemoveTree(const std::wstring& path);

// A new, empty folder below the temporary folder, named prefix-<process>-<n>, removed with
// all below it when this ends. path() is empty when it could not be made.
class TempFolder {
  public:
    explicit TempFolder(std::wstring_view prefix);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& path() const { return path_; }
    std::string Ansi() const { return AnsiFromWide(path_); }

  private:
    std::wstring path_;
};

}  // namespace setup::testing
