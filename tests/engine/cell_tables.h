// The tables a sheet's cells live among, as a workbook holds them: fonts, XFs, shared strings
// and one sheet's store, for the cell tests that need no whole workbook.
#pragma once

#include "engine/cell_formats.h"
#include "engine/cells.h"
#include "engine/fonts.h"
#include "engine/sst.h"

namespace korvane {

struct TCellTables {
  TXFonts fonts;
  TCellFormats formats{fonts};
  TSST2 sst{&fonts};
  TCellValuesList stores{&sst};
  TCellValues& cells = stores.AddStore();
};

}  // namespace korvane
