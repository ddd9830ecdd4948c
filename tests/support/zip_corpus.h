// The third-party ZIP corpus (files from other ZIP readers' test suites, listed in its
// INDEX.tsv with what each exercises and what a careful extractor does with it), and what
// our extraction gives for each file. Shared by the native and the Windows corpus tests.
#pragma once

#include <string>
#include <vector>

namespace setup::testing {

enum class CorpusOutcome {
    Extracts,          // result 1
    RefusedUnwritten,  // result 0 before any file or folder is written
    Fails,             // result 0; members before the broken one may stay
};

struct CorpusCase {
    std::string path;       // relative to the corpus folder, "/" separators
    std::string exercises;  // from the index
    std::string indexExpectation;
    CorpusOutcome outcome;  // ours
    std::string reason;     // why ours differs from the index; empty when it agrees
    bool hugeOutput = false;  // gigabytes when extracted: the heavy tests keep them
};

// The folder the build was told about (MKSETUP_ZIP_CORPUS), with "/" separators. Inline:
// the test program that includes this header is the one the build defines it for, not the
// support library.
inline std::string CorpusFolder() {
#ifdef MKSETUP_ZIP_CORPUS
    return MKSETUP_ZIP_CORPUS;
#else
    return {};
#endif
}

// Every row of INDEX.tsv with our outcome; empty when the corpus is not there.
std::vector<CorpusCase> LoadCorpus(const std::string& folder);

// A name usable as a test name: letters, digits and "_" only.
std::string CorpusTestName(const std::string& path);

const char* OutcomeName(CorpusOutcome outcome);

}  // namespace setup::testing
