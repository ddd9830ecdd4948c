// The Windows tests' own file helpers against the real system: a tree removal that leaves
// nothing of what a test made and nothing outside it, and the temporary folders built on it.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "support/win_files.h"

namespace setup::testing {
namespace {

std::wstring Long(const std::wstring& path) { return L"\\\\?\\" + path; }

bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(Long(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeFile(const std::wstring& path, DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    HANDLE file = ::CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                attributes, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    ::WriteFile(file, "x", 1, &written, nullptr);
    ::CloseHandle(file);
    return true;
}

bool MakeFolder(const std::wstring& path) {
    return ::CreateDirectoryW(Long(path).c_str(), nullptr) != FALSE;
}

TEST(RemoveTree, LeavesNothingOfWhatATestMakes) {
    TempFolder temp(L"remove-tree");
    ASSERT_FALSE(temp.path().empty());
    ASSERT_TRUE(Exists(temp.path()));

    // A path past MAX_PATH, a read-only file and a hidden one, names the code page lacks.
    std::wstring deep = temp.path() + L"\\tree";
    ASSERT_TRUE(MakeFolder(deep));
    for (int level = 0; level < 12; ++level) {
        deep += L"\\" + std::wstring(30, static_cast<wchar_t>(L'a' + level));
        ASSERT_TRUE(MakeFolder(deep)) << level;
    }
    ASSERT_GT(deep.size(), static_cast<size_t>(MAX_PATH));
    ASSERT_TRUE(MakeFile(deep + L"\\read-only.txt", FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(MakeFile(temp.path() + L"\\tree\\hidden.txt", FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(MakeFolder(temp.path() + L"\\tree\\\uAE40\U0001F600"));
    ASSERT_TRUE(MakeFile(temp.path() + L"\\tree\\\uAE40\U0001F600\\\u8BF4\u660E.txt",
                         FILE_ATTRIBUTE_READONLY));
    ::SetFileAttributesW(Long(temp.path() + L"\\tree").c_str(), FILE_ATTRIBUTE_READONLY);

    struct Case {
        const char* what;
        std::wstring path;
    };
    const Case cases[] = {
        {"a single read-only file", deep + L"\\read-only.txt"},
        {"a read-only folder with all below it", temp.path() + L"\\tree"},
        {"nothing there", temp.path() + L"\\none"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(RemoveTree(c.path)) << c.what;
        EXPECT_FALSE(Exists(c.path)) << c.what;
    }
    EXPECT_TRUE(Exists(temp.path()));
}

// A link below the tree goes; what it leads to stays.
TEST(RemoveTree, RemovesALinkNotWhatItLeadsTo) {
    TempFolder outside(L"remove-tree-outside");
    TempFolder tree(L"remove-tree-inside");
    ASSERT_TRUE(MakeFile(outside.path() + L"\\keep.txt"));
    const std::wstring link = tree.path() + L"\\link";
    constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    if (!::CreateSymbolicLinkW(link.c_str(), outside.path().c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged)) {
        GTEST_SKIP() << "this system makes no folder links (error " << ::GetLastError() << ")";
    }
    if (!Exists(link + L"\\keep.txt")) {
        GTEST_SKIP() << "the folder link made here leads nowhere";
    }
    EXPECT_TRUE(RemoveTree(tree.path()));
    EXPECT_FALSE(Exists(tree.path()));
    EXPECT_TRUE(Exists(outside.path() + L"\\keep.txt"));
}

TEST(TempFolder, EachIsNewAndGoesWithWhatItHolds) {
    std::wstring first;
    {
        TempFolder a(L"temp-folder");
        TempFolder b(L"temp-folder");
        ASSERT_FALSE(a.path().empty());
        EXPECT_NE(a.path(), b.path());
        ASSERT_TRUE(MakeFile(a.path() + L"\\f.txt", FILE_ATTRIBUTE_READONLY));
        first = a.path();
    }
    EXPECT_FALSE(Exists(first));
}

TEST(Utf16, Utf8ComesBackAsItWas) {
    const std::string utf8 = "\xE8\xAF\xB4\xE6\x98\x8E \xEA\xB9\x80 \xF0\x9F\x98\x80";
    EXPECT_EQ(WideFromUtf8(utf8), L"\u8BF4\u660E \uAE40 \U0001F600");
    EXPECT_EQ(Utf8FromWide(WideFromUtf8(utf8)), utf8);
    EXPECT_EQ(WideFromUtf8(""), L"");
}

}  // namespace
}  // namespace setup::testing
