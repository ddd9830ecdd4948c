// What an installation wrote, kept in uninstall.dat beside the uninstaller it places
// (uninstaller_image.h):
//
//   <卸载记录> lines </卸载记录><完整性校验> 54 hex digits </完整性校验>
//
// Uninstallers of earlier installations carry the same bytes inside their own image instead,
// appended where a setup package would be, under their own format word:
//
//   imageEnd     u32 LE  kRecordFormatWord (2)
//   imageEnd+4   u32 LE  n
//   imageEnd+8   the record's bytes
//
// The lines are "name=value" separated by "\r\n", code page 936; the check text is the same
// integrity code that guards a setup package, of everything between <卸载记录> and
// </卸载记录>. An uninstaller removes only what a record that passes the check names, so a
// damaged file can never make it remove something else.
#pragma once

#include <optional>
#include <string_view>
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
    // The Start menu link it made (<programs>\<folder>\<name>.lnk); empty when none. A
    // record written before there was one has none.
    Text StartMenuShortcut;
    // Full paths of the folders the installation created, each after the folders above it,
    // and of the files it created (files that were there before are not named).
    std::vector<Text> Folders;
    std::vector<Text> Files;
};

// The record's bytes (tags, lines, check): uninstall.dat, or an earlier uninstaller's overlay.
ByteBlock UninstallRecordBytes(const UninstallRecord& record);

// The record those bytes hold: nullopt when its check fails or it names no software.
std::optional<UninstallRecord> ParseUninstallRecord(std::string_view bytes);

// The record inside an earlier uninstaller's image: nullopt when the image holds none, or one whose check
// fails or that names no software.
std::optional<UninstallRecord> ReadUninstallRecord(FileImage& image);

// An uninstaller of the earlier form, written from a stub's image: the image up to its end
// with the signature entry of its header cleared, then the record's overlay. Empty when
// `stub` is no PE image or fails a read. Installations place the marked form now; this makes the uninstallers
// they still meet.
ByteBlock UninstallerBytes(FileImage& stub, const UninstallRecord& record);

}  // namespace setup
