// Every file of the third-party ZIP corpus through the extraction component on the
// simulated host, with a cap on the bytes written and on the address space: no crash, no
// hang, nothing outside the target folder, and the result that our rules give (the index's
// expectation, or the difference recorded with its reason in support/zip_corpus.cpp).
#include "../support/zip_corpus.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "../support/guarded_host.h"
#include "archive/zip_component.h"
#include "support/sim/sim_disk.h"

namespace setup {
namespace {

using testing::CorpusCase;
using testing::CorpusOutcome;

constexpr int64_t kOutputCap = 256LL << 20;  // no bomb may get that far
constexpr int64_t kHugeOutputCap = 6LL << 30;

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ZipCorpusTest : public ::testing::TestWithParam<CorpusCase> {
  protected:
    static void SetUpTestSuite() {
        // A bomb that got past the checks must fail here rather than take the machine. The
        // sanitizers reserve far more address space than they use, so they go without.
#if !defined(__SANITIZE_ADDRESS__)
        const rlimit limit{4ULL << 30, 4ULL << 30};
        setrlimit(RLIMIT_AS, &limit);
#endif
    }
};

TEST_P(ZipCorpusTest, StaysInItsFolderAndGivesOurResult) {
    const CorpusCase& c = GetParam();
    const std::string bytes = ReadWhole(testing::CorpusFolder() + "/" + c.path);
    ASSERT_FALSE(bytes.empty()) << c.path;

    testing::SimDisk disk;
    disk.Write("C:\\pkg.zip", bytes);
    testing::GuardedHost guarded(disk.host());
    guarded.allowedFolder = "C:\\T";
    guarded.diskFreeBytes = kOutputCap;
    if (c.hugeOutput) {
        // 5 GB of zeros: inflated and checked in full, counted on a disk that keeps none.
        guarded.keepWrites = false;
        guarded.diskFreeBytes = kHugeOutputCap;
    }
    ZipComponent component(guarded);
    int events = 0;
    component.BindExtractProgress([&events](int) -> std::optional<bool> {
        ++events;
        return std::nullopt;
    });
    const std::set<std::string> before = disk.Tree();

    const int result = ExtractZipToFolder(component, Text("C:\\pkg.zip"), Text("C:\\T"));

    const std::string what = c.path + " (" + c.exercises + "): " + component.LastProblem();
    EXPECT_TRUE(guarded.escapes.empty()) << what << " wrote " << guarded.escapes.front();
    EXPECT_FALSE(guarded.diskFilled) << what;
    for (const std::string& entry : disk.Tree()) {
        if (before.count(entry) == 0) {
            EXPECT_EQ(entry.rfind("C/T", 0), 0u) << what << entry;
        }
    }
    EXPECT_GE(events, 1) << what;
    switch (c.outcome) {
        case CorpusOutcome::Extracts:
            EXPECT_EQ(result, 1) << what;
            break;
        case CorpusOutcome::RefusedUnwritten: {
            EXPECT_EQ(result, 0) << what;
            EXPECT_EQ(guarded.filesCreated, 0) << what;
            // Refused before anything is written: not even the target folder is made.
            EXPECT_EQ(disk.Tree(), before) << what;
            break;
        }
        case CorpusOutcome::Fails:
            EXPECT_EQ(result, 0) << what;
            break;
    }
    if (result == 1) {
        EXPECT_TRUE(component.LastProblem().empty()) << what;
    }
}

std::vector<CorpusCase> Cases() { return testing::LoadCorpus(testing::CorpusFolder()); }

#ifdef MKSETUP_PATH
// The same files through `mksetup extract`, the builder's command, in a process of its own
// whose address space, file size and time are capped by the shell: a bomb that got through
// would be stopped by the system (and fail the test), not fill the disk.
TEST_P(ZipCorpusTest, MksetupExtractStaysInItsFolderAndGivesOurResult) {
    const CorpusCase& c = GetParam();
    const bool heavy = std::getenv("MKSETUP_HEAVY_TESTS") != nullptr;
    if (c.hugeOutput && !heavy) {
        GTEST_SKIP() << c.path << " writes 5 GB: run with MKSETUP_HEAVY_TESTS=1";
    }
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "corpus-extract-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string work = pattern;
    const std::string command =
        std::string(c.hugeOutput ? "ulimit -v 4194304; exec timeout 900 '"
                                 : "ulimit -v 4194304; ulimit -f 524288; exec timeout 240 '") +
        MKSETUP_PATH "' extract '" +
        testing::CorpusFolder() + "/" + c.path + "' '" + work + "/out' " + ">'" + work +
        ".log' 2>&1";
    const int status = std::system(command.c_str());
    std::string log = ReadWhole(work + ".log");
    fs::remove(work + ".log");

    const std::string what = c.path + " (" + c.exercises + "): " + log;
    ASSERT_TRUE(WIFEXITED(status)) << what << " ended by signal " << WTERMSIG(status);
    const int code = WEXITSTATUS(status);
    EXPECT_NE(code, 124) << what << " timed out";
    std::set<std::string> outside;
    for (const auto& entry : fs::directory_iterator(work)) {
        if (entry.path().filename() != "out") outside.insert(entry.path().filename().string());
    }
    EXPECT_TRUE(outside.empty()) << what << *outside.begin();
    if (c.outcome == CorpusOutcome::Extracts) {
        EXPECT_EQ(code, 0) << what;
    } else {
        EXPECT_NE(code, 0) << what;
    }
    if (c.hugeOutput && code == 0) {
        uintmax_t written = 0;
        for (const auto& entry : fs::recursive_directory_iterator(work + "/out")) {
            if (entry.is_regular_file()) written += entry.file_size();
        }
        EXPECT_EQ(written, uintmax_t{5000000000}) << what;  // the member holds 5 GB
    }
    if (c.outcome == CorpusOutcome::RefusedUnwritten && fs::exists(work + "/out")) {
        EXPECT_TRUE(fs::is_empty(work + "/out")) << what;
    }
    fs::remove_all(work);
}
#endif

INSTANTIATE_TEST_SUITE_P(Corpus, ZipCorpusTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CorpusCase>& info) {
                             return testing::CorpusTestName(info.param.path);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ZipCorpusTest);

TEST(ZipCorpusPresence, CorpusIsThere) {
    if (Cases().empty()) GTEST_SKIP() << "no ZIP corpus at " << testing::CorpusFolder();
    EXPECT_GT(Cases().size(), 150u);
}

}  // namespace
}  // namespace setup
