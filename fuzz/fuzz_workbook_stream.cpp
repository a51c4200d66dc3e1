// Fuzz target: the input is the workbook stream itself, wrapped in a compound document as
// "Workbook" (or as "Book" when its first byte is odd, flipped back to the BOF's low byte),
// so that mutations reach the records rather than the container. Read with and without a
// password and walk every cell's display text; only the engine's exception may leave.
#include <cstdint>

#include "engine/biff_reader.h"
#include "fuzz/read_workbook.h"
#include "platform/compound_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvane::RegisterBiffReader();
  if (size < 4) return 0;
  korvane::Bytes stream(data, data + size);
  const bool book5 = (stream[0] & 1) != 0;
  stream[0] = 0x09;
  korvane::TCompoundFile document;
  document.Root().CreateStream(book5 ? u"Book" : u"Workbook").SetData(std::move(stream));
  const korvane::Bytes file = document.SaveToBytes();
  korvane::ByteSpan bytes(file);
  korvane::fuzz::ReadAndWalk(bytes, u"");
  korvane::fuzz::ReadAndWalk(bytes, u"password");
  return 0;
}
