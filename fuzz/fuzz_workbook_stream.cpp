// Fuzz target: the input is the workbook stream itself, wrapped in a compound document as
// "Workbook" (or as "Book" when its first byte is odd, flipped back to the BOF's low byte),
// so that mutations reach the records rather than the container. Read with and without a
// password and walk every cell's display text; only the engine's exception may leave.
#include <cstdint>
#include <string>

#include "engine/biff_reader.h"
#include "engine/cells.h"
#include "engine/component.h"
#include "engine/sheet.h"
#include "platform/compound_file.h"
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
  if (size < 4) return 0;
  korvane::Bytes stream(data, data + size);
  const bool book5 = (stream[0] & 1) != 0;
  stream[0] = 0x09;
  korvane::TCompoundFile document;
  document.Root().CreateStream(book5 ? u"Book" : u"Workbook").SetData(std::move(stream));
  const korvane::Bytes file = document.SaveToBytes();
  korvane::ByteSpan bytes(file);
  ReadOnce(bytes, u"");
  ReadOnce(bytes, u"password");
  return 0;
}
