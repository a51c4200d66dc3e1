#include "engine/formatted_object.h"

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

// The smallest formatted object: a cell without a value.
class Obj : public TFormattedObject {
 public:
  using TFormattedObject::TFormattedObject;
};

// A row: reports its number and counts the hook calls.
class Row : public TFormattedObjectNotify {
 public:
  Row(TCellFormats& formats, int xf, int row, TFormatChangeEvent on_change)
      : TFormattedObjectNotify(formats, xf, std::move(on_change)), row_(row) {}
  int NotifyIndex() const override { return row_; }
  void FormatChanged() override { ++changed_calls; }
  int changed_calls = 0;

 private:
  int row_;
};

using test::ExpectMessage;

class FormattedObjectTest : public ::testing::Test {
 protected:
  void SetUp() override { SetSystemAnsiCodePage(1252); }
  TXFonts fonts;
  TCellFormats formats{fonts};
};

TEST_F(FormattedObjectTest, CreateFallsBackToDefaultFormat) {
  EXPECT_EQ(Obj(formats, 3).FormatIndex(), 3);
  EXPECT_EQ(Obj(formats, 21).FormatIndex(), 15);
  EXPECT_EQ(Obj(formats, -1).FormatIndex(), 15);
  EXPECT_EQ(formats.FormatAt(15).Usage(), 0);  // no usage taken
}

TEST_F(FormattedObjectTest, SharingAndUsageCounting) {
  Obj a(formats, 15), b(formats, 15);
  a.SetForeColor(static_cast<TExcelColor>(47));
  ASSERT_EQ(formats.Count(), 22);
  TCellFormat& coloured = formats.FormatAt(21);
  EXPECT_EQ(&a.Format(), &coloured);
  EXPECT_EQ(coloured.Usage(), 1);
  EXPECT_EQ(a.ForeColor(), 47);
  EXPECT_EQ(a.FillPattern(), fpPattern1);
  EXPECT_EQ(a.BackColor(), xcWhite);
  EXPECT_TRUE(GetU16(coloured.Body(), 8) & (1u << 14));
  EXPECT_EQ(formats.FormatAt(15).Usage(), 0);  // fixed formats are not counted down

  // A second object coloured the same way shares the XF.
  b.SetForeColor(static_cast<TExcelColor>(47));
  EXPECT_EQ(&b.Format(), &coloured);
  EXPECT_EQ(coloured.Usage(), 2);
  EXPECT_EQ(formats.Count(), 22);

  // The current value changes nothing.
  b.SetForeColor(static_cast<TExcelColor>(47));
  b.SetBackColor(xcWhite);
  EXPECT_EQ(coloured.Usage(), 2);
  EXPECT_EQ(formats.Count(), 22);

  // A setter moves one; the other keeps the XF.
  a.SetForeColor(static_cast<TExcelColor>(10));
  EXPECT_EQ(a.FormatIndex(), 22);
  EXPECT_EQ(coloured.Usage(), 1);
  EXPECT_EQ(&b.Format(), &coloured);

  // The last user leaving a non-fixed XF deletes it; later XFs move down, objects follow.
  Obj c(formats, 15);
  c.SetIndent(4);
  ASSERT_EQ(c.FormatIndex(), 23);
  b.SetForeColor(xcAutomatic);  // back to an XF that differs from 15 only by its colours
  EXPECT_EQ(formats.Count(), 24);
  EXPECT_EQ(a.FormatIndex(), 21);
  EXPECT_EQ(c.FormatIndex(), 22);
  EXPECT_EQ(b.FormatIndex(), 23);
  EXPECT_EQ(a.ForeColor(), 10);
  EXPECT_EQ(c.Indent(), 4);
}

TEST_F(FormattedObjectTest, TheTableIsReachedThroughEveryXFAnObjectTakes) {
  // Two tables side by side: each object keeps to its own through its XF.
  TXFonts other_fonts;
  TCellFormats other{other_fonts};
  Obj a(formats, 15), b(other, 15), c(formats, 40);
  EXPECT_EQ(&a.Formats(), &formats);
  EXPECT_EQ(&b.Formats(), &other);
  EXPECT_EQ(&c.Formats(), &formats) << "the fallback XF";
  a.SetForeColor(static_cast<TExcelColor>(47));  // appended
  c.SetForeColor(static_cast<TExcelColor>(48));  // appended after it
  b.SetFontSize(14);
  EXPECT_EQ(&a.Formats(), &formats);
  EXPECT_EQ(&b.Formats(), &other);
  a.SetFormatIndex(3);  // the first appended XF goes, the later one moves down
  ASSERT_EQ(c.FormatIndex(), 21);
  EXPECT_EQ(&c.Formats(), &formats);
  EXPECT_EQ(other.Count(), 22);
  EXPECT_EQ(formats.Count(), 22);
  for (int i = 0; i < formats.Count(); ++i) EXPECT_EQ(formats.FormatAt(i).Owner(), &formats);
}

TEST_F(FormattedObjectTest, DefaultAlignmentKeepsTheFlag) {
  Obj a(formats, 15);
  a.SetHorizAlign(2);
  a.SetHorizAlign(0);
  EXPECT_NE(a.FormatIndex(), 15);  // alignment flag stays: the vertical alignment is bottom
  EXPECT_EQ(formats.Count(), 22);  // the intermediate XF went
  a.SetTextOptions(TextOptionBit(toWrapText));
  a.SetTextOptions(0);
  EXPECT_EQ(a.FormatIndex(), 15);  // now the body equals XF 15 again
  EXPECT_EQ(formats.Count(), 21);
}

// Sharing the object's own XF (or an equal body) must not free it on the way.
TEST_F(FormattedObjectTest, SharingOwnFormatKeepsIt) {
  Obj a(formats, 15);
  a.SetIndent(2);
  TCellFormat* own = &a.Format();
  ASSERT_EQ(own->Usage(), 1);

  a.ShareFormat(a.Format());
  EXPECT_EQ(&a.Format(), own);
  EXPECT_EQ(own->Usage(), 1);

  a.AssignFormat(*TCellFormat::CreateCopy(formats, a.FormatIndex()));
  EXPECT_EQ(&a.Format(), own);
  EXPECT_EQ(own->Usage(), 1);

  a.SetFormatIndex(a.FormatIndex());
  EXPECT_EQ(&a.Format(), own);
  EXPECT_EQ(own->Usage(), 1);

  // 300 is stored as 255 and so counts as a change each time, yet the XF stays.
  a.SetRotation(300);
  own = &a.Format();
  a.SetRotation(300);
  EXPECT_EQ(&a.Format(), own);
  EXPECT_EQ(own->Usage(), 1);
  EXPECT_EQ(formats.Count(), 22);
  EXPECT_EQ(a.Indent(), 2);
  EXPECT_EQ(a.Rotation(), 255);
}

TEST_F(FormattedObjectTest, SetFormatIndexAndRelease) {
  Obj a(formats, 15), b(formats, 15);
  a.SetIndent(1);
  b.SetFormatIndex(a.FormatIndex());
  EXPECT_EQ(a.Format().Usage(), 2);
  b.SetFormatIndex(16);  // fixed: no usage taken
  EXPECT_EQ(formats.FormatAt(16).Usage(), 0);
  EXPECT_EQ(a.Format().Usage(), 1);
  EXPECT_EQ(ExpectMessage([&] { b.SetFormatIndex(99); }), "List index out of bounds (99)");
  EXPECT_EQ(b.FormatIndex(), 16);

  a.ReleaseSharedFormat();  // as a freed cell does
  EXPECT_EQ(formats.Count(), 21);
}

TEST_F(FormattedObjectTest, NumberFormatUsageFollowsTheFormats) {
  TNumberFormats& numbers = formats.NumberFormats();
  Obj a(formats, 15), b(formats, 15);
  a.SetNumberFormat(u"0.00");
  EXPECT_EQ(a.Format().NumberFormatId(), 2);
  a.SetNumberFormat(u"0.000");
  b.SetNumberFormat(u"0.000");
  EXPECT_EQ(&a.Format(), &b.Format());
  EXPECT_EQ(a.Format().NumberFormatId(), 50);
  EXPECT_EQ(numbers.FormatById(50).Usage(), 1);  // one XF names it
  a.SetNumberFormat(u"");
  EXPECT_NE(numbers.IndexOfFormatId(50), -1);
  b.SetNumberFormat(u"");
  EXPECT_EQ(numbers.IndexOfFormatId(50), -1);  // the last XF naming it went
  EXPECT_EQ(a.FormatIndex(), 15);
  b.SetNumberFormat(u"#,##0.000");
  EXPECT_EQ(b.Format().NumberFormatId(), 51);
  EXPECT_EQ(b.NumberFormat(), u"#,##0.000");

  EXPECT_EQ(ExpectMessage([&] { b.SetNumberFormat(std::u16string(300, u'0')); }),
            "Format string more than 255 characthers");
  EXPECT_EQ(b.NumberFormat(), u"#,##0.000");
  EXPECT_EQ(formats.Count(), 22);
}

TEST_F(FormattedObjectTest, FontSetters) {
  Obj a(formats, 15), b(formats, 15);
  const int font_count = fonts.Count();

  a.SetFontSize(0);
  a.SetFontSize(-5);
  a.SetFontSize(10);  // the current size
  EXPECT_EQ(a.FormatIndex(), 15);
  EXPECT_EQ(fonts.Count(), font_count);
  EXPECT_EQ(a.FontSize20(), 200);

  a.SetFontSize(12);
  ASSERT_EQ(fonts.Count(), font_count + 1);
  EXPECT_EQ(a.FontSize20(), 240);
  EXPECT_EQ(a.Format().FontIndex(), font_count);
  b.SetFontSize(12);
  EXPECT_EQ(&a.Format(), &b.Format());
  EXPECT_EQ(fonts.FontAt(font_count).UsageCount(), 2);
  EXPECT_EQ(fonts.Count(), font_count + 1);

  // Several attributes of one object land on one font of the table.
  a.SetFontStyle(FontStyleBit(xfsBold));
  a.SetFontName(u"Courier New");
  a.SetFontColor(xcRed);
  a.SetFontUnderline(xulDouble);
  EXPECT_EQ(a.FontName(), u"Courier New");
  EXPECT_EQ(a.FontStyle(), FontStyleBit(xfsBold));
  EXPECT_EQ(a.FontColor(), xcRed);
  EXPECT_EQ(a.FontUnderline(), xulDouble);
  EXPECT_EQ(a.FontSize20(), 240);
  EXPECT_EQ(fonts.Count(), font_count + 2);  // the intermediate fonts went with their XFs
  EXPECT_EQ(b.FontSize20(), 240);

  // Back to the defaults: the object uses XF 15 again and its own font goes.
  a.SetFontSize(10);
  a.SetFontStyle(0);
  a.SetFontName(u"Arial");
  a.SetFontColor(xcBlack);
  a.SetFontUnderline(xulNone);
  EXPECT_EQ(a.FormatIndex(), 15);
  EXPECT_EQ(fonts.Count(), font_count + 1);
}

// A font stays while any XF names it, even when nobody selected it through SetFont.
TEST_F(FormattedObjectTest, FontKeptWhileAnXFNamesIt) {
  Obj a(formats, 15), b(formats, 15);
  a.SetFontSize(14);
  const int big = a.Format().FontIndex();
  b.AssignFormat(a.Format());
  ASSERT_EQ(a.Format().Usage(), 2);
  a.SetFontSize(10);
  EXPECT_EQ(a.FormatIndex(), 15);
  EXPECT_EQ(b.Format().FontIndex(), big);
  EXPECT_EQ(b.FontSize20(), 280);
  EXPECT_EQ(fonts.Count(), big + 1);

  // A font deleted below another renumbers the XFs that name later fonts.
  Obj c(formats, 15);
  c.SetFontSize(16);
  const int later = c.Format().FontIndex();
  ASSERT_EQ(later, big + 1);
  b.SetFontSize(10);  // b was the last holder of the 14-point font
  EXPECT_EQ(fonts.Count(), big + 1);
  EXPECT_EQ(c.Format().FontIndex(), big);
  EXPECT_EQ(c.FontSize20(), 320);
}

TEST_F(FormattedObjectTest, RowsNotifyTheirOwner) {
  std::vector<std::pair<TCellFormat*, int>> calls;
  Row row(formats, 15, 7, [&](TCellFormat& f, int index) { calls.emplace_back(&f, index); });

  row.SetFillPattern(fpPattern2);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, &row.Format());
  EXPECT_EQ(calls[0].second, 7);
  EXPECT_EQ(row.changed_calls, 1);

  // No change: no callback, the hook still runs.
  row.SetFillPattern(fpPattern2);
  row.SetFontSize(-1);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(row.changed_calls, 3);

  // The row was the last user of XF 21: its new XF takes index 21 too, and is still reported.
  ASSERT_EQ(row.FormatIndex(), 21);
  row.SetForeColor(static_cast<TExcelColor>(30));
  EXPECT_EQ(row.FormatIndex(), 21);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].first, &row.Format());

  row.SetFontColor(xcRed);
  EXPECT_EQ(calls.size(), 3u);
  EXPECT_EQ(row.FontColor(), xcRed);
}

}  // namespace
}  // namespace korvane
