// A file opened for reading at any offset, for data that is read piece by piece while the
// file stays open (a compound document's streams left in their file).
#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/bytes.h"

namespace korvane {

class TFileReader {
 public:
  // Raises "Can not open the file" when the path is not a regular file that can be opened.
  explicit TFileReader(const std::filesystem::path& path);
  ~TFileReader();
  TFileReader(const TFileReader&) = delete;
  TFileReader& operator=(const TFileReader&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  uint64_t Size() const { return size_; }  // when opened
  // Fills out from offset; raises "Can not read the file" when the file no longer holds
  // those bytes (it was cut since it was opened) or the system fails.
  void ReadAt(uint64_t offset, MutableByteSpan out) const;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace korvane
