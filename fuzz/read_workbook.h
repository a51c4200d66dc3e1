// Shared by the reader fuzz targets: read bytes as a workbook and walk every cell's display text.
// Failures must be the engine's exception; anything else escapes and is a finding.
#pragma once

#include <string>

#include "engine/cells.h"
#include "engine/component.h"
#include "engine/sheet.h"
#include "platform/errors.h"

namespace korvane::fuzz {

inline void ReadAndWalk(ByteSpan data, const std::u16string& password) {
  TBrambell2 book;
  book.SetPassword(password);
  try {
    book.ReadWorkbookFromStream(&data);
  } catch (const Exception&) {
    return;
  }
  size_t total = 0;
  for (int s = 0; s < book.Sheets().Count(); ++s) {
    TSheet& sheet = book.Sheets().GetSheet(s);
    TCellValues& cells = sheet.Cells();
    cells.BeginIterate();
    while (TCell* cell = cells.NextCell()) {
      try {
        total += sheet.CellText(cell->Col(), cell->Row()).size();
      } catch (const Exception&) {
      }
    }
  }
  (void)total;
}

}  // namespace korvane::fuzz
