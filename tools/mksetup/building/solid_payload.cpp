#include "building/solid_payload.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <lzma.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "archive/member_name_check.h"
#include "building/tar_writer.h"
#include "host/stdio_file.h"
#include "package/package_format.h"
#include "platform/byte_progress.h"
#include "platform/code_page.h"
#include "platform/tool_files.h"
#include "text/wide_text.h"

namespace setup::mksetup {

namespace {

namespace fs = std::filesystem;
namespace format = package_format;

constexpr size_t kStep = size_t{1} << 20;  // bytes read or written at a time
constexpr uint64_t kEncoderMemoryBudget = uint64_t{3} << 30;

struct Entry {
    std::string relative;  // UTF-8 as the file system spells it, "/" separators; folders end in "/"
    std::string name;      // as the installer reads it (a Text), "/" separators
    bool folder = false;
    fs::path path;
    int64_t time = 0;
    uint64_t size = 0;
    uint32_t attributes = 0;
};

bool Seek(std::FILE* file, uint64_t offset) {
#ifdef _WIN32
    return ::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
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

// Read-only, hidden and system travel with the file; the archive bit, which Windows sets on
// nearly every file it writes, does not. Other systems have none of them.
uint32_t WindowsAttributes(const fs::path& path) {
#ifdef _WIN32
    const DWORD found = ::GetFileAttributesW(path.c_str());
    if (found == INVALID_FILE_ATTRIBUTES) return 0;
    return found & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
#else
    (void)path;
    return 0;
#endif
}

bool Collect(const fs::path& root, const SolidWriteOptions& options, std::vector<Entry>& entries,
             std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        error = PathToUtf8(root) + " is not a folder";
        return false;
    }
    fs::recursive_directory_iterator it(root, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string shown = PathToUtf8(path);
        const fs::file_status status = fs::symlink_status(path, ec);
        if (ec) break;
        Entry e;
        e.path = path;
        const std::u8string relative = path.lexically_relative(root).generic_u8string();
        e.relative.assign(relative.begin(), relative.end());
        if (fs::is_symlink(status)) {
            error = shown + " is a symbolic link; put the file itself in the folder";
            return false;
        }
        if (fs::is_directory(status)) {
            e.folder = true;
            e.relative += '/';
        } else if (!fs::is_regular_file(status)) {
            error = shown + " is neither a file nor a folder";
            return false;
        }
        const std::optional<Text> name = TextFromUtf8(e.relative);
        if (!name) {
            error = shown + ": the name is not valid UTF-8 at character " +
                    std::to_string(InvalidUtf8Position(e.relative));
            return false;
        }
        e.name = name->str();
        const NameForm form = HasEscapes(e.name) ? NameForm::Utf8 : NameForm::CodePage936;
        NameProblem problem = CheckMemberName(e.name, IsCodePage936LeadByte, form);
        if (problem == NameProblem::None) problem = CheckPathLength(e.name);
        if (problem != NameProblem::None) {
            error = shown + ": the installer would refuse it: " + DescribeNameProblem(problem);
            return false;
        }
        e.time = ModificationTime(path, ec);
        if (ec) break;
        if (options.latestTime) e.time = std::min(e.time, *options.latestTime);
        e.time = std::max<int64_t>(e.time, 0);
        if (!e.folder) {
            e.size = fs::file_size(path, ec);
            if (ec) break;
        }
        e.attributes = WindowsAttributes(path);
        entries.push_back(std::move(e));
    }
    if (ec) {
        error = PathToUtf8(root) + ": " + ec.message();
        return false;
    }
    if (entries.empty()) {
        error = PathToUtf8(root) + " holds no files to install";
        return false;
    }
    // The order of the ZIP writer's members: by the file system's spelling, folders with
    // their "/".
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.relative < b.relative; });
    return true;
}

// One index line; the time is the one the tar header holds.
std::string IndexLine(const Entry& e, int64_t tarTime) {
    std::string name = e.name;
    if (e.folder) name.pop_back();
    // "/" is never the second byte of a code page 936 character: every one is a separator.
    std::replace(name.begin(), name.end(), '/', '\\');
    return std::string(e.folder ? "D" : "F") + "\t" + std::to_string(e.size) + "\t" +
           std::to_string(tarTime) + "\t" + std::to_string(e.attributes) + "\t" + name;
}

const char* LzmaProblem(lzma_ret ret) {
    switch (ret) {
        case LZMA_MEM_ERROR:
            return "out of memory";
        case LZMA_MEMLIMIT_ERROR:
            return "memory limit reached";
        case LZMA_OPTIONS_ERROR:
            return "settings the encoder does not take";
        case LZMA_UNSUPPORTED_CHECK:
            return "check type not supported";
        case LZMA_PROG_ERROR:
            return "internal error";
        default:
            return "encoder failure";
    }
}

// The xz encoder writing into a stdio file.
class XzWriter {
  public:
    XzWriter(std::FILE* output) : output_(output), buffer_(kStep) {}
    ~XzWriter() { lzma_end(&stream_); }
    XzWriter(const XzWriter&) = delete;
    XzWriter& operator=(const XzWriter&) = delete;

    bool Start(const SolidCodec& codec, uint64_t blockSize, std::string& error) {
        lzma_options_lzma lzma{};
        if (lzma_lzma_preset(&lzma, codec.preset | (codec.extreme ? LZMA_PRESET_EXTREME : 0))) {
            error = "xz preset " + std::to_string(codec.preset) + " is unknown";
            return false;
        }
        // No window larger than a block: a block is all a window can ever look back on, and
        // the decoder's memory follows the window.
        lzma.dict_size = static_cast<uint32_t>(
            std::clamp<uint64_t>(blockSize, LZMA_DICT_SIZE_MIN, lzma.dict_size));
        lzma_filter filters[3];
        size_t n = 0;
        if (codec.x86) filters[n++] = {LZMA_FILTER_X86, nullptr};
        filters[n++] = {LZMA_FILTER_LZMA2, &lzma};
        filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
        lzma_mt mt{};
        mt.threads = codec.threads != 0 ? codec.threads : std::max<uint32_t>(1, lzma_cputhreads());
        mt.block_size = blockSize;
        mt.filters = filters;
        mt.check = LZMA_CHECK_CRC64;
        // Each thread at preset 9e with 64 MiB blocks takes some 850 MiB: on a machine of many
        // cores fewer threads than cores keep the build within a few GB. The bytes are the same
        // whatever the number of threads.
        mt.memlimit_threading = kEncoderMemoryBudget;
        const lzma_ret ret = lzma_stream_encoder_mt(&stream_, &mt);
        if (ret != LZMA_OK) {
            error = std::string("xz: ") + LzmaProblem(ret);
            return false;
        }
        return true;
    }

    bool Write(const void* data, size_t size, std::string& error) {
        stream_.next_in = static_cast<const uint8_t*>(data);
        stream_.avail_in = size;
        while (stream_.avail_in != 0) {
            if (!Step(LZMA_RUN, error)) return false;
        }
        return true;
    }
    bool Write(std::string_view bytes, std::string& error) {
        return Write(bytes.data(), bytes.size(), error);
    }

    bool Finish(std::string& error) {
        while (!ended_) {
            if (!Step(LZMA_FINISH, error)) return false;
        }
        return true;
    }

    uint64_t written() const { return written_; }

  private:
    bool Step(lzma_action action, std::string& error) {
        stream_.next_out = buffer_.data();
        stream_.avail_out = buffer_.size();
        const lzma_ret ret = lzma_code(&stream_, action);
        if (ret != LZMA_OK && ret != LZMA_STREAM_END) {
            error = std::string("xz: ") + LzmaProblem(ret);
            return false;
        }
        ended_ = ret == LZMA_STREAM_END;
        const size_t produced = buffer_.size() - stream_.avail_out;
        if (std::fwrite(buffer_.data(), 1, produced, output_) != produced) {
            error = std::string("cannot write the payload: ") + std::strerror(errno);
            return false;
        }
        written_ += produced;
        return true;
    }

    std::FILE* output_;
    lzma_stream stream_ = LZMA_STREAM_INIT;
    std::vector<uint8_t> buffer_;
    uint64_t written_ = 0;
    bool ended_ = false;
};

// The tar of `entries` through the encoder; the index on the way.
bool EncodeOnce(const std::vector<Entry>& entries, const SolidWriteOptions& options,
                uint64_t blockSize, std::FILE* output, SolidStreamFacts& facts,
                std::string& error) {
    if (!Seek(output, 0)) {
        error = std::string("cannot write the payload: ") + std::strerror(errno);
        return false;
    }
    XzWriter xz(output);
    if (!xz.Start(options.codec, blockSize, error)) return false;
    uint64_t total = 0;
    for (const Entry& e : entries) total += e.size;
    uint64_t done = 0;
    uint64_t tarSize = 0;
    std::string index;
    std::vector<char> buffer(kStep);
    for (const Entry& e : entries) {
        TarEntry tar;
        tar.name = e.relative;
        tar.folder = e.folder;
        tar.size = e.size;
        tar.time = e.time;
        tar.attributes = e.attributes;
        const std::string headers = TarHeaders(tar);
        if (!xz.Write(headers, error)) return false;
        tarSize += headers.size();
        if (!index.empty()) index += "\r\n";
        index += IndexLine(e, e.time);
        if (e.folder) continue;
        const std::string shown = PathToUtf8(e.path);
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenStdioFile(e.path, "rb"),
                                                             &std::fclose);
        if (file == nullptr) {
            error = shown + " can't be read: " + std::strerror(errno);
            return false;
        }
        uint64_t left = e.size;
        while (left != 0) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
            const size_t got = std::fread(buffer.data(), 1, want, file.get());
            if (got != want) {
                error = std::ferror(file.get()) ? shown + " can't be read"
                                                : shown + " changed while it was read";
                return false;
            }
            if (!xz.Write(buffer.data(), got, error)) return false;
            left -= got;
            done += got;
            if (options.progress) options.progress(done, total);
        }
        if (std::fgetc(file.get()) != EOF) {
            error = shown + " changed while it was read";
            return false;
        }
        const std::string padding = TarPadding(e.size);
        if (!xz.Write(padding, error)) return false;
        tarSize += e.size + padding.size();
    }
    const std::string end = TarEnd();
    if (!xz.Write(end, error) || !xz.Finish(error)) return false;
    if (std::fflush(output) != 0) {
        error = std::string("cannot write the payload: ") + std::strerror(errno);
        return false;
    }
    facts.index = std::move(index);
    facts.blockSize = blockSize;
    facts.entries = entries.size();
    facts.tarSize = tarSize + end.size();
    facts.streamSize = xz.written();
    return true;
}

// The first of `forbidden` in the first `size` bytes of `file`: its position, or nullopt.
// Read in steps that overlap by the longest string less one byte.
std::optional<uint64_t> FindForbidden(std::FILE* file, uint64_t size,
                                      const std::vector<std::string>& forbidden, bool& failed) {
    size_t longest = 0;
    for (const std::string& f : forbidden) longest = std::max(longest, f.size());
    if (longest == 0) return std::nullopt;
    std::vector<char> buffer(kStep + longest);
    for (uint64_t at = 0; at < size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - at));
        if (!Seek(file, at) ||
            std::fread(buffer.data(), 1, want, file) != want) {
            failed = true;
            return std::nullopt;
        }
        const std::string_view view(buffer.data(), want);
        std::optional<uint64_t> first;
        for (const std::string& f : forbidden) {
            const size_t found = view.find(f);
            if (found != std::string_view::npos && (!first || found < *first)) first = found;
        }
        if (first) return at + *first;
        if (at + want >= size) break;
        at += want - (longest - 1);
    }
    return std::nullopt;
}

std::vector<std::string> PackageTags() {
    std::vector<std::string> tags = {
        std::string(format::kInstallDataStart), std::string(format::kInstallDataEnd),
        std::string(format::kCheckStart),       std::string(format::kCheckEnd),
        std::string(format::kOptionsStart),     std::string(format::kOptionsEnd),
        std::string(format::kUninstallerStart), std::string(format::kUninstallerEnd),
        std::string(format::kFileListStart),    std::string(format::kFileListEnd)};
    for (const format::FieldSection& field : format::kFields) {
        tags.emplace_back(field.startTag);
        tags.emplace_back(field.endTag);
    }
    return tags;
}

std::optional<int64_t> SourceDateEpoch(std::string& error) {
    const char* value = std::getenv("SOURCE_DATE_EPOCH");
    if (value == nullptr || *value == '\0') return std::nullopt;
    char* end = nullptr;
    const long long seconds = std::strtoll(value, &end, 10);
    if (*end != '\0' || seconds < 0) {
        error = "SOURCE_DATE_EPOCH is not a number of seconds: " + std::string(value);
        return std::nullopt;
    }
    return seconds;
}

}  // namespace

bool WriteFolderTarXz(const fs::path& folder, const SolidWriteOptions& options, std::FILE* output,
                      SolidStreamFacts& facts, std::string& error) {
    std::vector<Entry> entries;
    if (!Collect(folder, options, entries, error)) return false;
    // The chosen block size, then two near it: a different cut of the blocks gives other
    // bytes throughout, so a tag that happened to appear in one is all but sure to be gone.
    const uint64_t chosen = options.codec.blockSize;
    const uint64_t tries[] = {chosen, chosen + (uint64_t{1} << 20),
                              chosen > (uint64_t{2} << 20) ? chosen - (uint64_t{1} << 20)
                                                           : chosen + (uint64_t{2} << 20)};
    std::string found;
    for (const uint64_t blockSize : tries) {
        if (!EncodeOnce(entries, options, blockSize, output, facts, error)) return false;
        bool failed = false;
        const auto at = FindForbidden(output, facts.streamSize, options.forbidden, failed);
        if (failed) {
            error = "the payload written can't be read back";
            return false;
        }
        if (!at) return true;
        if (!found.empty()) found += ", ";
        found += "byte " + std::to_string(*at) + " at block size " + std::to_string(blockSize);
    }
    error = "the compressed payload holds one of the package's tags whatever the block size (" +
            found + "); the installer would cut the package there. Use compression = \"zip\"";
    return false;
}

std::optional<SolidPayload> SolidFolderPayload(const std::string& folder, std::string& error) {
    ByteProgress progress("compressing the payload (solid)");
    SolidWriteOptions options;
    options.progress = [&progress](uint64_t done, uint64_t total) { progress.Show(done, total); };
    options.forbidden = PackageTags();
    options.latestTime = SourceDateEpoch(error);
    if (!error.empty()) return std::nullopt;
    std::FILE* file = OpenTemporaryStdioFile();
    if (file == nullptr) {
        error = "payload: no temporary file for the archive of " + folder;
        return std::nullopt;
    }
    SolidPayload payload;
    const bool written = WriteFolderTarXz(PathFromUtf8(folder), options, file, payload.facts, error);
    std::shared_ptr<FileImage> image = written ? ImageOfStdioFile(file) : nullptr;
    std::fclose(file);
    if (!written) {
        error = "payload: " + error;
        return std::nullopt;
    }
    if (image == nullptr) {
        error = "payload: the archive of " + folder + " can't be read back";
        return std::nullopt;
    }
    payload.bytes = ImageBytes(std::move(image), 0, static_cast<int64_t>(payload.facts.streamSize));
    return payload;
}

std::string DescribeSolidStream(const ImageBytes& payload) {
    const int64_t size = payload.size();
    if (size < 2 * LZMA_STREAM_HEADER_SIZE) return "xz, too short to be a stream";
    const std::shared_ptr<FileImage>& image = payload.image();
    const ByteBlock footerBytes =
        image->View(payload.offset() + size - LZMA_STREAM_HEADER_SIZE, LZMA_STREAM_HEADER_SIZE);
    lzma_stream_flags footer{};
    if (footerBytes.size() != LZMA_STREAM_HEADER_SIZE ||
        lzma_stream_footer_decode(&footer, footerBytes.span().data()) != LZMA_OK ||
        footer.backward_size > FileImage::kMaxView ||
        static_cast<int64_t>(footer.backward_size) > size - 2 * LZMA_STREAM_HEADER_SIZE) {
        return "xz, no stream footer where one ends (damaged, or more than one stream)";
    }
    const auto indexSize = static_cast<int32_t>(footer.backward_size);
    const ByteBlock indexBytes =
        image->View(payload.offset() + size - LZMA_STREAM_HEADER_SIZE - indexSize, indexSize);
    lzma_index* index = nullptr;
    uint64_t memoryLimit = UINT64_MAX;
    size_t position = 0;
    if (indexBytes.size() != indexSize ||
        lzma_index_buffer_decode(&index, &memoryLimit, nullptr, indexBytes.span().data(),
                                 &position, indexBytes.size()) != LZMA_OK) {
        return "xz, its index is damaged";
    }
    lzma_index_iter iter;
    lzma_index_iter_init(&iter, index);
    uint64_t blocks = 0, largest = 0;
    while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
        ++blocks;
        largest = std::max<uint64_t>(largest, iter.block.uncompressed_size);
    }
    const uint64_t inside = lzma_index_uncompressed_size(index);
    lzma_index_end(index, nullptr);
    std::string line = "xz, " + std::to_string(blocks) + " block" + (blocks == 1 ? "" : "s") +
                       " of up to " + std::to_string(largest) + " bytes (" +
                       std::to_string(inside) + " bytes inside)";
    // The first block's filters stand for all: the writer uses one chain.
    const ByteBlock head = image->View(payload.offset() + LZMA_STREAM_HEADER_SIZE,
                                       static_cast<int32_t>(std::min<int64_t>(
                                           LZMA_BLOCK_HEADER_SIZE_MAX, size - LZMA_STREAM_HEADER_SIZE)));
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    lzma_block block{};
    block.version = 0;
    block.check = footer.check;
    block.filters = filters;
    if (head.size() > 0 && (block.header_size = lzma_block_header_size_decode(head.span()[0]),
                            block.header_size <= static_cast<uint32_t>(head.size())) &&
        lzma_block_header_decode(&block, nullptr, head.span().data()) == LZMA_OK) {
        line += ", ";
        for (size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) {
            if (i > 0) line += " + ";
            if (filters[i].id == LZMA_FILTER_X86) {
                line += "x86";
            } else if (filters[i].id == LZMA_FILTER_LZMA2) {
                const auto* lzma = static_cast<const lzma_options_lzma*>(filters[i].options);
                line += "LZMA2, dictionary " + std::to_string(lzma->dict_size >> 10) + " KiB";
            } else {
                line += "filter " + std::to_string(filters[i].id);
            }
            free(filters[i].options);
        }
    }
    line += footer.check == LZMA_CHECK_CRC64   ? ", check CRC64"
            : footer.check == LZMA_CHECK_CRC32 ? ", check CRC32"
                                               : ", check " + std::to_string(footer.check);
    return line;
}

std::string SolidCodecVersion() { return lzma_version_string(); }

}  // namespace setup::mksetup
