// Byte layout of the setup package, shared by the reader (the stub) and the writer (mksetup).
//
// The installer is the stub's PE image with the package appended as an overlay:
//
//   file offset
//   0            +--------------------------------------+
//                | PE image: DOS header, PE header,     |
//                | section table, sections' raw data    |
//   imageEnd     +--------------------------------------+  = max over sections of
//                | u32 LE  kOverlayFormatWord (1)       |    PointerToRawData + SizeOfRawData
//   imageEnd+4   | u32 LE  n                            |
//   imageEnd+8   | n package bytes                      |
//   +8+n         +--------------------------------------+
//                | anything else, ignored               |  e.g. an Authenticode signature
//                +--------------------------------------+
//
// The n package bytes are tagged sections with no lengths, separators or padding of their own;
// a section's content is exactly the bytes between its start tag "<name>" and its end tag
// "</name>":
//
//   <安装数据>                                          10 bytes
//   | <安装程序文件> ZIP payload </安装程序文件>          the twelve field sections of
//   | <许可协议标题> text </许可协议标题>                 kFields, in this order, with
//   | ...                                                 nothing between them
//   | <安装出错打开指定网页> text </安装出错打开指定网页>
//   | <安装选项> name=value\r\n... </安装选项>          optional: only when an option
//   |                                                     differs from its default
//   | <卸载程序> stuffed bytes </卸载程序>              optional: a signed uninstaller
//   | <文件清单> index lines </文件清单>                optional: a solid payload's index
//   </安装数据>                                         11 bytes
//   <完整性校验> 54 lower-case hex digits </完整性校验>  12 + 54 + 13 bytes
//
// The check text is IntegrityCode (integrity.h) of everything strictly between <安装数据> and
// </安装数据>. The reader finds every tag by searching from the start of its block, so a tag's
// bytes must never occur anywhere before the tag's own place (inside the payload, say): the
// writer refuses such a package. The options section's tags count as placed after the twelfth
// field whether the section is written or not: a reader looks for them in every package.
//
// The uninstaller section carries the uninstaller an installation places, signed by mksetup
// build --sign (uninstaller_image.h); its bytes are stuffed so that they hold no "<", and no
// tag can occur in them. Without it the installer makes the uninstaller from its own image.
// Its tags count as placed after the options section whether it is written or not.
//
// The file list section is written only for a solid payload (a .tar.xz in the payload
// field instead of a ZIP archive): one line per tar entry, in tar order, separated by "\r\n",
// "<kind>\t<size>\t<mtime>\t<attributes>\t<name>", kind F (file) or D (folder), decimal
// numbers, the name in code page 936 with "\" separators. Its tags count as placed after
// the uninstaller section whether it is written or not.
//
// The options section holds lines "name=value" separated by "\r\n", in code page 936, each
// for an option that differs from its default (package_options.h). A reader ignores names
// it does not know, so options added later leave older installers working.
//
// Tags are the code page 936 (GBK) bytes of their names: this header must be compiled with
// -fexec-charset=GBK, which the static_asserts below check.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace setup::package_format {

inline constexpr uint32_t kOverlayFormatWord = 1;
inline constexpr int kOverlayHeaderSize = 8;  // the format word and n
inline constexpr int kCheckTextLength = 54;

inline constexpr std::string_view kInstallDataStart = "<安装数据>";
inline constexpr std::string_view kInstallDataEnd = "</安装数据>";
inline constexpr std::string_view kCheckStart = "<完整性校验>";
inline constexpr std::string_view kCheckEnd = "</完整性校验>";

enum class FieldKind { Bytes, Text };

struct FieldSection {
    std::string_view member;  // the PackageFields member it fills
    FieldKind kind;
    std::string_view startTag;
    std::string_view endTag;
};

// Indexes into kFields.
enum FieldIndex {
    kPayloadZip,
    kLicenseTitle,
    kLicenseText,
    kInstallTitle,
    kInstallText,
    kIconImage,
    kCoverImage,
    kRunAfterInstall,
    kProcessesToEnd,
    kDesktopShortcut,
    kSoftwareName,
    kErrorPageAddress,
    kFieldCount
};

// The field sections in stored order.
inline constexpr std::array<FieldSection, kFieldCount> kFields = {{
    {"PayloadZip", FieldKind::Bytes, "<安装程序文件>", "</安装程序文件>"},
    {"LicenseTitle", FieldKind::Text, "<许可协议标题>", "</许可协议标题>"},
    {"LicenseText", FieldKind::Text, "<许可协议内容>", "</许可协议内容>"},
    {"InstallTitle", FieldKind::Text, "<安装协议标题>", "</安装协议标题>"},
    {"InstallText", FieldKind::Text, "<安装协议内容>", "</安装协议内容>"},
    {"IconImage", FieldKind::Bytes, "<软件图标>", "</软件图标>"},
    {"CoverImage", FieldKind::Bytes, "<软件封面>", "</软件封面>"},
    {"RunAfterInstall", FieldKind::Text, "<安装后运行>", "</安装后运行>"},
    {"ProcessesToEnd", FieldKind::Text, "<安装前结束进程>", "</安装前结束进程>"},
    {"DesktopShortcut", FieldKind::Text, "<创建桌面快捷方式>", "</创建桌面快捷方式>"},
    {"SoftwareName", FieldKind::Text, "<软件名称>", "</软件名称>"},
    {"ErrorPageAddress", FieldKind::Text, "<安装出错打开指定网页>", "</安装出错打开指定网页>"},
}};

// The options section, after the twelfth field, inside the install data.
inline constexpr std::string_view kOptionsStart = "<安装选项>";
inline constexpr std::string_view kOptionsEnd = "</安装选项>";
inline constexpr std::string_view kOptionLineSeparator = "\r\n";
inline constexpr std::string_view kOptionAssignment = "=";
// What a tag collision names for the options section, beside the FieldIndex values.
inline constexpr int kOptionsSection = kFieldCount;

// The uninstaller section, after the options section, inside the install data.
inline constexpr std::string_view kUninstallerStart = "<卸载程序>";
inline constexpr std::string_view kUninstallerEnd = "</卸载程序>";

// The file list section, after the uninstaller section, inside the install data.
inline constexpr std::string_view kFileListStart = "<文件清单>";
inline constexpr std::string_view kFileListEnd = "</文件清单>";
inline constexpr std::string_view kFileListLineSeparator = "\r\n";
inline constexpr std::string_view kFileListFieldSeparator = "\t";
// What a tag collision names for the file list section.
inline constexpr int kFileListSection = kFieldCount + 1;

// Separators inside two text fields.
inline constexpr std::string_view kProcessSeparator = ",";
inline constexpr std::string_view kShortcutSeparator = "|";

static_assert(kInstallDataStart.size() == 10 && kCheckStart.size() == 12,
              "tags must be GBK bytes: compile with -fexec-charset=GBK");
static_assert(kFields[kErrorPageAddress].startTag.size() == 22 &&
              kFields[kDesktopShortcut].endTag.size() == 19);

}  // namespace setup::package_format
