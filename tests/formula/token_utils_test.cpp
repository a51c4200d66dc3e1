/*
 * Feeds hand-built formula bytes to the token walkers: one measures a token, two rewrite
 * references in place, and one measures the array data stored after the tokens. Small builders lay
 * out reference tokens for BIFF8 and BIFF5, which differ in field widths and in where the relative
 * flags sit. The rewriters never change a token's length, so their tests compare whole buffers and
 * expect the full length back.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "formula/decoder.h"
#include "platform/errors.h"
#include "tests/support/exception_messages.h"
#include "tests/support/record_bytes.h"

namespace korvane {
namespace {

using B = std::vector<uint8_t>;

using test::ExpectMessage;

// The buffer may run past the token under test; size counts just the first token's bytes.
struct SizeCase {
  bool biff8;
  B tokens;
  size_t size;
};

TEST(FormulaTokenSize, SizesOfTheWalk) {
  // Sizes follow from the bytes after the id. A BIFF8 string 0x17 has a count and a flag byte, so
  // two characters take 3 + 2 = 5 bytes, or 3 + 4 = 7 when the flag is 1; BIFF5 has no flag byte
  // and takes 4. The 0x19 0x04 token with count 2 carries three two-byte entries: 4 + 6 = 10. In
  // B(15, 0x23) the first number is the length and the id fills every byte.
  const SizeCase cases[] = {
      {true, {0x01, 0, 0, 0, 0}, 5},
      {true, {0x03}, 1},
      {true, {0x16}, 1},
      {true, {0x1A}, 1},
      {true, {0x17, 2, 0, 'a', 'b'}, 5},
      {true, {0x17, 2, 1, 'a', 0, 'b', 0}, 7},
      {false, {0x17, 2, 'a', 'b'}, 4},
      {true, {0x19, 0x10, 0, 0}, 4},
      {true, {0x19, 0x04, 2, 0, 0, 0, 0, 0, 0, 0}, 10},
      {true, {0x1C, 7}, 2},
      {true, {0x1E, 1, 0}, 3},
      {true, {0x41, 4, 0}, 3},
      {true, {0x1F, 0, 0, 0, 0, 0, 0, 0, 0}, 9},
      {true, {0x60, 0, 0, 0, 0, 0, 0, 0}, 8},
      {true, {0x22, 1, 4, 0}, 4},
      {true, {0x23, 1, 0, 0, 0}, 5},
      {false, B(15, 0x23), 15},
      {true, {0x44, 0, 0, 0, 0}, 5},
      {false, {0x44, 0, 0, 0}, 4},
      {true, B{0x2D, 0, 0, 0, 0, 0, 0, 0, 0}, 9},
      {false, B{0x2D, 0, 0, 0, 0, 0, 0}, 7},
      {true, {0x26, 0, 0, 0, 0, 0, 0}, 7},
      {true, {0x29, 5, 0, 0x44, 0, 0, 0, 0}, 3},  // the sub-expression is walked on its own
      {true, {0x2E, 1, 0, 0x03}, 4},
      {true, B{0x39, 0, 0, 0, 0, 0, 0}, 7},
      {false, B(25, 0x39), 25},
      {true, B(7, 0x3A), 7},
      {false, B(18, 0x5C), 18},
      {true, B(11, 0x7B), 11},
      {false, B(21, 0x3D), 21},
      {true, {0x58, 0, 0}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << std::hex << int(c.tokens[0]) << " biff8 " << c.biff8);
    EXPECT_EQ(FormulaTokenSize(c.biff8, c.tokens, c.tokens.size(), 0, "x[%.2X]"), c.size);
  }
}

TEST(FormulaTokenSize, UnknownAndTruncatedTokensRaise) {
  for (uint8_t id : {0x00, 0x18, 0x30, 0x38, 0x3E, 0x3F, 0x57, 0x5F, 0x77, 0x7E, 0xFF}) {
    B t(32, 0);
    // The 31 zero bytes behind the id leave ample room, so the id alone causes the error. The text
    // comes from the caller's format: 0x18 gives "bad[18]".
    t[0] = id;
    EXPECT_EQ(ExpectMessage([&] { FormulaTokenSize(true, t, t.size(), 0, "bad[%.2X]"); }),
              FormatMessage("bad[%.2X]", {static_cast<unsigned>(id)}));
  }
  // A token longer than what is left of the formula.
  B ref = {0x24, 0, 0, 0};
  // A BIFF8 0x24 token takes 5 bytes and 4 are there. These checks pin that an error is raised,
  // not its wording.
  EXPECT_NE(ExpectMessage([&] { FormulaTokenSize(true, ref, ref.size(), 0, "x"); }), "(no exception)");
  B str = {0x17, 10, 0, 'a'};
  EXPECT_NE(ExpectMessage([&] { FormulaTokenSize(true, str, str.size(), 0, "x"); }), "(no exception)");
  // The table has one entry more than the count, so 0xFFFF means 65536 entries and 131072 bytes.
  // Adding the one in 16 bits would wrap to zero entries and let this token pass.
  B choose = {0x19, 0x04, 0xFF, 0xFF, 0, 0};
  EXPECT_NE(ExpectMessage([&] { FormulaTokenSize(true, choose, choose.size(), 0, "x"); }),
            "(no exception)");
  // The length limits the walk even when the buffer goes on.
  B longer = {0x24, 0, 0, 0, 0, 0, 0};
  EXPECT_NE(ExpectMessage([&] { FormulaTokenSize(true, longer, 3, 0, "x"); }), "(no exception)");
}

// BIFF8 reference token: id, row u16, column field u16.
B Ref8(uint8_t id, uint16_t row, uint16_t colfield) {
  // Fields are stored low byte first: column field 0xC002 becomes 02 C0.
  return {id, uint8_t(row), uint8_t(row >> 8), uint8_t(colfield), uint8_t(colfield >> 8)};
}
B Area8(uint8_t id, uint16_t r1, uint16_t r2, uint16_t c1, uint16_t c2) {
  // Both rows come before both column fields, and each column field carries its own flags.
  return {id, uint8_t(r1), uint8_t(r1 >> 8), uint8_t(r2), uint8_t(r2 >> 8),
          uint8_t(c1), uint8_t(c1 >> 8), uint8_t(c2), uint8_t(c2 >> 8)};
}
using test::Cat;
B Ref3d8(uint8_t id, uint16_t ixti, uint16_t row, uint16_t colfield) {
  B r = Ref8(id, row, colfield);
  // The sheet index goes straight after the id and the remaining fields keep their order, giving 7
  // bytes in all.
  r.insert(r.begin() + 1, {uint8_t(ixti), uint8_t(ixti >> 8)});
  return r;
}
B Area3d8(uint8_t id, uint16_t ixti, uint16_t r1, uint16_t r2, uint16_t c1, uint16_t c2) {
  B r = Area8(id, r1, r2, c1, c2);
  r.insert(r.begin() + 1, {uint8_t(ixti), uint8_t(ixti >> 8)});
  return r;
}
// BIFF5 reference token: id, row field (row | flags), column byte.
B Ref5(uint8_t id, uint16_t rowfield, uint8_t col) {
  return {id, uint8_t(rowfield), uint8_t(rowfield >> 8), col};
}
B Area5(uint8_t id, uint16_t r1, uint16_t r2, uint8_t c1, uint8_t c2) {
  // Columns are single bytes here, so the flags for row and column both sit in the row fields.
  return {id, uint8_t(r1), uint8_t(r1 >> 8), uint8_t(r2), uint8_t(r2 >> 8), c1, c2};
}
B Ref3d5(uint8_t id, uint16_t rowfield, uint8_t col) {
  // The row field starts at byte 15 of 18; bytes 3 to 14 stay zero.
  B r(18, 0);
  r[0] = id;
  r[1] = r[2] = 0xFF;  // EXTERNSHEET index -1
  r[15] = uint8_t(rowfield);
  r[16] = uint8_t(rowfield >> 8);
  r[17] = col;
  return r;
}

// The column step dc comes before the row step dr, the same order as in the call.
struct ShiftCase {
  const char* what;
  bool biff8;
  B in;
  int dc, dr;
  bool keep_first_row, shift_all;
  B out;
};

TEST(ShiftFormulaReferences, MovesReferences) {
  // Bit 0x4000 makes the column relative and 0x8000 the row. With 0x4000 | 3 and a shift of (2,2),
  // the column goes to 5 while the row stays 3.
  const uint16_t REL = 0xC000;  // BIFF8 column field: row and column relative
  // A reference pushed off the sheet changes only its id and keeps its old operands: 0x24 becomes
  // 0x2A, 0x45 becomes 0x4B, and 3-D 0x3A becomes 0x3C, with the class bits kept. One corner
  // leaving is enough for an area: row 65535 plus 1 turns the whole token. Limits depend on the
  // format, row 16383 being the last in BIFF5.
  const ShiftCase cases[] = {
      {"relative A1 up leaves the sheet", true, Ref8(0x24, 0, REL), 0, -1, false, false,
       Ref8(0x2A, 0, REL)},
      {"relative B2 by (1,1)", true, Ref8(0x24, 1, REL | 1), 1, 1, false, false,
       Ref8(0x24, 2, REL | 2)},
      {"absolute stays", true, Ref8(0x44, 4, 4), 1, 1, false, false, Ref8(0x44, 4, 4)},
      {"shift all moves $A$1 to $B$2", true, Ref8(0x24, 0, 0), 1, 1, false, true,
       Ref8(0x24, 1, 1)},
      {"only the relative column", true, Ref8(0x24, 3, 0x4000 | 3), 2, 2, false, false,
       Ref8(0x24, 3, 0x4000 | 5)},
      {"column past 255", true, Ref8(0x64, 0, REL | 255), 1, 0, false, false,
       Ref8(0x6A, 0, REL | 255)},
      {"relative-form token becomes 0x2A", true, Ref8(0x2C, 0, REL), 0, -1, false, false,
       Ref8(0x2A, 0, REL)},
      {"keep first row of an area", true, Area8(0x25, 1, 3, REL | 0, REL | 1), 1, 2, true, false,
       Area8(0x25, 1, 5, REL | 1, REL | 2)},
      {"area leaving the sheet", true, Area8(0x45, 1, 65535, REL, REL), 0, 1, false, false,
       Area8(0x4B, 1, 65535, REL, REL)},
      {"3-D reference", true, Ref3d8(0x3A, 2, 9, REL | 2), -1, -1, false, false,
       Ref3d8(0x3A, 2, 8, REL | 1)},
      {"3-D area leaving", true, Area3d8(0x5B, 0, 0, 1, REL, REL), -1, 0, false, false,
       Area3d8(0x5D, 0, 0, 1, REL, REL)},
      {"two tokens after an operator", true,
       Cat({Ref8(0x24, 0, REL), Ref8(0x24, 5, 5), {0x03}}), 0, 3, false, false,
       Cat({Ref8(0x24, 3, REL), Ref8(0x24, 5, 5), {0x03}})},
      {"inside a mem-func sub-expression", true, Cat({{0x29, 5, 0}, Ref8(0x24, 0, REL)}), 1, 1,
       false, false, Cat({{0x29, 5, 0}, Ref8(0x24, 1, REL | 1)})},
      {"BIFF5 relative reference", false, Ref5(0x44, 0xC000 | 7, 3), 1, 1, false, false,
       Ref5(0x44, 0xC000 | 8, 4)},
      {"BIFF5 row limit is 16383", false, Ref5(0x24, 0x8000 | 16383, 0), 0, 1, false, false,
       Ref5(0x2A, 0x8000 | 16383, 0)},
      {"BIFF5 area", false, Area5(0x25, 0x8000 | 1, 0x8000 | 2, 1, 2), 5, 1, false, false,
       Area5(0x25, 0x8000 | 2, 0x8000 | 3, 1, 2)},
      {"BIFF5 3-D reference", false, Ref3d5(0x3A, 0x4000 | 2, 3), -3, 0, false, false,
       Ref3d5(0x3A, 0x4000 | 2, 0)},
      {"BIFF5 3-D reference leaving", false, Ref3d5(0x3A, 0x4000 | 2, 3), -4, 0, false, false,
       Ref3d5(0x3C, 0x4000 | 2, 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The shift writes into its buffer, so it works on a copy of the shared case.
    B t = c.in;
    EXPECT_EQ(
        ShiftFormulaReferences(c.biff8, t, t.size(), c.dc, c.dr, c.keep_first_row, c.shift_all),
        t.size());
    EXPECT_EQ(t, c.out);
  }
}

TEST(ShiftFormulaReferences, UnknownTokenAndBadLength) {
  B t = Cat({Ref8(0x24, 0, 0xC000), {0x18, 0, 0, 0, 0, 0}});
  EXPECT_EQ(ExpectMessage([&] { ShiftFormulaReferences(true, t, t.size(), 0, 1, false, false); }),
            "未知数据类型[18]");
  // Tokens are rewritten as the walk reaches them and nothing is rolled back, so after an error
  // the buffer is partly shifted.
  EXPECT_EQ(t[1], 1);  // the reference before it was already moved
  B ref = Ref8(0x24, 0, 0);
  // The stated length is 6 but the buffer holds 5 bytes, which must raise instead of reading on.
  EXPECT_NE(ExpectMessage([&] { ShiftFormulaReferences(true, ref, 6, 0, 1, false, false); }),
            "(no exception)");
  EXPECT_EQ(ShiftFormulaReferences(true, ref, 0, 0, 1, false, true), 0u);
}

// The col and row fields give the zero-based cell that the shared formula is resolved for.
struct SharedCase {
  const char* what;
  bool biff8;
  B in;
  int col, row;
  B out;
};

TEST(SharedFormulaToCellTokens, ResolvesRelativeTokens) {
  // Relative fields hold offsets that are added to the cell and wrap. From (3,10), column 0xFF + 3
  // gives 2 and row 0xFFFF + 10 gives 9, which is C10. BIFF5 rows wrap at 14 bits: 0x3FFF + 5
  // gives 4. The flags stay set, and the id drops by 8 within its class, as 0x2C to 0x24 or 0x6D
  // to 0x65.
  const SharedCase cases[] = {
      {"0xC0FF/0xFFFF from (3,10) is C10", true, Ref8(0x2C, 0xFFFF, 0xC0FF), 3, 10,
       Ref8(0x24, 9, 0xC002)},
      {"absolute parts are taken as stored", true, Ref8(0x4C, 7, 5), 3, 10, Ref8(0x44, 7, 5)},
      {"area in the array class", true, Area8(0x6D, 0, 2, 0xC000, 0xC001), 4, 4,
       Area8(0x65, 4, 6, 0xC004, 0xC005)},
      {"offsets wrap around the sheet", true, Ref8(0x2C, 0xFFFF, 0xC0FF), 0, 0,
       Ref8(0x24, 65535, 0xC0FF)},
      {"ordinary tokens untouched", true, Cat({Ref8(0x24, 1, 0xC001), {0x1E, 1, 0}, {0x03}}), 9,
       9, Cat({Ref8(0x24, 1, 0xC001), {0x1E, 1, 0}, {0x03}})},
      {"inside a mem-func sub-expression", true, Cat({{0x29, 5, 0}, Ref8(0x2C, 1, 0xC001)}), 2,
       2, Cat({{0x29, 5, 0}, Ref8(0x24, 3, 0xC003)})},
      {"BIFF5 row offset -1 (14-bit)", false, Ref5(0x2C, 0xC000 | 0x3FFF, 0xFF), 5, 5,
       Ref5(0x24, 0xC000 | 4, 4)},
      {"BIFF5 absolute row, relative column", false, Ref5(0x2C, 0x4000 | 12, 2), 5, 5,
       Ref5(0x24, 0x4000 | 12, 7)},
      {"BIFF5 area", false, Area5(0x4D, 0x8000 | 1, 0x8000 | 2, 0, 1), 3, 3,
       Area5(0x45, 0x8000 | 4, 0x8000 | 5, 0, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    B t = c.in;
    EXPECT_EQ(SharedFormulaToCellTokens(c.biff8, t, t.size(), c.col, c.row), t.size());
    EXPECT_EQ(t, c.out);
  }
  B bad = {0x00};
  EXPECT_EQ(ExpectMessage([&] { SharedFormulaToCellTokens(true, bad, 1, 0, 0); }),
            "公式中的未知数据类型[00]");
}

TEST(FormulaArrayDataLength, MeasuresBlocksInTokenOrder) {
  const B array_token = {0x60, 0, 0, 0, 0, 0, 0, 0};
  // No array token.
  B plain = Cat({Ref8(0x24, 0, 0), {0x1E, 1, 0}, {0x03}});
  // The second argument is where the tokens end and the array data begins; the result counts just
  // the data bytes.
  EXPECT_EQ(FormulaArrayDataLength(plain, plain.size()), 0u);
  // 1 x 1 array holding a UTF-16 string of 3 characters: 3 + 4 + 6.
  B one = Cat({array_token, {0, 0, 0}, {0x02, 3, 0, 1, 'a', 0, 'b', 0, 'c', 0}});
  EXPECT_EQ(FormulaArrayDataLength(one, array_token.size()), 13u);
  // Two arrays, then a mem-area: blocks follow one another in token order.
  B num(9, 0);
  // A number element is a type byte and eight value bytes, 9 in all.
  num[0] = 0x01;
  // Dimensions are stored one less than their count, so {1, 0, 0} means two elements. The blocks
  // take 3 + 9 + 6 = 18, then 2 + 2 * 8 = 18 for the mem-area, then 3 + 9 + 9 = 21, together 57
  // bytes. Skipping the mem-area block would make the third one start in the wrong place.
  B two = Cat({array_token, {0x26, 0, 0, 0, 0, 0, 0}, array_token,
               {1, 0, 0}, num, {0x02, 2, 0, 0, 'x', 'y'},  // 2 x 1: number, 8-bit string
               {2, 0}, B(16, 0),                            // mem-area: two areas
               {0, 1, 0}, num, num});                       // 1 x 2
  size_t tokens = 8 + 7 + 8;
  EXPECT_EQ(FormulaArrayDataLength(two, tokens), two.size() - tokens);
  // A block past the end of the data raises.
  B cut(one.begin(), one.end() - 1);
  EXPECT_NE(ExpectMessage([&] { FormulaArrayDataLength(cut, array_token.size()); }), "(no exception)");
  // These dimensions claim 256 * 65536 elements while one is present, so the walk has to stop at
  // the end of the data.
  B huge = Cat({array_token, {0xFF, 0xFF, 0xFF}, num});
  EXPECT_NE(ExpectMessage([&] { FormulaArrayDataLength(huge, array_token.size()); }),
            "(no exception)");
  // The count claims 65535 areas of 8 bytes and none follow.
  B memarea = Cat({{0x26, 0, 0, 0, 0, 0, 0}, {0xFF, 0xFF}});
  EXPECT_NE(ExpectMessage([&] { FormulaArrayDataLength(memarea, 7); }), "(no exception)");
}

}  // namespace
}  // namespace korvane
