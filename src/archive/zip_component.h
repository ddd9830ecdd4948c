// The installer window's ZIP component "ZIP压缩": an element that is never shown, with one
// command, ExtractZipToFolder, and one event, ExtractProgress.
//
// It is a plain object so that it works before (and without) the window: the window layer
// binds the handler of its event 1 here, and a builder or a test can bind its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "archive/file_placement.h"
#include "host/host.h"
#include "text/text.h"

namespace setup {

// A payload larger than the free space of its target's volume, in bytes.
struct SpaceShortfall {
    uint64_t needed = 0;
    uint64_t free = 0;
};

class ZipComponent {
  public:
    // The handler gets the percentage (0 to 100). Returning false asks the extraction to
    // stop after the member just done; true or no value changes nothing.
    using ProgressHandler = std::function<std::optional<bool>(int percent)>;

    explicit ZipComponent(Host& host) : host_(host) {}

    // Event 1, ExtractProgress. Without a handler nothing is raised.
    void BindExtractProgress(ProgressHandler handler) { progress_ = std::move(handler); }
    Host& host() const { return host_; }

    // Raises ExtractProgress; true when the handler asked to stop.
    bool RaiseExtractProgress(int percent) const;

    // Why the last extraction did not give 1, in plain words for a command-line tool (the
    // installer shows only the result code). Empty after a result of 1.
    const std::string& LastProblem() const { return lastProblem_; }
    void SetLastProblem(std::string problem) { lastProblem_ = std::move(problem); }
    // The file another program held when the last extraction failed for that reason, for
    // the installer to name; empty otherwise.
    const Text& HeldFile() const { return heldFile_; }
    void SetHeldFile(Text path) { heldFile_ = std::move(path); }
    // When the last extraction was refused because its files can't fit on the target's
    // volume: how much they need and how much is free.
    const std::optional<SpaceShortfall>& LastShortfall() const { return shortfall_; }
    void SetSpaceShortfall(std::optional<SpaceShortfall> shortfall) { shortfall_ = shortfall; }

  private:
    Host& host_;
    ProgressHandler progress_;
    std::string lastProblem_;
    Text heldFile_;
    std::optional<SpaceShortfall> shortfall_;
};

// Unpacks the ZIP archive at archivePath into targetFolder (with or without a trailing
// "\\"), raising ExtractProgress after each member and once at the end. Gives:
//    1  every member was written (or the handler asked to stop);
//    0  the target folder can't be created, the file is no ZIP archive or can't be read,
//       a member can't be extracted or has a name that must not be written (then nothing
//       at all is written), or a folder or file can't be created or written (a file that
//       another program holds is waited for a while first, and named by HeldFile when it
//       stays held);
//   -1  an argument is absent or empty, or nothing exists at archivePath.
int ExtractZipToFolder(ZipComponent& component, const std::optional<Text>& archivePath,
                       const std::optional<Text>& targetFolder);

// The same for an archive that is a range of an image: the installer's payload, read
// straight out of its verified image (no copy on disk that another program could change).
// -1 only for an empty targetFolder.
//
// With a placement (file_placement.h), each file goes whole to the placement's name first and
// is put in place by its Commit once every member is written; a failure or a stop before
// that leaves every earlier file where it was. Either way, before anything is written, the
// members' unpacked size is compared with the free space of the target's volume
// (Host::FreeBytesAt): a payload that can't fit writes nothing.
int ExtractZipImageToFolder(ZipComponent& component, const ImageBytes& archive,
                            const Text& targetFolder, FilePlacement* placement = nullptr);

// What ExtractZipToFolder checks before it writes anything (a ZIP file, every record
// readable, every name allowed, no member sharing bytes), without writing: empty when it
// would extract the archive into the shortest target ("C:\\"), otherwise its problem in the
// words of ZipComponent::LastProblem. For a builder, to refuse a payload the installer would.
std::string FindExtractionProblem(Host& host, const Text& archivePath);

}  // namespace setup
