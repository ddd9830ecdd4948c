// The installer's version resource: the names Windows shows for the file (Properties,
// Task Manager, the consent prompt, SmartScreen), written from the settings into the stub's
// image when an installer is built.
//
// The stub's resource section is rebuilt in place: its resources are read, the version
// resource is replaced, the stub's reserve (an RCDATA resource named VERSION_ROOM, room kept
// for longer texts) is left out, and the new section is written over the old one, within its
// file bytes and its virtual room, the rest zero. Nothing else in the image moves: no other
// section, no relocation, no import. The image's checksum is recomputed when it had one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "building/build_failure.h"
#include "building/settings.h"
#include "text/text.h"

namespace setup::mksetup {

// Texts in UTF-8; an empty one is left out of the resource.
struct VersionTexts {
    std::string productName;       // ProductName
    std::string description;       // FileDescription: what Task Manager and signing show
    std::string publisher;         // CompanyName
    std::string version;           // ProductVersion and FileVersion
    std::string copyright;         // LegalCopyright
    std::string originalFilename;  // OriginalFilename; InternalName is it without ".exe"
};

// The most UTF-16 units one text may have: each fits the stub's reserve together with the
// others at this length.
inline constexpr size_t kLongestVersionText = 256;

// The reserve's resource name in the stub (an RCDATA resource).
inline constexpr char16_t kVersionRoomName[] = u"VERSION_ROOM";

// The texts for an installer written to `outputPath`: [uninstall]'s display_name, publisher
// and version where given, else product_name, publisher and version; description and
// copyright from their own settings. Defaults: the product name is the software name, the
// description the product name; no publisher, version or copyright. A settings failure,
// naming the setting, for a text that is too long, holds a zero character or a line break,
// or a version number larger than 65535.
BuildResult<VersionTexts> VersionTextsFor(const Settings& settings, const std::string& outputPath);

// The four numbers of VS_FIXEDFILEINFO's file and product version: the leading numbers of
// `version` separated by dots ("2.1.0-beta" gives 2.1.0.0, "" gives 0.0.0.0); nullopt when
// one is larger than 65535.
std::optional<std::array<uint16_t, 4>> FixedVersionNumbers(const std::string& version);

// The serialised VS_VERSIONINFO for the texts (language Chinese (Simplified), Unicode).
std::string VersionInfoBlock(const VersionTexts& texts);

// `image` (a PE image, no overlay) with its version resource made from `texts`. Any image of
// the stub may be stamped (the installer's, an uninstaller's). An image without any resource
// section (a test's stand-in for a stub) comes back unchanged. A failure of the stub when
// the resource section cannot be read or the new one does not fit.
BuildResult<ByteBlock> StampVersionResource(const ByteBlock& image, const VersionTexts& texts);

}  // namespace setup::mksetup
