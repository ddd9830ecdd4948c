// The one-pass cut of several marker pairs must answer exactly as one BytesBetween call
// per pair, also for blocks where markers repeat, overlap or stand in the wrong order;
// and the reader built on it must take each field from the first occurrence of its tags.
#include "package/marker_pairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "package/integrity.h"
#include "package/package_reader.h"
#include "package_test_support.h"

namespace setup {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
namespace format = package_format;

ByteBlock Reference(const std::string& source, const MarkerPair& pair) {
    int32_t unused = 0;
    return BytesBetween(ByteBlock(source), ByteBlock(pair.start), ByteBlock(pair.end), 0, false,
                        unused);
}

// Compares every pair's cut with its BytesBetween answer; a missing pair and an empty one
// are both the empty block, as there.
void ExpectSameAsBytesBetween(const std::string& source, const std::vector<MarkerPair>& pairs) {
    const ByteBlock block(source);
    const std::vector<ByteBlock> cuts = BytesBetweenEach(block, pairs);
    ASSERT_EQ(cuts.size(), pairs.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(cuts[i].view(), Reference(source, pairs[i]).view())
            << "source \"" << source << "\", pair " << i << " \"" << pairs[i].start << "\" \""
            << pairs[i].end << "\"";
    }
}

TEST(BytesBetweenEachTest, AnswersAsBytesBetweenInAwkwardCases) {
    struct Case {
        std::string source;
        std::vector<MarkerPair> pairs;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // Two fillers, start, content, end (the edge case of BytesBetween itself).
        {"xx<a>123</a>", {{"<a>", "</a>"}}, {"123"}},
        // A start marker twice: the first counts, the end is the first one after it.
        {"<a>1<a>2</a>3</a>", {{"<a>", "</a>"}}, {"1<a>2"}},
        // An end marker only before the start: missing.
        {"</a>x<a>y", {{"<a>", "</a>"}}, {""}},
        // An end marker that would overlap the start marker does not count.
        {"abcX", {{"ab", "bc"}}, {""}},
        {"abcbc", {{"ab", "bc"}}, {"c"}},
        // Start and end are the same marker.
        {"|one|two|", {{"|", "|"}}, {"one"}},
        // Markers of different first bytes, nested and crossing pairs, one pair missing.
        {"[x{y]z}", {{"[", "]"}, {"{", "}"}, {"(", ")"}}, {"x{y", "y]z", ""}},
        // Empty markers count as missing; a start marker at the very end has no end.
        {"ab", {{"", "b"}, {"a", ""}, {"b", "a"}}, {"", "", ""}},
        // Zero bytes are bytes like any other.
        {"\0<\0>\0</\0>"s, {{"<\0>"sv, "</\0>"sv}}, {"\0"s}},
    };
    for (const Case& c : cases) {
        const std::vector<ByteBlock> cuts = BytesBetweenEach(ByteBlock(c.source), c.pairs);
        ASSERT_EQ(cuts.size(), c.expected.size());
        for (size_t i = 0; i < cuts.size(); ++i) {
            EXPECT_EQ(cuts[i].view(), c.expected[i]) << c.source << " pair " << i;
        }
        ExpectSameAsBytesBetween(c.source, c.pairs);
    }
}

// Random blocks over a tiny alphabet, so markers repeat, overlap and cross all the time.
TEST(BytesBetweenEachTest, AgreesWithBytesBetweenOnRandomBlocks) {
    std::mt19937 random(20240611);
    const std::string alphabet = "<>/ab";
    auto word = [&](size_t low, size_t high) {
        std::string w(std::uniform_int_distribution<size_t>(low, high)(random), ' ');
        for (char& c : w) c = alphabet[random() % alphabet.size()];
        return w;
    };
    for (int round = 0; round < 3000; ++round) {
        const std::string source = word(0, 40);
        std::vector<std::string> markers;
        for (int i = 0; i < 8; ++i) markers.push_back(word(0, 3));
        std::vector<MarkerPair> pairs;
        for (size_t i = 0; i + 1 < markers.size(); i += 2)
            pairs.push_back({markers[i], markers[i + 1]});
        ExpectSameAsBytesBetween(source, pairs);
        if (HasFailure()) return;
    }
}

TEST(BytesBetweenEachTest, CutsShareTheSourceStorage) {
    const ByteBlock source("head<a>content</a>tail"sv);
    const MarkerPair pairs[] = {{"<a>", "</a>"}};
    const ByteBlock cut = BytesBetweenEach(source, pairs)[0];
    EXPECT_EQ(cut.view(), "content");
    EXPECT_EQ(cut.data(), source.data() + 7);
}

// Pairs inside another pair's content, scanned in steps of any size, answer as
// BytesBetween over the outer answer; and what the scan reports of the outer content while
// it goes (as the reader hashes it) is exactly that content. A search given only a window
// of each step's bytes (as the reader sees a large installer) answers the same.
TEST(MarkerPairSearchTest, InnerPairsAndStepsAgreeWithNestedBytesBetween) {
    std::mt19937 random(7);
    const std::string alphabet = "<>/ab";
    auto word = [&](size_t low, size_t high) {
        std::string w(std::uniform_int_distribution<size_t>(low, high)(random), ' ');
        for (char& c : w) c = alphabet[random() % alphabet.size()];
        return w;
    };
    for (int round = 0; round < 3000; ++round) {
        const std::string text = word(0, 48);
        const ByteBlock source(text);
        std::vector<std::string> markers;
        for (int i = 0; i < 8; ++i) markers.push_back(word(i < 2 ? 1 : 0, 3));

        MarkerPairSearch search(source);
        MarkerPairSearch windowed(static_cast<int64_t>(text.size()));
        const MarkerPair outerPair{markers[0], markers[1]};
        const int outer = search.Add(outerPair);
        windowed.Add(outerPair);
        std::vector<MarkerPair> innerPairs;
        std::vector<int> inner;
        for (size_t i = 2; i + 1 < markers.size(); i += 2) {
            innerPairs.push_back({markers[i], markers[i + 1]});
            inner.push_back(search.Add(innerPairs.back(), outer));
            windowed.Add(innerPairs.back(), outer);
        }
        std::string seen;  // the outer content as reported step by step
        int64_t seenTo = -1;
        for (int64_t limit = 0; !search.Finished();) {
            const int64_t from = std::min<int64_t>(limit, static_cast<int64_t>(text.size()));
            limit += std::uniform_int_distribution<int64_t>(1, 7)(random);
            search.ScanTo(limit);
            // Exactly the bytes it needs, copied: a read outside them finds other memory.
            const std::string bytes = text.substr(from, limit + 3 - from);
            windowed.ScanTo(limit, ByteBlock(std::vector<uint8_t>(bytes.begin(), bytes.end())),
                            from);
            const int64_t begin = search.ContentBegin(outer);
            if (begin < 0) continue;
            seenTo = std::max(seenTo, begin);
            const int64_t knownTo = search.ContentKnownTo(outer);
            if (knownTo > seenTo) seen += text.substr(seenTo, knownTo - seenTo);
            seenTo = std::max(seenTo, knownTo);
        }

        int32_t outerAt = 0;
        const ByteBlock outerContent = BytesBetween(source, ByteBlock(outerPair.start),
                                                    ByteBlock(outerPair.end), 0, false, outerAt);
        for (int pair = 0; pair <= static_cast<int>(inner.size()); ++pair) {
            ASSERT_EQ(windowed.Found(pair), search.Found(pair)) << text << " pair " << pair;
            ASSERT_EQ(windowed.ContentBegin(pair), search.ContentBegin(pair)) << text;
            ASSERT_EQ(windowed.ContentEnd(pair), search.ContentEnd(pair)) << text;
        }
        ASSERT_EQ(search.Found(outer), outerAt != -1) << text;
        ASSERT_EQ(search.Content(outer).view(), outerContent.view()) << text;
        if (search.Found(outer)) {
            ASSERT_EQ(seen, outerContent.view()) << text;
        }
        for (size_t k = 0; k < inner.size(); ++k) {
            int32_t innerAt = 0;
            const ByteBlock expected =
                BytesBetween(outerContent, ByteBlock(innerPairs[k].start),
                             ByteBlock(innerPairs[k].end), 0, false, innerAt);
            ASSERT_EQ(search.Found(inner[k]), outerAt != -1 && innerAt != -1)
                << text << " inner " << k;
            ASSERT_EQ(search.Content(inner[k]).view(), expected.view()) << text << " inner " << k;
        }
    }
}

// The tool that writes packages keeps tags out of the payload, but the reader must still
// read any package as the per-field searches would: the first start tag in the install
// data wins, wherever it stands, and an end tag before its start tag is passed over.
class OnePassReaderTest : public testing::PackageReaderFixture {};

TEST_F(OnePassReaderTest, FieldsComeFromTheFirstTagsInTheInstallData) {
    const auto& name = format::kFields[format::kSoftwareName];
    const auto& title = format::kFields[format::kLicenseTitle];
    const std::string payload = "PK\x03\x04"s + std::string(title.endTag) + "zip" +
                                std::string(name.startTag) + "early" + std::string(name.endTag);
    const std::string installData = testing::Section(format::kPayloadZip, payload) +
                                    testing::Section(format::kLicenseTitle, "标题") +
                                    testing::Section(format::kSoftwareName, "late");
    ASSERT_TRUE(ReadPackage(testing::PackageOf(installData)));
    ExpectAccepted();
    EXPECT_EQ(fields_.PayloadZip.Whole().view(), payload);
    EXPECT_EQ(fields_.SoftwareName.str(), "early");
    EXPECT_EQ(fields_.LicenseTitle.str(), "标题");
}

// The reader hashes the install data while it scans, in steps of a few hundred kilobytes,
// and goes back when the install data ends inside a step: whatever step the end tag falls
// in, and whether it straddles two steps, the code is that of exactly the install data.
TEST_F(OnePassReaderTest, VerifiesLargePackagesWhereverTheInstallDataEnds) {
    // The install data begins 10 bytes into the package; its end tag sits at 10 + its length.
    const std::string tail = testing::Section(format::kSoftwareName, "大");
    for (const int64_t endTagAt : {int64_t{1} << 19, (int64_t{1} << 19) - 5, (int64_t{1} << 19) + 3,
                                   (int64_t{3} << 18) - 11, int64_t{700001}}) {
        const size_t payloadSize = static_cast<size_t>(endTagAt - 10) -
                                   testing::Section(format::kPayloadZip, "").size() - tail.size();
        std::string payload(payloadSize, '\0');
        std::mt19937 random(static_cast<uint32_t>(endTagAt));
        for (char& c : payload) c = static_cast<char>(random() % 251);  // has '<', no tag
        const std::string installData = testing::Section(format::kPayloadZip, payload) + tail;
        const std::string package = testing::PackageOf(installData);
        ASSERT_EQ(package.find(std::string(format::kInstallDataEnd)),
                  static_cast<size_t>(endTagAt));

        ASSERT_TRUE(ReadPackage(package)) << endTagAt;
        ExpectAccepted();
        EXPECT_EQ(fields_.PayloadZip.size(), static_cast<int32_t>(payloadSize));
        EXPECT_EQ(fields_.SoftwareName.str(), "大");

        // The last byte before the end tag belongs to the install data.
        std::string damaged = package;
        damaged[static_cast<size_t>(endTagAt) - 1] ^= 1;
        ASSERT_FALSE(ReadPackage(damaged)) << endTagAt;
        ExpectDamaged(IntegrityCode(ByteBlock(std::string_view(damaged).substr(
                                        10, static_cast<size_t>(endTagAt) - 10)))
                          .str());
    }
}

}  // namespace
}  // namespace setup
