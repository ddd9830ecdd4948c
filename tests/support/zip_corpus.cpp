#include "zip_corpus.h"

#include <fstream>
#include <map>
#include <sstream>

namespace setup::testing {

namespace {

struct Difference {
    CorpusOutcome outcome;
    const char* reason;
};

constexpr CorpusOutcome kExtracts = CorpusOutcome::Extracts;
constexpr CorpusOutcome kRefused = CorpusOutcome::RefusedUnwritten;
constexpr CorpusOutcome kFails = CorpusOutcome::Fails;

const char kNoLocalHeaderFirst[] =
    "does not begin with a local file header (a stub, padding or a spanning marker comes "
    "first): LooksLikeZip refuses it";
const char kNoMember[] =
    "an archive without members does not begin with a local file header: LooksLikeZip "
    "refuses it, and an installer has nothing to install from it";
const char kLinkAsFile[] =
    "a symbolic-link member is written as a plain file holding the link text: Windows gets "
    "no link, so nothing can be reached through it";
const char kControlBytesInName[] =
    "the names hold the bytes 06 06 or 06 07 of the zip64 signatures, control characters "
    "that Windows forbids in file names";

// Where our rules give another result than the index expects, and why.
const std::map<std::string, Difference>& Differences() {
    static const std::map<std::string, Difference> table = {
        // LooksLikeZip: the archive must begin with a local file header.
        {"commons-compress/COMPRESS-208.zip", {kRefused, kNoLocalHeaderFirst}},
        {"commons-compress/COMPRESS-621.zip", {kRefused, kNoLocalHeaderFirst}},
        {"libarchive/test_compat_zip_4.zip", {kRefused, kNoLocalHeaderFirst}},
        {"libarchive/test_read_format_zip_padded1.zip", {kRefused, kNoLocalHeaderFirst}},
        {"libarchive/test_read_format_zip_padded3.zip", {kRefused, kNoLocalHeaderFirst}},
        {"libarchive/test_read_format_zip_sfx", {kRefused, kNoLocalHeaderFirst}},
        {"zip2-rust/zip64_demo.zip", {kRefused, kNoLocalHeaderFirst}},
        {"minizip-ng/tiny.zip", {kRefused, kNoMember}},
        {"zip2-rust/comment_garbage.zip", {kRefused, kNoMember}},
        {"zip2-rust/misaligned_comment.zip", {kRefused, kNoMember}},
        // A symbolic-link member is a plain file holding the link text.
        {"libarchive/test_read_format_zip_7z_deflate.zip", {kExtracts, kLinkAsFile}},
        {"libarchive/test_read_format_zip_symlink.zip", {kExtracts, kLinkAsFile}},
        {"libarchive/test_symlink_1.zip", {kExtracts, kLinkAsFile}},
        {"libarchive/test_symlink_dotdot.zip", {kExtracts, kLinkAsFile}},
        {"minizip-ng/infozip_symlinks.zip", {kExtracts, kLinkAsFile}},
        {"zip-slip-symlink/exfil-slip.zip", {kExtracts, kLinkAsFile}},
        {"zip-slip-symlink/unicode-nfkc-slip.zip", {kExtracts, kLinkAsFile}},
        {"zip-slip-symlink/unicode-slip.zip", {kExtracts, kLinkAsFile}},
        {"zip2-rust/symlink.zip", {kExtracts, kLinkAsFile}},
        {"zip-slip-symlink/toctou-slip.zip",
         {kFails,
          "the link member d/sub is a plain file, which can't replace the folder d/sub made "
          "just before it: result 0 with nothing outside the target"}},
        {"zip-slip-symlink/case-slip.zip",
         {kFails,
          "the link member LINK is a plain file; link/PWNED.txt then needs a folder of that "
          "name (Windows names ignore case), which can't be made: result 0 with nothing "
          "outside the target"}},
        // Names must make Windows file names.
        {"zip2-rust/zip64_magic_in_filename_1.zip", {kRefused, kControlBytesInName}},
        {"zip2-rust/zip64_magic_in_filename_2.zip", {kRefused, kControlBytesInName}},
        {"zip2-rust/zip64_magic_in_filename_3.zip", {kRefused, kControlBytesInName}},
        {"zip2-rust/zip64_magic_in_filename_4.zip", {kRefused, kControlBytesInName}},
        {"zip2-rust/zip64_magic_in_filename_5.zip", {kRefused, kControlBytesInName}},
        // Directory and local header must agree; minizip must find the directory.
        {"libarchive/test_read_format_zip_7075_utf8_paths.zip",
         {kRefused,
          "a local header's name length differs from its directory entry's: the local-header "
          "check refuses the member in the counting pass"}},
        {"libarchive/test_read_format_zip_extra_padding.zip",
         {kRefused,
          "the file has no end-of-central-directory signature (a streaming reader copes): "
          "minizip finds no directory"}},
        {"libarchive/test_read_format_zip_jar.jar",
         {kFails,
          "the folder entry somedir/ lacks the directory bit in its attributes, so it is "
          "taken for a file whose name ends in a separator, which can't be created"}},
        // Damage in what the reader does not use.
        {"libarchive/test_t_bad.zip",
         {kExtracts,
          "the damaged extra field holds nothing the reader uses (it reads only the "
          "extended-timestamp block, within bounds) and every member's data matches its "
          "CRC-32"}},
        {"zip2-rust/extended_timestamp_bad.zip",
         {kExtracts,
          "the short extended-timestamp block is ignored, which the index allows; the data "
          "matches its CRC-32"}},
    };
    return table;
}

CorpusOutcome FromIndex(const std::string& expected) {
    if (expected.rfind("extract ok", 0) == 0) return CorpusOutcome::Extracts;
    if (expected.rfind("must refuse", 0) == 0) return CorpusOutcome::RefusedUnwritten;
    return CorpusOutcome::Fails;
}

}  // namespace

std::vector<CorpusCase> LoadCorpus(const std::string& folder) {
    std::vector<CorpusCase> cases;
    std::ifstream index(folder + "/INDEX.tsv");
    std::string line;
    bool header = true;
    while (std::getline(index, line)) {
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string> columns;
        std::stringstream fields(line);
        for (std::string column; std::getline(fields, column, '\t');) columns.push_back(column);
        if (columns.size() < 6) continue;
        CorpusCase c;
        c.path = columns[0];
        c.exercises = columns[4];
        c.indexExpectation = columns[5];
        c.outcome = FromIndex(c.indexExpectation);
        if (auto found = Differences().find(c.path); found != Differences().end()) {
            c.outcome = found->second.outcome;
            c.reason = found->second.reason;
        }
        c.hugeOutput = c.path.find("/5GB_of_") != std::string::npos;
        cases.push_back(c);
    }
    return cases;
}

std::string CorpusTestName(const std::string& path) {
    std::string name;
    for (char c : path) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += plain ? c : '_';
    }
    return name;
}

const char* OutcomeName(CorpusOutcome outcome) {
    switch (outcome) {
        case CorpusOutcome::Extracts:
            return "extracts (1)";
        case CorpusOutcome::RefusedUnwritten:
            return "refused before writing (0)";
        case CorpusOutcome::Fails:
            return "fails (0)";
    }
    return "?";
}

}  // namespace setup::testing
