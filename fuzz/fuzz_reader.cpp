// Fuzz target for the BIFF reader: read the bytes as a workbook (compound document or plain
// BIFF2-BIFF4 record file), with and without a password, and walk every cell's display text.
// Failures must be the engine's exception; anything else is a finding.
#include <cstdint>

#include "engine/biff_reader.h"
#include "fuzz/read_workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvane::RegisterBiffReader();
  korvane::ByteSpan bytes(data, size);
  korvane::fuzz::ReadAndWalk(bytes, u"");
  korvane::fuzz::ReadAndWalk(bytes, u"password");
  return 0;
}
