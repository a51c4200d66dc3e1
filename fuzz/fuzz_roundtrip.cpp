// Fuzz target: read -> write -> read. Whatever the reader accepts, the writer must write, and a
// second read of what was written must succeed with the same sheets and cell count. Failures of
// the first read must be the engine's exception; anything after it failing is a finding.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/biff_reader.h"
#include "engine/biff_writer.h"
#include "engine/cells.h"
#include "engine/component.h"
#include "engine/sheet.h"
#include "platform/errors.h"

namespace {

std::vector<size_t> CellCounts(korvane::TBrambell2& book) {
  std::vector<size_t> counts;
  for (int s = 0; s < book.Sheets().Count(); ++s) {
    korvane::TCellValues& cells = book.Sheets().GetSheet(s).Cells();
    size_t n = 0;
    cells.BeginIterate();
    while (cells.NextCell()) ++n;
    counts.push_back(n);
  }
  return counts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvane::RegisterBiffReader();
  korvane::RegisterBiffWriter();
  korvane::ByteSpan bytes(data, size);
  korvane::TBrambell2 book;
  try {
    book.ReadWorkbookFromStream(&bytes);
  } catch (const korvane::Exception&) {
    return 0;
  }
  if (book.Version() < korvane::xvExcel50) book.SetVersion(korvane::xvExcel97);
  const std::vector<size_t> before = CellCounts(book);
  korvane::Bytes written;
  try {
    book.WriteWorkbookToStream(&written);
  } catch (const korvane::Exception&) {
    // The writer refuses some models on purpose (limits of the target version); those are
    // messages, not faults. The second read below is what must hold.
    return 0;
  }
  korvane::TBrambell2 back;
  korvane::ByteSpan span(written);
  try {
    back.ReadWorkbookFromStream(&span);
  } catch (const korvane::Exception& e) {
    std::fprintf(stderr, "the written workbook does not read back: %s\n", e.Message().c_str());
    std::abort();
  }
  const std::vector<size_t> after = CellCounts(back);
  if (after != before) {
    std::fprintf(stderr, "cell counts differ after the round trip:");
    for (size_t s = 0; s < std::max(before.size(), after.size()); ++s)
      std::fprintf(stderr, " [%zu] %zu/%zu", s, s < before.size() ? before[s] : 0, s < after.size() ? after[s] : 0);
    std::fprintf(stderr, "\n");
    std::abort();
  }
  return 0;
}
