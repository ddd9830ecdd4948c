#include "archive/zip_writer.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
// <chrono> itself can't be compiled for the GBK execution character set; the condition
// variable brings the clock types its waits take.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "archive/member_name_check.h"
#include "host/stdio_file.h"
#include "text/wide_text.h"

namespace setup {

namespace {

namespace fs = std::filesystem;

// General-purpose bit 11: the name is UTF-8.
constexpr uint16_t kFlagUtf8 = 0x0800;
// The headers count a name's bytes in 16 bits.
constexpr size_t kMaxNameBytes = 0xFFFF;
constexpr uint32_t kUnixFileMode = 0100644;
constexpr uint32_t kUnixFolderMode = 040755;
constexpr uint32_t kMsDosFolderBit = 0x10;
constexpr uint16_t kMadeByUnix = 3 << 8 | 20;
constexpr uint16_t kExtendedTimestampId = 0x5455;

// How a member's data may be stored. The first that keeps every forbidden string out of
// the archive is used; they are tried in this order after the member's natural choice.
// "split" ends a deflate block in the middle of every forbidden string that the data itself
// holds, so that even data stored verbatim inside deflate blocks has them cut apart.
struct Encoding {
    int method;  // 0 stored, 8 deflated
    int level;   // kChosenLevel: the level the options give
    int strategy;
    bool split;
};
constexpr int kChosenLevel = -1;
constexpr std::array<Encoding, 23> kEncodings = {{
    {8, kChosenLevel, Z_DEFAULT_STRATEGY, false},
    {0, 0, 0, false},
    {8, 9, Z_DEFAULT_STRATEGY, true},
    {8, 1, Z_DEFAULT_STRATEGY, true},
    {8, 1, Z_DEFAULT_STRATEGY, false},
    {8, 2, Z_DEFAULT_STRATEGY, false},
    {8, 3, Z_DEFAULT_STRATEGY, false},
    {8, 4, Z_DEFAULT_STRATEGY, false},
    {8, 5, Z_DEFAULT_STRATEGY, false},
    {8, 6, Z_DEFAULT_STRATEGY, false},
    {8, 7, Z_DEFAULT_STRATEGY, false},
    {8, 8, Z_DEFAULT_STRATEGY, false},
    {8, 1, Z_FILTERED, false},
    {8, 5, Z_FILTERED, false},
    {8, 9, Z_FILTERED, false},
    {8, 1, Z_HUFFMAN_ONLY, false},
    {8, 9, Z_HUFFMAN_ONLY, false},
    {8, 1, Z_RLE, false},
    {8, 9, Z_RLE, false},
    {8, 1, Z_FIXED, false},
    {8, 9, Z_FIXED, false},
    {8, 9, Z_FIXED, true},
    {8, 5, Z_FILTERED, true},
}};
constexpr size_t kDeflateChosen = 0;
constexpr size_t kStore = 1;

// Encoded data up to this size stays in memory; more goes to a temporary file.
constexpr uint64_t kSpillFrom = 8 << 20;
// Bytes read from a file at a time.
constexpr size_t kReadStep = 1 << 20;

// A member's data as it goes into the archive.
struct Encoded {
    enum class Place { Memory, Spilled, File } place = Place::Memory;
    int method = 0;
    uint64_t size = 0;
    std::vector<uint8_t> bytes;  // Memory
    std::FILE* spill = nullptr;  // Spilled: a temporary file, gone once closed
    ~Encoded() {
        if (spill != nullptr) std::fclose(spill);
    }
    Encoded() = default;
    Encoded(const Encoded&) = delete;
    Encoded& operator=(const Encoded&) = delete;
    Encoded(Encoded&& other) noexcept { *this = std::move(other); }
    Encoded& operator=(Encoded&& other) noexcept {
        if (this != &other) {
            if (spill != nullptr) std::fclose(spill);
            place = other.place;
            method = other.method;
            size = other.size;
            bytes = std::move(other.bytes);
            spill = std::exchange(other.spill, nullptr);
        }
        return *this;
    }

    // Appends, moving to a temporary file past kSpillFrom. False when that can't be written.
    bool Append(const uint8_t* data, size_t count) {
        size += count;
        if (place == Place::Memory && bytes.size() + count <= kSpillFrom) {
            bytes.insert(bytes.end(), data, data + count);
            return true;
        }
        if (place == Place::Memory) {
            spill = OpenTemporaryStdioFile();
            if (spill == nullptr) return false;
            place = Place::Spilled;
            if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), spill) != bytes.size())
                return false;
            bytes = {};
        }
        return std::fwrite(data, 1, count, spill) == count;
    }
};

struct Member {
    std::string relative;  // as the file system spells it, "/" separators
    std::string name;      // as the installer reads it: a Text, folders end in "/"
    std::string stored;    // in the archive: the name itself, or its UTF-8 form
    bool utf8 = false;     // stored is UTF-8: the name has characters code page 936 lacks
    bool folder = false;
    fs::path path;
    int64_t time = 0;   // modification, seconds since 1970 UTC
    uint64_t size = 0;  // from the listing; checked again when it is read
    uint32_t crc = 0;
    std::string problem;        // why reading it failed: " can't be read", ...
    std::vector<size_t> order;  // indexes into kEncodings, natural choice first
    size_t tried = 0;           // position in order
    Encoded encoded;
};

// ---- Times ----

struct CivilTime {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

CivilTime CivilFromUnix(int64_t seconds) {
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const int64_t year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
    return {year,
            month,
            day,
            static_cast<unsigned>(rest / 3600),
            static_cast<unsigned>(rest / 60 % 60),
            static_cast<unsigned>(rest % 60)};
}

// The MS-DOS date and time of the UTC wall clock, held to the years MS-DOS can tell.
uint32_t DosDateTimeOf(int64_t seconds) {
    CivilTime t = CivilFromUnix(seconds);
    if (t.year < 1980) t = {1980, 1, 1, 0, 0, 0};
    if (t.year > 2107) t = {2107, 12, 31, 23, 59, 58};
    const uint32_t date = static_cast<uint32_t>((t.year - 1980) << 9) | t.month << 5 | t.day;
    const uint32_t time = t.hour << 11 | t.minute << 5 | t.second / 2;
    return date << 16 | time;
}

int64_t ModificationTime(const fs::path& path, std::error_code& error) {
#ifdef _WIN32
    struct _stat64 info {};
    if (::_wstat64(path.c_str(), &info) != 0) {
#else
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
#endif
        error = std::error_code(errno, std::generic_category());
        return 0;
    }
    return static_cast<int64_t>(info.st_mtime);
}

std::string ExtendedTimestamp(int64_t seconds) {
    const auto value = static_cast<uint32_t>(static_cast<int32_t>(std::clamp<int64_t>(
        seconds, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
    std::string block(9, '\0');
    block[0] = static_cast<char>(kExtendedTimestampId & 0xFF);
    block[1] = static_cast<char>(kExtendedTimestampId >> 8);
    block[2] = 5;
    block[4] = 1;  // flags: the modification time follows
    for (int i = 0; i < 4; ++i) block[5 + i] = static_cast<char>(value >> (8 * i) & 0xFF);
    return block;
}

// ---- Data ----

bool Seek(std::FILE* file, uint64_t offset, int origin = SEEK_SET) {
    return SeekStdioFile(file, static_cast<int64_t>(offset), origin);
}

// A file read in steps; the whole file is never in memory.
class FileReader {
  public:
    // sizeHint: the file's size as listed; the buffer is no larger than it needs to be.
    FileReader(const fs::path& path, uint64_t sizeHint)
        : file_(OpenStdioFile(path, "rb")),
          step_(static_cast<size_t>(std::clamp<uint64_t>(sizeHint + 1, 4096, kReadStep))) {}
    ~FileReader() {
        if (file_ != nullptr) std::fclose(file_);
    }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;
    bool ok() const { return file_ != nullptr && !failed_; }
    // The next step of the file: empty at its end or on an error (then ok() is false).
    std::span<const uint8_t> Next() {
        if (file_ == nullptr) return {};
        if (buffer_.size() != step_) buffer_.resize(step_);
        const size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file_);
        if (got == 0 && std::ferror(file_) != 0) failed_ = true;
        return {buffer_.data(), got};
    }

  private:
    std::FILE* file_;
    size_t step_;
    std::vector<uint8_t> buffer_;
    bool failed_ = false;
};

// Raw deflate (no zlib header) of a stream of pieces, into `out`. A block ends at each of
// the cut positions. deflate's output does not depend on how its input is divided between
// calls that do not flush.
class Deflater {
  public:
    // sizeHint: the input's size, which bounds the output buffer needed.
    Deflater(int level, int strategy, std::vector<uint64_t> cuts, Encoded& out, uint64_t sizeHint)
        : cuts_(std::move(cuts)), out_(out) {
        deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, strategy);
        buffer_.resize(static_cast<size_t>(std::clamp<uint64_t>(sizeHint + 64, 4096, 1 << 18)));
    }
    ~Deflater() { deflateEnd(&z_); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    bool Add(std::span<const uint8_t> data) {
        while (!data.empty()) {
            size_t step = data.size();
            int flush = Z_NO_FLUSH;
            while (next_ < cuts_.size() && cuts_[next_] <= fed_) ++next_;
            if (next_ < cuts_.size() && cuts_[next_] - fed_ <= step) {
                step = static_cast<size_t>(cuts_[next_] - fed_);
                flush = Z_SYNC_FLUSH;
            }
            if (!Run(data.first(step), flush)) return false;
            fed_ += step;
            data = data.subspan(step);
        }
        return true;
    }
    bool Finish() { return Run({}, Z_FINISH); }

  private:
    bool Run(std::span<const uint8_t> data, int flush) {
        z_.next_in = const_cast<Bytef*>(data.data());
        z_.avail_in = static_cast<uInt>(data.size());
        for (;;) {
            z_.next_out = buffer_.data();
            z_.avail_out = static_cast<uInt>(buffer_.size());
            const int status = deflate(&z_, flush);
            if (status == Z_STREAM_ERROR) return false;
            const size_t made = buffer_.size() - z_.avail_out;
            if (made > 0 && !out_.Append(buffer_.data(), made)) return false;
            if (flush == Z_FINISH ? status == Z_STREAM_END : z_.avail_out != 0 && z_.avail_in == 0)
                return true;
        }
    }

    z_stream z_{};
    std::vector<uint64_t> cuts_;
    size_t next_ = 0;
    uint64_t fed_ = 0;
    std::vector<uint8_t> buffer_;
    Encoded& out_;
};

// Where to cut: the middle of every forbidden string in the file, in order. Read in steps
// that overlap by the longest string less one byte.
std::optional<std::vector<uint64_t>> CutsInside(const fs::path& path,
                                                const std::vector<std::string>& forbidden) {
    size_t longest = 0;
    for (const std::string& f : forbidden) longest = std::max(longest, f.size());
    std::vector<uint64_t> cuts;
    FileReader reader(path, kReadStep);
    std::string window;
    uint64_t windowStart = 0;
    for (;;) {
        const std::span<const uint8_t> step = reader.Next();
        if (!reader.ok()) return std::nullopt;
        if (step.empty()) break;
        window.append(reinterpret_cast<const char*>(step.data()), step.size());
        for (const std::string& f : forbidden) {
            if (f.size() < 2) continue;
            for (size_t at = window.find(f); at != std::string::npos; at = window.find(f, at + 1)) {
                cuts.push_back(windowStart + at + f.size() / 2);
            }
        }
        const size_t keep = std::min(window.size(), longest > 0 ? longest - 1 : 0);
        windowStart += window.size() - keep;
        window.erase(0, window.size() - keep);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// The member's data in one encoding, from a fresh read of its file, which must be as it was
// when first read (size and CRC). Stored data stays in the file, to be copied from there.
bool EncodeAs(Member& member, const Encoding& e, const ZipWriteOptions& options) {
    Encoded encoded;
    encoded.method = e.method;
    if (member.folder) {
        member.encoded = std::move(encoded);
        return true;
    }
    if (e.method == 0) {
        encoded.place = Encoded::Place::File;
        encoded.size = member.size;
        member.encoded = std::move(encoded);
        return true;
    }
    std::vector<uint64_t> cuts;
    if (e.split) {
        auto found = CutsInside(member.path, options.forbidden);
        if (!found) return false;
        cuts = std::move(*found);
    }
    Deflater deflater(e.level == kChosenLevel ? options.level : e.level, e.strategy,
                      std::move(cuts), encoded, member.size);
    FileReader reader(member.path, member.size);
    uint64_t size = 0;
    uint32_t crc = 0;
    for (;;) {
        const std::span<const uint8_t> step = reader.Next();
        if (!reader.ok()) return false;
        if (step.empty()) break;
        size += step.size();
        crc = static_cast<uint32_t>(crc32_z(crc, step.data(), step.size()));
        if (!deflater.Add(step)) return false;
    }
    if (!deflater.Finish() || size != member.size || crc != member.crc) return false;
    member.encoded = std::move(encoded);
    return true;
}

// Reads the member's file and takes the natural choice: deflated at the chosen level unless
// that is no smaller, when the data stays in the file to be stored.
void ChooseEncodings(Member& member, int level, std::atomic<uint64_t>& read) {
    member.order.clear();
    member.tried = 0;
    if (member.folder) {
        member.order.push_back(kStore);  // nothing to store
        member.encoded = Encoded();
        return;
    }
    FileReader reader(member.path, member.size);
    Encoded deflated;
    deflated.method = 8;
    Deflater deflater(level, Z_DEFAULT_STRATEGY, {}, deflated, member.size);
    uint64_t size = 0;
    uint32_t crc = 0;
    bool ok = reader.ok();
    while (ok) {
        const std::span<const uint8_t> step = reader.Next();
        if (!reader.ok()) ok = false;
        if (!ok || step.empty()) break;
        size += step.size();
        crc = static_cast<uint32_t>(crc32_z(crc, step.data(), step.size()));
        ok = deflater.Add(step);
        read += step.size();
    }
    if (!ok || !deflater.Finish()) {
        member.problem = " can't be read";
        return;
    }
    if (size != member.size) {
        member.problem = " changed while it was archived";
        return;
    }
    member.crc = crc;
    const bool storeFirst = deflated.size >= size;
    member.order.push_back(storeFirst ? kStore : kDeflateChosen);
    member.order.push_back(storeFirst ? kDeflateChosen : kStore);
    for (size_t i = 2; i < kEncodings.size(); ++i) member.order.push_back(i);
    if (storeFirst) {
        member.encoded = Encoded();
        member.encoded.place = Encoded::Place::File;
        member.encoded.size = size;
    } else {
        member.encoded = std::move(deflated);
    }
}

// ---- Records ----

void PutLittle(std::string& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr uint64_t kMaxClassicCount = 0xFFFF;
constexpr uint16_t kZip64Id = 0x0001;

// What the directory needs of a member once its record is written.
struct Entry {
    uint32_t dosTime = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint64_t offset = 0;  // of the local record
    uint32_t external = 0;
    std::string name;       // as stored
    bool utf8 = false;      // the name is UTF-8
    std::string timestamp;  // the extended-timestamp block
};

// Sizes that don't fit 32 bits go into a zip64 block, in both headers: only then.
bool NeedsZip64Sizes(const Entry& e) { return e.uncompressed >= kMax32 || e.compressed >= kMax32; }

std::string LocalHeader(const Entry& e) {
    const bool zip64 = NeedsZip64Sizes(e);
    std::string extra = e.timestamp;
    if (zip64) {
        PutLittle(extra, kZip64Id, 2);
        PutLittle(extra, 16, 2);
        PutLittle(extra, e.uncompressed, 8);
        PutLittle(extra, e.compressed, 8);
    }
    std::string h;
    PutLittle(h, 0x04034B50, 4);
    PutLittle(h, zip64 ? 45 : 20, 2);         // version needed
    PutLittle(h, e.utf8 ? kFlagUtf8 : 0, 2);  // flags
    PutLittle(h, e.method, 2);
    PutLittle(h, e.dosTime, 4);
    PutLittle(h, e.crc, 4);
    PutLittle(h, zip64 ? kMax32 : e.compressed, 4);
    PutLittle(h, zip64 ? kMax32 : e.uncompressed, 4);
    PutLittle(h, e.name.size(), 2);
    PutLittle(h, extra.size(), 2);
    return h + e.name + extra;
}

std::string DirectoryEntry(const Entry& e) {
    const bool sizes = NeedsZip64Sizes(e);
    const bool offset = e.offset >= kMax32;
    std::string extra = e.timestamp;
    if (sizes || offset) {
        PutLittle(extra, kZip64Id, 2);
        PutLittle(extra, (sizes ? 16 : 0) + (offset ? 8 : 0), 2);
        if (sizes) {
            PutLittle(extra, e.uncompressed, 8);
            PutLittle(extra, e.compressed, 8);
        }
        if (offset) PutLittle(extra, e.offset, 8);
    }
    std::string h;
    PutLittle(h, 0x02014B50, 4);
    PutLittle(h, kMadeByUnix, 2);
    PutLittle(h, sizes || offset ? 45 : 20, 2);
    PutLittle(h, e.utf8 ? kFlagUtf8 : 0, 2);
    PutLittle(h, e.method, 2);
    PutLittle(h, e.dosTime, 4);
    PutLittle(h, e.crc, 4);
    PutLittle(h, sizes ? kMax32 : e.compressed, 4);
    PutLittle(h, sizes ? kMax32 : e.uncompressed, 4);
    PutLittle(h, e.name.size(), 2);
    PutLittle(h, extra.size(), 2);
    PutLittle(h, 0, 2);  // comment
    PutLittle(h, 0, 2);  // disk
    PutLittle(h, 0, 2);  // internal attributes
    PutLittle(h, e.external, 4);
    PutLittle(h, offset ? kMax32 : e.offset, 4);
    return h + e.name + extra;
}

// The end records: the zip64 ones in front of the classic one when the count, the
// directory's size or its offset does not fit the classic fields.
std::string EndRecords(uint64_t entries, uint64_t directoryStart, uint64_t directorySize) {
    std::string r;
    const bool zip64 =
        entries >= kMaxClassicCount || directoryStart >= kMax32 || directorySize >= kMax32;
    if (zip64) {
        const uint64_t recordAt = directoryStart + directorySize;
        PutLittle(r, 0x06064B50, 4);  // zip64 end of central directory record
        PutLittle(r, 44, 8);          // its size after this field
        PutLittle(r, kMadeByUnix, 2);
        PutLittle(r, 45, 2);
        PutLittle(r, 0, 4);
        PutLittle(r, 0, 4);
        PutLittle(r, entries, 8);
        PutLittle(r, entries, 8);
        PutLittle(r, directorySize, 8);
        PutLittle(r, directoryStart, 8);
        PutLittle(r, 0x07064B50, 4);  // its locator
        PutLittle(r, 0, 4);
        PutLittle(r, recordAt, 8);
        PutLittle(r, 1, 4);
    }
    PutLittle(r, 0x06054B50, 4);
    PutLittle(r, 0, 2);
    PutLittle(r, 0, 2);
    PutLittle(r, std::min(entries, kMaxClassicCount), 2);
    PutLittle(r, std::min(entries, kMaxClassicCount), 2);
    PutLittle(r, std::min(directorySize, kMax32), 4);
    PutLittle(r, std::min(directoryStart, kMax32), 4);
    PutLittle(r, 0, 2);  // comment
    return r;
}

// ---- The archive file ----

// The archive as it is written: the builder's one stdio writer, and copying from another
// file into it.
class ArchiveFile : public StdioWriter {
  public:
    explicit ArchiveFile(std::FILE* file) : StdioWriter(file) {}
    // count bytes of `from`, from its current position.
    bool CopyFrom(std::FILE* from, uint64_t count, uint32_t* crc = nullptr) {
        std::vector<uint8_t> buffer(std::min<uint64_t>(count, kReadStep));
        while (count > 0) {
            const size_t step = static_cast<size_t>(std::min<uint64_t>(count, buffer.size()));
            if (std::fread(buffer.data(), 1, step, from) != step) return false;
            if (crc != nullptr) *crc = static_cast<uint32_t>(crc32_z(*crc, buffer.data(), step));
            if (!Write(buffer.data(), step)) return false;
            count -= step;
        }
        return true;
    }
};

Entry EntryOf(const Member& m, uint64_t offset) {
    Entry e;
    e.dosTime = DosDateTimeOf(m.time);
    e.method = static_cast<uint16_t>(m.encoded.method);
    e.crc = m.crc;
    e.compressed = m.encoded.size;
    e.uncompressed = m.size;
    e.offset = offset;
    e.external = m.folder ? (kUnixFolderMode << 16 | kMsDosFolderBit) : kUnixFileMode << 16;
    e.name = m.stored;
    e.utf8 = m.utf8;
    e.timestamp = ExtendedTimestamp(m.time);
    return e;
}

// The member's local record and data. False when its data can't be had as it was read.
bool WriteMember(ArchiveFile& out, const Member& m, Entry& entry) {
    entry = EntryOf(m, out.position());
    if (!out.Write(LocalHeader(entry))) return false;
    const Encoded& data = m.encoded;
    switch (data.place) {
        case Encoded::Place::Memory:
            return out.Write(data.bytes.data(), data.bytes.size());
        case Encoded::Place::Spilled:
            return Seek(data.spill, 0) && out.CopyFrom(data.spill, data.size);
        case Encoded::Place::File: {
            std::FILE* file = OpenStdioFile(m.path, "rb");
            if (file == nullptr) return false;
            uint32_t crc = 0;
            const bool copied = out.CopyFrom(file, data.size, &crc);
            const bool atEnd = std::fgetc(file) == EOF;
            std::fclose(file);
            return copied && atEnd && crc == m.crc;
        }
    }
    return false;
}

// ---- Collecting the folder ----

class Collector {
  public:
    Collector(const ZipWriteOptions& options, std::string& error)
        : options_(options), error_(error) {}

    bool Collect(const fs::path& root, std::vector<Member>& members) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) return Fail(PathToUtf8(root) + " is not a folder");
        fs::recursive_directory_iterator it(root, ec), end;
        if (ec) return Fail(PathToUtf8(root) + ": " + ec.message());
        for (; it != end; it.increment(ec)) {
            if (ec) return Fail(PathToUtf8(root) + ": " + ec.message());
            if (!Add(root, it->path(), members)) return false;
        }
        if (members.empty()) return Fail(PathToUtf8(root) + " holds no files to install");
        std::sort(members.begin(), members.end(),
                  [](const Member& a, const Member& b) { return a.relative < b.relative; });
        return true;
    }

  private:
    bool Fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    bool Add(const fs::path& root, const fs::path& path, std::vector<Member>& members) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        const std::string shown = PathToUtf8(path);
        if (ec) return Fail(shown + ": " + ec.message());
        Member m;
        m.path = path;
        const std::u8string relative = path.lexically_relative(root).generic_u8string();
        m.relative.assign(relative.begin(), relative.end());
        if (fs::is_symlink(status)) {
            return Fail(shown + " is a symbolic link; put the file itself in the folder");
        }
        if (fs::is_directory(status)) {
            m.folder = true;
            m.relative += '/';
        } else if (!fs::is_regular_file(status)) {
            return Fail(shown + " is neither a file nor a folder");
        }
        std::string problem;
        const std::optional<Text> name = options_.convertName(m.relative, problem);
        if (!name) return Fail(shown + ": " + problem);
        // Code page 936 where the name has a form there (no flag: the archive every reader
        // has always read), UTF-8 with the flag where it has none.
        m.name = name->str();
        m.utf8 = HasEscapes(m.name);
        m.stored = m.utf8 ? TextToUtf8(*name) : m.name;
        const NameForm form = m.utf8 ? NameForm::Utf8 : NameForm::CodePage936;
        NameProblem p = CheckMemberName(m.name, IsCodePage936LeadByte, form);
        if (p == NameProblem::None) p = CheckPathLength(m.name);
        if (p != NameProblem::None) {
            return Fail(shown + ": the installer would refuse it: " + DescribeNameProblem(p));
        }
        if (m.stored.size() > kMaxNameBytes) {
            return Fail(shown + ": its name is longer than a ZIP archive holds (" +
                        std::to_string(m.stored.size()) + " bytes)");
        }
        m.time = ModificationTime(path, ec);
        if (ec) return Fail(shown + ": " + ec.message());
        if (options_.latestTime) m.time = std::min(m.time, *options_.latestTime);
        if (!m.folder) {
            // Sizes are checked before anything is read or compressed.
            m.size = fs::file_size(path, ec);
            if (ec) return Fail(shown + ": " + ec.message());
        }
        members.push_back(std::move(m));
        return true;
    }

    const ZipWriteOptions& options_;
    std::string& error_;
};

// Which member a position of the archive belongs to: its local record, or its entry in the
// directory.
size_t OwnerOf(uint64_t position, const std::vector<uint64_t>& starts, uint64_t directoryStart,
               const std::vector<Entry>& entries) {
    if (position < directoryStart) {
        const auto after = std::upper_bound(starts.begin(), starts.end(), position);
        return after == starts.begin() ? 0 : static_cast<size_t>(after - starts.begin()) - 1;
    }
    uint64_t entry = directoryStart;
    for (size_t i = 0; i < entries.size(); ++i) {
        entry += DirectoryEntry(entries[i]).size();
        if (position < entry) return i;
    }
    return entries.size() - 1;
}

// The first forbidden string in the file from `from` on: its position, or nullopt. Read in
// steps that overlap by the longest string less one byte.
std::optional<uint64_t> FindForbidden(std::FILE* file, uint64_t from,
                                      const std::vector<std::string>& forbidden, bool& failed) {
    size_t longest = 0;
    for (const std::string& f : forbidden) longest = std::max(longest, f.size());
    if (longest == 0) return std::nullopt;
    if (!Seek(file, from)) {
        failed = true;
        return std::nullopt;
    }
    std::string window;
    uint64_t windowStart = from;
    std::vector<char> buffer(kReadStep);
    for (;;) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        if (got == 0) {
            failed = std::ferror(file) != 0;
            return std::nullopt;
        }
        window.append(buffer.data(), got);
        size_t first = std::string::npos;
        for (const std::string& f : forbidden) {
            if (!f.empty()) first = std::min(first, window.find(f));
        }
        if (first != std::string::npos) return windowStart + first;
        const size_t keep = std::min(window.size(), longest - 1);
        windowStart += window.size() - keep;
        window.erase(0, window.size() - keep);
    }
}

// Writes the members in order while the other threads encode those ahead of them: at most
// kAhead members wait encoded, so memory stays small whatever the folder holds. A member's
// bytes depend on it alone, so the archive is the same whatever the number of threads. The
// calling thread writes, and tells the progress.
class ParallelWriter {
  public:
    ParallelWriter(std::vector<Member>& members, const ZipWriteOptions& options)
        : members_(members), options_(options), ready_(members.size(), false) {}

    // The members' records, in order, into out; entries get the directory's view of each.
    // False with the member's index in failedMember when one could not be read or written.
    bool Write(ArchiveFile& out, std::vector<Entry>& entries, std::vector<uint64_t>& starts,
               size_t& failedMember) {
        uint64_t total = 0;
        for (const Member& m : members_) total += m.size;
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const size_t threads = std::max<size_t>(
            1, std::min<size_t>(options_.threads != 0 ? options_.threads : cores, members_.size()));
        ahead_ = 4 * threads;
        std::vector<std::thread> pool;
        for (size_t i = 0; i < threads; ++i) pool.emplace_back([this] { Work(); });

        bool ok = true;
        int ticks = 0;
        for (size_t i = 0; i < members_.size(); ++i) {
            {
                std::unique_lock<std::mutex> hold(lock_);
                while (!ready_[i]) {
                    if (changed_.wait_for(hold, std::chrono::milliseconds(200)) ==
                            std::cv_status::timeout &&
                        options_.progress) {
                        hold.unlock();
                        options_.progress(read_.load(), total);
                        hold.lock();
                    }
                }
            }
            Member& m = members_[i];
            entries.emplace_back();
            starts.push_back(out.position());
            if (!m.problem.empty() || !WriteMember(out, m, entries.back())) {
                if (m.problem.empty()) m.problem = " changed while it was archived";
                failedMember = i;
                ok = false;
            }
            // The encoded data is in the archive now: its memory goes back.
            if (m.encoded.place != Encoded::Place::File) m.encoded = Encoded();
            {
                const std::lock_guard<std::mutex> hold(lock_);
                written_ = i + 1;
                if (!ok) stop_ = true;
            }
            changed_.notify_all();
            if (!ok) break;
            if (options_.progress && ++ticks % 256 == 0) options_.progress(read_.load(), total);
        }
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : pool) t.join();
        if (ok && options_.progress) options_.progress(total, total);
        return ok;
    }

  private:
    void Work() {
        for (;;) {
            size_t i = 0;
            {
                std::unique_lock<std::mutex> hold(lock_);
                changed_.wait(hold, [this] {
                    return stop_ || next_ >= members_.size() || next_ < written_ + ahead_;
                });
                if (stop_ || next_ >= members_.size()) return;
                i = next_++;
            }
            ChooseEncodings(members_[i], options_.level, read_);
            {
                const std::lock_guard<std::mutex> hold(lock_);
                ready_[i] = true;
            }
            changed_.notify_all();
        }
    }

    std::vector<Member>& members_;
    const ZipWriteOptions& options_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<bool> ready_;
    size_t next_ = 0;
    size_t written_ = 0;
    size_t ahead_ = 8;
    bool stop_ = false;
    std::atomic<uint64_t> read_{0};
};

bool WriteDirectory(ArchiveFile& out, const std::vector<Entry>& entries) {
    const uint64_t directoryStart = out.position();
    for (const Entry& e : entries) {
        if (!out.Write(DirectoryEntry(e))) return false;
    }
    return out.Write(EndRecords(entries.size(), directoryStart, out.position() - directoryStart));
}

// The archive again with member `index` in its new encoding: the records before it and
// after it copied from the old file (their bytes do not change, only where they lie).
bool Rewrite(std::FILE* old, std::FILE* fresh, std::vector<Member>& members, size_t index,
             std::vector<Entry>& entries, std::vector<uint64_t>& starts, uint64_t& directoryStart) {
    ArchiveFile out(fresh);
    if (!Seek(old, 0) || !out.CopyFrom(old, starts[index])) return false;
    const uint64_t oldNext = index + 1 < starts.size() ? starts[index + 1] : directoryStart;
    if (!WriteMember(out, members[index], entries[index])) return false;
    if (members[index].encoded.place != Encoded::Place::File) members[index].encoded = Encoded();
    const int64_t shift = static_cast<int64_t>(out.position()) - static_cast<int64_t>(oldNext);
    if (!Seek(old, oldNext) || !out.CopyFrom(old, directoryStart - oldNext)) return false;
    for (size_t i = index + 1; i < starts.size(); ++i) {
        starts[i] = static_cast<uint64_t>(static_cast<int64_t>(starts[i]) + shift);
        entries[i].offset = starts[i];
    }
    directoryStart = out.position();
    return WriteDirectory(out, entries);
}

}  // namespace

bool WriteFolderZip(const fs::path& folder, const ZipWriteOptions& options, std::FILE* output,
                    std::string& error) {
    std::vector<Member> members;
    Collector collector(options, error);
    if (!collector.Collect(folder, members)) return false;

    std::FILE* current = OpenTemporaryStdioFile();
    if (current == nullptr) {
        error = "no temporary file for the archive";
        return false;
    }
    std::vector<Entry> entries;
    std::vector<uint64_t> starts;
    uint64_t directoryStart = 0;
    {
        ArchiveFile out(current);
        ParallelWriter writer(members, options);
        size_t failed = 0;
        if (!writer.Write(out, entries, starts, failed)) {
            error = PathToUtf8(members[failed].path) + members[failed].problem;
            std::fclose(current);
            return false;
        }
        directoryStart = out.position();
        if (!WriteDirectory(out, entries) || std::fflush(current) != 0) {
            error = "the archive could not be written";
            std::fclose(current);
            return false;
        }
    }

    // A member whose bytes hold a package tag is encoded another way, and the archive
    // written again around it; its directory entry can't be.
    uint64_t scanFrom = 0;
    for (;;) {
        bool failed = false;
        const std::optional<uint64_t> hit =
            FindForbidden(current, scanFrom, options.forbidden, failed);
        if (failed) {
            error = "the archive could not be read back";
            std::fclose(current);
            return false;
        }
        if (!hit) break;
        const size_t owner = OwnerOf(*hit, starts, directoryStart, entries);
        Member& m = members[owner];
        if (*hit >= directoryStart || m.tried + 1 >= m.order.size()) {
            error = PathToUtf8(m.path) +
                    ": no way of storing it keeps the bytes of a package tag out of the archive";
            std::fclose(current);
            return false;
        }
        ++m.tried;
        if (!EncodeAs(m, kEncodings[m.order[m.tried]], options)) {
            error = PathToUtf8(m.path) + " can't be read again, or changed while it was archived";
            std::fclose(current);
            return false;
        }
        std::FILE* fresh = OpenTemporaryStdioFile();
        const uint64_t oldStart = starts[owner];
        if (fresh == nullptr ||
            !Rewrite(current, fresh, members, owner, entries, starts, directoryStart) ||
            std::fflush(fresh) != 0) {
            error = "the archive could not be written";
            if (fresh != nullptr) std::fclose(fresh);
            std::fclose(current);
            return false;
        }
        std::fclose(current);
        current = fresh;
        // Bytes before the member are as they were; a tag may straddle into its new record.
        scanFrom = oldStart >= 64 ? oldStart - 64 : 0;
    }

    ArchiveFile out(output);
    const int64_t size = Seek(current, 0, SEEK_END) ? TellStdioFile(current) : -1;
    const bool copied = size >= 0 && Seek(current, 0) &&
                        out.CopyFrom(current, static_cast<uint64_t>(size)) &&
                        std::fflush(output) == 0;
    std::fclose(current);
    if (!copied) error = "the archive could not be written";
    return copied;
}

std::optional<std::vector<uint8_t>> BuildFolderZip(const fs::path& folder,
                                                   const ZipWriteOptions& options,
                                                   std::string& error) {
    std::FILE* file = OpenTemporaryStdioFile();
    if (file == nullptr) {
        error = "no temporary file for the archive";
        return std::nullopt;
    }
    std::optional<std::vector<uint8_t>> bytes;
    if (WriteFolderZip(folder, options, file, error)) {
        const int64_t size = Seek(file, 0, SEEK_END) ? TellStdioFile(file) : -1;
        std::vector<uint8_t> all(static_cast<size_t>(std::max<int64_t>(size, 0)));
        if (size >= 0 && Seek(file, 0) &&
            std::fread(all.data(), 1, all.size(), file) == all.size()) {
            bytes = std::move(all);
        } else {
            error = "the archive could not be read back";
        }
    }
    std::fclose(file);
    return bytes;
}

}  // namespace setup
