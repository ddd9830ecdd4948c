#include "archive/zip_component.h"

#include <limits>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "archive/folder_levels.h"
#include "archive/held_files.h"
#include "archive/looks_like_zip.h"
#include "archive/member_name_check.h"
#include "archive/member_spans.h"
#include "archive/progress_percent.h"
#include "archive/zip_reader.h"
#include "host/double_byte_path.h"

namespace setup {

namespace {

const char* Describe(MemberRefusal refusal) {
    switch (refusal) {
        case MemberRefusal::None:
            return "unreadable";
        case MemberRefusal::OutOfRange:
            return "missing from the directory";
        case MemberRefusal::DamagedEntry:
            return "damaged directory entry";
        case MemberRefusal::BadLocalHeader:
            return "damaged local header";
        case MemberRefusal::UnsupportedMethod:
            return "unsupported compression method";
        case MemberRefusal::Encrypted:
            return "encrypted";
        case MemberRefusal::TooLarge:
            return "too large";
    }
    return "unreadable";
}

// "member 3 (bin/tool.exe): ", naming a member in a problem; a name's control characters
// (a hostile archive's, meant for a terminal) show as "?".
std::string Where(int32_t index, std::string_view name) {
    std::string where = "member " + std::to_string(index);
    if (!name.empty()) {
        where += " (";
        for (char c : name) where += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
        where += ")";
    }
    return where + ": ";
}

std::string WithSlashesAsBackslashes(std::string_view name) {
    std::string path(name);
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

// Where the archive is read from: a file by its path, or a range of an image.
struct ArchiveSource {
    Text path;
    std::optional<ImageBytes> image;
};

// One call of ExtractZipToFolder: the counters live as long as the call.
class Extraction {
  public:
    Extraction(ZipComponent& component, ArchiveSource source, const Text& targetFolder,
               FilePlacement* placement = nullptr)
        : component_(component),
          host_(component.host()),
          source_(std::move(source)),
          prefix_(EndsWithBackslash(targetFolder.view(), HostLeadBytes(host_))
                      ? targetFolder.str()
                      : targetFolder.str() + "\\"),
          targetFolder_(targetFolder),
          placement_(placement) {}

    int Run();
    // The checks Run makes before it writes anything; false with the problem set.
    bool OpenAndCheck();

  private:
    bool CountMembers();
    bool CheckSpans(const MemberSpans& spans);
    bool Validate(const ZipMemberInfo& info);
    bool ExtractMember(const ZipMemberInfo& info);
    bool FitsOnVolume();
    int Fail(int result, std::string problem);
    void Raise(int32_t index) {
        currentIndex_ = index;
        if (component_.RaiseExtractProgress(ProgressPercent(index, memberCount_))) {
            stopRequested_ = true;
        }
    }

    ZipComponent& component_;
    Host& host_;
    ArchiveSource source_;
    std::string prefix_;  // the target folder with its "\\"
    Text targetFolder_;
    FilePlacement* placement_;
    ZipArchiveHandle archive_;
    std::unordered_set<std::string> knownFolders_;
    int32_t memberCount_ = 0;
    uint64_t unpackedBytes_ = 0;  // of the file members, as their records give them
    int32_t currentIndex_ = 0;
    bool stopRequested_ = false;
};

int Extraction::Run() {
    component_.SetLastProblem({});
    component_.SetHeldFile({});
    component_.SetSpaceShortfall(std::nullopt);
    if (!source_.image && !host_.FileExists(source_.path)) {
        return Fail(-1, "the archive does not exist");
    }
    if (!OpenAndCheck()) return 0;
    if (!FitsOnVolume()) return 0;
    if (!host_.FileExists(targetFolder_) && !CreateFolderLevels(host_, targetFolder_)) {
        return Fail(0, "the target folder " + host_.PathForMessages(targetFolder_).str() +
                           " can't be created: " + DescribeFailure(host_.LastFailure()));
    }

    // The records the check approved: the reader keeps each as first read (zip_reader.h).
    for (int32_t i = 0; i < memberCount_; ++i) {
        const MemberLookup lookup = GetMemberInfo(*archive_, i);
        if (!lookup.ok()) return Fail(0, "member " + std::to_string(i) + " became unreadable");
        if (!ExtractMember(lookup.info)) return 0;
        Raise(i);
        if (stopRequested_) {
            CloseArchive(archive_);
            return 1;
        }
    }
    CloseArchive(archive_);
    if (placement_ != nullptr) {
        std::string problem;
        Text heldFile;
        if (!placement_->Commit(problem, heldFile)) {
            component_.SetHeldFile(heldFile);
            return Fail(0, std::move(problem));
        }
    }
    Raise(memberCount_);
    return 1;
}

// Every byte of the payload is written before any earlier file is let go of (those stay as
// backups until the run has succeeded), so the whole unpacked size must fit beside them.
bool Extraction::FitsOnVolume() {
    const std::optional<uint64_t> free = host_.FreeBytesAt(targetFolder_);
    if (!free || *free >= unpackedBytes_) return true;
    component_.SetSpaceShortfall(SpaceShortfall{unpackedBytes_, *free});
    Fail(0, "the files need " + std::to_string(unpackedBytes_) + " bytes but the volume of " +
                host_.PathForMessages(targetFolder_).str() + " has " + std::to_string(*free) +
                " bytes free");
    return false;
}

bool Extraction::OpenAndCheck() {
    if (source_.image ? !LooksLikeZip(*source_.image) : !LooksLikeZip(host_, source_.path)) {
        Fail(0, "the file is no ZIP archive");
        return false;
    }
    archive_ =
        source_.image ? OpenArchive(host_, *source_.image) : OpenArchive(host_, source_.path);
    if (!archive_) {
        Fail(0, "the archive's directory can't be read");
        return false;
    }
    return CountMembers();
}

// Every record is read, and every name checked, before anything is written: a member that
// can't be extracted or must not be written fails the whole archive, so an installation
// never ends up with some of its files silently missing or with files outside its folder.
bool Extraction::CountMembers() {
    const int64_t entries = MemberCountOf(*archive_);
    if (entries > std::numeric_limits<int32_t>::max()) {
        Fail(0, "the archive has too many members");
        return false;
    }
    MemberSpans spans;
    for (int32_t i = 0; i < entries; ++i) {
        const MemberLookup lookup = GetMemberInfo(*archive_, i);
        if (lookup.status == MemberLookup::Status::Fault) {
            Fail(0, "the archive file can't be read");
            return false;
        }
        if (!lookup.ok()) {
            Fail(0, Where(i, lookup.info.name) + Describe(lookup.refusal));
            return false;
        }
        if (!Validate(lookup.info)) return false;
        if ((lookup.info.attributes & kAttributeDirectory) == 0) {
            unpackedBytes_ += lookup.info.uncompressedSize;
        }
        spans.Add(i, lookup.span);
        memberCount_ = i + 1;
    }
    return CheckSpans(spans);
}

// Members that share bytes with each other or with the directory are how zip bombs
// multiply one compressed kernel into gigabytes, and how two names come to stand for one
// file: no sound archive has them.
bool Extraction::CheckSpans(const MemberSpans& spans) {
    if (memberCount_ == 0) return true;
    const std::optional<FileSpan> directory = CentralDirectoryOf(*archive_);
    if (!directory) {
        Fail(0, "the archive's directory can't be located for certain");
        return false;
    }
    if (const int32_t clash = spans.FirstOverlap(*directory); clash >= 0) {
        Fail(0, "member " + std::to_string(clash) +
                    ": its bytes overlap another member or the directory");
        return false;
    }
    return true;
}

bool Extraction::Validate(const ZipMemberInfo& info) {
    const std::string where = Where(info.index, info.name);
    NameProblem problem = CheckMemberName(host_, info.name, info.nameForm);
    if (problem == NameProblem::None) problem = CheckPathLength(prefix_ + info.name);
    if (problem != NameProblem::None) {
        Fail(0, where + DescribeNameProblem(problem));
        return false;
    }
    return true;
}

bool Extraction::ExtractMember(const ZipMemberInfo& info) {
    const std::string name = WithSlashesAsBackslashes(info.name);
    const Text outputPath(prefix_ + name);
    if ((info.attributes & kAttributeDirectory) != 0) {
        if (!host_.FileExists(outputPath) && !CreateFolderLevels(host_, outputPath)) {
            Fail(0, "folder " + host_.PathForMessages(outputPath).str() +
                        " can't be created: " + DescribeFailure(host_.LastFailure()));
            return false;
        }
        return true;
    }
    // Most ZIP tools write no folder entries: a file's folders are made here when missing.
    // A folder made or found for an earlier member of this run is not looked up again.
    if (const size_t slash = LastSeparator(name, HostLeadBytes(host_));
        slash != std::string::npos) {
        const std::string folder = prefix_ + name.substr(0, slash);
        if (!knownFolders_.contains(folder)) {
            if (!host_.FileExists(Text(folder)) && !CreateFolderLevels(host_, Text(folder))) {
                Fail(0, "folder " + host_.PathForMessages(Text(folder)).str() +
                            " can't be created: " + DescribeFailure(host_.LastFailure()));
                return false;
            }
            knownFolders_.insert(folder);
        }
    }
    // Written whole under a name of the placement's first, when there is one; put in place
    // only once every member is.
    Text writePath = outputPath;
    if (placement_ != nullptr) {
        std::string problem;
        writePath = placement_->StagingPathFor(outputPath, problem);
        if (writePath.empty()) {
            Fail(0, std::move(problem));
            return false;
        }
    } else {
        // An existing read-only, hidden or system file would refuse to be replaced.
        SetFileAttributesRetrying(host_, outputPath, kAttributeNormal);
    }
    MemberFailure failure;
    bool attributesSet = false;
    if (!ExtractMemberToFile(*archive_, info.index, writePath, &failure, kAttributeNormal,
                             &attributesSet)) {
        const std::string shown = host_.PathForMessages(writePath).str();
        switch (failure.step) {
            case MemberFailure::Step::Create:
                if (failure.system.kind == FailureKind::Held) {
                    component_.SetHeldFile(outputPath);
                    Fail(0, "file " + shown + " is held by another program");
                    return false;
                }
                Fail(0, "file " + shown + " can't be created: " + DescribeFailure(failure.system));
                return false;
            case MemberFailure::Step::Write:
                Fail(0, "file " + shown + " can't be written: " + DescribeFailure(failure.system));
                return false;
            default:
                Fail(0, Where(info.index, info.name) + "its data is damaged or can't be read");
                return false;
        }
    }
    // Set through the handle the file was written through where the host could.
    if (!attributesSet) SetFileAttributesRetrying(host_, writePath, kAttributeNormal);
    return true;
}

int Extraction::Fail(int result, std::string problem) {
    component_.SetLastProblem(std::move(problem));
    Raise(memberCount_);
    if (archive_) CloseArchive(archive_);
    return result;
}

}  // namespace

bool ZipComponent::RaiseExtractProgress(int percent) const {
    if (!progress_) return false;
    const std::optional<bool> answer = progress_(percent);
    return answer.has_value() && !*answer;
}

int ExtractZipToFolder(ZipComponent& component, const std::optional<Text>& archivePath,
                       const std::optional<Text>& targetFolder) {
    if (!archivePath || !targetFolder || archivePath->empty() || targetFolder->empty()) {
        component.SetLastProblem("the archive path or the target folder is missing");
        return -1;
    }
    Extraction extraction(component, ArchiveSource{*archivePath, std::nullopt}, *targetFolder);
    return extraction.Run();
}

int ExtractZipImageToFolder(ZipComponent& component, const ImageBytes& archive,
                            const Text& targetFolder, FilePlacement* placement) {
    if (targetFolder.empty()) {
        component.SetLastProblem("the archive path or the target folder is missing");
        return -1;
    }
    Extraction extraction(component, ArchiveSource{Text(), archive}, targetFolder, placement);
    return extraction.Run();
}

std::string FindExtractionProblem(Host& host, const Text& archivePath) {
    ZipComponent component(host);
    Extraction extraction(component, ArchiveSource{archivePath, std::nullopt}, "C:\\");
    if (!host.FileExists(archivePath)) return "the archive does not exist";
    if (!extraction.OpenAndCheck()) return component.LastProblem();
    return {};
}

}  // namespace setup
