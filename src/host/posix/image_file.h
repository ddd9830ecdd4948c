// A file on a POSIX file system as a FileImage: the running executable of the hosts over
// POSIX files (posix_files.h), and the files mksetup packs or inspects.
#pragma once

#include <memory>
#include <string>

#include "host/file_image.h"
#include "host/image_buffers.h"

namespace setup {

// Each view is read into a buffer of the image's own (image_buffers.h). (Reading beats
// mapping here: a mapping costs a page fault per 4 KB, several times the copy under some
// virtual machines.) A failed read is an errno, kept as the image's ReadFailure.
class PosixFileImage final : public FileImage {
  public:
    // Takes over `fd`, an open regular file; null (and fd closed) when it is none.
    static std::shared_ptr<PosixFileImage> Adopt(int fd);
    // Null when path can't be opened for reading or is no regular file.
    static std::shared_ptr<PosixFileImage> Open(const std::string& path);
    ~PosixFileImage() override;

    int64_t Size() const override { return size_; }
    ByteBlock View(int64_t offset, int32_t count) override;

  private:
    PosixFileImage(int fd, int64_t size);
    int fd_;
    int64_t size_;
    std::shared_ptr<ImageBuffers> buffers_;
};

}  // namespace setup
