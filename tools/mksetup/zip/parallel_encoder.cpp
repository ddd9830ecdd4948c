#include "zip/parallel_encoder.h"

#include <algorithm>
#include <atomic>
// <chrono> itself can't be compiled for the GBK execution character set; the condition
// variable brings the clock types its waits take.
#include <condition_variable>
#include <mutex>
#include <thread>

namespace setup {

namespace {

// Writes the members in order while the other threads encode those ahead of them: at most
// 4 a thread wait encoded. The calling thread writes, and tells the progress.
class ParallelWriter {
  public:
    ParallelWriter(std::vector<ZipMember>& members, const ParallelEncoding& how)
        : members_(members), how_(how), ready_(members.size(), false) {}

    bool Write(StdioWriter& out, std::vector<ZipEntry>& entries, std::vector<uint64_t>& starts,
               size_t& failedMember) {
        uint64_t total = 0;
        for (const ZipMember& m : members_) total += m.size;
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const size_t threads = std::max<size_t>(
            1, std::min<size_t>(how_.threads != 0 ? how_.threads : cores, members_.size()));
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
                        how_.progress) {
                        hold.unlock();
                        how_.progress(read_.load(), total);
                        hold.lock();
                    }
                }
            }
            ZipMember& m = members_[i];
            entries.emplace_back();
            starts.push_back(out.position());
            if (!m.problem.empty() || !WriteMember(out, m, entries.back())) {
                if (m.problem.empty()) m.problem = " changed while it was archived";
                failedMember = i;
                ok = false;
            }
            // The encoded data is in the archive now: its memory goes back.
            ReleaseEncodedBytes(m);
            {
                const std::lock_guard<std::mutex> hold(lock_);
                written_ = i + 1;
                if (!ok) stop_ = true;
            }
            changed_.notify_all();
            if (!ok) break;
            if (how_.progress && ++ticks % 256 == 0) how_.progress(read_.load(), total);
        }
        {
            const std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : pool) t.join();
        if (ok && how_.progress) how_.progress(total, total);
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
            ChooseEncoding(members_[i], how_.level, read_);
            {
                const std::lock_guard<std::mutex> hold(lock_);
                ready_[i] = true;
            }
            changed_.notify_all();
        }
    }

    std::vector<ZipMember>& members_;
    const ParallelEncoding& how_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<bool> ready_;
    size_t next_ = 0;
    size_t written_ = 0;
    size_t ahead_ = 8;
    bool stop_ = false;
    std::atomic<uint64_t> read_{0};
};

}  // namespace

bool EncodeAndWriteMembers(std::vector<ZipMember>& members, const ParallelEncoding& how,
                           StdioWriter& out, std::vector<ZipEntry>& entries,
                           std::vector<uint64_t>& starts, size_t& failedMember) {
    ParallelWriter writer(members, how);
    return writer.Write(out, entries, starts, failedMember);
}

}  // namespace setup
