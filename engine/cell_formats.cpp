/*
 * Keeps each cell format as one packed byte body whose attributes are bit fields, and converts
 * that body from BIFF8 and BIFF5 images and to BIFF8, BIFF5 and BIFF4 ones. TCellFormats owns the
 * formats and their number-format table, and registers itself as a holder of a font table it only
 * references. A format with an owner holds a usage of its number format, so id changes take the
 * new usage before giving up the old one, and formats must die while that table still exists.
 * Border, alignment and fill setters also maintain used flags in the options word, whereas loading
 * takes those flags from the image. A format's index is its position in the list, so deletion
 * renumbers the ones behind it.
 */
#include "engine/cell_formats.h"

#include "engine/format_mask.h"
#include "engine/number_formats.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace korvane {

namespace {

[[noreturn]] void RaiseIndexError(int index) { Raise("List index out of bounds (%d)", {index}); }

// Body offsets.
constexpr size_t kFont = 0;
constexpr size_t kFormatId = 2;
constexpr size_t kProtection = 4;
constexpr size_t kAlign = 6;
constexpr size_t kRotation = 7;
constexpr size_t kOptions = 8;
// Four 4-bit styles share this word: left in bits 0-3, right in 4-7, top in 8-11, bottom in 12-15.
// The diagonal style does not fit here and lives in the dword at kEdgeColors.
constexpr size_t kBorderStyles = 10;
// Left colour in bits 0-6, right colour in bits 7-13, and the diagonal line selection in bits
// 14-15.
constexpr size_t kSideColors = 12;
// A dword, unlike the neighbouring fields: top colour in bits 0-6, bottom in 7-13, diagonal colour
// in 14-20, diagonal style in 21-24 and fill pattern in 26-31.
constexpr size_t kEdgeColors = 14;
// Fore colour in bits 0-6 and back colour in bits 7-13.
constexpr size_t kFill = 18;

// Used-attribute flags in the options word.
constexpr unsigned kAlignmentUsed = 12;
constexpr unsigned kBorderUsed = 13;
constexpr unsigned kPatternUsed = 14;

// Colour 64 in both 7-bit halves of the fill word: 64 | (64 << 7) = 0x2040.
constexpr uint16_t kBothFillColorsAutomatic = 0x2040;

// count must stay below 32, because shifting 1u by the full width is undefined. Bits(0x20C0, 7, 7)
// gives 0x41, which is 65.
uint32_t Bits(uint32_t v, unsigned first, unsigned count) {
  return (v >> first) & ((1u << count) - 1u);
}
// Bits of value beyond count are masked off, so an oversized value cannot spill into the
// neighbouring field; it is cut instead, and a 7-bit colour of 130 is stored as 2.
uint32_t WithBits(uint32_t v, unsigned first, unsigned count, uint32_t value) {
  const uint32_t mask = ((1u << count) - 1u) << first;
  return (v & ~mask) | ((value << first) & mask);
}

// Called before the body is touched, so a short record raises and leaves the format as it was.
// Longer data is accepted and the surplus ignored.
void CheckImageSize(ByteSpan data, size_t size) {
  if (data.size() < size)
    Raise("XF record too short: %d bytes, %d expected",
          {static_cast<long long>(data.size()), static_cast<long long>(size)});
}
void CheckOutSize(MutableByteSpan out, size_t size) {
  if (out.size() < size)
    Raise("XF buffer too short: %d bytes, %d needed",
          {static_cast<long long>(out.size()), static_cast<long long>(size)});
}

// Holds only what differs between the default XFs; DefaultBody supplies the bytes they have in
// common.
struct DefaultXF {
  uint16_t font;
  uint16_t format_id;
  uint16_t protection;
  // Becomes the high byte of the options word, so bit 4 here is flag 12 there: 0xF4 sets the
  // alignment, border and pattern flags (12, 13, 14) as well as bits 10 and 15.
  uint8_t used;
};

// The 21 XFs of a new workbook. 16..20 are the Comma, Comma [0], Currency, Currency [0] and
// Percent styles and carry the number formats those styles name.
constexpr DefaultXF kDefaultXFs[kDefaultFormatCount] = {
    {0, 0, 0xFFF5, 0x00},  {1, 0, 0xFFF5, 0xF4},  {1, 0, 0xFFF5, 0xF4},  {2, 0, 0xFFF5, 0xF4},
    {2, 0, 0xFFF5, 0xF4},  {0, 0, 0xFFF5, 0xF4},  {0, 0, 0xFFF5, 0xF4},  {0, 0, 0xFFF5, 0xF4},
    {0, 0, 0xFFF5, 0xF4},  {0, 0, 0xFFF5, 0xF4},  {0, 0, 0xFFF5, 0xF4},  {0, 0, 0xFFF5, 0xF4},
    {0, 0, 0xFFF5, 0xF4},  {0, 0, 0xFFF5, 0xF4},  {0, 0, 0xFFF5, 0xF4},  {0, 0, 0x0001, 0x00},
    {0, 43, 0xFFF5, 0x00}, {0, 41, 0xFFF5, 0x00}, {0, 44, 0xFFF5, 0x00}, {0, 42, 0xFFF5, 0x00},
    {0, 9, 0xFFF5, 0x00},
};

// Leaves the side and edge colours at 0, while the TCellFormat constructor sets them to 64, so a
// freshly constructed format does not have the same bytes as a default XF.
TCellFormat::TBody DefaultBody(const DefaultXF& d) {
  TCellFormat::TBody b{};
  PutU16(b, kFont, d.font);
  PutU16(b, kFormatId, d.format_id);
  PutU16(b, kProtection, d.protection);
  b[kAlign] = 0x20;
  b[kOptions + 1] = d.used;
  PutU16(b, kFill, 0x20C0);
  return b;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TCellFormat

TCellFormat::TCellFormat(TCellFormats* owner) : owner_(owner) {
  SetWord(kProtection, 0x0001);
  // Vertical alignment 2 in bits 4-6, with horizontal alignment 0 and no wrapping.
  body_[kAlign] = 0x20;
  // Left and right colour both 64, and no diagonal lines.
  SetWord(kSideColors, 0x2040);
  // Top, bottom and diagonal colour are each 64 (0x40, 0x40 << 7, 0x40 << 14); diagonal style and
  // fill pattern are 0.
  SetDWord(kEdgeColors, 0x00102040);
  // Fore colour 64 and back colour 65. BackColor reports that 65 as 64.
  SetWord(kFill, 0x20C0);
}

// The copy is tied to the owner's tables but not added to its list, and its index is not set here.
// It holds its own usage of the number format until it is destroyed.
std::unique_ptr<TCellFormat> TCellFormat::CreateCopy(TCellFormats& owner, int index) {
  const TCellFormat& source = owner.FormatAt(index);
  auto copy = std::make_unique<TCellFormat>(&owner);
  copy->AssignBody(source);
  return copy;
}

// Reaches the table through the owner, so a format with an owner must not outlive it.
TCellFormat::~TCellFormat() {
  if (TNumberFormats* table = NumberFormatTable()) table->ReleaseFormat(NumberFormatId());
}

// Null for a format without an owner; callers then skip all usage counting and only the id in the
// body changes.
TNumberFormats* TCellFormat::NumberFormatTable() const {
  return owner_ ? &owner_->NumberFormats() : nullptr;
}

uint16_t TCellFormat::Word(size_t off) const { return GetU16(body_, off); }
void TCellFormat::SetWord(size_t off, uint16_t v) { PutU16(body_, off, v); }
uint32_t TCellFormat::DWord(size_t off) const { return GetU32(body_, off); }
void TCellFormat::SetDWord(size_t off, uint32_t v) { PutU32(body_, off, v); }

void TCellFormat::SetUsedFlag(unsigned bit, bool on) {
  SetWord(kOptions, static_cast<uint16_t>(WithBits(Word(kOptions), bit, 1, on ? 1 : 0)));
}
// Judges by the two colours alone, ignoring the upper two bits of the fill word. SetFillPattern
// judges by the pattern instead, so the setter called last decides the flag.
void TCellFormat::UpdatePatternFlag() {
  SetUsedFlag(kPatternUsed, (Word(kFill) & 0x3FFF) != kBothFillColorsAutomatic);
}
// Only styles count: a border colour or a diagonal line selection without a style does not raise
// the flag. The diagonal style needs its own test because it is stored outside the border style
// word.
void TCellFormat::UpdateBorderFlag() {
  SetUsedFlag(kBorderUsed, Word(kBorderStyles) != 0 || DiagonalStyle() != cbsNone);
}
// A new format has vertical alignment 2, so with with_vertical set the flag comes on even when
// horizontal alignment is 0 and text is not wrapped.
void TCellFormat::UpdateAlignmentFlag(bool with_vertical) {
  const bool wrap = (body_[kAlign] & 0x08) != 0;
  SetUsedFlag(kAlignmentUsed, wrap || HorizAlign() != 0 || (with_vertical && VertAlign() != 0));
}

// Copies the formatting only, not the index or owner. The source's number-format id is looked up
// in this format's own table.
void TCellFormat::AssignBody(const TCellFormat& source) {
  // Must be read before the body is overwritten, since the id is part of the body.
  const uint16_t old_id = NumberFormatId();
  body_ = source.body_;
  if (TNumberFormats* table = NumberFormatTable()) {
    const int pos = table->IndexOfFormatId(NumberFormatId());
    if (pos >= 0) {
      TNumberFormat& entry = table->NumberFormatAt(pos);
      // Counted up before the old id is released: when both ids are equal, a usage of 1 goes to 2
      // and back rather than through 0.
      entry.SetUsage(entry.Usage() + 1);
    }
    table->ReleaseFormat(old_id);
  }
}

uint16_t TCellFormat::FontIndex() const { return Word(kFont); }
void TCellFormat::SetFontIndex(uint16_t index) { SetWord(kFont, index); }
uint16_t TCellFormat::NumberFormatId() const { return Word(kFormatId); }

// Swaps the usage along with the id, new one first, as AssignBody does. The id is not checked
// against the table here.
void TCellFormat::SetNumberFormatId(uint16_t id) {
  const uint16_t old_id = NumberFormatId();
  SetWord(kFormatId, id);
  if (TNumberFormats* table = NumberFormatTable()) {
    table->AddReference(id);
    table->ReleaseFormat(old_id);
  }
}

// The body stores only an index, so the font is looked up on each call; unlike NumberFormatText,
// this raises when there is no owner.
TXFont& TCellFormat::Font() const {
  if (!owner_) Raise("CellFormat has no parent");
  return owner_->Fonts().FontAt(FontIndex());
}

std::u16string TCellFormat::NumberFormatText() const {
  if (!owner_) return {};
  return owner_->NumberFormats().FormatById(NumberFormatId()).Text();
}

// Finds or creates a table entry for the text and stores its id; empty text selects id 0 without
// parsing or adding anything.
void TCellFormat::SetNumberFormatText(const std::u16string& text) {
  if (!owner_) Raise("CellFormat has no parent");
  TNumberFormats& table = owner_->NumberFormats();
  const uint16_t old_id = NumberFormatId();
  uint16_t id = 0;
  if (!text.empty()) {
    TExcelMask mask;
    // The parsed mask is not used further. Parsing comes before the table and body are changed, so
    // an exception thrown here leaves both as they were.
    mask.ParseMask(EncodeAnsi(text));
    id = static_cast<uint16_t>(table.FindOrAddFormat(text).FormatId());
  }
  SetWord(kFormatId, id);
  // The body held one usage of its old format; the entry found or added holds the new one.
  table.ReleaseFormat(old_id);
}

TExcelColor TCellFormat::BackColor() const {
  // The field can hold up to 127, but everything from 65 up is reported as 64, so the 65 of a new
  // format reads as 64. ForeColor has no such folding.
  const uint32_t v = Bits(Word(kFill), 7, 7);
  return static_cast<TExcelColor>(v >= 65 ? 64 : v);
}
void TCellFormat::SetBackColor(TExcelColor v) {
  SetWord(kFill, static_cast<uint16_t>(WithBits(Word(kFill), 7, 7, v)));
  UpdatePatternFlag();
}

TExcelColor TCellFormat::ForeColor() const {
  return static_cast<TExcelColor>(Bits(Word(kFill), 0, 7));
}
// A colour other than automatic also replaces the fill pattern and the back colour, so callers
// that want their own must set them after this call. The automatic colour leaves both alone.
void TCellFormat::SetForeColor(TExcelColor v) {
  SetWord(kFill, static_cast<uint16_t>(WithBits(Word(kFill), 0, 7, v)));
  UpdatePatternFlag();
  // Compares the 7 bits that were actually stored, not the full argument.
  if ((v & 0x7F) != xcAutomatic) {
    SetFillPattern(fpPattern1);
    SetBackColor(xcWhite);
  }
}

TExcelColor TCellFormat::BottomColor() const {
  return static_cast<TExcelColor>(Bits(DWord(kEdgeColors), 7, 7));
}
void TCellFormat::SetBottomColor(TExcelColor v) {
  SetDWord(kEdgeColors, WithBits(DWord(kEdgeColors), 7, 7, v));
}

TCellBorderStyle TCellFormat::BottomStyle() const {
  return static_cast<TCellBorderStyle>(Bits(Word(kBorderStyles), 12, 4));
}
void TCellFormat::SetBottomStyle(TCellBorderStyle v) {
  SetWord(kBorderStyles, static_cast<uint16_t>(WithBits(Word(kBorderStyles), 12, 4, v)));
  UpdateBorderFlag();
}

TExcelColor TCellFormat::DiagonalColor() const {
  return static_cast<TExcelColor>(Bits(DWord(kEdgeColors), 14, 7));
}
void TCellFormat::SetDiagonalColor(TExcelColor v) {
  SetDWord(kEdgeColors, WithBits(DWord(kEdgeColors), 14, 7, v));
}

TDiagonalLines TCellFormat::DiagonalLines() const {
  return static_cast<TDiagonalLines>(Bits(Word(kSideColors), 14, 2));
}
void TCellFormat::SetDiagonalLines(TDiagonalLines v) {
  SetWord(kSideColors, static_cast<uint16_t>(WithBits(Word(kSideColors), 14, 2, v)));
}

TCellBorderStyle TCellFormat::DiagonalStyle() const {
  return static_cast<TCellBorderStyle>(Bits(DWord(kEdgeColors), 21, 4));
}
// Shares its dword with the edge colours and the fill pattern, yet counts as a border for the used
// flag.
void TCellFormat::SetDiagonalStyle(TCellBorderStyle v) {
  SetDWord(kEdgeColors, WithBits(DWord(kEdgeColors), 21, 4, v));
  UpdateBorderFlag();
}

TExcelColor TCellFormat::LeftColor() const {
  return static_cast<TExcelColor>(Bits(Word(kSideColors), 0, 7));
}
void TCellFormat::SetLeftColor(TExcelColor v) {
  SetWord(kSideColors, static_cast<uint16_t>(WithBits(Word(kSideColors), 0, 7, v)));
}

TCellBorderStyle TCellFormat::LeftStyle() const {
  return static_cast<TCellBorderStyle>(Bits(Word(kBorderStyles), 0, 4));
}
void TCellFormat::SetLeftStyle(TCellBorderStyle v) {
  SetWord(kBorderStyles, static_cast<uint16_t>(WithBits(Word(kBorderStyles), 0, 4, v)));
  UpdateBorderFlag();
}

TExcelColor TCellFormat::RightColor() const {
  return static_cast<TExcelColor>(Bits(Word(kSideColors), 7, 7));
}
void TCellFormat::SetRightColor(TExcelColor v) {
  SetWord(kSideColors, static_cast<uint16_t>(WithBits(Word(kSideColors), 7, 7, v)));
}

TCellBorderStyle TCellFormat::RightStyle() const {
  return static_cast<TCellBorderStyle>(Bits(Word(kBorderStyles), 4, 4));
}
void TCellFormat::SetRightStyle(TCellBorderStyle v) {
  SetWord(kBorderStyles, static_cast<uint16_t>(WithBits(Word(kBorderStyles), 4, 4, v)));
  UpdateBorderFlag();
}

TExcelColor TCellFormat::TopColor() const {
  return static_cast<TExcelColor>(Bits(DWord(kEdgeColors), 0, 7));
}
void TCellFormat::SetTopColor(TExcelColor v) {
  SetDWord(kEdgeColors, WithBits(DWord(kEdgeColors), 0, 7, v));
}

TCellBorderStyle TCellFormat::TopStyle() const {
  return static_cast<TCellBorderStyle>(Bits(Word(kBorderStyles), 8, 4));
}
void TCellFormat::SetTopStyle(TCellBorderStyle v) {
  SetWord(kBorderStyles, static_cast<uint16_t>(WithBits(Word(kBorderStyles), 8, 4, v)));
  UpdateBorderFlag();
}

// The two options sit in different places: wrapping is bit 3 of the alignment byte, shrinking is
// bit 4 of the options word.
TTextOptions TCellFormat::TextOptions() const {
  TTextOptions v = 0;
  if (body_[kAlign] & 0x08) v |= TextOptionBit(toWrapText);
  if (Word(kOptions) & 0x0010) v |= TextOptionBit(toShrinkToFit);
  return v;
}
// Replaces both options at once: one missing from v is switched off. Horizontal and vertical
// alignment in the same byte are kept.
void TCellFormat::SetTextOptions(TTextOptions v) {
  uint8_t align = static_cast<uint8_t>(body_[kAlign] & ~0x88);
  if (v & TextOptionBit(toWrapText)) align |= 0x08;
  body_[kAlign] = align;
  uint16_t options = static_cast<uint16_t>(Word(kOptions) & ~0x0010);
  if (v & TextOptionBit(toShrinkToFit)) options |= 0x0010;
  SetWord(kOptions, options);
  // Passing false leaves vertical alignment out, so only wrapping or a horizontal alignment sets
  // the flag here.
  UpdateAlignmentFlag(false);
}

uint8_t TCellFormat::Indent() const { return static_cast<uint8_t>(Bits(Word(kOptions), 0, 4)); }
void TCellFormat::SetIndent(uint8_t v) {
  SetWord(kOptions, static_cast<uint16_t>(WithBits(Word(kOptions), 0, 4, v)));
}

TCellProtections TCellFormat::Protection() const {
  return static_cast<TCellProtections>(Bits(Word(kProtection), 0, 2));
}
// Changes the low two bits only; the other 14 bits of the word are kept as loaded.
void TCellFormat::SetProtection(TCellProtections v) {
  SetWord(kProtection, static_cast<uint16_t>(WithBits(Word(kProtection), 0, 2, v)));
}

// Stored values 0 to 90 are the angle itself, 91 to 180 stand for negative angles, and 255 is
// passed through as a special value. A stored 135 reads as 90 - 135 = -45.
int16_t TCellFormat::Rotation() const {
  const int r = body_[kRotation];
  return static_cast<int16_t>(r <= 90 || r == 255 ? r : 90 - r);
}
// Inverse of Rotation, with clamping: -45 is stored as 135, 120 becomes 90, -200 becomes 180
// (which reads as -90), and anything from 255 up becomes 255.
void TCellFormat::SetRotation(int16_t v) {
  uint8_t r;
  if (v >= 255) r = 255;
  else if (v > 90) r = 90;
  else if (v <= -91) r = 180;
  else if (v < 0) r = static_cast<uint8_t>(90 - v);
  else r = static_cast<uint8_t>(v);
  body_[kRotation] = r;
}

uint8_t TCellFormat::HorizAlign() const { return body_[kAlign] & 0x07; }
void TCellFormat::SetHorizAlign(uint8_t v) {
  body_[kAlign] = static_cast<uint8_t>(WithBits(body_[kAlign], 0, 3, v));
  UpdateAlignmentFlag(true);
}

uint8_t TCellFormat::VertAlign() const { return (body_[kAlign] >> 4) & 0x07; }
void TCellFormat::SetVertAlign(uint8_t v) {
  body_[kAlign] = static_cast<uint8_t>(WithBits(body_[kAlign], 4, 3, v));
  UpdateAlignmentFlag(true);
}

TExcelFillPattern TCellFormat::FillPattern() const {
  return static_cast<TExcelFillPattern>(Bits(DWord(kEdgeColors), 26, 6));
}
// The last call has the final say on the pattern flag: fpNone clears it whatever the colours are.
void TCellFormat::SetFillPattern(TExcelFillPattern v) {
  SetDWord(kEdgeColors, WithBits(DWord(kEdgeColors), 26, 6, v));
  SetUsedFlag(kPatternUsed, FillPattern() != fpNone);
}

// Takes the image byte for byte, used flags included, then exchanges the number-format usage.
void TCellFormat::LoadBIFF8(ByteSpan data) {
  CheckImageSize(data, kBodySize);
  const uint16_t old_id = NumberFormatId();
  std::copy(data.begin(), data.begin() + kBodySize, body_.begin());
  if (TNumberFormats* table = NumberFormatTable()) {
    table->AddReference(NumberFormatId());
    table->ReleaseFormat(old_id);
  }
}

// Rebuilds the body from a 16-byte image that packs the same attributes differently. What that
// image lacks stays 0 from the fill: diagonal borders, indent and shrink-to-fit.
void TCellFormat::LoadBIFF5(ByteSpan data) {
  CheckImageSize(data, 16);
  const uint16_t old_id = NumberFormatId();
  body_.fill(0);
  SetWord(kFont, GetU16(data, 0));
  SetWord(kFormatId, GetU16(data, 2));
  SetWord(kProtection, GetU16(data, 4));
  const uint16_t w6 = GetU16(data, 6);
  body_[kAlign] = static_cast<uint8_t>(w6 & 0xFF);
  // The image has four orientations instead of angles: 1 becomes the special value 255, 2 becomes
  // 90, and 3 becomes 180, which Rotation reports as -90.
  static constexpr uint8_t kRotationOfOrientation[4] = {0, 255, 90, 180};
  body_[kRotation] = kRotationOfOrientation[(w6 >> 8) & 0x03];
  // Bits 8-9 of this word were the orientation and the low byte the alignment, so only bits 10-15
  // belong to the options word.
  SetWord(kOptions, static_cast<uint16_t>(w6 & 0xFC00));
  const uint32_t fill = GetU32(data, 8);
  const uint32_t sides = GetU32(data, 12);
  uint16_t styles = 0;
  // Styles have 3 bits in the image and 4 in the body, so each is widened into its own nibble.
  styles = static_cast<uint16_t>(WithBits(styles, 0, 4, Bits(sides, 3, 3)));   // left
  styles = static_cast<uint16_t>(WithBits(styles, 4, 4, Bits(sides, 6, 3)));   // right
  styles = static_cast<uint16_t>(WithBits(styles, 8, 4, Bits(sides, 0, 3)));   // top
  styles = static_cast<uint16_t>(WithBits(styles, 12, 4, Bits(fill, 22, 3)));  // bottom
  SetWord(kBorderStyles, styles);
  uint32_t side_colors = WithBits(0, 0, 7, Bits(sides, 16, 7));
  side_colors = WithBits(side_colors, 7, 7, Bits(sides, 23, 7));
  SetWord(kSideColors, static_cast<uint16_t>(side_colors));
  uint32_t edges = WithBits(0, 0, 7, Bits(sides, 9, 7));
  edges = WithBits(edges, 7, 7, Bits(fill, 25, 7));
  // Pattern and bottom border come from the fill dword; the other three borders come from the
  // sides dword.
  edges = WithBits(edges, 26, 6, Bits(fill, 16, 6));
  SetDWord(kEdgeColors, edges);
  // Both fill colours are 7-bit palette indexes in this image (64 and 65 must survive).
  uint32_t fill_colors = WithBits(0, 0, 7, Bits(fill, 0, 7));
  fill_colors = WithBits(fill_colors, 7, 7, Bits(fill, 7, 7));
  SetWord(kFill, static_cast<uint16_t>(fill_colors));
  if (TNumberFormats* table = NumberFormatTable()) {
    table->AddReference(NumberFormatId());
    table->ReleaseFormat(old_id);
  }
}

void TCellFormat::StoreBIFF8(MutableByteSpan out) const {
  CheckOutSize(out, kBodySize);
  std::copy(body_.begin(), body_.end(), out.begin());
}

// Mirror of LoadBIFF5 over the same bit positions. Attributes without a place in the image, such
// as indent, shrink-to-fit and the diagonal border, are not written.
void TCellFormat::StoreBIFF5(MutableByteSpan out) const {
  CheckOutSize(out, 16);
  std::fill(out.begin(), out.begin() + 16, 0);
  PutU16(out, 0, FontIndex());
  PutU16(out, 2, NumberFormatId());
  PutU16(out, 4, Word(kProtection));
  // Orientation: vertical text, 90 degrees clockwise, 90 degrees counter-clockwise, or none
  // (the image has no angles; small clockwise rotations have no orientation of their own).
  const int r = body_[kRotation];
  // Angles are rounded to the nearest orientation: 60 is written as 2 and loads back as 90, 45 and
  // -45 (stored 135) are written as 0, and -46 (stored 136) is written as 3.
  uint16_t orientation = 0;
  if (r == 255) orientation = 1;
  else if (r >= 136) orientation = 3;
  else if (r >= 46 && r <= 90) orientation = 2;
  PutU16(out, 6, static_cast<uint16_t>(body_[kAlign] | (orientation << 8) | (Word(kOptions) & 0xFC00)));
  const uint16_t styles = Word(kBorderStyles);
  const uint32_t edges = DWord(kEdgeColors);
  const uint16_t side_colors = Word(kSideColors);
  const uint16_t fill_colors = Word(kFill);
  uint32_t fill = WithBits(0, 0, 7, Bits(fill_colors, 0, 7));
  fill = WithBits(fill, 7, 7, Bits(fill_colors, 7, 7));
  fill = WithBits(fill, 16, 6, Bits(edges, 26, 6));
  fill = WithBits(fill, 22, 3, Bits(styles, 12, 3));
  fill = WithBits(fill, 25, 7, Bits(edges, 7, 7));
  PutU32(out, 8, fill);
  uint32_t sides = WithBits(0, 0, 3, Bits(styles, 8, 3));
  sides = WithBits(sides, 3, 3, Bits(styles, 0, 3));
  sides = WithBits(sides, 6, 3, Bits(styles, 4, 3));
  sides = WithBits(sides, 9, 7, Bits(edges, 0, 7));
  sides = WithBits(sides, 16, 7, Bits(side_colors, 0, 7));
  sides = WithBits(sides, 23, 7, Bits(side_colors, 7, 7));
  PutU32(out, 12, sides);
}

// Writes a 12-byte image, and needs the owner's table to express the number format. There is no
// matching load.
void TCellFormat::StoreBIFF4(MutableByteSpan out) const {
  CheckOutSize(out, 12);
  std::fill(out.begin(), out.begin() + 12, 0);
  out[0] = static_cast<uint8_t>(FontIndex());
  // The format byte is the position of the number format in the table: the BIFF4 writer lists
  // every entry of the table, in table order, as its FORMAT records.
  const TNumberFormats* table = NumberFormatTable();
  const int position = table ? table->IndexOfFormatId(NumberFormatId()) : -1;
  // The field is one byte, so a format that is not in the table, or sits beyond position 255,
  // falls back to position 0.
  out[1] = static_cast<uint8_t>(position >= 0 && position <= 255 ? position : 0);
  PutU16(out, 2, static_cast<uint16_t>(Protection() & 0x03));
  const uint8_t horiz = HorizAlign();
  const uint8_t vert = VertAlign();
  const bool wrap = (TextOptions() & TextOptionBit(toWrapText)) != 0;
  uint8_t align = (horiz >= 1 && horiz <= 6) ? horiz : 0;
  if (wrap) align |= 0x08;
  if (vert == 1) align |= 0x10;
  if (vert == 2) align |= 0x20;
  out[4] = align;
  uint8_t used = 0x08;
  if (NumberFormatId() != 0) used |= 0x04;
  // Vertical alignment 2 is what a new format starts with, so only a different value counts as
  // used here.
  if (horiz != 0 || wrap || vert != 2) used |= 0x10;
  if (LeftStyle() != cbsNone || RightStyle() != cbsNone || TopStyle() != cbsNone ||
      BottomStyle() != cbsNone)
    used |= 0x20;
  if (Protection() != ProtectionBit(cpLocked)) used |= 0x80;
  out[5] = used;
  // Offset 6, the fill word, stays 0: this image carries no fill.
  auto border = [](TCellBorderStyle s) -> uint8_t {
    // Styles 1 to 7 become 0xC1 to 0xC7; any other style is written as no border.
    return (s >= 1 && s <= 7) ? static_cast<uint8_t>(s + 0xC0) : 0;
  };
  out[8] = border(TopStyle());
  out[9] = border(LeftStyle());
  out[10] = border(BottomStyle());
  out[11] = border(RightStyle());
}

// ---------------------------------------------------------------------------------------------
// TCellFormats

TCellFormats::TCellFormats(TXFonts& fonts)
    : fonts_(fonts), number_formats_(std::make_unique<TNumberFormats>()) {
  fonts_.AddHolder(this);
  ResetDefaults();
}

TCellFormats::~TCellFormats() {
  fonts_.RemoveHolder(this);
  // Cleared explicitly because each format's destructor releases its number format through this
  // object, which needs number_formats_ still alive.
  items_.clear();
}

// Works on an empty list only, so Clear has to come first when formats exist. The built-in number
// formats are reset before the XFs load, because loading refers to them.
void TCellFormats::ResetDefaults() {
  if (!items_.empty()) Raise("Add default formats when not empty.");
  number_formats_->ResetBuiltIn();
  for (int i = 0; i < kDefaultFormatCount; ++i) {
    auto format = std::make_unique<TCellFormat>(this);
    const TCellFormat::TBody body = DefaultBody(kDefaultXFs[i]);
    format->LoadBIFF8(body);
    format->SetIndex(i);
    const uint16_t id = format->NumberFormatId();
    if (id != 0) {
      const int pos = number_formats_->IndexOfFormatId(id);
      // Sets the usage to exactly 1 instead of adding, whatever loading has counted. This fits
      // because each nonzero id occurs once in kDefaultXFs.
      if (pos >= 0) number_formats_->NumberFormatAt(pos).SetUsage(1);
    }
    items_.push_back(std::move(format));
  }
  fixed_count_ = kDefaultFormatCount;
}

void TCellFormats::Clear() {
  // Formats go first, so that their destructors release usages while the number-format entries are
  // still there.
  items_.clear();
  number_formats_->Clear();
}

void TCellFormats::FixFormats() { fixed_count_ = Count(); }

void TCellFormats::RaiseFormatIndex(int index) { RaiseIndexError(index); }

TCellFormat& TCellFormats::AddFormat() {
  auto format = std::make_unique<TCellFormat>(this);
  format->SetIndex(Count());
  items_.push_back(std::move(format));
  return *items_.back();
}

// Linear search; with several equal bodies the lowest index is returned, and -1 when there is
// none.
int TCellFormats::FindFormat(const TCellFormat& format) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->SameBody(format)) return static_cast<int>(i);
  return -1;
}

// Every later format moves down by one. Only the indexes held by the formats themselves are
// updated here.
void TCellFormats::DeleteFormat(int index) {
  if (index < 0 || index >= Count()) RaiseIndexError(index);
  items_.erase(items_.begin() + index);
  for (size_t i = static_cast<size_t>(index); i < items_.size(); ++i)
    items_[i]->SetIndex(static_cast<int>(i));
}

// One of the two queries a font holder answers: whether some format still uses the font at this
// index.
bool TCellFormats::RefersToFont(int font_index) const {
  for (const auto& f : items_)
    if (f->FontIndex() == font_index) return true;
  return false;
}

// Closes the gap left by a removed font: after font 5 goes, index 7 becomes 6 while 3 stays. A
// format that points at the removed index itself is not changed.
void TCellFormats::FontDeleted(int font_index) {
  for (const auto& f : items_)
    if (f->FontIndex() > font_index) f->SetFontIndex(static_cast<uint16_t>(f->FontIndex() - 1));
}

}  // namespace korvane
