/*
 * Exercises the font table, the fonts in it, and the objects that refer to fonts by index. Lookups
 * compare attributes and give back a position, so several tests check which fonts a search must
 * skip. Deleting a font shifts the later positions down, and registered holders are told so that
 * their indexes follow. The release test combines usage counts, holders, chart fonts and the fixed
 * count to show when a font may go.
 */
#include "engine/fonts.h"

#include <gtest/gtest.h>

#include <set>

namespace korvane {
namespace {

class FontsTest : public ::testing::Test {
 protected:
  // The palette is reached through a free function and is not owned by the fixture, so it is put
  // back before each test to keep the colour indexes below stable.
  void SetUp() override { ResetPalette(); }
};

// A holder of font indexes, as the cell formats are.
class IndexHolder : public TFontHolder {
 public:
  std::vector<int> indexes;
  std::vector<int> deleted;
  bool RefersToFont(int index) const override {
    return std::find(indexes.begin(), indexes.end(), index) != indexes.end();
  }
  // Records the call, then closes the gap: with 2 deleted, {1, 3, 5} becomes {1, 2, 4}. An index
  // equal to the deleted one is left alone.
  void FontDeleted(int index) override {
    deleted.push_back(index);
    for (int& i : indexes)
      if (i > index) --i;
  }
};

TEST_F(FontsTest, NewTableHasFiveDefaultFonts) {
  TXFonts fonts;
  ASSERT_EQ(fonts.Count(), 5);
  EXPECT_EQ(fonts.FixedCount(), 5);
  for (int i = 0; i < 5; ++i) {
    const TXFont& f = fonts.FontAt(i);
    EXPECT_EQ(f.Name(), u"Arial");
    // Size20 counts twentieths of a point, so 200 is a 10-point font.
    EXPECT_EQ(f.Size20(), 200);
    EXPECT_EQ(f.Size(), 10);
    EXPECT_EQ(f.Color(), xcBlack);
    EXPECT_EQ(f.Family(), 2);
    EXPECT_EQ(f.Charset(), 0);
    EXPECT_EQ(f.Style(), 0);
    EXPECT_EQ(f.Underline(), xulNone);
    EXPECT_EQ(f.SubSuperScript(), xssNone);
    EXPECT_EQ(f.Position(), i);
  }
  EXPECT_THROW(fonts.FontAt(5), Exception);
  EXPECT_THROW(fonts.FontAt(-1), Exception);
  // Clearing drops the fixed count along with the fonts; adding the defaults brings it back to 5.
  fonts.Clear();
  EXPECT_EQ(fonts.Count(), 0);
  EXPECT_EQ(fonts.FixedCount(), 0);
  fonts.AddDefaultFonts();
  EXPECT_EQ(fonts.FixedCount(), 5);
}

TEST_F(FontsTest, SizeSetters) {
  TXFont f;
  f.SetSize20(230);
  // 230 / 20 is 11.5, and the fraction is cut off, not rounded up.
  EXPECT_EQ(f.Size(), 11);
  // Zero and negative sizes are ignored, so the earlier 230 stays.
  for (int bad : {0, -3}) {
    f.SetSize(bad);
    EXPECT_EQ(f.Size20(), 230);
  }
  f.SetSize(12);
  EXPECT_EQ(f.Size20(), 240);
}

TEST_F(FontsTest, FindFontComparesNameIgnoringCaseAndEveryAttribute) {
  TXFonts fonts;
  TXFont& bold = fonts.AddFont();  // position 5
  bold.SetName(u"Tahoma");
  bold.SetStyle(FontStyleBit(xfsBold));

  TXFont wanted;
  wanted.SetName(u"TAHOMA");
  wanted.SetStyle(FontStyleBit(xfsBold));
  EXPECT_EQ(fonts.FindFont(wanted), 5);

  struct Change {
    const char* what;
    std::function<void(TXFont&)> apply;
  };
  const Change changes[] = {
      {"charset", [](TXFont& f) { f.SetCharset(134); }},
      {"family", [](TXFont& f) { f.SetFamily(1); }},
      {"colour", [](TXFont& f) { f.SetColor(xcRed); }},
      {"size", [](TXFont& f) { f.SetSize20(201); }},
      {"style", [](TXFont& f) { f.SetStyle(FontStyleBit(xfsBold) | FontStyleBit(xfsItalic)); }},
      {"script", [](TXFont& f) { f.SetSubSuperScript(xssSubscript); }},
      {"underline", [](TXFont& f) { f.SetUnderline(xulDouble); }},
      {"name", [](TXFont& f) { f.SetName(u"Tahoma2"); }},
  };
  for (const Change& c : changes) {
    // Each change starts from a new copy of a font known to match, so exactly one attribute can be
    // the cause of the miss.
    auto w = TXFont::CreateCopy(wanted);
    c.apply(*w);
    EXPECT_EQ(fonts.FindFont(*w), -1) << c.what;
  }

  // The attributes are still equal here; the chart flag alone takes the font out of the search.
  bold.SetChartFont(true);
  EXPECT_EQ(fonts.FindFont(wanted), -1);
}

TEST_F(FontsTest, ThePlaceholderAtFourIsNeverFound) {
  TXFonts fonts;
  // Index 4 is skipped even on an exact match, so the same font is added again at 5. Comparing
  // addresses then shows that a second request reuses that entry.
  TXFont& placeholder = fonts.FontAt(4);
  placeholder.SetName(u"Courier");
  TXFont wanted;
  wanted.SetName(u"Courier");
  EXPECT_EQ(fonts.FindFont(wanted), -1);
  TXFont& added = fonts.FindOrAddFont(wanted);
  EXPECT_EQ(added.Position(), 5);
  EXPECT_EQ(&fonts.FindOrAddFont(wanted), &added);

  TFont p;
  p.Name = u"Courier";
  EXPECT_EQ(fonts.FindOrAddPlatformFont(p).Position(), 5);  // not the placeholder
  EXPECT_EQ(fonts.Count(), 6);

  // A short table gets its placeholder before a new font is added.
  TXFonts small;
  small.Clear();
  // Positions 0 to 3 are filled, so the next font would land on 4, where it could never be found.
  // The table puts a placeholder there first, giving position 5 and a count of 6.
  for (int i = 0; i < 4; ++i) small.AddFont();
  TXFont odd;
  odd.SetName(u"Verdana");
  EXPECT_EQ(small.FindOrAddFont(odd).Position(), 5);
  EXPECT_EQ(small.Count(), 6);
}

TEST_F(FontsTest, CopiesTakeNameAndAttributesOnly) {
  TXFonts fonts;
  TXFont& f = fonts.AddFont();
  f.SetName(u"Georgia");
  f.SetColor(xcBlue);
  f.SetUnderline(xulSingleAccount);
  f.SetUsageCount(7);
  f.SetChartFont(true);
  auto copy = TXFont::CreateCopy(f);
  EXPECT_EQ(copy->Name(), u"Georgia");
  // The copy counts as equal although its position, usage count and chart flag differ, so
  // SameAttributes leaves those out.
  EXPECT_TRUE(copy->SameAttributes(f));
  EXPECT_EQ(copy->Position(), 0);
  EXPECT_EQ(copy->UsageCount(), 0);
  EXPECT_FALSE(copy->IsChartFont());
  EXPECT_NE(copy->Serial(), f.Serial());
}

TEST_F(FontsTest, PlatformColours) {
  struct Case {
    uint32_t color;
    int index;
  };
  // The last case, (250, 2, 3), is not pure red but still gets red's index 10, so a near colour
  // falls to a close palette entry.
  const Case cases[] = {
      {WinRGB(0, 0, 0), 8},        {WinRGB(128, 0, 0), 16},     {WinRGB(255, 0, 0), 10},
      {WinRGB(0, 128, 0), 17},     {WinRGB(128, 128, 0), 19},   {WinRGB(0, 255, 0), 11},
      {WinRGB(255, 255, 0), 13},   {WinRGB(0, 0, 128), 18},     {WinRGB(128, 0, 128), 36},
      {WinRGB(0, 128, 128), 49},   {WinRGB(128, 128, 128), 55}, {WinRGB(192, 192, 192), 22},
      {WinRGB(0, 0, 255), 12},     {WinRGB(255, 0, 255), 33},   {WinRGB(0, 255, 255), 15},
      {WinRGB(255, 255, 255), 9},  {WinRGB(250, 2, 3), 10},
  };
  for (const Case& c : cases) EXPECT_EQ(PlatformColorIndex(c.color), c.index) << std::hex << c.color;
}

TEST_F(FontsTest, AssignAndMatchPlatformFonts) {
  TFont p;
  p.Name = u"Calibri";
  p.Charset = 1;
  p.Size = 11;
  p.Color = WinRGB(0, 128, 128);
  p.Bold = true;
  p.StrikeOut = true;
  TXFont f;
  // Set to a value other than 2 beforehand, so the check below proves that assigning overwrites
  // the family.
  f.SetFamily(5);
  f.AssignPlatformFont(p);
  EXPECT_EQ(f.Name(), u"Calibri");
  EXPECT_EQ(f.Charset(), 1);
  EXPECT_EQ(f.Family(), 2);
  EXPECT_EQ(f.Size20(), 220);
  EXPECT_EQ(f.Color(), 49);
  EXPECT_EQ(f.Style(), FontStyleBit(xfsBold) | FontStyleBit(xfsStrikeOut));
  EXPECT_EQ(f.Underline(), xulNone);
  EXPECT_TRUE(f.MatchesPlatformFont(p));

  f.SetFamily(7);  // not compared
  EXPECT_TRUE(f.MatchesPlatformFont(p));
  // The platform font has only an on/off underline. It agrees with none or single, while double
  // matches neither setting.
  f.SetUnderline(xulSingle);
  EXPECT_FALSE(f.MatchesPlatformFont(p));
  p.Underline = true;
  EXPECT_TRUE(f.MatchesPlatformFont(p));
  f.SetUnderline(xulDouble);
  EXPECT_FALSE(f.MatchesPlatformFont(p));
  p.Underline = false;
  EXPECT_FALSE(f.MatchesPlatformFont(p));
  f.SetUnderline(xulNone);
  p.Name = u"calibri";  // case counts here
  EXPECT_FALSE(f.MatchesPlatformFont(p));
  p.Name = u"Calibri";
  f.SetSubSuperScript(xssSuperscript);
  EXPECT_FALSE(f.MatchesPlatformFont(p));
  f.SetSubSuperScript(xssNone);
  f.SetChartFont(true);
  EXPECT_FALSE(f.MatchesPlatformFont(p));
}

TEST_F(FontsTest, DeleteRenumbersFontsAndHolders) {
  TXFonts fonts;
  fonts.AddFont();  // six fonts
  IndexHolder holder;
  holder.indexes = {1, 3, 5};
  fonts.AddHolder(&holder);
  TXFont* third = &fonts.FontAt(3);
  fonts.DeleteFont(2);
  ASSERT_EQ(fonts.Count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(fonts.FontAt(i).Position(), i);
  // Same address at a new position: deleting one font does not move the others in memory, so
  // references to them stay valid.
  EXPECT_EQ(&fonts.FontAt(2), third);
  EXPECT_EQ(holder.indexes, (std::vector<int>{1, 2, 4}));
  EXPECT_THROW(fonts.DeleteFont(5), Exception);
  // The holder is declared after the table and so is destroyed first; removing it keeps the table
  // from holding a dead pointer.
  fonts.RemoveHolder(&holder);
}

TEST_F(FontsTest, OneRuleForReleasingFonts) {
  TXFonts fonts;
  IndexHolder holder;
  fonts.AddHolder(&holder);
  TXFont& a = fonts.AddFont();  // 5
  TXFont& b = fonts.AddFont();  // 6
  TXFont& c = fonts.AddFont();  // 7
  // With two uses recorded, one release is not enough to delete the font.
  a.SetUsageCount(2);
  EXPECT_FALSE(fonts.ReleaseFont(a));  // still used
  EXPECT_EQ(fonts.Count(), 8);

  holder.indexes = {5};
  EXPECT_FALSE(fonts.ReleaseFont(a));  // a cell format still names it
  EXPECT_EQ(fonts.Count(), 8);

  // No holder names index 7 and just one use is recorded, so only the chart flag can explain the
  // refusal.
  c.SetChartFont(true);
  c.SetUsageCount(1);
  EXPECT_FALSE(fonts.ReleaseFont(c));  // chart fonts stay

  fonts.FontAt(2).SetUsageCount(1);
  EXPECT_FALSE(fonts.ReleaseFont(fonts.FontAt(2)));  // below the fixed count

  // Nothing protects font 6 now, so it goes. Index 5 lies below it and stays, while 7 becomes 6,
  // in step with the new position of c.
  holder.indexes = {5, 7};
  b.SetUsageCount(1);
  EXPECT_TRUE(fonts.ReleaseFont(b));
  EXPECT_EQ(fonts.Count(), 7);
  EXPECT_EQ(holder.deleted, std::vector<int>{6});
  EXPECT_EQ(holder.indexes, (std::vector<int>{5, 6}));
  EXPECT_EQ(c.Position(), 6);

  // Fixing the count after a read keeps every font loaded.
  fonts.FixFontCount();
  // Holder and usage count are cleared as reasons, so the refusal can come only from the fixed
  // count, which now covers position 5.
  holder.indexes.clear();
  a.SetUsageCount(1);
  EXPECT_FALSE(fonts.ReleaseFont(a));
  fonts.RemoveHolder(&holder);
}

}  // namespace
}  // namespace korvane
