#include "archive/solid_payload_reader.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/folder_levels.h"
#include "archive/held_files.h"
#include "archive/member_name_check.h"
#include "archive/solid_index.h"
#include "archive/tar_header.h"
#include "archive/zip_member_info.h"
#include "host/double_byte_path.h"
#include "text/wide_text.h"

namespace setup {

namespace {

constexpr uint8_t kXzMagic[6] = {0xFD, '7', 'z', 'X', 'Z', 0x00};
// Decoded bytes handed out per step; the compressed input is read in views of
// FileImage::kStreamView.
constexpr size_t kOutputStep = 1 << 20;
// Bytes written per call, and per step of the progress.
constexpr size_t kWriteStep = 64 << 10;

std::string Reason(const HostFailure& failure) {
    if (failure.kind == FailureKind::None && failure.code == 0) return "the system gave no cause";
    std::string reason =
        failure.reason.empty() ? DescribeWindowsError(failure.code) : failure.reason;
    return reason + " (error " + std::to_string(failure.code) + ")";
}

// "entry 3 (bin\tool.exe): ", a name's control characters shown as "?".
std::string Where(size_t index, std::string_view name) {
    std::string where = "entry " + std::to_string(index);
    if (!name.empty()) {
        where += " (";
        for (char c : name) where += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
        where += ")";
    }
    return where + ": ";
}

std::string DescribeLzma(lzma_ret ret) {
    switch (ret) {
        case LZMA_FORMAT_ERROR:
            return "the payload is no xz stream";
        case LZMA_OPTIONS_ERROR:
            return "the payload's compression options are not supported";
        case LZMA_DATA_ERROR:
            return "the payload's compressed data is damaged";
        case LZMA_BUF_ERROR:
            return "the payload ends early";
        case LZMA_MEM_ERROR:
            return "there is not enough memory to decode the payload";
        case LZMA_MEMLIMIT_ERROR:
            return "the payload needs more than " + std::to_string(kSolidMemoryLimit >> 20) +
                   " MiB to decode";
        case LZMA_NO_CHECK:
            return "the payload's xz stream has no integrity check";
        case LZMA_UNSUPPORTED_CHECK:
            return "the payload's xz stream has an integrity check this installer can't verify";
        default:
            return "the payload can't be decoded (liblzma error " + std::to_string(ret) + ")";
    }
}

// The payload's decoded bytes, in order. liblzma's threaded decoder works on its own
// threads; each call here takes what they have finished.
class XzSource {
  public:
    explicit XzSource(const ImageBytes& payload) : payload_(payload), output_(kOutputStep) {}
    ~XzSource() { lzma_end(&stream_); }
    XzSource(const XzSource&) = delete;
    XzSource& operator=(const XzSource&) = delete;

    bool Start() {
        lzma_mt options{};
        options.flags = LZMA_TELL_NO_CHECK | LZMA_TELL_UNSUPPORTED_CHECK;
        options.threads = 2;
        options.timeout = 0;
        options.memlimit_threading = kSolidThreadingLimit;
        options.memlimit_stop = kSolidMemoryLimit;
        const lzma_ret ret = lzma_stream_decoder_mt(&stream_, &options);
        if (ret != LZMA_OK) return Fail(ret);
        return true;
    }

    // Up to want bytes (want > 0) at data; 0 at the end of the stream, -1 on an error
    // (problem() says which).
    int64_t Pull(size_t want, const uint8_t*& data) {
        if (begin_ == end_ && !Refill()) return failed_ ? -1 : 0;
        const size_t count = std::min(want, end_ - begin_);
        data = output_.data() + begin_;
        begin_ += count;
        return static_cast<int64_t>(count);
    }
    // Exactly count bytes into buffer; false at an early end or an error.
    bool ReadExact(uint8_t* buffer, size_t count) {
        while (count > 0) {
            const uint8_t* data = nullptr;
            const int64_t got = Pull(count, data);
            if (got <= 0) return EarlyEnd();
            std::memcpy(buffer, data, static_cast<size_t>(got));
            buffer += got;
            count -= static_cast<size_t>(got);
        }
        return true;
    }
    bool Skip(uint64_t count) {
        while (count > 0) {
            const uint8_t* data = nullptr;
            const int64_t got = Pull(static_cast<size_t>(std::min<uint64_t>(count, kOutputStep)), data);
            if (got <= 0) return EarlyEnd();
            count -= static_cast<uint64_t>(got);
        }
        return true;
    }
    // The rest of the stream holds only zero bytes, its check holds, and the payload ends
    // where the stream does.
    bool FinishWithZeros() {
        for (;;) {
            const uint8_t* data = nullptr;
            const int64_t got = Pull(kOutputStep, data);
            if (got < 0) return false;
            if (got == 0) break;
            if (std::any_of(data, data + got, [](uint8_t b) { return b != 0; })) {
                problem_ = "the payload holds data after the end of its tar archive";
                failed_ = true;
                return false;
            }
        }
        if (stream_.avail_in != 0 || given_ != payload_.size()) {
            problem_ = "the payload holds bytes after its xz stream";
            failed_ = true;
            return false;
        }
        return true;
    }
    bool EarlyEnd() {  // also for a file's data that stops short
        if (!failed_) {
            problem_ = "the payload ends early";
            failed_ = true;
        }
        return false;
    }
    bool Failed() const { return failed_; }
    bool ReadFault() const { return readFault_; }
    const std::string& problem() const { return problem_; }
    uint64_t PeakMemory() const { return peak_; }

  private:
    bool Fail(lzma_ret ret) {
        problem_ = DescribeLzma(ret);
        failed_ = true;
        return false;
    }
    bool Refill() {
        if (failed_ || ended_) return false;
        begin_ = end_ = 0;
        while (end_ == 0) {
            if (stream_.avail_in == 0 && given_ < payload_.size()) {
                const auto count = static_cast<int32_t>(
                    std::min<int64_t>(FileImage::kStreamView, payload_.size() - given_));
                view_ = payload_.image()->View(payload_.offset() + given_, count);
                if (view_.size() != count) {
                    problem_ = "the installer's file can't be read";
                    readFault_ = failed_ = true;
                    return false;
                }
                given_ += count;
                stream_.next_in = view_.data();
                stream_.avail_in = static_cast<size_t>(count);
            }
            const lzma_action action = given_ == payload_.size() ? LZMA_FINISH : LZMA_RUN;
            stream_.next_out = output_.data();
            stream_.avail_out = output_.size();
            const lzma_ret ret = lzma_code(&stream_, action);
            end_ = output_.size() - stream_.avail_out;
            peak_ = std::max<uint64_t>(peak_, lzma_memusage(&stream_));
            if (ret == LZMA_STREAM_END) {
                ended_ = true;
                return end_ > 0;
            }
            if (ret != LZMA_OK) {
                end_ = 0;
                return Fail(ret);
            }
        }
        return true;
    }

    const ImageBytes& payload_;
    lzma_stream stream_ = LZMA_STREAM_INIT;
    ByteBlock view_;
    int64_t given_ = 0;  // payload bytes handed to the decoder
    std::vector<uint8_t> output_;
    size_t begin_ = 0;
    size_t end_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    bool readFault_ = false;
    std::string problem_;
    uint64_t peak_ = 0;
};

// An ASCII-only case fold: two names that differ in ASCII case are one file on Windows.
std::string Folded(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

class SolidExtraction {
  public:
    SolidExtraction(ZipComponent& component, const ImageBytes& payload,
                    const ByteBlock& fileList, const Text& targetFolder,
                    FilePlacement* placement, SolidExtractionStats* stats)
        : component_(component),
          host_(component.host()),
          payload_(payload),
          fileList_(fileList),
          prefix_(EndsWithBackslash(targetFolder.view(), HostLeadBytes(host_))
                      ? targetFolder.str()
                      : targetFolder.str() + "\\"),
          targetFolder_(targetFolder),
          placement_(placement),
          stats_(stats) {}

    int Run();

  private:
    bool CheckList();
    bool FitsOnVolume();
    // The next tar entry's header, its pax records applied; false with the problem set.
    bool NextHeader(size_t index, TarHeader& header);
    bool ExtractEntry(XzSource& source, size_t index);
    bool MakeFolder(const std::string& folder);
    bool WriteFile(XzSource& source, const SolidEntry& entry, const Text& outputPath);
    bool FailDecoding(const XzSource& source, const std::string& where = {});
    int Fail(int result, std::string problem);
    void Advance(uint64_t units) {
        doneUnits_ += units;
        const uint64_t total = index_.fileBytes + index_.entries.size();
        const int percent = total == 0 ? 100 : static_cast<int>(doneUnits_ * 100 / total);
        if (percent == lastPercent_) return;
        lastPercent_ = percent;
        if (component_.RaiseExtractProgress(percent)) stopRequested_ = true;
    }
    void Finish() {
        if (stats_ != nullptr && source_ != nullptr) {
            stats_->peakDecoderBytes = source_->PeakMemory();
        }
    }

    ZipComponent& component_;
    Host& host_;
    const ImageBytes& payload_;
    const ByteBlock& fileList_;
    std::string prefix_;
    Text targetFolder_;
    FilePlacement* placement_;
    SolidExtractionStats* stats_;
    SolidIndex index_;
    XzSource* source_ = nullptr;
    std::unordered_set<std::string> knownFolders_;
    std::vector<uint8_t> block_ = std::vector<uint8_t>(kTarBlock);
    uint64_t doneUnits_ = 0;
    int lastPercent_ = -1;
    bool stopRequested_ = false;
};

int SolidExtraction::Run() {
    component_.SetLastProblem({});
    component_.SetHeldFile({});
    component_.SetSpaceShortfall(std::nullopt);
    if (!LooksLikeSolidPayload(payload_)) {
        return Fail(0, ImageReadFailed(payload_.image().get())
                           ? "the installer's file can't be read"
                           : "the payload is no xz stream");
    }
    if (!CheckList()) return 0;
    if (!FitsOnVolume()) return 0;
    if (!host_.FileExists(targetFolder_) && !CreateFolderLevels(host_, targetFolder_)) {
        return Fail(0, "the target folder " + host_.PathForMessages(targetFolder_).str() +
                           " can't be created: " + Reason(host_.LastFailure()));
    }

    XzSource source(payload_);
    source_ = &source;
    if (!source.Start()) return FailDecoding(source);
    for (size_t i = 0; i < index_.entries.size(); ++i) {
        if (!ExtractEntry(source, i)) return 0;
        Advance(1);
        if (stopRequested_) {
            Finish();
            return 1;
        }
    }
    // The end: two zero blocks, nothing but zeros after them, and the stream's last check.
    for (int i = 0; i < 2; ++i) {
        if (!source.ReadExact(block_.data(), kTarBlock)) return FailDecoding(source);
        if (!IsZeroBlock(std::span<const uint8_t, kTarBlock>(block_.data(), kTarBlock))) {
            return Fail(0, "the payload holds more entries than its file list");
        }
    }
    if (!source.FinishWithZeros()) return FailDecoding(source);
    Finish();
    if (placement_ != nullptr) {
        std::string problem;
        Text heldFile;
        if (!placement_->Commit(problem, heldFile)) {
            component_.SetHeldFile(heldFile);
            return Fail(0, std::move(problem));
        }
    }
    lastPercent_ = -1;
    Advance(0);
    return 1;
}

// The whole list is read, and every name checked, before anything is written.
bool SolidExtraction::CheckList() {
    std::string problem;
    std::optional<SolidIndex> index = ParseSolidIndex(fileList_.view(), problem);
    if (!index) {
        Fail(0, std::move(problem));
        return false;
    }
    index_ = std::move(*index);
    std::unordered_set<std::string> names;
    for (size_t i = 0; i < index_.entries.size(); ++i) {
        const SolidEntry& entry = index_.entries[i];
        NameProblem nameProblem = CheckMemberName(host_, entry.name, NameForm::Utf8);
        if (nameProblem == NameProblem::None) nameProblem = CheckPathLength(prefix_ + entry.name);
        if (nameProblem != NameProblem::None) {
            Fail(0, Where(i, entry.name) + DescribeNameProblem(nameProblem));
            return false;
        }
        if (!names.insert(Folded(entry.name)).second) {
            Fail(0, Where(i, entry.name) + "the name is listed twice");
            return false;
        }
    }
    return true;
}

bool SolidExtraction::FitsOnVolume() {
    const std::optional<uint64_t> free = host_.FreeBytesAt(targetFolder_);
    if (!free || *free >= index_.fileBytes) return true;
    component_.SetSpaceShortfall(SpaceShortfall{index_.fileBytes, *free});
    Fail(0, "the files need " + std::to_string(index_.fileBytes) + " bytes but the volume of " +
                host_.PathForMessages(targetFolder_).str() + " has " + std::to_string(*free) +
                " bytes free");
    return false;
}

bool SolidExtraction::NextHeader(size_t index, TarHeader& header) {
    XzSource& source = *source_;
    std::optional<PaxRecords> records;
    for (;;) {
        if (!source.ReadExact(block_.data(), kTarBlock)) return FailDecoding(source);
        const std::span<const uint8_t, kTarBlock> block(block_.data(), kTarBlock);
        if (IsZeroBlock(block)) {
            Fail(0, "the payload holds fewer entries than its file list");
            return false;
        }
        std::string problem;
        std::optional<TarHeader> read = ParseTarHeader(block, problem);
        if (!read) {
            Fail(0, Where(index, {}) + problem);
            return false;
        }
        if (read->kind == TarKind::PaxExtended || read->kind == TarKind::PaxGlobal) {
            if (read->size > kMaxPaxBytes) {
                Fail(0, Where(index, {}) + "a pax header is too large");
                return false;
            }
            std::string data(static_cast<size_t>(read->size), '\0');
            if (!source.ReadExact(reinterpret_cast<uint8_t*>(data.data()), data.size()) ||
                !source.Skip(TarPadding(read->size))) {
                return FailDecoding(source);
            }
            if (read->kind == TarKind::PaxGlobal) continue;
            if (records) {
                Fail(0, Where(index, {}) + "two pax headers for one entry");
                return false;
            }
            records = ParsePaxRecords(data, problem);
            if (!records) {
                Fail(0, Where(index, {}) + problem);
                return false;
            }
            continue;
        }
        if (read->kind == TarKind::Other) {
            Fail(0, Where(index, read->path) + "an entry of a kind the installer does not write");
            return false;
        }
        header = std::move(*read);
        if (records && records->path) header.path = *records->path;
        if (records && records->size) header.size = *records->size;
        return true;
    }
}

bool SolidExtraction::ExtractEntry(XzSource& source, size_t index) {
    const SolidEntry& entry = index_.entries[index];
    TarHeader header;
    if (!NextHeader(index, header)) return false;
    // The stream's name in the list's form: code page 936, "\\" separators, a folder's
    // trailing separator dropped.
    std::string_view path = header.path;
    if (header.kind == TarKind::Folder && path.ends_with('/')) path.remove_suffix(1);
    std::string name;
    if (path.find('\0') == std::string_view::npos) {
        if (std::optional<Text> text = TextFromUtf8(path)) name = text->str();
    }
    std::replace(name.begin(), name.end(), '/', '\\');
    if (name != entry.name || (header.kind == TarKind::Folder) != entry.folder ||
        header.size != entry.size) {
        Fail(0, Where(index, entry.name) + "the payload's entry is not the one its file list names");
        return false;
    }
    const Text outputPath(prefix_ + entry.name);
    if (entry.folder) return MakeFolder(outputPath.str());
    if (const size_t slash = LastSeparator(entry.name, HostLeadBytes(host_));
        slash != std::string::npos && !MakeFolder(prefix_ + entry.name.substr(0, slash))) {
        return false;
    }
    if (!WriteFile(source, entry, outputPath)) {
        // A decoding failure met while writing has not been reported yet.
        if (source.Failed() && component_.LastProblem().empty()) {
            return FailDecoding(source, Where(index, entry.name));
        }
        return false;
    }
    if (!source.Skip(TarPadding(entry.size))) return FailDecoding(source, Where(index, entry.name));
    return true;
}

// A folder made or found earlier in this run is not looked up again.
bool SolidExtraction::MakeFolder(const std::string& folder) {
    if (knownFolders_.contains(folder)) return true;
    if (!host_.FileExists(Text(folder)) && !CreateFolderLevels(host_, Text(folder))) {
        Fail(0, "folder " + host_.PathForMessages(Text(folder)).str() +
                    " can't be created: " + Reason(host_.LastFailure()));
        return false;
    }
    knownFolders_.insert(folder);
    return true;
}

bool SolidExtraction::WriteFile(XzSource& source, const SolidEntry& entry,
                                const Text& outputPath) {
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
    const std::string shown = host_.PathForMessages(writePath).str();
    std::unique_ptr<HostFile> file = CreateFileRetrying(host_, writePath, kAttributeNormal);
    if (!file) {
        const HostFailure failure = host_.LastFailure();
        if (failure.kind == FailureKind::Held) {
            component_.SetHeldFile(outputPath);
            Fail(0, "file " + shown + " is held by another program");
            return false;
        }
        Fail(0, "file " + shown + " can't be created: " + Reason(failure));
        return false;
    }
    for (uint64_t left = entry.size; left > 0;) {
        const uint8_t* data = nullptr;
        const int64_t got =
            source.Pull(static_cast<size_t>(std::min<uint64_t>(left, kWriteStep)), data);
        if (got <= 0) {
            if (got == 0) source.EarlyEnd();
            return false;
        }
        if (file->Write(data, got) != got) {
            Fail(0, "file " + shown + " can't be written: " + Reason(file->Failure()));
            return false;
        }
        left -= static_cast<uint64_t>(got);
        Advance(static_cast<uint64_t>(got));
    }
    if (!file->Finish()) {
        Fail(0, "file " + shown + " can't be written: " + Reason(file->Failure()));
        return false;
    }
    // Through the open handle: no second look-up of the file.
    file->SetTimes(0, 0, FileTimeFromUnixTime(entry.mtime));
    file.reset();
    if (entry.attributes != 0 &&
        !SetFileAttributesRetrying(host_, writePath, entry.attributes)) {
        Fail(0, "file " + shown + " can't be given its attributes: " +
                    Reason(host_.LastFailure()));
        return false;
    }
    return true;
}

bool SolidExtraction::FailDecoding(const XzSource& source, const std::string& where) {
    Fail(0, where + source.problem());
    return false;
}

int SolidExtraction::Fail(int result, std::string problem) {
    if (component_.LastProblem().empty()) component_.SetLastProblem(std::move(problem));
    Finish();
    lastPercent_ = -1;
    doneUnits_ = index_.fileBytes + index_.entries.size();
    Advance(0);
    return result;
}

}  // namespace

bool LooksLikeSolidPayload(const ImageBytes& payload) {
    if (payload.size() < static_cast<int64_t>(sizeof kXzMagic) || payload.image() == nullptr) {
        return false;
    }
    const ByteBlock head = payload.image()->View(payload.offset(), sizeof kXzMagic);
    return head.size() == static_cast<int32_t>(sizeof kXzMagic) &&
           std::memcmp(head.data(), kXzMagic, sizeof kXzMagic) == 0;
}

int ExtractSolidImageToFolder(ZipComponent& component, const ImageBytes& payload,
                              const ByteBlock& fileList, const Text& targetFolder,
                              FilePlacement* placement, SolidExtractionStats* stats) {
    if (targetFolder.empty()) {
        component.SetLastProblem("the archive path or the target folder is missing");
        return -1;
    }
    SolidExtraction extraction(component, payload, fileList, targetFolder, placement, stats);
    return extraction.Run();
}

}  // namespace setup
