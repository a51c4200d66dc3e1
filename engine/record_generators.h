// Payloads of the records that the writer builds from the model (FONT, FORMAT, BOUNDSHEET,
// HEADER/FOOTER, page breaks, PANE and SELECTION, FEATHDR, the records of the BIFF4 file).
// Each returns the record body; the writer puts the header in front. Texts of BIFF4 and BIFF5
// records are 8-bit in the system code page and are cut where their count field or the record
// data limit ends, never written past the record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/biff_defs.h"
#include "engine/crypto.h"
#include "platform/bytes.h"

namespace korvane {

class TXFont;
struct TBoundsheetData;
class TPane;
class TPrintSettings;

// Record ids written by the generators.
enum : uint16_t {
  kFontRecordId = 0x0031,
  kFormatRecordId = 0x041E,
  kXFRecordId = 0x00E0,
  kXF4RecordId = 0x0443,
  kStyleRecordId = 0x0293,
  kPaletteRecordId = 0x0092,
  kBoundsheetRecordId = 0x0085,
  kObProjRecordId = 0x00D3,
  kTabIdRecordId = 0x013D,
  // FILEPASS is kFilePassRecordId of engine/crypto.h.
  kInterfaceHdrRecordId = 0x00E1,
  kMmsRecordId = 0x00C1,
  kInterfaceEndRecordId = 0x00E2,
  kHorizontalPageBreaksId = 0x001B,
  kVerticalPageBreaksId = 0x001A,
  kHeaderRecordId = 0x0014,
  kFooterRecordId = 0x0015,
  kSclRecordId = 0x00A0,
  kPaneRecordId = 0x0041,
  kSelectionRecordId = 0x001D,
  kFeatHdrRecordId = 0x0867,
  kFileSharingRecordId = 0x005B,
};

// 8-bit text of at most max_bytes bytes in the system code page, cut at a character boundary.
std::string AnsiTextCut(std::u16string_view text, size_t max_bytes);

// FONT for BIFF8 and BIFF5 (the BIFF5 name is the 8-bit name, its count byte the byte count).
Bytes FontRecord(const TXFont& font, TExcelVersion version);
// FONT of the BIFF4 file: height, options, colour 0x7FFF, 8-bit name.
Bytes FontRecord4(const TXFont& font);
// FORMAT: BIFF8 with the 16-bit count and UTF-16 text; BIFF5 and BIFF4 with the 8-bit count
// and the 8-bit text.
Bytes FormatRecord(uint16_t index, std::u16string_view text, TExcelVersion version);
// PALETTE: 56 colours, entries 8 to 63 of the current palette.
Bytes PaletteRecord();
bool PaletteIsDefault();
// BOUNDSHEET with the offset field 0 (patched when the substream begins).
Bytes BoundsheetRecord(const TBoundsheetData& entry, TExcelVersion version);
// HEADER or FOOTER; nullopt-like empty result with `write` false is never produced: an empty
// BIFF8 text and an empty BIFF5 HEADER are records of length 0.
Bytes HeaderFooterRecord(std::u16string_view text, bool footer, TExcelVersion version);
// The breaks of one kind, empty when there are none.
Bytes HorizontalPageBreaksRecord(const TPrintSettings& print, TExcelVersion version);
Bytes VerticalPageBreaksRecord(const TPrintSettings& print, TExcelVersion version);
Bytes SelectionRecord(uint8_t pane, uint16_t row, uint16_t col);
Bytes PaneRecord(const TPane& pane);
Bytes FeatHdrRecord(uint16_t protection);
// BIFF4 WRITEACCESS: count byte and the name, padded with blanks to 112 bytes.
Bytes WriteAccessRecord4(std::u16string_view user_name);

// Stored records of the BIFF8 form (as the record stores keep them) for a BIFF5 file.
Bytes BofForVersion(ByteSpan stored, TExcelVersion version);
Bytes WriteAccessForVersion(ByteSpan stored, TExcelVersion version);
Bytes DimensionsForVersion(ByteSpan stored, TExcelVersion version);
Bytes Window2ForVersion(ByteSpan stored, TExcelVersion version, bool source_biff8);

}  // namespace korvane
