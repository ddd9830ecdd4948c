#include "host/posix/write_behind.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>

namespace setup {

bool WriteAllTo(int fd, const char* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(fd, bytes + done, std::min<size_t>(count - done, INT_MAX));
        if (put < 0 && errno == EINTR) continue;
        if (put == 0) errno = EIO;
        if (put <= 0) return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

WriteBehind::~WriteBehind() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::vector<char> WriteBehind::Block() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!spare_.empty()) {
            std::vector<char> block = std::move(spare_.back());
            spare_.pop_back();
            return block;
        }
    }
    std::vector<char> block;
    block.reserve(kBlockBytes);
    return block;
}

void WriteBehind::Give(std::vector<char>&& block) {
    if (block.capacity() < kBlockBytes) return;
    block.clear();
    std::lock_guard<std::mutex> hold(lock_);
    spare_.push_back(std::move(block));
}

void WriteBehind::Queue(const std::shared_ptr<File>& file, std::vector<char>&& block) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!thread_.joinable() && !noThread_) {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            noThread_ = true;
        }
    }
    if (noThread_) {
        // No thread to be had: the block is written here and now.
        if (!file->failed && !WriteAllTo(file->fd, block.data(), block.size())) {
            file->failed = true;
            file->error = errno;
        }
        block.clear();
        spare_.push_back(std::move(block));
        return;
    }
    changed_.wait(hold, [&] { return file->queued < kMaxQueuedPerFile; });
    ++file->queued;
    jobs_.push_back({file, std::move(block)});
    hold.unlock();
    changed_.notify_all();
}

bool WriteBehind::Wait(const std::shared_ptr<File>& file) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return file->queued == 0; });
    return !file->failed;
}

int WriteBehind::Error(const std::shared_ptr<File>& file) {
    std::lock_guard<std::mutex> hold(lock_);
    return file->error;
}

bool WriteBehind::Failed(const std::shared_ptr<File>& file) {
    std::lock_guard<std::mutex> hold(lock_);
    return file->failed;
}

void WriteBehind::Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, with nothing left to write
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        const bool skip = job.file->failed;  // a block after a lost one would leave a hole
        hold.unlock();
        const bool written = skip || WriteAllTo(job.file->fd, job.block.data(), job.block.size());
        const int error = errno;
        job.block.clear();
        hold.lock();
        if (!written) {
            job.file->failed = true;
            job.file->error = error;
        }
        --job.file->queued;
        spare_.push_back(std::move(job.block));
        changed_.notify_all();
    }
}

}  // namespace setup
