// The third-party ZIP corpus through the extraction component with the real Windows host
// (run under Wine, code page 936): every file, with a cap on the bytes written, no write
// outside the target folder, and the result our rules give (support/zip_corpus.cpp). One
// process walks all files, since starting Wine per file would cost more than the work.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "../support/guarded_host.h"
#include "../support/zip_corpus.h"
#include "support/win_files.h"
#include "archive/zip_component.h"
#include "host/win32/wide.h"
#include "host/win32/win32_host.h"

namespace setup {
namespace {

using testing::CorpusCase;
using testing::CorpusOutcome;

constexpr int64_t kOutputCap = 256LL << 20;

// The corpus folder as Wine sees the host's files: drive Z: is "/".
std::string WindowsPath(const std::string& posix) {
    std::string path = posix.rfind('/', 0) == 0 ? "Z:" + posix : posix;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWhole(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Names as the installer keeps them (code page 936 with escapes): listed and removed with
// the wide functions, so a name the system's code page lacks is neither missed nor left.
std::wstring W(const std::string& text) { return Wide(Text(text)); }

// Every file and folder below folder, as paths relative to it.
void ListTree(const std::string& folder, const std::string& prefix, std::set<std::string>& out) {
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileW(W(folder + "\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
        const std::string name = FromWide(entry.cFileName).str();
        if (name == "." || name == "..") continue;
        out.insert(prefix + name);
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            ListTree(folder + "\\" + name, prefix + name + "\\", out);
        }
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
}

// A fresh work folder: pkg.zip and the target T inside it.
class WorkFolder {
  public:
    WorkFolder() : path_(FromWide(folder_.path()).str()) {}
    const std::string& path() const { return path_; }

  private:
    testing::TempFolder folder_{L"zipcorpus"};
    std::string path_;
};

void Check(const CorpusCase& c, const std::string& corpus, const std::string& work) {
    SCOPED_TRACE(c.path + " (" + c.exercises + ")");
    const std::string bytes = ReadWhole(corpus + "\\" + WindowsPath(c.path));
    ASSERT_FALSE(bytes.empty());
    const std::string target = work + "\\T";
    testing::RemoveTree(W(target));
    WriteWhole(work + "\\pkg.zip", bytes);

    Win32Host system;
    testing::GuardedHost guarded(system);
    guarded.allowedFolder = target;
    guarded.diskFreeBytes = kOutputCap;
    if (c.hugeOutput) {
        // 5 GB of zeros: inflated and checked in full, counted on a disk that keeps none.
        guarded.keepWrites = false;
        guarded.diskFreeBytes = 6LL << 30;
    }
    ZipComponent component(guarded);
    const int result = ExtractZipToFolder(component, Text(work + "\\pkg.zip"), Text(target));

    const std::string problem = component.LastProblem();
    EXPECT_TRUE(guarded.escapes.empty()) << problem << " wrote " << guarded.escapes.front();
    EXPECT_FALSE(guarded.diskFilled) << problem;
    std::set<std::string> entries;
    ListTree(work, "", entries);
    for (const std::string& entry : entries) {
        EXPECT_TRUE(entry == "pkg.zip" || entry == "T" || entry.rfind("T\\", 0) == 0) << entry;
    }
    switch (c.outcome) {
        case CorpusOutcome::Extracts:
            EXPECT_EQ(result, 1) << problem;
            break;
        case CorpusOutcome::RefusedUnwritten:
            EXPECT_EQ(result, 0) << problem;
            EXPECT_EQ(guarded.filesCreated, 0) << problem;
            // Refused before anything is written: not even the target folder is made.
            EXPECT_EQ(entries, (std::set<std::string>{"pkg.zip"})) << problem;
            break;
        case CorpusOutcome::Fails:
            EXPECT_EQ(result, 0) << problem;
            break;
    }
}

TEST(ZipCorpusWinTest, EveryFileStaysInItsFolderAndGivesOurResult) {
    const std::string corpus = WindowsPath(testing::CorpusFolder());
    const std::vector<CorpusCase> cases = testing::LoadCorpus(corpus);
    if (cases.empty()) GTEST_SKIP() << "no ZIP corpus at " << corpus;
    WorkFolder work;
    for (const CorpusCase& c : cases) {
        // 111,110 empty files: covered by the native run, where creating them takes seconds.
        if (c.path == "commons-compress/zip64/100k_Files.zip") continue;
        Check(c, corpus, work.path());
    }
}

}  // namespace
}  // namespace setup
