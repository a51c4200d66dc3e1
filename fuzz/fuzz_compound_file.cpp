// Fuzz target for the compound document reader: open the bytes, walk every stream of every
// storage, then write the document and read it back, which must give the same tree.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/same_tree.h"
#include "platform/compound_file.h"

namespace {

using korvane::TCompoundStorage;

uint64_t Walk(TCompoundStorage& storage) {
  uint64_t total = 0;
  uint8_t buffer[4096];
  for (const auto& info : storage.EnumElements()) {
    if (info.Kind == korvane::TCompoundElementKind::Stream) {
      auto& s = storage.OpenStream(info.Name);
      uint64_t read = 0;
      size_t n;
      while ((n = s.Read(buffer, sizeof buffer)) > 0) read += n;
      if (read != info.Size) std::abort();  // a stream reads exactly its size
      total += read;
    } else {
      total += Walk(storage.OpenStorage(info.Name));
    }
  }
  return total;
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<korvane::TCompoundFile> file;
  try {
    file = korvane::TCompoundFile::OpenBytes(korvane::ByteSpan(data, size));
    Walk(file->Root());
  } catch (const korvane::Exception&) {
    return 0;
  }
  // What was read must be written and read back unchanged.
  korvane::Bytes written = file->SaveToBytes();
  auto again = korvane::TCompoundFile::OpenBytes(written);
  if (!korvane::fuzz::SameTree(file->Root(), again->Root())) std::abort();
  return 0;
}
