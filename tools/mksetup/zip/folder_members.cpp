#include "zip/folder_members.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "archive/member_name_check.h"
#include "host/stdio_file.h"
#include "text/wide_text.h"

namespace setup {

namespace {

namespace fs = std::filesystem;

// The records count a name's bytes in 16 bits.
constexpr size_t kMaxNameBytes = 0xFFFF;

int64_t ModificationTime(const fs::path& path, std::error_code& error) {
#ifdef _WIN32
    struct _stat64 info {};
    if (::_wstat64(path.c_str(), &info) != 0) {
#else
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
#endif
        error = std::error_code(errno, std::generic_category());
        return 0;
    }
    return static_cast<int64_t>(info.st_mtime);
}

class Collector {
  public:
    Collector(const MemberNameConverter& convertName, std::optional<int64_t> latestTime,
              std::string& error)
        : convertName_(convertName), latestTime_(latestTime), error_(error) {}

    bool Collect(const fs::path& root, std::vector<FolderMember>& members) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) return Fail(PathToUtf8(root) + " is not a folder");
        fs::recursive_directory_iterator it(root, ec), end;
        if (ec) return Fail(PathToUtf8(root) + ": " + ec.message());
        for (; it != end; it.increment(ec)) {
            if (ec) return Fail(PathToUtf8(root) + ": " + ec.message());
            if (!Add(root, it->path(), members)) return false;
        }
        if (members.empty()) return Fail(PathToUtf8(root) + " holds no files to install");
        std::sort(members.begin(), members.end(),
                  [](const FolderMember& a, const FolderMember& b) {
                      return a.relative < b.relative;
                  });
        return true;
    }

  private:
    bool Fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    bool Add(const fs::path& root, const fs::path& path, std::vector<FolderMember>& members) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        const std::string shown = PathToUtf8(path);
        if (ec) return Fail(shown + ": " + ec.message());
        FolderMember m;
        m.path = path;
        const std::u8string relative = path.lexically_relative(root).generic_u8string();
        m.relative.assign(relative.begin(), relative.end());
        if (fs::is_symlink(status)) {
            return Fail(shown + " is a symbolic link; put the file itself in the folder");
        }
        if (fs::is_directory(status)) {
            m.folder = true;
            m.relative += '/';
        } else if (!fs::is_regular_file(status)) {
            return Fail(shown + " is neither a file nor a folder");
        }
        std::string problem;
        const std::optional<Text> name = convertName_(m.relative, problem);
        if (!name) return Fail(shown + ": " + problem);
        // Code page 936 where the name has a form there (no flag: the archive every reader
        // has always read), UTF-8 with the flag where it has none.
        m.name = name->str();
        m.utf8 = HasEscapes(m.name);
        m.stored = m.utf8 ? TextToUtf8(*name) : m.name;
        const NameForm form = m.utf8 ? NameForm::Utf8 : NameForm::CodePage936;
        NameProblem p = CheckMemberName(m.name, IsCodePage936LeadByte, form);
        if (p == NameProblem::None) p = CheckPathLength(m.name);
        if (p != NameProblem::None) {
            return Fail(shown + ": the installer would refuse it: " + DescribeNameProblem(p));
        }
        if (m.stored.size() > kMaxNameBytes) {
            return Fail(shown + ": its name is longer than a ZIP archive holds (" +
                        std::to_string(m.stored.size()) + " bytes)");
        }
        m.time = ModificationTime(path, ec);
        if (ec) return Fail(shown + ": " + ec.message());
        if (latestTime_) m.time = std::min(m.time, *latestTime_);
        if (!m.folder) {
            // Sizes are checked before anything is read or compressed.
            m.size = fs::file_size(path, ec);
            if (ec) return Fail(shown + ": " + ec.message());
        }
        members.push_back(std::move(m));
        return true;
    }

    const MemberNameConverter& convertName_;
    std::optional<int64_t> latestTime_;
    std::string& error_;
};

}  // namespace

std::optional<std::vector<FolderMember>> CollectFolderMembers(
    const fs::path& root, const MemberNameConverter& convertName,
    std::optional<int64_t> latestTime, std::string& error) {
    std::vector<FolderMember> members;
    Collector collector(convertName, latestTime, error);
    if (!collector.Collect(root, members)) return std::nullopt;
    return members;
}

}  // namespace setup
