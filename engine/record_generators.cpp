// Records built from the model: payload builders and the writer's generators.
#include "engine/record_generators.h"

#include <algorithm>
#include <cstring>

#include "drawing/chart_sheets.h"
#include "engine/biff_writer.h"
#include "engine/cell_formats.h"
#include "engine/cell_writer.h"
#include "engine/component.h"
#include "engine/fonts.h"
#include "engine/number_formats.h"
#include "engine/print_settings.h"
#include "engine/record_storage.h"
#include "engine/rows_columns.h"
#include "engine/sheet.h"
#include "engine/xls_stream.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace korvane {

namespace {

// Only the UTF-16 units go out, with no count or terminator, so callers append the count first. A
// surrogate pair takes two units.
void AppendText16(Bytes& out, std::u16string_view text) {
  for (char16_t c : text) AppendU16(out, static_cast<uint16_t>(c));
}

void AppendBytes(Bytes& out, std::string_view bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// A byte-counted 8-bit string: the count byte, then the bytes.
void AppendByteString(Bytes& out, std::string_view bytes) {
  // The count is narrowed to one byte, so callers pass at most 255 bytes; they get there through
  // AnsiTextCut.
  AppendU8(out, static_cast<uint8_t>(bytes.size()));
  AppendBytes(out, bytes);
}

// A BIFF8 short string of 16-bit characters: the count byte, the flag byte 1, the characters.
void AppendShortWideString(Bytes& out, std::u16string_view text) {
  // The count is in UTF-16 units, not bytes, and must fit one byte: callers cut the text to 255
  // units first.
  AppendU8(out, static_cast<uint8_t>(text.size()));
  AppendU8(out, 1);
  AppendText16(out, text);
}

// Saturates instead of wrapping: -1 becomes 0 and 70000 becomes 65535.
uint16_t ClampU16(int v) { return static_cast<uint16_t>(std::clamp(v, 0, 0xFFFF)); }

// Colour 0 is written as 0x7FFF, the automatic font colour; for other colours only the low byte
// goes into the record.
uint16_t FontColorWord(const TXFont& font) {
  return font.Color() == 0 ? 0x7FFF : static_cast<uint16_t>(font.Color() & 0xFF);
}

// The accounting styles are the plain codes with 0x20 added; a value without a case here is
// written as no underline.
uint8_t UnderlineByte(TXUnderline u) {
  switch (u) {
    case xulSingle: return 0x01;
    case xulDouble: return 0x02;
    case xulSingleAccount: return 0x21;
    case xulDoubleAccount: return 0x22;
    default: return 0x00;
  }
}

}  // namespace

// Encodes the text in the ANSI code page and shortens it until the bytes fit. The limit counts
// bytes, not characters, so the cut is found by encoding ever shorter prefixes. With 300
// characters of two bytes each and a limit of 255, the search starts at 255 characters (510 bytes)
// and stops at 127 (254 bytes).
std::string AnsiTextCut(std::u16string_view text, size_t max_bytes) {
  std::string bytes = EncodeAnsi(text);
  if (bytes.size() <= max_bytes) return bytes;
  // Cut whole characters: each takes at least one byte, so start at max_bytes characters.
  size_t n = std::min(text.size(), max_bytes);
  while (n > 0) {
    // Keep surrogate pairs together.
    if (n < text.size() && text[n] >= 0xDC00 && text[n] <= 0xDFFF) {
      // text[n] is the first unit left out. If it is a low surrogate, its high half would be the
      // last one kept, so the cut moves one unit back and the loop tests n again.
      --n;
      continue;
    }
    bytes = EncodeAnsi(text.substr(0, n));
    if (bytes.size() <= max_bytes) return bytes;
    --n;
  }
  // Reached when not even the first character fits, or when max_bytes is 0.
  return {};
}

// Builds the FONT payload for BIFF5 and BIFF8. Both share the same 14 fixed bytes and differ only
// in the name: 16-bit characters with a flag byte, or code page bytes.
Bytes FontRecord(const TXFont& font, TExcelVersion version) {
  Bytes out;
  // 14 fixed bytes, the count and flag bytes, and two bytes per character: enough for the longer
  // BIFF8 form.
  out.reserve(16 + 2 * font.Name().size());
  AppendU16(out, ClampU16(font.Size20()));
  uint16_t options = 0;
  if (font.Style() & FontStyleBit(xfsItalic)) options |= 0x0002;
  if (font.Style() & FontStyleBit(xfsStrikeOut)) options |= 0x0008;
  AppendU16(out, options);
  AppendU16(out, FontColorWord(font));
  // Bold is expressed as a weight here, while FontRecord4 sets an option bit for it.
  AppendU16(out, (font.Style() & FontStyleBit(xfsBold)) ? 700 : 400);
  AppendU16(out, font.SubSuperScript() == xssSuperscript ? 1
                 : font.SubSuperScript() == xssSubscript ? 2
                                                         : 0);
  AppendU8(out, UnderlineByte(font.Underline()));
  AppendU8(out, font.Family());
  AppendU8(out, font.Charset());
  AppendU8(out, 0);
  if (version >= xvExcel97) {
    const std::u16string_view name = std::u16string_view(font.Name()).substr(0, 255);
    AppendShortWideString(out, name);
  } else {
    // The count byte is the byte count of the name in the code page.
    const std::string name = AnsiTextCut(font.Name(), 255);
    AppendByteString(out, name);
  }
  return out;
}

// Builds the older, shorter font payload: height, options and colour in 6 bytes, then the name.
// Bold and underline are option bits, so all underline styles end up as the same bit, and super-
// or subscript, family and charset have no field.
Bytes FontRecord4(const TXFont& font) {
  Bytes out;
  AppendU16(out, ClampU16(font.Size20()));
  uint16_t options = 0;
  if (font.Style() & FontStyleBit(xfsBold)) options |= 0x0001;
  if (font.Style() & FontStyleBit(xfsItalic)) options |= 0x0002;
  if (font.Underline() != xulNone) options |= 0x0004;
  if (font.Style() & FontStyleBit(xfsStrikeOut)) options |= 0x0008;
  AppendU16(out, options);
  AppendU16(out, FontColorWord(font));
  const std::string name = AnsiTextCut(font.Name(), 255);
  AppendByteString(out, name);
  return out;
}

Bytes FormatRecord(uint16_t index, std::u16string_view text, TExcelVersion version) {
  Bytes out;
  AppendU16(out, index);
  if (version >= xvExcel97) {
    // Keeps the record within the 8224-byte BIFF8 payload limit. Index, count and flag take 5
    // bytes, which leaves (8224 - 5) / 2 = 4109 characters, 8223 bytes in total.
    text = text.substr(0, std::min<size_t>(text.size(), (8224 - 5) / 2));
    AppendU16(out, static_cast<uint16_t>(text.size()));
    AppendU8(out, 1);
    AppendText16(out, text);
  } else {
    // The older form counts the text in one byte, hence the limit of 255 bytes.
    const std::string bytes = AnsiTextCut(text, 255);
    AppendByteString(out, bytes);
  }
  return out;
}

Bytes PaletteRecord() {
  Bytes out;
  // The count covers entries 8 to 63, 64 - 8 = 56, and must agree with the loop below. The first
  // eight palette entries are not written.
  AppendU16(out, 56);
  const TPalette& palette = CurrentPalette();
  for (int i = 8; i < 64; ++i) AppendU32(out, palette[static_cast<size_t>(i)]);
  return out;
}

// Compares from entry 8 on, as PaletteRecord does: a change in the first eight entries would not
// reach the file anyway.
bool PaletteIsDefault() {
  const TPalette& palette = CurrentPalette();
  for (size_t i = 8; i < kPaletteSize; ++i)
    if (palette[i] != DefaultPalette[i]) return false;
  return true;
}

Bytes BoundsheetRecord(const TBoundsheetData& entry, TExcelVersion version) {
  // Indexed by the sheet kind, masked to 0..3 so that it stays inside the table. The hidden state
  // goes into the low two bits: kind 1 with hidden 2 gives 0x0202.
  static constexpr uint16_t kTypes[4] = {0x0000, 0x0200, 0x0600, 0x0100};
  Bytes out;
  // The sheet's stream offset is not known yet, so zero holds its place. It must stay the first
  // field, because WriteBoundsheets notes its position on that assumption.
  AppendU32(out, 0);
  AppendU16(out, static_cast<uint16_t>(kTypes[entry.Kind & 3] + (entry.Hidden & 3)));
  if (version >= xvExcel97) {
    const std::u16string_view name = std::u16string_view(entry.Name).substr(0, 255);
    AppendShortWideString(out, name);
  } else {
    const std::string name = AnsiTextCut(entry.Name, 255);
    AppendByteString(out, name);
  }
  return out;
}

// Empty text gives an empty payload, without count or flag, with one exception: before BIFF8 an
// empty footer is a single zero count byte. Callers write the record even when the payload is
// empty.
Bytes HeaderFooterRecord(std::u16string_view text, bool footer, TExcelVersion version) {
  Bytes out;
  if (version >= xvExcel97) {
    if (text.empty()) return out;
    text = text.substr(0, 255);
    AppendU16(out, static_cast<uint16_t>(text.size()));
    AppendU8(out, 1);
    AppendText16(out, text);
    return out;
  }
  const std::string bytes = AnsiTextCut(text, 255);
  if (bytes.empty() && !footer) return out;
  AppendByteString(out, bytes);
  return out;
}

namespace {

// The first field is the row (column) after the break, the range fields 0-based as they are.
template <typename Breaks, typename Fields>
Bytes PageBreaks(const Breaks& breaks, TExcelVersion version, Fields fields) {
  Bytes out;
  // A BIFF8 item is three words, the break and its range; an older item is the break alone.
  const size_t item = version >= xvExcel97 ? 6 : 2;
  const size_t limit = version >= xvExcel97 ? 8224 : 2080;
  // Caps the list so that one record holds it: (8224 - 2) / 6 = 1370 breaks in BIFF8, (2080 - 2) /
  // 2 = 1039 before. Later breaks are left out.
  const size_t count = std::min(breaks.Count(), (limit - 2) / item);
  // An empty payload tells WritePageBreaks to write no record at all.
  if (count == 0) return out;
  AppendU16(out, static_cast<uint16_t>(count));
  for (size_t i = 0; i < count; ++i) {
    int at, first, last;
    fields(breaks[i], at, first, last);
    // The model names the row or column before the break, the file the one after it: a break at 9
    // is stored as 10.
    AppendU16(out, ClampU16(at + 1));
    if (item == 6) {
      AppendU16(out, ClampU16(first));
      AppendU16(out, ClampU16(last));
    }
  }
  return out;
}

}  // namespace

Bytes HorizontalPageBreaksRecord(const TPrintSettings& print, TExcelVersion version) {
  return PageBreaks(print.HorizPagebreaks(), version,
                    [](const THorizPagebreak& b, int& at, int& first, int& last) {
                      at = b.Row;
                      first = b.Col1;
                      last = b.Col2;
                    });
}

Bytes VerticalPageBreaksRecord(const TPrintSettings& print, TExcelVersion version) {
  return PageBreaks(print.VertPagebreaks(), version,
                    [](const TVertPagebreak& b, int& at, int& first, int& last) {
                      at = b.Col;
                      first = b.Row1;
                      last = b.Row2;
                    });
}

// Describes a selection of a single cell: the active cell, then a list of one range that starts
// and ends at that same cell. The payload is 15 bytes.
Bytes SelectionRecord(uint8_t pane, uint16_t row, uint16_t col) {
  Bytes out;
  AppendU8(out, pane);
  AppendU16(out, row);
  AppendU16(out, col);
  // Index of the range that holds the active cell, followed by the number of ranges.
  AppendU16(out, 0);
  AppendU16(out, 1);
  AppendU16(out, row);
  AppendU16(out, row);
  // Inside the range the columns are single bytes, while the rows and the active cell's column are
  // words.
  AppendU8(out, static_cast<uint8_t>(col));
  AppendU8(out, static_cast<uint8_t>(col));
  return out;
}

Bytes PaneRecord(const TPane& pane) {
  Bytes out;
  AppendU16(out, ClampU16(pane.SplitColX()));
  AppendU16(out, ClampU16(pane.SplitRowY()));
  AppendU16(out, ClampU16(pane.TopRow()));
  AppendU16(out, ClampU16(pane.LeftCol()));
  const bool x = pane.SplitColX() > 0, y = pane.SplitRowY() > 0;
  // The active pane: 0 (bottom right) with both splits, 1 (top right) with only a column split,
  // otherwise 2 (bottom left). WritePane calls this only when at least one split is positive.
  AppendU16(out, x && y ? 0 : (x ? 1 : 2));
  return out;
}

Bytes FeatHdrRecord(uint16_t protection) {
  Bytes out;
  // The payload opens with the record id repeated, padded with ten zero bytes to a 12-byte header.
  AppendU16(out, kFeatHdrRecordId);
  out.resize(out.size() + 10, 0);
  AppendU16(out, 2);
  AppendU8(out, 1);
  AppendU32(out, 0xFFFFFFFF);
  // Only the low 15 bits are protection flags here; the top bit is always written as 0.
  AppendU16(out, static_cast<uint16_t>(protection & 0x7FFF));
  AppendU16(out, 0);
  return out;
}

Bytes WriteAccessRecord4(std::u16string_view user_name) {
  // A result of 111 bytes holds at most 111 characters, so cutting to 112 first only bounds the
  // encoding work on a long name.
  const std::string name = AnsiTextCut(user_name.substr(0, std::min<size_t>(user_name.size(), 112)), 111);
  Bytes out;
  AppendByteString(out, name);
  // The record has a fixed size: the count byte, up to 111 name bytes, and blanks up to 112.
  out.resize(112, 0x20);
  return out;
}

// Returns the stored BOF unchanged when its version word already fits the target. Otherwise it is
// rebuilt: the substream type is carried over, and the rest takes the target's layout, 16 bytes
// for BIFF8 and 8 before.
Bytes BofForVersion(ByteSpan stored, TExcelVersion version) {
  const uint16_t want = version >= xvExcel97 ? 0x0600 : 0x0500;
  if (stored.size() >= 4 && GetU16(stored, 0) == want) return Bytes(stored.begin(), stored.end());
  // A stored record too short to name its type is treated as a worksheet, 0x0010.
  const uint16_t type = stored.size() >= 4 ? GetU16(stored, 2) : 0x0010;
  Bytes out;
  AppendU16(out, want);
  AppendU16(out, type);
  if (version >= xvExcel97) {
    AppendU16(out, 6319);
    AppendU16(out, 1997);
    AppendU32(out, 0x000080C9);
    AppendU32(out, 0x00000106);
  } else {
    // Build number and year are kept from the stored record if it has them; otherwise the same
    // defaults as in the BIFF8 branch apply.
    AppendU16(out, stored.size() >= 8 ? GetU16(stored, 4) : 6319);
    AppendU16(out, stored.size() >= 8 ? GetU16(stored, 6) : 1997);
  }
  return out;
}

Bytes WriteAccessForVersion(ByteSpan stored, TExcelVersion version) {
  if (version >= xvExcel97) return Bytes(stored.begin(), stored.end());
  // The stored form: character count u16, flag byte, characters. BIFF5: byte count u8 and
  // the 8-bit name, padded with blanks to 32 bytes.
  std::string name;
  if (stored.size() >= 3) {
    const size_t count = GetU16(stored, 0);
    const bool wide = (stored[2] & 1) != 0;
    // The stored count may exceed what the record holds, so it is limited by the bytes after the
    // 3-byte header. With 13 bytes of wide text there is room for (13 - 3) / 2 = 5 characters,
    // even if the count says 10.
    const size_t avail = (stored.size() - 3) / (wide ? 2 : 1);
    const size_t n = std::min(count, avail);
    if (wide) {
      std::u16string text;
      for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char16_t>(GetU16(stored, 3 + 2 * i)));
      name = AnsiTextCut(text, 31);
    } else {
      // Narrow characters are copied byte for byte, without a code page conversion.
      name.assign(reinterpret_cast<const char*>(stored.data()) + 3, std::min<size_t>(n, 31));
    }
  }
  Bytes out;
  AppendByteString(out, name);
  // With at most 31 name bytes after the count byte, this only ever pads. A stored record under 3
  // bytes gives a zero count and 31 blanks.
  out.resize(32, 0x20);
  return out;
}

Bytes DimensionsForVersion(ByteSpan stored, TExcelVersion version) {
  if (version >= xvExcel97 || stored.size() < 12) return Bytes(stored.begin(), stored.end());
  Bytes out;
  // BIFF8 rows have 32 bits, the older form 16. The bounds saturate, so an end row of 65536
  // becomes 65535 rather than wrapping to 0.
  AppendU16(out, static_cast<uint16_t>(std::min<uint32_t>(GetU32(stored, 0), 0xFFFF)));
  AppendU16(out, static_cast<uint16_t>(std::min<uint32_t>(GetU32(stored, 4), 0xFFFF)));
  AppendU16(out, GetU16(stored, 8));
  AppendU16(out, GetU16(stored, 10));
  AppendU16(out, 0);
  return out;
}

// Converts between the 18-byte BIFF8 form and the 10-byte older form. The first six bytes are
// common to both; the header colour after them differs in kind, so it is replaced rather than
// copied when the form changes. A record under 10 bytes is returned as it is.
Bytes Window2ForVersion(ByteSpan stored, TExcelVersion version, bool source_biff8) {
  if (stored.size() < 10) return Bytes(stored.begin(), stored.end());
  if (version >= xvExcel97) {
    if (source_biff8) return Bytes(stored.begin(), stored.end());
    // From the BIFF5 form: the RGB header colour has no place; automatic colour index 64.
    Bytes out(stored.begin(), stored.begin() + 6);
    AppendU16(out, 64);
    AppendU16(out, 0);
    // Whatever follows byte 10 is carried over, up to byte 18. For a plain 10-byte record the
    // range is empty, and the resize below fills the rest with zeros.
    out.insert(out.end(), stored.begin() + std::min<size_t>(10, stored.size()),
               stored.begin() + std::min<size_t>(18, stored.size()));
    out.resize(18, 0);
    return out;
  }
  if (!source_biff8) return Bytes(stored.begin(), stored.begin() + 10);
  Bytes out(stored.begin(), stored.begin() + 6);
  // The BIFF8 colour index cannot serve as an RGB value, so the four colour bytes are written as
  // zero.
  AppendU32(out, 0);
  return out;
}

// ---------------------------------------------------------------------------------------------
// The writer's generators.

void TBiffWriter::WriteFonts() {
  TXFonts& fonts = owner_.Fonts();
  for (int i = 0; i < fonts.Count(); ++i) {
    if (i == 4) continue;  // the formats have no font 4
    const TXFont& font = fonts.FontAt(i);
    if (version_ < xvExcel50)
      WriteDataRecord(0x0231, FontRecord4(font));
    else
      WriteDataRecord(kFontRecordId, FontRecord(font, version_));
  }
}

void TBiffWriter::WriteFormats() {
  TNumberFormats& formats = owner_.NumberFormats();
  if (version_ < xvExcel50) {
    // BIFF4 numbers its formats by record position: every entry of the table is listed, in
    // table order, so that an XF's format byte is its entry's position (TCellFormat::StoreBIFF4).
    const int count = std::min(formats.Count(), 256);
    for (int i = 0; i < count; ++i) {
      const TNumberFormat& f = formats.NumberFormatAt(i);
      std::u16string_view text = f.Text();
      // No entry may be skipped here, since that would shift the position of those after it. An
      // entry without text therefore takes the built-in text of its id, and failing that General.
      if (text.empty()) text = BuiltInFormatText(f.FormatId());
      if (text.empty()) text = u"General";
      WriteDataRecord(kFormatRecordId, FormatRecord(0, text, version_));
    }
    return;
  }
  for (int i = 1; i < formats.Count(); ++i) {
    const TNumberFormat& f = formats.NumberFormatAt(i);
    // Built-in formats are known by their id alone and need no record. Entry 0 is passed over by
    // the loop's start.
    if (TNumberFormats::IsBuiltIn(f)) continue;
    // The XF records name formats by id, so the FORMAT carries the id in BIFF5 too.
    WriteDataRecord(kFormatRecordId,
                    FormatRecord(static_cast<uint16_t>(f.FormatId()), f.Text(), version_));
  }
}

// Writes the formats in table order, as cells and rows refer to an XF by its position. One buffer
// serves all versions, which use 20, 16 or 12 bytes of it.
void TBiffWriter::WriteXFs() {
  TCellFormats& formats = owner_.CellFormats();
  uint8_t body[TCellFormat::kBodySize];
  for (int i = 0; i < formats.Count(); ++i) {
    const TCellFormat& f = formats.FormatAt(i);
    if (version_ >= xvExcel97) {
      f.StoreBIFF8(MutableByteSpan(body, 20));
      WriteDataRecord(kXFRecordId, ByteSpan(body, 20));
    } else if (version_ == xvExcel50) {
      f.StoreBIFF5(MutableByteSpan(body, 16));
      WriteDataRecord(kXFRecordId, ByteSpan(body, 16));
    } else {
      f.StoreBIFF4(MutableByteSpan(body, 12));
      WriteDataRecord(kXF4RecordId, ByteSpan(body, 12));
    }
  }
}

void TBiffWriter::WriteStyles() {
  // A new workbook gets a fixed set of six style records; the style list is consulted only for
  // other workbooks.
  if (owner_.IsNewWorkbook()) {
    static constexpr uint8_t kBuiltIn[6][4] = {
        {0x10, 0x80, 3, 0xFF}, {0x11, 0x80, 6, 0xFF}, {0x12, 0x80, 4, 0xFF},
        {0x13, 0x80, 7, 0xFF}, {0x00, 0x80, 0, 0xFF}, {0x14, 0x80, 5, 0xFF}};
    for (const auto& s : kBuiltIn) WriteDataRecord(kStyleRecordId, ByteSpan(s, 4));
    return;
  }
  TStyles& styles = owner_.Styles();
  for (size_t i = 0; i < styles.Count(); ++i) {
    const Bytes& item = styles.Item(i);
    // The span below takes four bytes, so a shorter item is skipped.
    if (item.size() < 4) continue;
    WriteDataRecord(kStyleRecordId, ByteSpan(item.data(), 4));
  }
}

// No palette is written before BIFF5. BIFF5 always gets one, BIFF8 only when it differs from the
// default.
void TBiffWriter::WritePalette() {
  if (version_ < xvExcel50) return;
  if (version_ >= xvExcel97 && PaletteIsDefault()) return;
  WriteDataRecord(kPaletteRecordId, PaletteRecord());
}

void TBiffWriter::WriteBoundsheets() {
  for (int i = 0; i < sheet_list_.Count(); ++i) {
    TBoundsheetData& entry = sheet_list_.At(i);
    // Must be taken before the record is written: the position is then at the record's 4-byte
    // header (id and size), and 4 bytes further lies the offset field that BoundsheetRecord leaves
    // as zero.
    entry.OffsetPosition = static_cast<int64_t>(stream_->Position()) + 4;
    WriteDataRecord(kBoundsheetRecordId, BoundsheetRecord(entry, version_));
  }
}

void TBiffWriter::WritePageBreaks(TSheet& sheet) {
  Bytes h = HorizontalPageBreaksRecord(sheet.PrintSettings(), version_);
  if (!h.empty()) WriteDataRecord(kHorizontalPageBreaksId, h);
  Bytes v = VerticalPageBreaksRecord(sheet.PrintSettings(), version_);
  if (!v.empty()) WriteDataRecord(kVerticalPageBreaksId, v);
}

void TBiffWriter::WriteHeaderFooter(TSheet& sheet) {
  // Unlike the page breaks, header and footer records are written even with an empty payload.
  WriteDataRecord(kHeaderRecordId, HeaderFooterRecord(sheet.PrintSettings().Header(), false, version_));
  WriteDataRecord(kFooterRecordId, HeaderFooterRecord(sheet.PrintSettings().Footer(), true, version_));
}

void TBiffWriter::WriteMargins(TSheet& sheet) {
  const TPrintSettings& ps = sheet.PrintSettings();
  const double values[4] = {ps.MarginLeft(), ps.MarginRight(), ps.MarginTop(), ps.MarginBottom()};
  for (int i = 0; i < 4; ++i) {
    // A negative margin gets no record. Written as a negation, the test also rejects NaN, which a
    // plain comparison with < 0 would let through.
    if (!(values[i] >= 0)) continue;
    Bytes out;
    AppendF64(out, values[i]);
    // The four ids are consecutive in the order of the array: left 0x26, right 0x27, top 0x28,
    // bottom 0x29.
    WriteDataRecord(static_cast<uint16_t>(0x0026 + i), out);
  }
}

void TBiffWriter::WriteRows(TSheet& sheet) {
  TXLSRows& rows = sheet.Rows();
  // The loop below goes by index, so sorting first is what puts the records in row order.
  rows.SortRows();
  // One ROW per row: collected and handed to the stream in blocks.
  TRecordBuffer out(*stream_);
  uint8_t body[kRowRecordSize];
  try {
    for (int i = 0; i < rows.Count(); ++i) {
      rows.FillRowRecord(i, MutableByteSpan(body, kRowRecordSize));
      // The XF of the row, as the cells' XFs, never past the written table.
      const uint16_t word = GetU16(ByteSpan(body, kRowRecordSize), 14);
      const int xf = MapFormatIndex(sheet, word & 0x0FFF);
      // The low 12 bits hold the XF, the top 4 are flags that must survive: 0x1234 with its XF
      // 0x234 mapped to 0x00F becomes 0x100F.
      PutU16(MutableByteSpan(body, kRowRecordSize), 14, static_cast<uint16_t>((word & 0xF000) | xf));
      out.Append(kRowRecordId, body, kRowRecordSize);
    }
  } catch (...) {
    out.Flush();  // the rows before the failure stay written
    throw;
  }
  out.Flush();
}

void TBiffWriter::WriteScl(TSheet& sheet) {
  const uint16_t zoom = sheet.Zoom();
  // 100 percent is the default and 0 means no zoom is set; neither needs a record.
  if (zoom == 0 || zoom == 100) return;
  Bytes out;
  // The zoom is stored as a fraction, numerator then denominator: 75 percent is 75 / 100.
  AppendU16(out, zoom);
  AppendU16(out, 100);
  WriteDataRecord(kSclRecordId, out);
}

void TBiffWriter::WritePane(TSheet& sheet) {
  TPane& pane = sheet.Pane();
  if (pane.PaneType() == TPaneType::ptNone) return;
  const bool x = pane.SplitColX() > 0, y = pane.SplitRowY() > 0;
  // A pane type alone is not enough: without a positive split there is nothing to describe.
  if (!x && !y) return;
  WriteDataRecord(kPaneRecordId, PaneRecord(pane));
  TBaseRecordStorage& stored = pane.Selections();
  // One selection per visible pane. Stored selections are used only if their number fits the
  // current split; after a change of split they no longer match and new ones are built below.
  const int wanted = x && y ? 4 : 2;
  if (stored.Count() == wanted) {
    for (int i = 0; i < stored.Count(); ++i)
      if (stored.IsPresent(i)) stored.WriteItem(i, *stream_);
    return;
  }
  const uint16_t top = ClampU16(pane.TopRow()), left = ClampU16(pane.LeftCol());
  // Panes are numbered 3 top left, 2 bottom left, 1 top right, 0 bottom right, and each selection
  // is placed at its pane's first cell. With top row 5 and left column 2 these are (0,0), (5,0),
  // (0,2) and (5,2).
  if (x && y) {
    WriteDataRecord(kSelectionRecordId, SelectionRecord(3, 0, 0));
    WriteDataRecord(kSelectionRecordId, SelectionRecord(2, top, 0));
    WriteDataRecord(kSelectionRecordId, SelectionRecord(1, 0, left));
    WriteDataRecord(kSelectionRecordId, SelectionRecord(0, top, left));
  } else if (x) {
    WriteDataRecord(kSelectionRecordId, SelectionRecord(3, top, 0));
    WriteDataRecord(kSelectionRecordId, SelectionRecord(1, 0, left));
  } else {
    WriteDataRecord(kSelectionRecordId, SelectionRecord(3, 0, 0));
    WriteDataRecord(kSelectionRecordId, SelectionRecord(2, top, 0));
  }
}

void TBiffWriter::WriteFeatHdr(TSheet& sheet) {
  if (version_ < xvExcel97) return;
  // All 15 flags set is the default protection, which is expressed by leaving the record out.
  if (sheet.SheetProtection() == 0x7FFF) return;
  WriteDataRecord(kFeatHdrRecordId, FeatHdrRecord(sheet.SheetProtection()));
}

// The pane's selections are written within WritePane, so they come before the merged cells and the
// feature header.
void TBiffWriter::WriteSheetFeatures(TSheet& sheet) {
  WritePane(sheet);
  WriteMergedCells(sheet, version_, *stream_);
  WriteFeatHdr(sheet);
}

}  // namespace korvane
