// The options section of the package: one "name=value" line per option that differs from
// its default (package_format.h). A new option is one more row in the table of
// package_options.cpp and a member of PackageOptions.
#pragma once

#include <optional>
#include <string_view>

#include "package/package_fields.h"
#include "text/text.h"

namespace setup {

// The section's content for these options; empty when every option has its default, and
// then no section is written at all.
Text OptionsContent(const PackageOptions& options);

// The name of the first option whose value holds "\r" or "\n", which would end its line early
// and leave the rest to be read as another line; nullopt when every value is one line.
std::optional<std::string_view> OptionWithLineBreak(const PackageOptions& options);

// The options a section's content gives: each known name's value taken, unknown names and
// lines without "=" ignored, what is not named left at its default.
PackageOptions ParseOptions(std::string_view content);

}  // namespace setup
