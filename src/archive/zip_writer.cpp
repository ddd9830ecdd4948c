#include "archive/zip_writer.h"

#include <minizip/zip.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
// <chrono> itself can't be compiled for the GBK execution character set; the condition
// variable brings the clock types its waits take.
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "archive/member_name_check.h"

namespace setup {

namespace {

namespace fs = std::filesystem;

// Windows paths hold at most 259 bytes; a longer name could never be extracted.
constexpr size_t kMaxNameBytes = 259;
constexpr uint32_t kUnixFileMode = 0100644;
constexpr uint32_t kUnixFolderMode = 040755;
constexpr uint32_t kMsDosFolderBit = 0x10;
constexpr uLong kMadeByUnix = 3 << 8 | 20;
constexpr uint16_t kExtendedTimestampId = 0x5455;

bool GbkLeadByte(uint8_t byte) { return byte >= 0x81 && byte <= 0xFE; }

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
// Input fed to deflate at a time, so that progress can be told within a large file.
constexpr size_t kDeflateStep = 1 << 20;

struct Member {
    std::string relative;  // as the file system spells it, "/" separators
    std::string name;      // in the archive: code page 936, folders end in "/"
    bool folder = false;
    fs::path path;
    int64_t time = 0;   // modification, seconds since 1970 UTC
    uint64_t size = 0;  // read from the file when it is compressed, not before
    uint32_t crc = 0;
    std::string problem;        // why reading it failed: " can't be read", ...
    std::vector<size_t> order;  // indexes into kEncodings, natural choice first
    size_t tried = 0;           // position in order
    std::vector<uint8_t> encoded;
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
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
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

bool ReadWholeFile(const fs::path& path, std::vector<uint8_t>& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0) return false;
    data.resize(static_cast<size_t>(size));
    in.seekg(0);
    return static_cast<bool>(in.read(reinterpret_cast<char*>(data.data()), size)) || size == 0;
}

// Raw deflate (no zlib header), with a block ended at each of the cut positions. The input
// goes in by steps, each added to `read` when given; deflate's output does not depend on
// how its input is divided between calls that do not flush.
std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& data, int level, int strategy,
                                const std::vector<size_t>& cuts = {},
                                std::atomic<uint64_t>* read = nullptr) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy);
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())) + 64 +
                             16 * cuts.size());
    z.next_in = const_cast<Bytef*>(data.data());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    size_t fed = 0;
    const auto feed = [&](size_t to, int flush) {
        while (fed < to) {
            const size_t step = std::min(to - fed, kDeflateStep);
            z.avail_in = static_cast<uInt>(step);
            fed += step;
            deflate(&z, fed == to ? flush : Z_NO_FLUSH);
            if (read != nullptr) *read += step;
        }
    };
    for (size_t cut : cuts) {
        if (cut <= fed || cut >= data.size()) continue;
        feed(cut, Z_SYNC_FLUSH);
    }
    feed(data.size(), Z_FINISH);
    if (data.empty()) deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The middle of every forbidden string in data, in order.
std::vector<size_t> CutsInside(const std::vector<uint8_t>& data,
                               const std::vector<std::string>& forbidden) {
    std::vector<size_t> cuts;
    const std::string_view all(reinterpret_cast<const char*>(data.data()), data.size());
    for (const std::string& f : forbidden) {
        if (f.size() < 2) continue;
        for (size_t at = all.find(f); at != std::string_view::npos; at = all.find(f, at + 1)) {
            cuts.push_back(at + f.size() / 2);
        }
    }
    std::sort(cuts.begin(), cuts.end());
    return cuts;
}

// The member's data as read before; false when the file can't be read again or changed.
bool ReadAgain(const Member& member, std::vector<uint8_t>& data) {
    return ReadWholeFile(member.path, data) && data.size() == member.size &&
           static_cast<uint32_t>(crc32_z(0, data.data(), data.size())) == member.crc;
}

// Another encoding of a member whose bytes held a forbidden string (rare): its file is read
// again. False when that read fails.
bool Encode(Member& member, const ZipWriteOptions& options) {
    const Encoding& e = kEncodings[member.order[member.tried]];
    std::vector<uint8_t> data;
    if (!member.folder && !ReadAgain(member, data)) return false;
    if (e.method == 0) {
        member.encoded = std::move(data);
    } else {
        member.encoded =
            RawDeflate(data, e.level == kChosenLevel ? options.level : e.level, e.strategy,
                       e.split ? CutsInside(data, options.forbidden) : std::vector<size_t>{});
    }
    return true;
}

// Reads the member's file and takes the natural choice: deflated at the chosen level unless
// that is no smaller. Only the encoded bytes are kept.
void ChooseEncodings(Member& member, int level, std::atomic<uint64_t>& read) {
    member.order.clear();
    member.tried = 0;
    if (member.folder) {
        member.order.push_back(kStore);  // nothing to store
        return;
    }
    std::vector<uint8_t> data;
    if (!ReadWholeFile(member.path, data)) {
        member.problem = " can't be read";
        return;
    }
    if (data.size() >= (uint64_t{1} << 32)) {  // it grew since it was listed
        member.problem = " is 4 GiB or larger, more than a payload member can hold";
        return;
    }
    member.size = data.size();
    member.crc = static_cast<uint32_t>(crc32_z(0, data.data(), data.size()));
    std::vector<uint8_t> deflated = RawDeflate(data, level, Z_DEFAULT_STRATEGY, {}, &read);
    const bool storeFirst = deflated.size() >= data.size();
    member.order.push_back(storeFirst ? kStore : kDeflateChosen);
    member.order.push_back(storeFirst ? kDeflateChosen : kStore);
    for (size_t i = 2; i < kEncodings.size(); ++i) member.order.push_back(i);
    member.encoded = storeFirst ? std::move(data) : std::move(deflated);
}

// Every member's natural encoding, on as many threads as the options allow. A member's bytes
// depend on it alone, so the archive is the same whatever the number of threads. The calling
// thread tells the progress while the others work.
void ChooseAllEncodings(std::vector<Member>& members, const ZipWriteOptions& options) {
    uint64_t total = 0;
    for (const Member& m : members) total += m.size;
    std::atomic<uint64_t> read{0};
    std::atomic<size_t> next{0};
    std::mutex lock;
    std::condition_variable changed;
    size_t finished = 0;
    const auto work = [&] {
        for (size_t i = next++; i < members.size(); i = next++) {
            ChooseEncodings(members[i], options.level, read);
        }
        const std::lock_guard<std::mutex> hold(lock);
        ++finished;
        changed.notify_one();
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads =
        std::min<size_t>(options.threads != 0 ? options.threads : cores, members.size());
    std::vector<std::thread> pool;
    for (size_t i = 0; i < threads; ++i) pool.emplace_back(work);
    if (options.progress) {
        std::unique_lock<std::mutex> hold(lock);
        while (!changed.wait_for(hold, std::chrono::milliseconds(200),
                                 [&] { return finished == pool.size(); })) {
            hold.unlock();
            options.progress(read.load(), total);
            hold.lock();
        }
    }
    for (std::thread& t : pool) t.join();
    if (options.progress) options.progress(total, total);
}

// ---- Writing through minizip into memory ----

struct MemoryStream {
    std::vector<uint8_t> bytes;
    size_t position = 0;
};

voidpf OpenMemory(voidpf, const void* target, int) { return const_cast<void*>(target); }
uLong ReadMemory(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* s = static_cast<MemoryStream*>(stream);
    const size_t count =
        std::min<size_t>(size, s->bytes.size() - std::min(s->position, s->bytes.size()));
    std::memcpy(buffer, s->bytes.data() + s->position, count);
    s->position += count;
    return static_cast<uLong>(count);
}
uLong WriteMemory(voidpf, voidpf stream, const void* buffer, uLong size) {
    auto* s = static_cast<MemoryStream*>(stream);
    if (s->bytes.size() < s->position + size) s->bytes.resize(s->position + size);
    std::memcpy(s->bytes.data() + s->position, buffer, size);
    s->position += size;
    return size;
}
ZPOS64_T TellMemory(voidpf, voidpf stream) { return static_cast<MemoryStream*>(stream)->position; }
long SeekMemory(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* s = static_cast<MemoryStream*>(stream);
    const size_t base = origin == ZLIB_FILEFUNC_SEEK_SET   ? 0
                        : origin == ZLIB_FILEFUNC_SEEK_CUR ? s->position
                                                           : s->bytes.size();
    s->position = base + static_cast<size_t>(offset);
    return 0;
}
int CloseMemory(voidpf, voidpf) { return 0; }
int ErrorMemory(voidpf, voidpf) { return 0; }

// minizip writes the zip64 end records only for archives past 4 GiB; with 65,535 members or
// more it leaves 65,535 in the 16-bit counts of the end record and nothing that says how many
// there are. The zip64 end record and its locator go in front of the end record then, as
// the format has it, so that every reader finds the true count.
constexpr size_t kEndRecordSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr uint64_t kMaxClassicCount = 0xFFFF;

void PutLittle(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
uint32_t GetLittle32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool AddZip64EndRecords(std::vector<uint8_t>& bytes, uint64_t entries) {
    if (bytes.size() < kEndRecordSize + kZip64LocatorSize) return false;
    const size_t end = bytes.size() - kEndRecordSize;
    if (GetLittle32(&bytes[end]) != 0x06054B50) return false;
    if (GetLittle32(&bytes[end - kZip64LocatorSize]) == 0x07064B50) return true;  // minizip's
    const uint32_t directorySize = GetLittle32(&bytes[end + 12]);
    const uint32_t directoryOffset = GetLittle32(&bytes[end + 16]);
    std::vector<uint8_t> records;
    PutLittle(records, 0x06064B50, 4);   // zip64 end of central directory record
    PutLittle(records, 44, 8);           // its size after this field
    PutLittle(records, kMadeByUnix, 2);  // version made by
    PutLittle(records, 45, 2);           // version needed: zip64
    PutLittle(records, 0, 4);            // this disk
    PutLittle(records, 0, 4);            // the disk where the directory starts
    PutLittle(records, entries, 8);      // entries on this disk
    PutLittle(records, entries, 8);      // entries in all
    PutLittle(records, directorySize, 8);
    PutLittle(records, directoryOffset, 8);
    PutLittle(records, 0x07064B50, 4);  // zip64 end of central directory locator
    PutLittle(records, 0, 4);           // the disk of the zip64 record
    PutLittle(records, end, 8);         // its offset
    PutLittle(records, 1, 4);           // disks in all
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(end), records.begin(), records.end());
    return true;
}

struct Assembled {
    std::vector<uint8_t> bytes;
    std::vector<size_t> memberStarts;  // where each member's local record begins
    size_t directoryStart = 0;
};

bool Assemble(const std::vector<Member>& members, Assembled& out) {
    MemoryStream stream;
    zlib_filefunc64_def io{&OpenMemory, &ReadMemory,  &WriteMemory, &TellMemory,
                           &SeekMemory, &CloseMemory, &ErrorMemory, nullptr};
    zipFile zip = zipOpen2_64(&stream, APPEND_STATUS_CREATE, nullptr, &io);
    if (zip == nullptr) return false;
    bool ok = true;
    out.memberStarts.clear();
    for (const Member& m : members) {
        out.memberStarts.push_back(stream.position);
        const Encoding& e = kEncodings[m.order[m.tried]];
        zip_fileinfo info{};
        info.dosDate = DosDateTimeOf(m.time);
        info.external_fa =
            m.folder ? (kUnixFolderMode << 16 | kMsDosFolderBit) : kUnixFileMode << 16;
        const std::string extra = ExtendedTimestamp(m.time);
        ok = zipOpenNewFileInZip4_64(
                 zip, m.name.c_str(), &info, extra.data(), static_cast<uInt>(extra.size()),
                 extra.data(), static_cast<uInt>(extra.size()), nullptr, e.method, e.level, 1,
                 -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, kMadeByUnix, 0, 0) == ZIP_OK;
        for (size_t done = 0; ok && done < m.encoded.size();) {
            const size_t step = std::min<size_t>(m.encoded.size() - done, 1 << 20);
            ok = zipWriteInFileInZip(zip, m.encoded.data() + done, static_cast<unsigned>(step)) ==
                 ZIP_OK;
            done += step;
        }
        ok = ok && zipCloseFileInZipRaw64(zip, m.size, m.crc) == ZIP_OK;
        if (!ok) break;
    }
    out.directoryStart = stream.position;
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    out.bytes = std::move(stream.bytes);
    if (ok && members.size() >= kMaxClassicCount)
        ok = AddZip64EndRecords(out.bytes, members.size());
    return ok;
}

// The first forbidden string in the archive: its position, or npos.
size_t FindForbidden(const std::vector<uint8_t>& bytes, const std::vector<std::string>& forbidden) {
    size_t first = std::string::npos;
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    for (const std::string& f : forbidden) {
        if (f.empty()) continue;
        first = std::min(first, all.find(f));
    }
    return first;
}

// ---- Collecting the folder ----

class Collector {
  public:
    Collector(const ZipWriteOptions& options, std::string& error)
        : options_(options), error_(error) {}

    bool Collect(const fs::path& root, std::vector<Member>& members) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) return Fail(root.string() + " is not a folder");
        fs::recursive_directory_iterator it(root, ec), end;
        if (ec) return Fail(root.string() + ": " + ec.message());
        for (; it != end; it.increment(ec)) {
            if (ec) return Fail(root.string() + ": " + ec.message());
            if (!Add(root, it->path(), members)) return false;
        }
        if (members.empty()) return Fail(root.string() + " holds no files to install");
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
        const std::string shown = path.string();
        if (ec) return Fail(shown + ": " + ec.message());
        Member m;
        m.path = path;
        m.relative = path.lexically_relative(root).generic_string();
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
        const std::optional<std::string> name = options_.convertName(m.relative, problem);
        if (!name) return Fail(shown + ": " + problem);
        m.name = *name;
        if (m.name.size() > kMaxNameBytes) {
            return Fail(shown + ": its name in the archive is longer than Windows allows (" +
                        std::to_string(m.name.size()) + " bytes)");
        }
        if (const NameProblem p = CheckMemberName(m.name, GbkLeadByte); p != NameProblem::None) {
            return Fail(shown + ": the installer would refuse it: " + DescribeNameProblem(p));
        }
        m.time = ModificationTime(path, ec);
        if (ec) return Fail(shown + ": " + ec.message());
        if (options_.latestTime) m.time = std::min(m.time, *options_.latestTime);
        if (!m.folder) {
            // Sizes are checked before anything is read or compressed.
            m.size = fs::file_size(path, ec);
            if (ec) return Fail(shown + ": " + ec.message());
            if (m.size >= (uint64_t{1} << 32)) {
                return Fail(shown + " is 4 GiB or larger, more than a payload member can hold");
            }
        }
        members.push_back(std::move(m));
        return true;
    }

    const ZipWriteOptions& options_;
    std::string& error_;
};

// Which member a position of the archive belongs to: its local record, or its entry in the
// directory.
size_t OwnerOf(size_t position, const std::vector<Member>& members, const Assembled& archive) {
    if (position < archive.directoryStart) {
        size_t owner = 0;
        for (size_t i = 0; i < members.size(); ++i) {
            if (archive.memberStarts[i] <= position) owner = i;
        }
        return owner;
    }
    size_t entry = archive.directoryStart;
    for (size_t i = 0; i < members.size(); ++i) {
        entry += 46 + members[i].name.size() + 9;
        if (position < entry) return i;
    }
    return members.size() - 1;
}

}  // namespace

std::optional<std::vector<uint8_t>> BuildFolderZip(const fs::path& folder,
                                                   const ZipWriteOptions& options,
                                                   std::string& error) {
    std::vector<Member> members;
    Collector collector(options, error);
    if (!collector.Collect(folder, members)) return std::nullopt;
    ChooseAllEncodings(members, options);
    for (const Member& m : members) {
        if (!m.problem.empty()) {
            error = m.path.string() + m.problem;
            return std::nullopt;
        }
    }

    for (;;) {
        Assembled archive;
        if (!Assemble(members, archive)) {
            error = "the archive could not be written";
            return std::nullopt;
        }
        const size_t hit = FindForbidden(archive.bytes, options.forbidden);
        if (hit == std::string::npos) return std::move(archive.bytes);
        // Encode the member that holds the hit another way; its directory entry can't be.
        const size_t owner = OwnerOf(hit, members, archive);
        Member& m = members[owner];
        if (hit >= archive.directoryStart || m.tried + 1 >= m.order.size()) {
            error = m.path.string() +
                    ": no way of storing it keeps the bytes of a package tag out of the archive";
            return std::nullopt;
        }
        ++m.tried;
        if (!Encode(m, options)) {
            error = m.path.string() + " can't be read again, or changed while it was archived";
            return std::nullopt;
        }
    }
}

}  // namespace setup
