// What an installation wrote, kept inside the uninstaller it places beside the software.
//
// The uninstaller is the stub's image (without the setup package) with this record appended
// where a setup package would be, under its own format word:
//
//   imageEnd     u32 LE  kRecordFormatWord (2)
//   imageEnd+4   u32 LE  n
//   imageEnd+8   <卸载记录> lines </卸载记录><完整性校验> 54 hex digits </完整性校验>
//
// The lines are "name=value" separated by "\r\n", code page 936; the check text is the same
// integrity code that guards a setup package, of everything between <卸载记录> and
// </卸载记录>. An uninstaller removes only what a record that passes the check names, so a
// damaged file can never make it remove something else.
#pragma once

#include <optional>
#include <vector>

#include "host/file_image.h"
#include "package/package_fields.h"
#include "text/text.h"

namespace setup {

inline constexpr uint32_t kRecordFormatWord = 2;

struct UninstallRecord {
    Text SoftwareName;    // the name of the uninstall entry's key
    Text DisplayName;     // what the uninstaller calls the software in its boxes
    InstallScope Scope = InstallScope::Machine;  // which root the entry lies under
    Text TargetFolder;    // the folder the user chose, ending with a backslash
    Text ProcessesToEnd;  // executable names separated by ","
    Text Shortcut;        // the desktop link the installation made; empty when none
    // Full paths of the folders the installation created, each after the folders above it,
    // and of the files it created (files that were there before are not named).
    std::vector<Text> Folders;
    std::vector<Text> Files;
};

// The n bytes of the record's overlay (tags, lines, check).
ByteBlock UninstallRecordBytes(const UninstallRecord& record);

// The record in an uninstaller's image: nullopt when the image holds none, or one whose check
// fails or that names no software.
std::optional<UninstallRecord> ReadUninstallRecord(FileImage& image);

// The uninstaller written from a stub's image: the image up to its end with the signature
// entry of its header cleared (the signature covered the whole installer, not this copy),
// then the record's overlay. Empty when `stub` is no PE image or fails a read.
ByteBlock UninstallerBytes(FileImage& stub, const UninstallRecord& record);

}  // namespace setup
