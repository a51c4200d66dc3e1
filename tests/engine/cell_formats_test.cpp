/*
 * Checks the number-format table and the cell-format (XF) table that refers to it. Formats are
 * changed through setters or loaded from record images, then compared through getters or through
 * the raw 20-byte body, from which the shorter BIFF5 and BIFF4 images are packed. The two tables
 * are coupled: a body stores a number-format id, and taking, changing or freeing a format moves
 * the usage count of that entry, which can remove it. The fixture starts from the default tables
 * with ANSI code page 1252, and the test that switches the code page sets it back.
 */
#include "engine/cell_formats.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/fonts.h"
#include "engine/number_formats.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "tests/support/exception_messages.h"

namespace korvane {
namespace {

using test::ExpectMessage;

// Copies the bytes, so the result can serve as a before image while the format goes on changing.
Bytes BodyBytes(const TCellFormat& f) { return Bytes(f.Body().begin(), f.Body().end()); }

// Free-standing copies must be gone before the tables are, because freeing one gives its number
// format back to the table. As locals of a test body they are.
class CellFormatsTest : public ::testing::Test {
 protected:
  // The length limit of number-format texts is measured in this code page, so it is fixed here
  // instead of being taken from the machine.
  void SetUp() override { SetSystemAnsiCodePage(1252); }
  // A free-standing copy of XF 15, the default cell format.
  std::unique_ptr<TCellFormat> Copy15() { return TCellFormat::CreateCopy(formats, 15); }

  // Declaration order matters: formats is constructed with fonts, and numbers is a reference
  // obtained from formats.
  TXFonts fonts;
  TCellFormats formats{fonts};
  TNumberFormats& numbers = formats.NumberFormats();
};

// ---------------------------------------------------------------------------------------------
// Number formats

TEST(NumberFormats, BuiltInTable) {
  TNumberFormats t;
  t.ResetBuiltIn();
  ASSERT_EQ(t.Count(), 50);
  EXPECT_EQ(t.HighestId(), 49);
  for (int id = 0; id < 50; ++id) {
    EXPECT_EQ(t.NumberFormatAt(id).FormatId(), id);
    // Usage -1 marks a built-in entry that nothing has taken yet; 0 already means taken.
    EXPECT_EQ(t.NumberFormatAt(id).Usage(), -1);
    EXPECT_TRUE(TNumberFormats::IsBuiltIn(t.NumberFormatAt(id)));
  }
  const std::pair<int, std::u16string> texts[] = {
      {0, u""},
      {2, u"0.00"},
      {5, u"_($#,##0_);($#,##0)"},
      {13, u"# ?\?/?\?"},
      {15, u"d-mmm-y"},
      {21, u"h:mm:SS"},
      {30, u""},
      {38, u"#,##0_);[Red](#,##0)"},
      {41, u"_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)"},
      {42, u"_($* #,##0_);_($* (#,##0);_($* \"-\"_);_(@_)"},
      {43, u"_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)"},
      {44, u"_($* #,##0.00_);_($* (#,##0.00);_($* \"-\"??_);_(@_)"},
      {48, u"# #0.0E+0"},
      {49, u"@"},
  };
  for (const auto& [id, text] : texts) {
    EXPECT_EQ(t.FormatById(id).Text(), text) << id;
    EXPECT_EQ(t.FormatById(id).Hash(), NumberFormatTextHash(text)) << id;
  }
  EXPECT_EQ(t.FormatById(0).Hash(), 0);
}

TEST(NumberFormats, StoreFindReleaseAndMissingIds) {
  TNumberFormats t;
  t.ResetBuiltIn();
  // A FORMAT record for an existing id replaces the text (also id 0); the usage of a built-in
  // becomes the given one.
  t.StoreFormat(u"0.0", 0, 1);
  EXPECT_EQ(t.FormatById(0).Text(), u"0.0");
  EXPECT_EQ(t.FormatById(0).Usage(), 1);
  t.StoreFormat(u"0.0", 0, 1);
  // Storing the same id and text again adds the usages, 1 + 1. The first store replaced the -1
  // instead of adding to it, which would have given 0.
  EXPECT_EQ(t.FormatById(0).Usage(), 2);

  // Records arrive out of id order: lookups work before and after sorting.
  t.StoreFormat(u"fmt 170", 170, 1);
  t.StoreFormat(u"fmt 164", 164, 1);
  // 170 was stored before 164, so a lookup may not assume id order until SortById has run.
  EXPECT_FALSE(t.Sorted());
  EXPECT_EQ(t.FormatById(164).Text(), u"fmt 164");
  EXPECT_EQ(t.FormatById(170).Text(), u"fmt 170");
  t.SortById();
  EXPECT_TRUE(t.Sorted());
  // The 50 built-ins fill positions 0 to 49, so the workbook formats follow from 50.
  EXPECT_EQ(t.NumberFormatAt(50).FormatId(), 164);
  EXPECT_EQ(t.NumberFormatAt(51).FormatId(), 170);
  EXPECT_EQ(t.HighestId(), 170);

  // Find or add: an existing text (exact case) is taken, a new one gets highest + 1.
  EXPECT_EQ(t.FindOrAddFormat(u"fmt 164").FormatId(), 164);
  EXPECT_EQ(t.FormatById(164).Usage(), 2);
  // The comparison is case-sensitive, so this text is new and gets 170 + 1.
  EXPECT_EQ(t.FindOrAddFormat(u"FMT 164").FormatId(), 171);
  EXPECT_EQ(t.FindOrAddFormat(u"0.00").FormatId(), 2);
  EXPECT_EQ(t.FormatById(2).Usage(), 0);  // taken: no longer built-in
  EXPECT_EQ(t.IndexOfText(u""), 0);
  EXPECT_EQ(t.IndexOfText(u"nothing"), -1);
  EXPECT_EQ(t.IndexOfFormatId(-1), -1);
  EXPECT_EQ(t.IndexOfFormatId(99), -1);

  // Release: built-ins stay; a workbook format goes when its usage falls below 1.
  t.ReleaseFormat(2);
  t.ReleaseFormat(49);
  // The release leaves a built-in id in the table at 0; it neither goes back to -1 nor disappears.
  EXPECT_EQ(t.FormatById(2).Usage(), 0);
  t.ReleaseFormat(164);
  // Usage was 2 after the find above, so the first release leaves 1 and the second, reaching 0,
  // removes the entry.
  EXPECT_NE(t.IndexOfFormatId(164), -1);
  t.ReleaseFormat(164);
  EXPECT_EQ(t.IndexOfFormatId(164), -1);
  // Ids without an entry change nothing.
  const int count = t.Count();
  // Id 164 has just been removed, so both calls look for an id that is not there. Id 3 does exist,
  // but a reference to an untouched built-in leaves its usage at -1.
  t.AddReference(164);
  t.ReleaseFormat(164);
  t.AddReference(3);
  EXPECT_EQ(t.Count(), count);
  EXPECT_EQ(t.FormatById(3).Usage(), -1);

  // The message carries the failed lookup's index, -1, and not the requested id.
  EXPECT_EQ(ExpectMessage([&] { t.FormatById(164); }), "List index out of bounds (-1)");
  EXPECT_EQ(ExpectMessage([&] { t.NumberFormatAt(count); }),
            "List index out of bounds (" + std::to_string(count) + ")");
}

// ---------------------------------------------------------------------------------------------
// The defaults of a new workbook

TEST_F(CellFormatsTest, DefaultFormats) {
  ASSERT_EQ(formats.Count(), 21);
  EXPECT_EQ(formats.FixedCount(), 21);
  struct Expected {
    // word4 is the 16-bit word at offset 4 of the body. used is byte 9, the high byte of the word
    // at 8: 0xF4 sets bits 10 and 12 to 15, which include the alignment, border and pattern flags
    // tested further down.
    int font, format_id, word4, used;
  };
  std::vector<Expected> expected(21, {0, 0, 0xFFF5, 0xF4});
  expected[0] = {0, 0, 0xFFF5, 0x00};
  expected[1] = expected[2] = {1, 0, 0xFFF5, 0xF4};
  expected[3] = expected[4] = {2, 0, 0xFFF5, 0xF4};
  expected[15] = {0, 0, 0x0001, 0x00};
  expected[16] = {0, 43, 0xFFF5, 0x00};  // Comma
  expected[17] = {0, 41, 0xFFF5, 0x00};  // Comma [0]
  expected[18] = {0, 44, 0xFFF5, 0x00};  // Currency
  expected[19] = {0, 42, 0xFFF5, 0x00};  // Currency [0]
  expected[20] = {0, 9, 0xFFF5, 0x00};   // Percent
  for (int i = 0; i < 21; ++i) {
    const TCellFormat& f = formats.FormatAt(i);
    // The full body is compared, so a field not set here must be zero in the default formats.
    Bytes body(20, 0);
    PutU16(body, 0, static_cast<uint16_t>(expected[i].font));
    PutU16(body, 2, static_cast<uint16_t>(expected[i].format_id));
    PutU16(body, 4, static_cast<uint16_t>(expected[i].word4));
    body[6] = 0x20;
    body[9] = static_cast<uint8_t>(expected[i].used);
    // 0x20C0 is foreground 64 in the low seven bits plus background 65 << 7.
    PutU16(body, 18, 0x20C0);
    EXPECT_EQ(BodyBytes(f), body) << "XF " << i;
    EXPECT_EQ(f.Index(), i);
    EXPECT_EQ(f.Usage(), 0);
  }
  // Exactly the formats the defaults name are in use (and are written as FORMAT records).
  for (int id = 0; id < 50; ++id) {
    // Five defaults name these ids, one each, giving usage 1. The other sixteen name id 0, which
    // still counts as an untouched built-in.
    const bool used = id == 9 || (id >= 41 && id <= 44);
    EXPECT_EQ(numbers.FormatById(id).Usage(), used ? 1 : -1) << id;
  }
  EXPECT_EQ(formats.FormatAt(16).NumberFormatText(), numbers.FormatById(43).Text());

  // Defaults are built into an empty table only, so Clear has to come first.
  EXPECT_EQ(ExpectMessage([&] { formats.ResetDefaults(); }), "Add default formats when not empty.");
  EXPECT_EQ(ExpectMessage([&] { formats.FormatAt(21); }), "List index out of bounds (21)");

  // Clear, then the defaults again: the same 21 formats and fixed count.
  formats.AddFormat();
  // Fixes the count at the current size, the 21 defaults plus the format just added.
  formats.FixFormats();
  EXPECT_EQ(formats.FixedCount(), 22);
  formats.Clear();
  EXPECT_EQ(formats.Count(), 0);
  EXPECT_EQ(numbers.Count(), 0);
  EXPECT_EQ(formats.FixedCount(), 22);  // kept until the defaults are rebuilt
  formats.ResetDefaults();
  EXPECT_EQ(formats.Count(), 21);
  EXPECT_EQ(formats.FixedCount(), 21);
  // Clear emptied the number formats too, so the rebuilt entry starts over at 1 instead of
  // reaching 2.
  EXPECT_EQ(numbers.FormatById(42).Usage(), 1);
}

TEST_F(CellFormatsTest, NewFormatAndTableOperations) {
  TCellFormat& f = formats.AddFormat();
  EXPECT_EQ(f.Index(), 21);
  // Unlike XF 15, a new format has its border colours set to 64: the word at 12 is 64 | 64 << 7 =
  // 0x2040 for left and right, and the value at 14 is 0x102040 for top, bottom and diagonal.
  const Bytes expected = {0, 0, 0, 0, 0x01, 0, 0x20, 0, 0, 0,
                          0, 0, 0x40, 0x20, 0x40, 0x20, 0x10, 0, 0xC0, 0x20};
  EXPECT_EQ(BodyBytes(f), expected);
  EXPECT_EQ(f.BackColor(), xcAutomatic);  // stored 65, reported 64
  EXPECT_EQ(f.ForeColor(), xcAutomatic);

  // FindFormat gives the lowest equal body.
  auto copy = Copy15();
  // The other defaults differ from XF 15 at least in the word at offset 4, so 15 is the lowest
  // match.
  EXPECT_EQ(formats.FindFormat(*copy), 15);
  copy->SetForeColor(xcRed);
  EXPECT_EQ(formats.FindFormat(*copy), -1);
  // A free-standing copy reports index 0, not 15, so Index() does not tell whether a format
  // belongs to the table.
  EXPECT_EQ(copy->Index(), 0);
  EXPECT_EQ(copy->Usage(), 0);

  TCellFormat& g = formats.AddFormat();
  g.SetIndent(3);
  formats.DeleteFormat(21);
  // Deleting 21 moves g from 22 to 21 while its address stays the same, so references to the
  // remaining formats survive. The reference f is dead from here on.
  EXPECT_EQ(g.Index(), 21);
  EXPECT_EQ(&formats.FormatAt(21), &g);
  EXPECT_EQ(ExpectMessage([&] { formats.DeleteFormat(22); }), "List index out of bounds (22)");
}

TEST_F(CellFormatsTest, NumberFormatText) {
  auto f = Copy15();
  f->SetNumberFormatText(u"0.00");
  EXPECT_EQ(f->NumberFormatId(), 2);
  // Taking an untouched built-in raises it from -1 to 0, one step behind a workbook format, whose
  // first holder gives 1.
  EXPECT_EQ(numbers.FormatById(2).Usage(), 0);
  f->SetNumberFormatText(u"0.000");
  EXPECT_EQ(f->NumberFormatId(), 50);
  EXPECT_EQ(f->NumberFormatText(), u"0.000");
  auto g = Copy15();
  g->SetNumberFormatText(u"[Red]0.0;0.0");
  EXPECT_EQ(g->NumberFormatId(), 51);
  // g moves from 51 to 50. The new entry gains a holder and the old one drops to 0 and is removed,
  // as the checks below show.
  g->SetNumberFormatText(u"0.000");
  EXPECT_EQ(g->NumberFormatId(), 50);
  EXPECT_EQ(numbers.FormatById(50).Usage(), 2);  // one per body that names it
  EXPECT_EQ(numbers.IndexOfFormatId(51), -1);    // its only holder moved away
  f->SetNumberFormatText(u"");
  EXPECT_EQ(f->NumberFormatId(), 0);
  EXPECT_EQ(numbers.FormatById(50).Usage(), 1);
  g.reset();  // a freed XF gives its format back
  EXPECT_EQ(numbers.IndexOfFormatId(50), -1);
  // Ids are not handed out twice.
  f->SetNumberFormatText(u"0.0000");
  // Both 50 and 51 are gone by now, yet the next id is 52: the highest id is not lowered when
  // entries are removed, so an old id cannot come to mean another text.
  EXPECT_EQ(f->NumberFormatId(), 52);

  // The length limit is on the 8-bit form of the text.
  EXPECT_NO_THROW(f->SetNumberFormatText(std::u16string(255, u'#')));
  EXPECT_EQ(ExpectMessage([&] { f->SetNumberFormatText(std::u16string(256, u'#')); }),
            "Format string more than 255 characthers");
  // The character takes two bytes in this code page, so 128 of them make 256 bytes and are
  // refused, while 127 make 254 and fit.
  SetSystemAnsiCodePage(936);
  const std::u16string wide(128, u'\u4E2D');  // 128 characters, 256 bytes in code page 936
  EXPECT_EQ(ExpectMessage([&] { f->SetNumberFormatText(wide); }),
            "Format string more than 255 characthers");
  EXPECT_NO_THROW(f->SetNumberFormatText(wide.substr(1)));
  // The setting is global and would otherwise carry on into the rest of this test.
  SetSystemAnsiCodePage(1252);

  // A format without a parent table can be read, but setting a text needs the table to find or add
  // the entry.
  TCellFormat orphan(nullptr);
  EXPECT_EQ(orphan.NumberFormatText(), u"");
  EXPECT_EQ(ExpectMessage([&] { orphan.SetNumberFormatText(u"0"); }), "CellFormat has no parent");
}

// A file may name number-format ids that have no FORMAT record (built-in Asian formats).
TEST_F(CellFormatsTest, NumberFormatIdWithoutEntry) {
  // Clear empties both tables; rebuilding only the number formats leaves the XF table empty, so
  // the next format added gets index 0.
  formats.Clear();
  numbers.ResetBuiltIn();
  Bytes body(20, 0);
  PutU16(body, 2, 57);
  TCellFormat& f = formats.AddFormat();
  EXPECT_NO_THROW(f.LoadBIFF8(body));
  Bytes body5(16, 0);
  PutU16(body5, 2, 31);
  TCellFormat& g = formats.AddFormat();
  EXPECT_NO_THROW(g.LoadBIFF5(body5));
  // Neither load changes a count: 57 has no entry at all, and 31 is an untouched built-in that
  // stays at -1.
  for (int id = 0; id < 50; ++id) EXPECT_EQ(numbers.FormatById(id).Usage(), -1) << id;
  EXPECT_EQ(f.NumberFormatId(), 57);
  auto copy = TCellFormat::CreateCopy(formats, f.Index());
  EXPECT_EQ(copy->NumberFormatId(), 57);
  // Copying and freeing must tolerate an id without an entry as well. Asking for its text is what
  // throws, below.
  copy.reset();
  EXPECT_EQ(ExpectMessage([&] { (void)f.NumberFormatText(); }), "List index out of bounds (-1)");
  formats.DeleteFormat(0);
  EXPECT_EQ(numbers.Count(), 50);
}

// ---------------------------------------------------------------------------------------------
// Attributes

TEST_F(CellFormatsTest, RotationForms) {
  struct Case {
    int set, stored, read;
  };
  // Values 0 to 90 are stored as they are, and negative angles as 90 minus the angle, so -45
  // becomes 135. Out-of-range input is clamped: 91 to 254 goes to 90, above 255 to 255, and below
  // -90 to -90, stored as 180. 255 is a form of its own and reads back unchanged.
  const Case cases[] = {{0, 0, 0},       {45, 45, 45},     {90, 90, 90},     {120, 90, 90},
                        {254, 90, 90},   {255, 255, 255},  {300, 255, 255},  {-1, 91, -1},
                        {-45, 135, -45}, {-90, 180, -90},  {-100, 180, -90}, {-32768, 180, -90}};
  for (const Case& c : cases) {
    auto f = Copy15();
    f->SetRotation(static_cast<int16_t>(c.set));
    EXPECT_EQ(f->Body()[7], c.stored) << c.set;
    EXPECT_EQ(f->Rotation(), c.read) << c.set;
  }
}

TEST_F(CellFormatsTest, FillColoursAndPatternFlag) {
  constexpr uint16_t kPatternUsed = 1u << 14;
  auto options = [](const TCellFormat& f) { return GetU16(f.Body(), 8); };

  auto f = Copy15();
  f->SetForeColor(static_cast<TExcelColor>(10));
  EXPECT_EQ(f->ForeColor(), 10);
  EXPECT_EQ(f->FillPattern(), fpPattern1);
  // Giving an unfilled format a foreground also selects a pattern and replaces the stored
  // background 65 by white.
  EXPECT_EQ(f->BackColor(), xcWhite);
  EXPECT_TRUE(options(*f) & kPatternUsed);

  // Automatic foreground over background 65: the flag is set, nothing else changes.
  auto g = Copy15();
  g->SetForeColor(xcAutomatic);
  // BackColor() reports 64 for the stored 65, so both colours read as automatic here and the flag
  // is set all the same. It follows the stored value, not the reported one.
  EXPECT_TRUE(options(*g) & kPatternUsed);
  EXPECT_EQ(g->FillPattern(), fpNone);
  EXPECT_EQ(GetU16(g->Body(), 18), 0x20C0);

  // Both fill colours automatic and no pattern: the flag clears again.
  g->SetBackColor(xcAutomatic);
  EXPECT_FALSE(options(*g) & kPatternUsed);
  g->SetFillPattern(fpPattern3);
  // A pattern is enough to set the flag even with both colours automatic.
  EXPECT_TRUE(options(*g) & kPatternUsed);
  g->SetFillPattern(fpNone);
  EXPECT_FALSE(options(*g) & kPatternUsed);
}

TEST_F(CellFormatsTest, BorderAndAlignmentFlags) {
  constexpr uint16_t kAlignmentUsed = 1u << 12, kBorderUsed = 1u << 13;
  auto options = [](const TCellFormat& f) { return GetU16(f.Body(), 8); };
  auto f = Copy15();
  // The diagonal counts towards the border flag like the four sides, and clearing the last
  // remaining style clears the flag.
  f->SetDiagonalStyle(cbsThin);
  EXPECT_TRUE(options(*f) & kBorderUsed);
  f->SetDiagonalStyle(cbsNone);
  EXPECT_FALSE(options(*f) & kBorderUsed);
  // Two styles in a row show that the setter clears the old bits first; merely adding bits would
  // mix the two values.
  f->SetTopStyle(cbsThick);
  f->SetTopStyle(cbsDashed);
  EXPECT_EQ(f->TopStyle(), cbsDashed);
  EXPECT_TRUE(options(*f) & kBorderUsed);
  f->SetTopStyle(cbsNone);
  EXPECT_FALSE(options(*f) & kBorderUsed);

  // The default vertical alignment is bottom: the alignment setters keep the flag on.
  f->SetHorizAlign(2);
  EXPECT_TRUE(options(*f) & kAlignmentUsed);
  f->SetHorizAlign(0);
  EXPECT_TRUE(options(*f) & kAlignmentUsed);
  // Text options only look at wrap and horizontal alignment; they also clear justify-last-line.
  f->SetTextOptions(TextOptionBit(toWrapText) | TextOptionBit(toShrinkToFit));
  EXPECT_EQ(f->TextOptions(), 3);
  // Shrink to fit is bit 4 of the word at 8, while wrap sits in byte 6 next to the alignments.
  EXPECT_TRUE(options(*f) & 0x0010);
  f->SetTextOptions(0);
  EXPECT_EQ(f->TextOptions(), 0);
  // The vertical alignment is still bottom here, but this setter does not count it, so the flag
  // goes off where SetHorizAlign(0) left it on.
  EXPECT_FALSE(options(*f) & kAlignmentUsed);
  EXPECT_EQ(f->VertAlign(), 2);
}

// Each setter changes only its own bits and the used-attribute flag it names.
TEST_F(CellFormatsTest, SettersTouchOnlyTheirBits) {
  struct Case {
    const char* name;
    std::function<void(TCellFormat&)> set;
    std::function<int(const TCellFormat&)> get;
    int value;
    Bytes mask;  // bits that may change
  };
  // Spreads bits over up to four bytes from offset off, low byte first: {14, 0x7F << 7} is 0x3F80
  // and gives 0x80 in byte 14 and 0x3F in byte 15. Parts are combined with OR, and the bound at 20
  // stops a part at offset 18 from running past the body.
  auto mask = [](std::initializer_list<std::pair<size_t, uint32_t>> parts) {
    Bytes m(20, 0);
    for (auto [off, bits] : parts)
      for (int i = 0; i < 4 && off + i < 20; ++i) m[off + i] |= static_cast<uint8_t>(bits >> (8 * i));
    return m;
  };
  const uint32_t kAlign = 1u << 12, kBorder = 1u << 13;
  // Oversized input shows the field width: 0xFF comes back as 0x7F from a 7-bit colour, 15 from a
  // 4-bit style, and 0xFE as 2 from the two protection bits. A mask lists the used-attribute flag
  // as well where the setter maintains it, because that bit is allowed to change.
  const Case cases[] = {
      {"BottomColor", [](TCellFormat& f) { f.SetBottomColor(static_cast<TExcelColor>(0xFF)); },
       [](const TCellFormat& f) { return f.BottomColor(); }, 0x7F, mask({{14, 0x7Fu << 7}})},
      {"TopColor", [](TCellFormat& f) { f.SetTopColor(static_cast<TExcelColor>(0xFF)); },
       [](const TCellFormat& f) { return f.TopColor(); }, 0x7F, mask({{14, 0x7F}})},
      {"DiagonalColor", [](TCellFormat& f) { f.SetDiagonalColor(static_cast<TExcelColor>(0xFF)); },
       [](const TCellFormat& f) { return f.DiagonalColor(); }, 0x7F, mask({{14, 0x7Fu << 14}})},
      {"LeftColor", [](TCellFormat& f) { f.SetLeftColor(static_cast<TExcelColor>(0xFF)); },
       [](const TCellFormat& f) { return f.LeftColor(); }, 0x7F, mask({{12, 0x7F}})},
      {"RightColor", [](TCellFormat& f) { f.SetRightColor(static_cast<TExcelColor>(0xFF)); },
       [](const TCellFormat& f) { return f.RightColor(); }, 0x7F, mask({{12, 0x7Fu << 7}})},
      {"DiagonalLines", [](TCellFormat& f) { f.SetDiagonalLines(0xFF); },
       [](const TCellFormat& f) { return f.DiagonalLines(); }, 3, mask({{12, 0xC000}})},
      {"LeftStyle", [](TCellFormat& f) { f.SetLeftStyle(static_cast<TCellBorderStyle>(0xFF)); },
       [](const TCellFormat& f) { return f.LeftStyle(); }, 15, mask({{10, 0x000F}, {8, kBorder}})},
      {"RightStyle", [](TCellFormat& f) { f.SetRightStyle(static_cast<TCellBorderStyle>(0xFF)); },
       [](const TCellFormat& f) { return f.RightStyle(); }, 15, mask({{10, 0x00F0}, {8, kBorder}})},
      {"TopStyle", [](TCellFormat& f) { f.SetTopStyle(static_cast<TCellBorderStyle>(0xFF)); },
       [](const TCellFormat& f) { return f.TopStyle(); }, 15, mask({{10, 0x0F00}, {8, kBorder}})},
      {"BottomStyle", [](TCellFormat& f) { f.SetBottomStyle(static_cast<TCellBorderStyle>(0xFF)); },
       [](const TCellFormat& f) { return f.BottomStyle(); }, 15, mask({{10, 0xF000}, {8, kBorder}})},
      {"DiagonalStyle",
       [](TCellFormat& f) { f.SetDiagonalStyle(static_cast<TCellBorderStyle>(0xFF)); },
       [](const TCellFormat& f) { return f.DiagonalStyle(); }, 15,
       mask({{14, 0xFu << 21}, {8, kBorder}})},
      {"Indent", [](TCellFormat& f) { f.SetIndent(0xFF); },
       [](const TCellFormat& f) { return f.Indent(); }, 15, mask({{8, 0x000F}})},
      {"Protection", [](TCellFormat& f) { f.SetProtection(0xFE); },
       [](const TCellFormat& f) { return f.Protection(); }, 2, mask({{4, 0x0003}})},
      {"HorizAlign", [](TCellFormat& f) { f.SetHorizAlign(0xFF); },
       [](const TCellFormat& f) { return f.HorizAlign(); }, 7, mask({{6, 0x07}, {8, kAlign}})},
      {"VertAlign", [](TCellFormat& f) { f.SetVertAlign(0xFF); },
       [](const TCellFormat& f) { return f.VertAlign(); }, 7, mask({{6, 0x70}, {8, kAlign}})},
      {"FillPattern",
       [](TCellFormat& f) { f.SetFillPattern(static_cast<TExcelFillPattern>(18)); },
       [](const TCellFormat& f) { return f.FillPattern(); }, 18,
       mask({{14, 0x3Fu << 26}, {8, 1u << 14}})},
      {"BackColor", [](TCellFormat& f) { f.SetBackColor(static_cast<TExcelColor>(0x1F)); },
       [](const TCellFormat& f) { return f.BackColor(); }, 0x1F,
       mask({{18, 0x7Fu << 7}, {8, 1u << 14}})},
  };
  for (const Case& c : cases) {
    // Start from a body with scattered bits set, so that cleared bits show too.
    auto f = Copy15();
    f->SetForeColor(static_cast<TExcelColor>(0x2A));
    f->SetBackColor(static_cast<TExcelColor>(0x15));
    f->SetLeftColor(static_cast<TExcelColor>(0x55));
    f->SetBottomColor(static_cast<TExcelColor>(0x2A));
    f->SetVertAlign(1);
    const Bytes before = BodyBytes(*f);
    c.set(*f);
    EXPECT_EQ(c.get(*f), c.value) << c.name;
    const Bytes after = BodyBytes(*f);
    // XOR leaves the changed bits, and those outside the mask are errors. A masked bit may change
    // but does not have to.
    for (size_t i = 0; i < 20; ++i)
      EXPECT_EQ((before[i] ^ after[i]) & ~c.mask[i], 0) << c.name << " byte " << i;
  }
}

// ---------------------------------------------------------------------------------------------
// XF record images

TEST_F(CellFormatsTest, BIFF8ImageAndShortRecords) {
  Bytes body(20);
  // The factor gives 20 different bytes, the product being cut to 8 bits from i = 15 on (0x110
  // becomes 0x10), so a swapped or dropped byte shows.
  for (size_t i = 0; i < 20; ++i) body[i] = static_cast<uint8_t>(0x11 * (i + 1));
  // Replaces the pattern at offset 2 by a number-format id that has an entry.
  PutU16(body, 2, 3);
  TCellFormat& f = formats.AddFormat();
  f.LoadBIFF8(body);
  Bytes out(20, 0);
  f.StoreBIFF8(out);
  EXPECT_EQ(out, body);
  EXPECT_EQ(ExpectMessage([&] { f.LoadBIFF8(ByteSpan(body).first(19)); }),
            "XF record too short: 19 bytes, 20 expected");
  EXPECT_EQ(ExpectMessage([&] { f.LoadBIFF5(ByteSpan(body).first(15)); }),
            "XF record too short: 15 bytes, 16 expected");
  // One byte less than the 12 a BIFF4 image needs.
  Bytes small(11);
  EXPECT_THROW(f.StoreBIFF4(small), Exception);
}

TEST_F(CellFormatsTest, BIFF5Orientation) {
  struct Case {
    int rotation, orientation;
  };
  // Small clockwise rotations (91..135 stored) have no orientation.
  const Case cases[] = {{0, 0},  {45, 0},  {46, 2},  {90, 2},  {-1, 0},
                        {-45, 0}, {-46, 3}, {-90, 3}, {255, 1}};
  for (const Case& c : cases) {
    auto f = Copy15();
    f->SetRotation(static_cast<int16_t>(c.rotation));
    Bytes out(16);
    f->StoreBIFF5(out);
    // The image has just two bits for the direction, at 8 and 9: above 45 gives 2, below -45 gives
    // 3, 255 gives 1 and the rest 0. So 45 counts as horizontal and 46 as turned.
    EXPECT_EQ((GetU16(out, 6) >> 8) & 3, c.orientation) << c.rotation;
  }
  // Loading can restore just the four directions, so an angle of 46 written as 2 comes back as 90.
  const std::pair<int, int> loads[] = {{0, 0}, {1, 255}, {2, 90}, {3, -90}};
  for (auto [orientation, rotation] : loads) {
    Bytes in(16, 0);
    PutU16(in, 6, static_cast<uint16_t>(orientation << 8));
    TCellFormat& f = formats.AddFormat();
    f.LoadBIFF5(in);
    EXPECT_EQ(f.Rotation(), rotation) << orientation;
  }
}

TEST_F(CellFormatsTest, BIFF5Image) {
  // XF 15 of a new workbook, by the layout of the Excel 5 XF record.
  Bytes out(16);
  formats.FormatAt(15).StoreBIFF5(out);
  EXPECT_EQ(out, (Bytes{0, 0, 0, 0, 0x01, 0, 0x20, 0, 0xC0, 0x20, 0, 0, 0, 0, 0, 0}));

  // Every field of the image reaches the body and comes back.
  auto f = Copy15();
  // The border styles and colours all differ from one another, so two swapped fields in the image
  // cannot cancel out.
  f->SetFontIndex(6);
  f->SetLeftStyle(cbsThin);
  f->SetRightStyle(cbsDouble);
  f->SetTopStyle(cbsHair);
  f->SetBottomStyle(cbsThick);
  f->SetLeftColor(static_cast<TExcelColor>(12));
  f->SetRightColor(static_cast<TExcelColor>(13));
  f->SetTopColor(static_cast<TExcelColor>(14));
  f->SetBottomColor(static_cast<TExcelColor>(15));
  f->SetFillPattern(static_cast<TExcelFillPattern>(17));
  f->SetProtection(ProtectionBit(cpHidden));
  f->SetHorizAlign(3);
  f->SetTextOptions(TextOptionBit(toWrapText));
  f->SetRotation(90);
  Bytes image(16);
  f->StoreBIFF5(image);
  EXPECT_EQ(GetU16(image, 0), 6);
  EXPECT_EQ(GetU16(image, 4), 0x0002);
  // 0x2B is horizontal 3, wrap 8 and vertical 2 << 4. Rotation 90 gives direction 2, and the top
  // six bits are the used-attribute flags taken over from the body.
  EXPECT_EQ(GetU16(image, 6), 0x2B | (2 << 8) | (GetU16(f->Body(), 8) & 0xFC00));
  // Foreground 64, background 65, pattern 17, then the bottom border: style 5 at bit 22 and colour
  // 15 at bit 25. The other three sides are in the next value.
  EXPECT_EQ(GetU32(image, 8), 0x40u | (65u << 7) | (17u << 16) | (5u << 22) | (15u << 25));
  // Styles come first, top 7, left 1 at bit 3 and right 6 at bit 6, followed by the colours of
  // top, left and right at bits 9, 16 and 23.
  EXPECT_EQ(GetU32(image, 12),
            7u | (1u << 3) | (6u << 6) | (14u << 9) | (12u << 16) | (13u << 23));

  TCellFormat& g = formats.AddFormat();
  g.LoadBIFF5(image);
  EXPECT_EQ(g.FontIndex(), 6);
  EXPECT_EQ(g.LeftStyle(), cbsThin);
  EXPECT_EQ(g.RightStyle(), cbsDouble);
  EXPECT_EQ(g.TopStyle(), cbsHair);
  EXPECT_EQ(g.BottomStyle(), cbsThick);
  EXPECT_EQ(g.LeftColor(), 12);
  EXPECT_EQ(g.RightColor(), 13);
  EXPECT_EQ(g.TopColor(), 14);
  EXPECT_EQ(g.BottomColor(), 15);
  EXPECT_EQ(g.FillPattern(), 17);
  EXPECT_EQ(g.ForeColor(), xcAutomatic);
  EXPECT_EQ(GetU16(g.Body(), 18) & 0x3FFF, 0x20C0);  // background 65 survives
  EXPECT_EQ(g.Protection(), ProtectionBit(cpHidden));
  EXPECT_EQ(g.HorizAlign(), 3);
  EXPECT_EQ(g.TextOptions(), TextOptionBit(toWrapText));
  EXPECT_EQ(g.Rotation(), 90);
  // The image carries just the top six bits of this word, so the low ten, with indent and shrink
  // to fit, are zero after loading.
  EXPECT_EQ(GetU16(g.Body(), 8), GetU16(f->Body(), 8) & 0xFC00);
  Bytes again(16);
  // Storing the loaded format must reproduce the image exactly, so a load and store cycle loses
  // nothing more.
  g.StoreBIFF5(again);
  EXPECT_EQ(again, image);
}

TEST_F(CellFormatsTest, BIFF4Image) {
  Bytes out(12);
  formats.FormatAt(15).StoreBIFF4(out);
  // The format byte is the number format's position in the table (the BIFF4 writer lists every
  // entry as a FORMAT record in table order): General is position 0, id 50 position 50.
  EXPECT_EQ(out, (Bytes{0, 0, 0x01, 0, 0x20, 0x08, 0, 0, 0, 0, 0, 0}));

  auto f = Copy15();
  f->SetFontIndex(3);
  // Ids 0 to 49 take positions 0 to 49, so the new entry's position equals its id and the second
  // byte becomes 50.
  f->SetNumberFormatText(u"0.000");  // id 50
  f->SetHorizAlign(7);               // not written
  f->SetVertAlign(1);
  f->SetTextOptions(TextOptionBit(toWrapText));
  f->SetProtection(ProtectionBit(cpLocked) | ProtectionBit(cpHidden));
  f->SetTopStyle(cbsThin);
  f->SetLeftStyle(cbsHair);
  f->SetBottomStyle(cbsMediumDashed);  // 8: not in this image
  f->SetForeColor(static_cast<TExcelColor>(10));
  // Reuses the buffer that still holds the image of XF 15, so the store has to overwrite old bytes
  // instead of adding bits to them.
  f->StoreBIFF4(out);
  // Byte 4 is wrap 8 plus vertical 1 << 4, without the horizontal 7. The low three bits of bytes 8
  // and 9 are the top style 1 and the left style 7, and the bottom style leaves no trace in the
  // last two bytes.
  EXPECT_EQ(out, (Bytes{3, 50, 0x03, 0, 0x18, 0xBC, 0, 0, 0xC1, 0xC7, 0, 0}));
}

}  // namespace
}  // namespace korvane
