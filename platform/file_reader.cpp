/*
 * Holds one descriptor for the object's lifetime and reads at explicit offsets, so calls share no
 * file position.
 */
#include "platform/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"

namespace korvane {

TFileReader::TFileReader(const std::filesystem::path& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    // The destructor does not run when a constructor throws, so the descriptor is closed here.
    if (fd_ >= 0) ::close(fd_);
    Raise("Can not open the file \"%s\"", {path.string()});
  }
  size_ = static_cast<uint64_t>(st.st_size);
}

TFileReader::~TFileReader() { ::close(fd_); }

void TFileReader::ReadAt(uint64_t offset, MutableByteSpan out) const {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended before out was full; a short read just goes round the loop again.
    if (got <= 0) Raise("Can not read the file \"%s\"", {path_.string()});
    done += static_cast<size_t>(got);
  }
}

}  // namespace korvane
