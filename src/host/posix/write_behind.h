// Writing behind the caller for the POSIX file layer's files, as Windows' cache manager does
// for WriteFile: a file's bytes are gathered into blocks, and a full block is handed to a
// thread of its own that writes it while the caller goes on making the next one (inflating
// an archive member, say). Blocks of one file are written in the order given.
//
// A failed write of a block fails the file from then on: its next write, or waiting for it,
// reports it. Waiting is what the file does before anything else touches it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace setup {

class WriteBehind {
  public:
    static constexpr size_t kBlockBytes = 256 * 1024;
    // Blocks of one file queued at most; the writer of a file that outruns the disk waits.
    static constexpr int kMaxQueuedPerFile = 2;

    // What became of the blocks queued for one open file.
    struct File {
        explicit File(int descriptor) : fd(descriptor) {}
        const int fd;
        int queued = 0;       // under the lock
        bool failed = false;  // under the lock
        int error = 0;        // the errno of the failed write, under the lock
    };

    WriteBehind() = default;
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // An empty block that holds kBlockBytes without growing.
    std::vector<char> Block();
    // A block no longer needed, for later files.
    void Give(std::vector<char>&& block);
    // Hands a block of the file to the writing thread.
    void Queue(const std::shared_ptr<File>& file, std::vector<char>&& block);
    // Waits for every block queued for the file; false when one of them failed.
    bool Wait(const std::shared_ptr<File>& file);
    // The errno of the write that failed the file (0 when none did), without waiting.
    int Error(const std::shared_ptr<File>& file);
    // Whether a block of the file failed, without waiting.
    bool Failed(const std::shared_ptr<File>& file);

  private:
    struct Job {
        std::shared_ptr<File> file;
        std::vector<char> block;
    };
    void Run();

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Job> jobs_;
    std::vector<std::vector<char>> spare_;
    bool stopping_ = false;
    bool noThread_ = false;  // the system would not start one: blocks are written at once
    std::thread thread_;     // started with the first block queued
};

// Writes all count bytes at fd; false on an error, with errno telling it.
bool WriteAllTo(int fd, const char* bytes, size_t count);

}  // namespace setup
