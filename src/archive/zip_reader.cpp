#include "archive/zip_reader.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "archive/central_directory.h"
#include "archive/held_files.h"
#include "archive/host_file_io.h"
#include "archive/member_data.h"
#include "archive/zip_member_info.h"
#include "host/double_byte_path.h"
#include "text/little_endian.h"

namespace setup {

namespace {

// The local file header, as APPNOTE lays it out (all values little-endian):
//
//   0  signature 50 4B 03 04      14  CRC-32
//   4  version needed             18  compressed size
//   6  general-purpose flags      22  uncompressed size
//   8  compression method         26  name length
//  10  DOS time, 12 DOS date      28  extra-field length
//  30  name, then the extra field, then the member's data
constexpr int64_t kLocalHeaderSize = 30;
constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
// The shortest data descriptor: CRC-32 and two 32-bit sizes, no signature.
constexpr int64_t kMinDataDescriptorSize = 12;
// The marker for a size kept in the zip64 extra block instead.
constexpr uint32_t kSizeInZip64Extra = 0xFFFFFFFF;
// The central directory's file header: signature 50 4B 01 02, the compressed size at 20 and
// the uncompressed size at 24, the lengths of the name, the extra field and the comment at
// 28, 30 and 32; 46 bytes before the name.
constexpr int64_t kDirectoryHeaderSize = 46;
constexpr uint32_t kDirectoryHeaderSignature = 0x02014B50;
constexpr size_t kMaxNameBytes = 65535;
constexpr size_t kMaxExtraBytes = 65535;
constexpr int64_t kCountRanOver = 0xFFFF;

bool SameSize(uint32_t local, uint32_t central) {
    return local == central || local == kSizeInZip64Extra;
}

}  // namespace

struct MemberDetails {
    ZipMemberInfo info;
    FileSpan span;
    int64_t dataStart = 0;  // of the compressed data in the file
    uint16_t method = 0;
    uint32_t crc = 0;
};

class ZipArchive {
  public:
    explicit ZipArchive(Host& host) : host_(host), io_(host) {}
    ~ZipArchive() { Close(); }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool Open(const Text& path);
    bool Open(const ImageBytes& range) {
        io_.ReadFrom(range);
        return Open(Text());
    }
    void Close();
    int64_t EntryCount() const { return entryCount_; }
    std::optional<FileSpan> Directory() const { return directory_; }
    MemberLookup Lookup(int32_t index);
    bool Extract(int32_t index, const Text& outputPath, MemberFailure& failure,
                 uint32_t attributesAfter, bool& attributesSet);

  private:
    // With the member's name when it was read before the refusal.
    MemberLookup Refuse(MemberRefusal why, std::string name = {}) const;
    void CloseMember();
    bool PositionOn(int32_t index);
    MemberRefusal CheckLocalHeader(const unz_file_info64& entry, std::vector<uint8_t>& extra,
                                   FileSpan& span, int64_t& dataStart);
    bool ReadSizesAsStored(const unz_file_info64& entry, uint32_t& compressed,
                           uint32_t& uncompressed);
    void PrepareFolders(const Text& outputPath);

    Host& host_;
    HostFileFunctions io_;  // outlives handle_, whose callbacks use it
    unzFile handle_ = nullptr;
    HostFileStream* stream_ = nullptr;
    int64_t entryCount_ = 0;
    std::optional<FileSpan> directory_;
    uint64_t directoryStatedOffset_ = 0;
    int64_t position_ = -1;  // minizip's current member; -1 when not known
    bool memberOpen_ = false;
    // Every record read so far, by index: read from the directory once, and given again
    // from here. What a caller checked is what the extraction writes, even when the bytes
    // under the archive change in between.
    std::vector<std::optional<MemberDetails>> records_;
    Text baseFolder_;
    std::vector<char> nameBuffer_ = std::vector<char>(kMaxNameBytes + 1);
    std::vector<uint8_t> extraBuffer_ = std::vector<uint8_t>(kMaxExtraBytes);
    std::vector<uint8_t> chunk_ = std::vector<uint8_t>(kReadChunkSize);
    MemberDataBuffers memberBuffers_;
};

bool ZipArchive::Open(const Text& path) {
    const Text current = host_.GetCurrentFolder();
    baseFolder_ = EndsWithBackslash(current.view(), HostLeadBytes(host_))
                      ? current
                      : JoinTexts(current, "\\");
    handle_ = unzOpen2_64(&path, io_.Definition());
    if (handle_ == nullptr) return false;
    stream_ = io_.LastOpened();
    unz_global_info64 global{};
    if (stream_ == nullptr || unzGetGlobalInfo64(handle_, &global) != UNZ_OK) return false;
    entryCount_ = static_cast<int64_t>(global.number_entry);
    // minizip stands on its first entry now, whose position is the directory's stated offset.
    const std::optional<CentralDirectoryLocation> location = LocateCentralDirectory(*stream_);
    if (location && (entryCount_ == 0 || unzGetOffset64(handle_) == location->statedOffset)) {
        directory_ = location->span;
        directoryStatedOffset_ = location->statedOffset;
    }
    // The end record counts in 16 bits. 65,535 there is a writer's sign that the count ran
    // over, and minizip reads on until the directory ends: the directory's own count holds.
    // Any other count that differs from the directory is refused before anything is written:
    // one too small would leave members out without a word, one too large fails half-way.
    if (directory_) {
        const std::optional<int64_t> counted = CountDirectoryEntries(*stream_, *directory_);
        if (counted && *counted != entryCount_) {
            if (entryCount_ != kCountRanOver || *counted < kCountRanOver) return false;
            entryCount_ = *counted;
        }
    }
    return true;
}

void ZipArchive::Close() {
    if (handle_ == nullptr) return;
    CloseMember();
    unzClose(handle_);
    handle_ = nullptr;
    stream_ = nullptr;
}

void ZipArchive::CloseMember() {
    if (!memberOpen_) return;
    unzCloseCurrentFile(handle_);  // its CRC-32 verdict is ours to make, not minizip's
    memberOpen_ = false;
}

MemberLookup ZipArchive::Refuse(MemberRefusal why, std::string name) const {
    MemberLookup lookup;
    lookup.refusal = why;
    lookup.info.name = std::move(name);
    lookup.status = stream_ != nullptr && stream_->ioFailed ? MemberLookup::Status::Fault
                                                            : MemberLookup::Status::Refused;
    return lookup;
}

bool ZipArchive::PositionOn(int32_t index) {
    if (position_ < 0 || index < position_) {
        position_ = -1;
        if (unzGoToFirstFile(handle_) != UNZ_OK) return false;
        position_ = 0;
    }
    while (position_ < index) {
        if (unzGoToNextFile(handle_) != UNZ_OK) {
            position_ = -1;
            return false;
        }
        ++position_;
    }
    return true;
}

MemberLookup ZipArchive::Lookup(int32_t index) {
    if (index < 0 || index >= entryCount_) return Refuse(MemberRefusal::OutOfRange);
    CloseMember();
    if (static_cast<size_t>(index) < records_.size() && records_[index]) {
        MemberLookup lookup;
        lookup.status = MemberLookup::Status::Record;
        lookup.info = records_[index]->info;
        lookup.span = records_[index]->span;
        return lookup;
    }
    stream_->ioFailed = false;
    if (!PositionOn(index)) return Refuse(MemberRefusal::DamagedEntry);

    unz_file_info64 entry{};
    if (unzGetCurrentFileInfo64(handle_, &entry, nameBuffer_.data(), nameBuffer_.size(),
                                extraBuffer_.data(), extraBuffer_.size(), nullptr, 0) != UNZ_OK) {
        return Refuse(MemberRefusal::DamagedEntry);
    }
    const std::span<const uint8_t> centralExtra(
        extraBuffer_.data(), std::min<size_t>(entry.size_file_extra, extraBuffer_.size()));
    MemberName decoded = DecodeMemberName(std::string_view(nameBuffer_.data(), entry.size_filename),
                                          static_cast<uint16_t>(entry.flag), centralExtra);
    const std::string& name = decoded.name;
    // minizip takes zip64 sizes from the extra field only where unsigned long has 32 bits
    // (its test compares with (unsigned long)-1), and then a size of 4 GiB - 1 it read there
    // looks like a marker again; elsewhere the markers stay. So the sizes come from the entry's
    // own 32-bit fields as stored, the same on every platform: only a field that holds the
    // marker there is read from the zip64 block, and a marked size the block lacks leaves the
    // entry damaged.
    uint32_t storedCompressed = 0;
    uint32_t storedUncompressed = 0;
    if (!ReadSizesAsStored(entry, storedCompressed, storedUncompressed)) {
        return Refuse(MemberRefusal::DamagedEntry, name);
    }
    entry.compressed_size = storedCompressed;
    entry.uncompressed_size = storedUncompressed;
    const bool uncompressedMarked = storedUncompressed == kSizeInZip64Extra;
    const bool compressedMarked = storedCompressed == kSizeInZip64Extra;
    if (uncompressedMarked || compressedMarked) {
        const Zip64Sizes sizes = ReadZip64Sizes(centralExtra, uncompressedMarked, compressedMarked);
        if ((uncompressedMarked && !sizes.uncompressed) ||
            (compressedMarked && !sizes.compressed)) {
            return Refuse(MemberRefusal::DamagedEntry, name);
        }
        if (sizes.uncompressed) entry.uncompressed_size = *sizes.uncompressed;
        if (sizes.compressed) entry.compressed_size = *sizes.compressed;
    }
    // Sizes past any disk (2^62 bytes) can only be damage: refused before anything is
    // inflated. Members of 4 GiB and more are read as any other.
    constexpr uint64_t kPastAnyDisk = uint64_t{1} << 62;
    if (entry.compressed_size >= kPastAnyDisk || entry.uncompressed_size >= kPastAnyDisk) {
        return Refuse(MemberRefusal::TooLarge, name);
    }
    if ((entry.flag & kFlagEncrypted) != 0) return Refuse(MemberRefusal::Encrypted, name);
    if (entry.compression_method != kMethodStored && entry.compression_method != kMethodDeflated) {
        return Refuse(MemberRefusal::UnsupportedMethod, name);
    }
    // Stored data is its own size; a stored entry claiming otherwise can't be right.
    if (entry.compression_method == kMethodStored &&
        entry.compressed_size != entry.uncompressed_size) {
        return Refuse(MemberRefusal::DamagedEntry, name);
    }
    std::vector<uint8_t> extra;
    FileSpan span;
    int64_t dataStart = 0;
    if (const MemberRefusal why = CheckLocalHeader(entry, extra, span, dataStart);
        why != MemberRefusal::None) {
        return Refuse(why, name);
    }

    MemberDetails details;
    details.method = static_cast<uint16_t>(entry.compression_method);
    details.crc = static_cast<uint32_t>(entry.crc);
    ZipMemberInfo& info = details.info;
    info.index = index;
    info.name = std::move(decoded.name);
    info.nameForm = decoded.form;
    info.attributes = AttributesFromExternal(static_cast<uint32_t>(entry.external_fa));
    const std::optional<FileTime> dosTime =
        FileTimeFromDosDateTime(static_cast<uint32_t>(entry.dosDate));
    info.accessTime = info.creationTime = info.modificationTime = dosTime;
    const ExtendedTimestamp ut = ReadExtendedTimestamp(extra);
    if (ut.modification) info.modificationTime = ut.modification;
    if (ut.access) info.accessTime = ut.access;
    if (ut.creation) info.creationTime = ut.creation;
    info.compressedSize = entry.compressed_size;
    info.uncompressedSize = entry.uncompressed_size;
    details.span = span;
    details.dataStart = dataStart;
    if (records_.size() <= static_cast<size_t>(index)) records_.resize(index + 1);
    records_[index] = details;

    MemberLookup lookup;
    lookup.status = MemberLookup::Status::Record;
    lookup.info = info;
    lookup.span = span;
    return lookup;
}

// The entry minizip stands on, as its directory header holds them: the two 32-bit sizes,
// before anything made of them. False when the header can't be read there or is not the
// entry minizip read (the directory's place in the file is not known for certain).
bool ZipArchive::ReadSizesAsStored(const unz_file_info64& entry, uint32_t& compressed,
                                   uint32_t& uncompressed) {
    if (!directory_) return false;
    const uint64_t inDirectory = unzGetOffset64(handle_);
    if (inDirectory < directoryStatedOffset_) return false;
    const uint64_t inSpan = inDirectory - directoryStatedOffset_;
    const int64_t length = directory_->end - directory_->begin;
    if (length < kDirectoryHeaderSize ||
        inSpan > static_cast<uint64_t>(length - kDirectoryHeaderSize)) {
        return false;
    }
    const int64_t at = directory_->begin + static_cast<int64_t>(inSpan);
    std::array<uint8_t, kDirectoryHeaderSize> header{};
    if (!stream_->ReadAt(at, header.data(), kDirectoryHeaderSize)) {
        return false;
    }
    if (ReadLittle32(header, 0) != kDirectoryHeaderSignature ||
        ReadLittle16(header, 28) != entry.size_filename ||
        ReadLittle16(header, 30) != entry.size_file_extra) {
        return false;
    }
    compressed = ReadLittle32(header, 20).value_or(0);
    uncompressed = ReadLittle32(header, 24).value_or(0);
    return true;
}

// minizip keeps the local header's position to itself (it adds the bytes of any stub
// before the archive), so the member is opened raw to learn where its data starts; the
// header lies right before, followed by the name and the extra field.
MemberRefusal ZipArchive::CheckLocalHeader(const unz_file_info64& entry,
                                           std::vector<uint8_t>& extra, FileSpan& span,
                                           int64_t& dataStart) {
    int method = 0;
    int level = 0;
    if (unzOpenCurrentFile2(handle_, &method, &level, 1) != UNZ_OK) {
        return MemberRefusal::BadLocalHeader;
    }
    memberOpen_ = true;
    dataStart = static_cast<int64_t>(unzGetCurrentFileZStreamPos64(handle_));
    const int extraLength = unzGetLocalExtrafield(handle_, nullptr, 0);
    CloseMember();
    if (extraLength < 0) return MemberRefusal::BadLocalHeader;
    const int64_t headerStart =
        dataStart - extraLength - static_cast<int64_t>(entry.size_filename) - kLocalHeaderSize;
    std::array<uint8_t, kLocalHeaderSize> header{};
    if (headerStart < 0 || !stream_->ReadAt(headerStart, header.data(), kLocalHeaderSize)) {
        return MemberRefusal::BadLocalHeader;
    }
    const uint16_t flags = ReadLittle16(header, 6).value_or(0);
    if (ReadLittle32(header, 0) != kLocalHeaderSignature ||
        ReadLittle16(header, 8) != entry.compression_method ||
        ReadLittle16(header, 26) != entry.size_filename ||
        ReadLittle16(header, 28) != extraLength) {
        return MemberRefusal::BadLocalHeader;
    }
    if ((flags & kFlagEncrypted) != 0) return MemberRefusal::Encrypted;
    if ((flags & kFlagDataDescriptor) == 0 &&
        (ReadLittle32(header, 14) != entry.crc ||
         !SameSize(ReadLittle32(header, 18).value_or(0),
                   static_cast<uint32_t>(entry.compressed_size)) ||
         !SameSize(ReadLittle32(header, 22).value_or(0),
                   static_cast<uint32_t>(entry.uncompressed_size)))) {
        return MemberRefusal::BadLocalHeader;
    }
    extra.resize(static_cast<size_t>(extraLength));
    if (extraLength > 0 && !stream_->ReadAt(headerStart + kLocalHeaderSize + entry.size_filename,
                                            extra.data(), extraLength)) {
        return MemberRefusal::BadLocalHeader;
    }
    span.begin = headerStart;
    span.end = dataStart + static_cast<int64_t>(entry.compressed_size) +
               ((flags & kFlagDataDescriptor) != 0 ? kMinDataDescriptorSize : 0);
    return MemberRefusal::None;
}

void ZipArchive::PrepareFolders(const Text& outputPath) {
    const std::string_view path = outputPath.view();
    const HostLeadBytes isLead(host_);
    const size_t folderEnd = LastSeparator(path, isLead);
    if (folderEnd == std::string_view::npos || folderEnd == 0) return;
    const std::string_view folder = path.substr(0, folderEnd);
    const bool absolute =
        folder[0] == '/' || folder[0] == '\\' || (folder.size() > 1 && folder[1] == ':');
    if (absolute || folder.find("../") != std::string_view::npos ||
        folder.find("..\\") != std::string_view::npos) {
        return;
    }
    for (size_t i = 0; i <= folder.size();) {
        if (i == folder.size() || IsSeparatorAt(folder, i, isLead)) {
            // A level that exists already fails to be created; that is fine.
            host_.CreateFolder(JoinTexts(baseFolder_, Text(folder.substr(0, i))));
            if (i == folder.size()) break;
        }
        i += AnsiCharLength(folder, i, isLead);
    }
}

bool ZipArchive::Extract(int32_t index, const Text& outputPath, MemberFailure& failure,
                         uint32_t attributesAfter, bool& attributesSet) {
    failure = {};
    attributesSet = false;
    CloseMember();
    auto fail = [&failure](MemberFailure::Step step, HostFailure system = {}) {
        failure.step = step;
        failure.system = std::move(system);
        return false;
    };
    if (index < 0 || index >= entryCount_) return fail(MemberFailure::Step::Data);
    // The record as it was read (and checked) before, never a second reading of the directory.
    if (!Lookup(index).ok()) return fail(MemberFailure::Step::Data);
    const MemberDetails details = *records_[index];

    PrepareFolders(outputPath);
    // A file another program holds (a scanner still reading an earlier copy) is waited for.
    std::unique_ptr<HostFile> file = CreateFileRetrying(host_, outputPath, details.info.attributes);
    if (!file) return fail(MemberFailure::Step::Create, host_.LastFailure());

    {
        MemberDataReader reader(*stream_, details.dataStart, details.info.compressedSize,
                                details.method, details.info.uncompressedSize, details.crc,
                                memberBuffers_);
        for (;;) {
            const uint8_t* data = nullptr;
            const int64_t got = reader.Read(chunk_.data(), kReadChunkSize, data);
            if (got < 0) {
                fail(MemberFailure::Step::Data);
                break;
            }
            if (got == 0) break;
            if (file->Write(data, got) != got) {
                fail(MemberFailure::Step::Write, file->Failure());
                break;
            }
        }
    }
    if (failure.step == MemberFailure::Step::None && !file->Finish()) {
        fail(MemberFailure::Step::Write, file->Failure());
    }
    const ZipMemberInfo& info = details.info;
    if (failure.step == MemberFailure::Step::None &&
        (info.creationTime || info.accessTime || info.modificationTime)) {
        // A time of 0 leaves that time as the system set it. Not a disk file: nothing to set.
        file->SetTimes(info.creationTime.value_or(0), info.accessTime.value_or(0),
                       info.modificationTime.value_or(0));
    }
    if (failure.step == MemberFailure::Step::None && attributesAfter != 0) {
        attributesSet = file->SetAttributes(attributesAfter);
    }
    file.reset();
    CloseMember();
    return failure.step == MemberFailure::Step::None;
}

void ZipArchiveDeleter::operator()(ZipArchive* archive) const { delete archive; }

ZipArchiveHandle OpenArchive(Host& host, const Text& path) {
    ZipArchiveHandle archive(new ZipArchive(host));
    if (!archive->Open(path)) return nullptr;
    return archive;
}

ZipArchiveHandle OpenArchive(Host& host, const ImageBytes& range) {
    ZipArchiveHandle archive(new ZipArchive(host));
    if (!archive->Open(range)) return nullptr;
    return archive;
}

int64_t MemberCountOf(const ZipArchive& archive) { return archive.EntryCount(); }

std::optional<FileSpan> CentralDirectoryOf(const ZipArchive& archive) {
    return archive.Directory();
}

MemberLookup GetMemberInfo(ZipArchive& archive, int32_t index) { return archive.Lookup(index); }

bool ExtractMemberToFile(ZipArchive& archive, int32_t index, const Text& outputPath,
                         MemberFailure* failure, uint32_t attributesAfter, bool* attributesSet) {
    MemberFailure ignored;
    bool set = false;
    const bool extracted = archive.Extract(index, outputPath,
                                           failure != nullptr ? *failure : ignored,
                                           attributesAfter, set);
    if (attributesSet != nullptr) *attributesSet = set;
    return extracted;
}

void CloseArchive(ZipArchiveHandle& archive) { archive.reset(); }

}  // namespace setup
