// Fuzz target for the BIFF reader: read the bytes as a workbook (compound document or plain
// BIFF2-BIFF4 record file), with and without a password, and walk every cell's display text.
// Failures must be the engine's exception; anything else is a finding.
#include <cstdint>
#include <string>

#include "engine/biff_reader.h"
#include "engine/cells.h"
#include "engine/component.h"
#include "engine/sheet.h"
#include "platform/errors.h"

namespace {

void ReadOnce(korvane::ByteSpan data, const std::u16string& password) {
  korvane::TBrambell2 book;
  book.SetPassword(password);
  try {
    book.ReadWorkbookFromStream(&data);
  } catch (const korvane::Exception&) {
    return;
  }
  size_t total = 0;
  for (int s = 0; s < book.Sheets().Count(); ++s) {
    korvane::TSheet& sheet = book.Sheets().GetSheet(s);
    korvane::TCellValues& cells = sheet.Cells();
    cells.BeginIterate();
    while (korvane::TCell* cell = cells.NextCell()) {
      try {
        total += sheet.CellText(cell->Col(), cell->Row()).size();
      } catch (const korvane::Exception&) {
      }
    }
  }
  (void)total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvane::RegisterBiffReader();
  korvane::ByteSpan bytes(data, size);
  ReadOnce(bytes, u"");
  ReadOnce(bytes, u"password");
  return 0;
}
