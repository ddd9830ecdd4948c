// A range of a FileImage read as a file: how the installer's extraction reads the payload
// straight out of its own verified image, which it holds open and never opens again by path,
// so there is no copy on the disk for anyone to change between the check and the writing.
#pragma once

#include <cstdint>

#include "host/file_image.h"
#include "host/host.h"

namespace setup {

// Read-only: Write, SetTimes and Finish fail or do nothing. Reads are copied out of one view
// of at most kWindow bytes at a time, so the image is looked at through bounded views
// whatever the size of the range.
class ImageRangeFile final : public HostFile {
  public:
    explicit ImageRangeFile(ImageBytes range) : range_(std::move(range)) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return -1; }
    int64_t Seek(int64_t offset, Origin origin) override;
    int64_t Tell() override { return position_; }
    bool SetTimes(FileTime, FileTime, FileTime) override { return false; }
    // Why a read failed when the system failed it: the image's ReadFailure.
    HostFailure Failure() const override { return range_.image()->ReadFailure(); }

  private:
    static constexpr int64_t kWindow = 1 << 20;

    ImageBytes range_;
    int64_t position_ = 0;
    ByteBlock window_;  // the view last read from
    int64_t windowStart_ = -1;
};

}  // namespace setup
