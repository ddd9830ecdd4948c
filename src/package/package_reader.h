// Reading the setup package that is appended to the running executable.
#pragma once

#include "host/host.h"
#include "package/package_fields.h"
#include "text/text.h"

namespace setup {

// What the check of the package found: accepted, or why not and what the user is told.
enum class PackageRefusal {
    None,        // accepted
    Damaged,     // no package, a truncated or foreign one, or its code differs from its check text
    Incomplete,  // the payload is empty or missing
    Unreadable,  // the system failed a read of the installer's own file
};
struct PackageCheck {
    PackageRefusal refusal = PackageRefusal::None;
    // The error box's title and text (with /S, the line on standard error); empty when
    // accepted.
    Text title;
    Text message;
    // Unreadable: the failed read as the host told it (its words are in the message).
    HostFailure cause;
    // The computed integrity code of the install data (tools print it).
    Text verifiedCode;

    bool Accepted() const { return refusal == PackageRefusal::None; }
    explicit operator bool() const { return Accepted(); }
};

// Verifies the package in the overlay of host.OpenExecutableImage() and cuts its twelve
// fields and its options into `out` (defaults filled in for the four page texts and for
// options the package does not name). The image is read through bounded views, whatever its
// size: the payload stays in the image (a range of it), the other fields are small and held
// in memory.
//
// A missing, truncated or foreign overlay, or a check text that differs from the computed
// integrity code, is refused as damaged; an empty payload as incomplete; a read of the file
// that the system fails (FileImage::ReadFailure) as a file that can no longer be read, with
// the system's words. A refusal leaves `out` untouched and says nothing to anyone: the caller
// tells the user (start-up shows the box, or writes standard error with /S, and ends the
// program).
PackageCheck ReadSetupPackage(Host& host, PackageFields& out);

}  // namespace setup
