// The host the extraction writes through: it notes every folder it creates, and is told of
// every file the run added where none was before (the installation's transaction tells it
// as it puts each file in place), and counts the bytes written, so that the uninstaller can
// later remove exactly what the installation added and the uninstall entry can tell its size.
// Files that were there before (the user's, or another program's) are not noted: they stay.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/forwarding_host.h"

namespace setup {

class WriteRecorder final : public ForwardingHost {
  public:
    explicit WriteRecorder(Host& inner) : ForwardingHost(inner) {}

    // Off (the default) it only passes the calls on: an installation without an uninstaller
    // pays nothing for it.
    void Record(bool on) { recording_ = on; }

    bool CreateFolder(const Text& path) override {
        if (!Inner().CreateFolder(path)) return false;
        if (recording_) Note(folders_, path);
        if (onFolderCreated_) onFolderCreated_(path);
        return true;
    }
    std::unique_ptr<HostFile> CreateFileForWriting(const Text& path, uint32_t attributes) override {
        std::unique_ptr<HostFile> file = Inner().CreateFileForWriting(path, attributes);
        if (file == nullptr || !recording_) return file;
        return std::make_unique<CountingFile>(std::move(file), bytesWritten_);
    }
    // A file the run put where nothing was before.
    void NoteCreatedFile(const Text& path) {
        if (recording_) Note(files_, path);
    }
    // Told of every folder made, recording or not (the transaction takes them back).
    void OnFolderCreated(std::function<void(const Text&)> hook) { onFolderCreated_ = std::move(hook); }

    // In the order they were made: a folder after the folders above it.
    const std::vector<Text>& Folders() const { return folders_; }
    const std::vector<Text>& Files() const { return files_; }
    int64_t BytesWritten() const { return bytesWritten_; }

  private:
    class CountingFile final : public ForwardingFile {
      public:
        CountingFile(std::unique_ptr<HostFile> inner, int64_t& count)
            : ForwardingFile(std::move(inner)), count_(count) {}
        int64_t Write(const void* buffer, int64_t count) override {
            const int64_t written = Inner().Write(buffer, count);
            if (written > 0) count_ += written;
            return written;
        }

      private:
        int64_t& count_;
    };

    void Note(std::vector<Text>& list, const Text& path) {
        if (noted_.insert(path.str()).second) list.push_back(path);
    }

    std::vector<Text> folders_;
    std::vector<Text> files_;
    std::set<std::string> noted_;
    int64_t bytesWritten_ = 0;
    bool recording_ = false;
    std::function<void(const Text&)> onFolderCreated_;
};

}  // namespace setup
