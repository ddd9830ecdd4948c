// fuzz_seeds OUT CORPUS_LIST: writes the seed inputs that the fuzz targets start from into
// OUT, with one list per target (OUT/<target>.list, comma-separated, as -seed_inputs=@ reads
// it), and the package dictionary OUT/package.dict made from the tag bytes themselves.
//
// Packages are made by the package writer the builder uses; archives by the test ZIP
// writer. CORPUS_LIST names the third-party archives (by path) that join the ZIP seeds.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../support/solid_builder.h"
#include "../support/zip_builder.h"
#include "../unit/fake_pe_image.h"
#include "package/package_format.h"
#include "package/package_writer.h"

namespace {

using namespace setup;
namespace format = package_format;

class Seeds {
  public:
    explicit Seeds(std::string folder) : folder_(std::move(folder)) {}

    void Add(const std::string& target, const std::string& name, const std::string& bytes) {
        const std::string path = folder_ + "/" + target + "-" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        lists_[target].push_back(path);
    }
    void AddPaths(const std::string& target, const std::vector<std::string>& paths) {
        for (const std::string& path : paths) lists_[target].push_back(path);
    }
    void WriteLists() const {
        for (const auto& [target, paths] : lists_) {
            std::ofstream list(folder_ + "/" + target + ".list");
            for (size_t i = 0; i < paths.size(); ++i) list << (i ? "," : "") << paths[i];
        }
    }

  private:
    std::string folder_;
    std::map<std::string, std::vector<std::string>> lists_;
};

std::string SmallZip() {
    using testing::TestMember;
    TestMember stored = TestMember::File("readme.txt", "hello");
    stored.method = 0;
    TestMember timed = TestMember::File("bin/app.exe", std::string(3000, 'x'));
    timed.localExtra = testing::UtBlock(3, {1600000000, 1600000001});
    return testing::BuildZip(
        {TestMember::Folder("bin/"), timed, stored, TestMember::File("数据/说明.txt", "中文")});
}

// A solid payload as the solid fuzz target reads it: the list's length in two bytes, the
// list, the payload.
std::string SolidInput(const std::vector<testing::SolidMember>& members,
                       const testing::SolidOptions& options = {}) {
    const testing::SolidPayload payload = testing::BuildSolid(members, options);
    std::string input;
    input += static_cast<char>(payload.fileList.size() & 0xFF);
    input += static_cast<char>(payload.fileList.size() >> 8);
    return input + payload.fileList + payload.xz;
}

PackageFields Fields() {
    PackageFields fields;
    fields.PayloadZip = ByteBlock(SmallZip());
    fields.LicenseTitle = "许可协议";
    fields.LicenseText = "第一条\r\n第二条";
    fields.InstallTitle = "安装";
    fields.InstallText = "欢迎";
    fields.IconImage = ByteBlock(std::string_view("\0\0\1\0\1\0", 6));
    fields.CoverImage = ByteBlock(std::string_view("\x89PNG\r\n\x1a\n", 8));
    fields.RunAfterInstall = "Hello\\Hello.exe --installed";
    fields.ProcessesToEnd = "Hello.exe,helper.exe";
    fields.DesktopShortcut = "Hello\\Hello.exe|你好|示例";
    fields.SoftwareName = "Hello";
    fields.ErrorPageAddress = "https://example.com/help";
    return fields;
}

std::string DictionaryEntry(std::string_view bytes) {
    std::string entry = "\"";
    for (unsigned char c : bytes) {
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02X", c);
        entry += escape;
    }
    return entry + "\"\n";
}

std::vector<std::string> ReadList(const std::string& path) {
    std::vector<std::string> paths;
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::stringstream items(all);
    for (std::string item; std::getline(items, item, ',');) {
        if (!item.empty() && item.back() == '\n') item.pop_back();
        if (!item.empty()) paths.push_back(item);
    }
    return paths;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds OUT CORPUS_LIST\n");
        return 2;
    }
    Seeds seeds(argv[1]);

    // Packages: the first byte picks how the fuzz target reads the rest.
    const PackageFields full = Fields();
    const std::string package(BuildPackage(full).view());
    seeds.Add("package_reader", "image",
              std::string(1, '\0') + testing::WithOverlay(testing::FakePeImage(), package));
    seeds.Add("package_reader", "overlay", "\1" + package);
    seeds.Add("package_reader", "sealed", "\2" + package);
    PackageFields sparse;
    sparse.PayloadZip = ByteBlock(std::string_view("PK\3\4"));
    seeds.Add("package_reader", "sparse", "\2" + std::string(BuildPackage(sparse).view()));
    seeds.Add("package_reader", "empty-payload",
              "\2" + std::string(BuildPackage(PackageFields()).view()));
    // A carried uninstaller, its "<" and escape bytes stuffed.
    PackageFields carrying = sparse;
    carrying.Uninstaller = ByteBlock(std::string_view("MZ<\x1B</安装数据>", 15));
    seeds.Add("package_reader", "uninstaller", "\2" + std::string(BuildPackage(carrying).view()));

    std::ofstream dict(std::string(argv[1]) + "/package.dict");
    for (std::string_view tag : {format::kInstallDataStart, format::kInstallDataEnd,
                                 format::kCheckStart, format::kCheckEnd}) {
        dict << DictionaryEntry(tag);
    }
    for (const format::FieldSection& field : format::kFields) {
        dict << DictionaryEntry(field.startTag) << DictionaryEntry(field.endTag);
    }
    dict << DictionaryEntry(format::kUninstallerStart) << DictionaryEntry(format::kUninstallerEnd)
         << DictionaryEntry("\x1B\x1C") << DictionaryEntry("\x1B\x3B");
    dict << DictionaryEntry("PE\0\0") << DictionaryEntry("MZ") << DictionaryEntry("\1\0\0\0");

    // Archives: ours, then the third-party corpus.
    seeds.Add("zip_extract", "small", SmallZip());
    seeds.Add("zip_extract", "one-file",
              testing::BuildZip({testing::TestMember::File("a.txt", "a")}));
    seeds.AddPaths("zip_extract", ReadList(argv[2]));
    using testing::SolidMember;
    seeds.Add("solid_extract", "small",
              SolidInput({SolidMember::Folder("bin"), SolidMember::File("bin/app.exe", "MZ app"),
                          SolidMember::File("readme.txt", "read me", 0x21),
                          SolidMember::File(std::string(120, 'n'), "long name")}));
    seeds.Add("solid_extract", "blocks",
              SolidInput({SolidMember::File("a.bin", std::string(5000, 'a')),
                          SolidMember::File("b.bin", std::string(5000, 'b'))},
                         {4096, false}));
    seeds.Add("solid_extract", "empty", SolidInput({}));

    // Texts: double-byte characters, backslashes and markers.
    seeds.Add("text_ops", "paths", "C:\\Program Files\\软件\\\x81\x5C|<a>b</a>\\");
    seeds.Add("text_ops", "markers", "<安装数据>x</安装数据>");

    // Settings: the example's own file joins these from the build.
    seeds.Add("settings", "minimal", "payload = \"p.zip\"\n");
    seeds.Add("settings", "full",
              "software_name = \"软件\"\npayload = \"p.zip\"\nlicence_text_file = "
              "\"licence.txt\"\nprocesses_to_end = [\"a.exe\", \"b.exe\"]\n"
              "[desktop_shortcut]\ntarget = \"a\\\\a.exe\"\nname = \"名\"\n");
    seeds.AddPaths("settings", {MKSETUP_EXAMPLE_SETTINGS});
    seeds.WriteLists();
    return 0;
}
