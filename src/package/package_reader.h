// Reading the setup package that is appended to the running executable.
#pragma once

#include "host/host.h"
#include "package/package_fields.h"
#include "text/text.h"

namespace setup {

// Verifies the package in the overlay of host.OpenExecutableImage() and cuts its twelve
// fields and its options into `out` (defaults filled in for the four page texts and for
// options the package does not name). The image is read through
// bounded views, whatever its size: the payload stays in the image (a range of it), the
// other fields are small and held in memory.
//
// A missing, truncated or foreign overlay, or a check text that differs from the computed
// integrity code, is refused as damaged; an empty payload as incomplete; a read of the file
// that the system fails (FileImage::ReadFailure) as a file that can no longer be read, with
// the system's words. A refusal shows the
// error message box, calls host.ExitProgram(0) and returns false, leaving `out` untouched;
// callers return at once, since a simulated host comes back from ExitProgram.
//
// `verifiedCode`, when given, receives the computed integrity code (tools print it);
// `refusal`, when given, the text of the refusal (empty when the package is accepted), for
// callers that report it elsewhere than in the message box.
bool ReadSetupPackage(Host& host, PackageFields& out, Text* verifiedCode = nullptr,
                      Text* refusal = nullptr);

}  // namespace setup
