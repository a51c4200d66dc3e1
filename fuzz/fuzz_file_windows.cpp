// Fuzz target: a document read from a file (its streams left there, the workbook stream read
// through windows) reads exactly as the same bytes read from memory. The input goes into an
// in-memory file; the window size comes from its first byte, so that windows end everywhere.
// Either both reads raise the engine's exception or both give the same bytes; any difference
// aborts.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/xls_stream.h"
#include "fuzz/same_tree.h"
#include "platform/compound_file.h"

namespace {

using namespace korvane;


void CompareDocuments(ByteSpan input, const std::string& path) {
  std::unique_ptr<TCompoundFile> in_memory, in_file;
  bool memory_failed = false, file_failed = false;
  try {
    in_memory = TCompoundFile::OpenBytes(input);
  } catch (const Exception&) {
    memory_failed = true;
  }
  try {
    in_file = TCompoundFile::OpenFile(path);
  } catch (const Exception&) {
    file_failed = true;
  }
  if (memory_failed != file_failed) std::abort();
  if (!memory_failed && !fuzz::SameTree(in_memory->Root(), in_file->Root())) std::abort();
}

// Both streams read the same way; a read that raises on one must raise on the other.
void CompareRecords(ByteSpan input, const std::string& path, size_t window) {
  TXLSStream memory, file;
  memory.SetSourceStream(&input);
  file.SetReadWindowSize(window);
  bool memory_failed = false, file_failed = false;
  try {
    memory.OpenRead("");
  } catch (const Exception&) {
    memory_failed = true;
  }
  try {
    file.OpenRead(path);
  } catch (const Exception&) {
    file_failed = true;
  }
  if (memory_failed != file_failed) std::abort();
  if (memory_failed) return;
  Bytes a(65536), b(65536);
  TBiffRecordHeader ha, hb;
  for (int records = 0; records < 200000; ++records) {
    if (memory.PeekRecordId() != file.PeekRecordId()) std::abort();
    const size_t got = memory.ReadRecordHeader(ha);
    if (file.ReadRecordHeader(hb) != got) std::abort();
    if (got < 4) break;
    if (ha.Id != hb.Id || ha.Length != hb.Length || memory.Position() != file.Position()) std::abort();
    if (records % 2 == 0) {
      const ByteSpan va = memory.ReadView(ha.Length, a);
      const ByteSpan vb = file.ReadView(hb.Length, b);
      if (va.size() != vb.size() || !std::equal(va.begin(), va.end(), vb.begin())) std::abort();
    } else {
      const size_t na = memory.ReadNoDecrypt(a.data(), ha.Length);
      if (file.ReadNoDecrypt(b.data(), hb.Length) != na || !std::equal(a.begin(), a.begin() + na, b.begin()))
        std::abort();
    }
    if (memory.Position() != file.Position()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("korvane-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  if (written == size) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const ByteSpan input(data, size);
    CompareDocuments(input, path);
    CompareRecords(input, path, size > 0 ? 1 + size_t{data[0]} * 97 : 1);
  }
  close(fd);
  return 0;
}
