/*
 * Checks a sheet's cell store and the cell classes kept in it, against real format and string
 * tables. Each test builds its own Book, so formats, strings and cells start fresh and the counts
 * it reads come from its own steps. Cells are made on their own, then handed to the store, which
 * owns them from there, and they are read back by key or by walking the store. The walk's position
 * belongs to the store, so starting another walk ends the one in progress. Most checks compare
 * three things: which positions are filled, how many cells use an XF, and how many references a
 * string has.
 */
#include "engine/cells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/cell_formats.h"
#include "engine/fonts.h"
#include "engine/sst.h"
#include "platform/errors.h"
#include "tests/engine/cell_tables.h"

namespace korvane {
namespace {

// Packs a position into one number with the column in the low 8 bits and the row above it, so
// sorting by key sorts by row, then column. Key(4, 9) is 9 * 256 + 4 = 2308, and the last
// position, Key(255, 65535), is 0xFFFFFF. Nothing is range checked: column 256 would come out as
// column 0 of the next row.
constexpr uint32_t Key(int col, int row) { return static_cast<uint32_t>(row) * 256u + static_cast<uint32_t>(col); }

// The tables for cells, with makers of cells.
struct Book : TCellTables {

  // The makers only build a cell; it is in no store until Put takes it. XF 15 is the plain format
  // that the tests compare against.
  std::unique_ptr<TCell> Blank(int col, int row, int xf = 15) {
    return std::make_unique<TBlankCell>(Key(col, row), xf, formats);
  }
  std::unique_ptr<TCell> Number(int col, int row, double v, int xf = 15) {
    return std::make_unique<TFloatCell>(Key(col, row), v, xf, formats);
  }
  // AddString takes a reference on the string for this cell. The store gives it back when it frees
  // the cell, but a text cell that never enters a store must have its entry released by hand.
  std::unique_ptr<TCell> Text(int col, int row, std::u16string_view text, int xf = 15) {
    return std::make_unique<TStringCell>(Key(col, row), sst.AddString(text), xf, formats);
  }
  void Put(std::unique_ptr<TCell> c) {
    // The key is read first because the order in which call arguments are evaluated is not fixed:
    // inside the call, c could already be moved from when Key() runs.
    uint32_t k = c->Key();
    cells.StoreCell(k, std::move(c));
  }
  // A user XF (above the fixed count) held by one freshly stored number cell at (col, row).
  int ColouredNumber(int col, int row) {
    // The cell starts on XF 15, and setting a colour moves it to an XF of its own. In a new Book
    // this cell is that XF's only user, which is why callers can expect a usage of 1 and see the
    // XF disappear with its last cell. The index is read before Put takes the cell away.
    auto c = Number(col, row, 1);
    c->SetForeColor(static_cast<TExcelColor>(47));
    int xf = c->FormatIndex();
    Put(std::move(c));
    return xf;
  }
};

// Walks the whole store and returns the positions as (column, row) pairs in the order they were
// found. It restarts the store's single iteration, so it must not be called in the middle of
// another walk.
std::vector<std::pair<int, int>> Visit(TCellStorage& store) {
  std::vector<std::pair<int, int>> out;
  store.BeginIterate();
  while (TCell* c = store.NextCell()) out.push_back({c->Col(), c->Row()});
  return out;
}

using Positions = std::vector<std::pair<int, int>>;

// ---------------------------------------------------------------------------------------------
// The store's behaviour, one case per row.

struct StoreCase {
  // Becomes part of the GoogleTest name, so it may hold only letters, digits and underscores and
  // must differ from the other rows' names.
  const char* name;
  std::function<void(Book&)> run;
};

class CellStoreCases : public ::testing::TestWithParam<StoreCase> {};

// An ASSERT that fails inside a case leaves only that case's function, which is enough here
// because nothing runs after it.
TEST_P(CellStoreCases, Behave) {
  Book book;
  GetParam().run(book);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CellStoreCases,
    ::testing::Values(
        StoreCase{"IterationIsKeyOrder",
                  [](Book& b) {
                    // Stored out of order, with neighbours that tell row order from column order:
                    // (255, 2) has key 767 and must come before (0, 7) with key 1792. Rows 255 and
                    // 256 lie on either side of a row block's edge.
                    for (auto [c, r] : Positions{{0, 7}, {255, 2}, {3, 2}, {0, 65535}, {17, 256}, {0, 255}})
                      b.Put(b.Number(c, r, 0));
                    EXPECT_EQ(Visit(b.cells),
                              (Positions{{3, 2}, {255, 2}, {0, 7}, {0, 255}, {17, 256}, {0, 65535}}));
                    // Visit has already run into the end once, so this is a further call past it.
                    EXPECT_EQ(b.cells.NextCell(), nullptr) << "stays at the end";
                    EXPECT_EQ(b.cells.CellCount(), 6u);
                  }},
        StoreCase{"ChangesWhileIterating",
                  [](Book& b) {
                    // Column 20 lies in another column group than the rest. It is still waiting
                    // when the store is cleared below, so the clear really does interrupt an
                    // unfinished walk.
                    for (int c : {1, 3, 5, 20}) b.Put(b.Number(c, 0, c));
                    b.cells.BeginIterate();
                    ASSERT_EQ(b.cells.NextCell()->Col(), 1);
                    b.Put(b.Number(2, 0, 2));   // ahead in the same block: visited
                    b.Put(b.Number(0, 0, 0));   // behind: not visited
                    b.cells.RemoveCell(Key(3, 0));  // ahead, gone before it is reached
                    b.Put(b.Number(7, 0, 7));
                    std::vector<int> cols;
                    // After column 1 the walk meets 2, which was added, then 5, since 3 was
                    // removed, then 7, which was also added. Column 0 lies behind the walk and
                    // does not turn up.
                    for (int i = 0; i < 3; ++i) cols.push_back(b.cells.NextCell()->Col());
                    EXPECT_EQ(cols, (std::vector<int>{2, 5, 7}));
                    // Cleared in the middle: the walk ends, and starts again once asked to.
                    b.cells.Clear();
                    EXPECT_EQ(b.cells.NextCell(), nullptr);
                    b.Put(b.Number(4, 9, 4));
                    EXPECT_EQ(b.cells.NextCell(), nullptr) << "the iteration ended with the clear";
                    b.cells.BeginIterate();
                    ASSERT_EQ(b.cells.NextCell()->Key(), Key(4, 9));
                    EXPECT_EQ(b.cells.NextCell(), nullptr);
                  }},
        StoreCase{"WalkSeesARowGrowUnderIt",
                  [](Book& b) {
                    // The walk goes on in the row of the last cell, whose run moves as it grows.
                    b.Put(b.Number(0, 3, 0));
                    // A cell in the following row shows that the walk leaves row 3 only after its
                    // last column, and does leave it.
                    b.Put(b.Number(0, 4, 0));
                    b.cells.BeginIterate();
                    std::vector<int> cols;
                    // Each round reads column c - 1 and then stores column c. The 255 rounds
                    // therefore collect columns 0 to 254, and column 255, stored in the last
                    // round, is read after the loop.
                    for (int c = 1; c < 256; ++c) {
                      TCell* cell = b.cells.NextCell();
                      ASSERT_NE(cell, nullptr) << c;
                      ASSERT_EQ(cell->Row(), 3);
                      cols.push_back(cell->Col());
                      b.Put(b.Number(c, 3, c));  // right behind the walk: a new run each time the row grows
                    }
                    ASSERT_EQ(b.cells.NextCell()->Col(), 255);
                    TCell* next = b.cells.NextCell();
                    ASSERT_NE(next, nullptr);
                    EXPECT_EQ(std::make_pair(next->Col(), next->Row()), std::make_pair(0, 4));
                    EXPECT_EQ(b.cells.NextCell(), nullptr);
                    EXPECT_EQ(cols.size(), 255u);
                    EXPECT_EQ(cols.back(), 254);
                  }},
        StoreCase{"BlankRunCrossesColumnGroups",
                  [](Book& b) {
                    // Column groups are 16 wide, so 14 and 15 end one group while 16 and 17 begin
                    // the next; the run of blanks must carry on over that edge.
                    for (int c = 14; c <= 17; ++c) b.Put(b.Blank(c, 4));
                    b.Put(b.Number(18, 4, 1));
                    b.cells.BeginIterate();
                    ASSERT_EQ(b.cells.NextCell()->Col(), 14);
                    for (int c = 15; c <= 17; ++c) {
                      TCell* blank = b.cells.NextBlankInRow();
                      ASSERT_NE(blank, nullptr) << c;
                      EXPECT_EQ(blank->Col(), c);
                    }
                    EXPECT_EQ(b.cells.NextBlankInRow(), nullptr) << "a number ends the run";
                    // The failed request for a blank must not use up the number it stopped at: the
                    // ordinary walk still returns column 18.
                    TCell* next = b.cells.NextCell();
                    ASSERT_NE(next, nullptr);
                    EXPECT_EQ(next->Col(), 18);
                    EXPECT_EQ(b.cells.NextCell(), nullptr);
                  }},
        StoreCase{"BlankRunEndsAtColumn255",
                  [](Book& b) {
                    for (int c = 253; c <= 255; ++c) b.Put(b.Blank(c, 0));
                    // This blank's key is 256, exactly one more than that of column 255 in row 0.
                    // Going by consecutive keys alone would take it for part of the run.
                    b.Put(b.Blank(0, 1));
                    b.cells.BeginIterate();
                    ASSERT_EQ(b.cells.NextCell()->Col(), 253);
                    EXPECT_EQ(b.cells.NextBlankInRow()->Col(), 254);
                    EXPECT_EQ(b.cells.NextBlankInRow()->Col(), 255);
                    EXPECT_EQ(b.cells.NextBlankInRow(), nullptr) << "never into the next row";
                    TCell* next = b.cells.NextCell();
                    ASSERT_NE(next, nullptr);
                    EXPECT_EQ(std::make_pair(next->Col(), next->Row()), std::make_pair(0, 1));
                  }},
        StoreCase{"BlankRunEndsAtAGapOrMissingBlock",
                  [](Book& b) {
                    b.Put(b.Blank(15, 0));
                    b.Put(b.Blank(32, 0));  // column group 1 has no block
                    b.Put(b.Blank(34, 0));  // same block as 32, one empty position between
                    b.cells.BeginIterate();
                    ASSERT_EQ(b.cells.NextCell()->Col(), 15);
                    EXPECT_EQ(b.cells.NextBlankInRow(), nullptr);
                    // NextBlankInRow returned null without moving the walk, so NextCell goes on to
                    // the next stored cell across the empty columns.
                    ASSERT_EQ(b.cells.NextCell()->Col(), 32);
                    EXPECT_EQ(b.cells.NextBlankInRow(), nullptr);
                    ASSERT_EQ(b.cells.NextCell()->Col(), 34);
                    EXPECT_EQ(b.cells.NextCell(), nullptr);
                    // Straight after BeginIterate there is no last cell whose row could be
                    // continued, so even with a blank at column 15 ahead the answer is null.
                    b.cells.BeginIterate();
                    EXPECT_EQ(b.cells.NextBlankInRow(), nullptr) << "nothing returned yet";
                  }},
        StoreCase{"UsedAreaCoversEveryCell",
                  [](Book& b) {
                    // The fields run first column, last column, first row, last row. An empty
                    // store gives the same area as a single cell at (0, 0), so only the cell count
                    // can tell the two apart.
                    EXPECT_EQ(b.cells.UsedArea(), (TUsedArea{0, 0, 0, 0}));
                    b.Put(b.Number(5, 9, 1));
                    EXPECT_EQ(b.cells.UsedArea(), (TUsedArea{5, 5, 9, 9}));
                    b.Put(b.Number(200, 3, 1));
                    // A blank cell counts towards the area just as a number does, here pulling the
                    // first column to 1 and the last row to 65535.
                    b.Put(b.Blank(1, 65535));
                    EXPECT_EQ(b.cells.UsedArea(), (TUsedArea{1, 200, 3, 65535}));
                    b.cells.RemoveCell(Key(5, 9));
                    b.cells.RemoveCell(Key(200, 3));
                    b.cells.RemoveCell(Key(1, 65535));
                    EXPECT_EQ(b.cells.UsedArea(), (TUsedArea{0, 0, 0, 0})) << "empty blocks left behind";
                    b.Put(b.Number(7, 7, 1));
                    b.cells.Clear();
                    EXPECT_EQ(b.cells.UsedArea(), (TUsedArea{0, 0, 0, 0}));
                    EXPECT_EQ(b.cells.CellCount(), 0u);
                  }},
        StoreCase{"UsedAreaFollowsStoresAndRemovalsAtEveryEdge",
                  [](Book& b) {
                    // The area of the cells as the iterator finds them, all 0 when there are none.
                    auto walked = [&b] {
                      // Starts inside out, with the firsts at their highest and the lasts at their
                      // lowest, so the first cell found sets all four edges. With no cells these
                      // values would remain, hence the zero area returned instead.
                      TUsedArea a{255, 0, 65535, 0};
                      b.cells.BeginIterate();
                      bool any = false;
                      while (TCell* c = b.cells.NextCell()) {
                        any = true;
                        a.FirstCol = std::min(a.FirstCol, c->Col());
                        a.LastCol = std::max(a.LastCol, c->Col());
                        a.FirstRow = std::min(a.FirstRow, c->Row());
                        a.LastRow = std::max(a.LastRow, c->Row());
                      }
                      return any ? a : TUsedArea{};
                    };
                    // A fixed pseudo-random mix of stores, replacements, removals, detaches and
                    // clears on a small grid (so that edges are hit often) plus the sheet's corners.
                    uint32_t seed = 12345;
                    // The fixed seed makes a failing step number repeatable. The result is taken
                    // from the upper 16 bits because the low bits of such a generator repeat after
                    // short cycles, and the unsigned arithmetic may wrap without harm.
                    auto next = [&seed](uint32_t n) {
                      seed = seed * 1103515245u + 12345u;
                      return (seed >> 16) % n;
                    };
                    for (int step = 0; step < 3000; ++step) {
                      int col = static_cast<int>(next(6)), row = static_cast<int>(next(6));
                      // About one step in 40 goes to the last cell of the sheet, so the area keeps
                      // jumping between the small grid and the full extent and back.
                      if (next(40) == 0) { col = 255; row = 65535; }
                      const uint32_t k = Key(col, row);
                      // Half of the draws, 5 to 9, store a number, which keeps the grid partly
                      // filled. A clear needs a second draw of 1 in 20, so it comes about once in
                      // 200 steps; otherwise case 3 changes nothing. The stored cells are built
                      // for (0, 0) and take their key from k.
                      switch (next(10)) {
                        case 0: b.cells.RemoveCell(k); break;
                        case 1: b.cells.DetachCell(k); break;
                        case 2: b.cells.StoreCell(k, nullptr); break;
                        case 3: if (next(20) == 0) b.cells.Clear(); break;
                        case 4: b.cells.StoreCellKeepFormat(k, b.Blank(0, 0)); break;
                        default: b.cells.StoreCell(k, b.Number(0, 0, step)); break;
                      }
                      // Checking only about every third step lets several changes pile up between
                      // two requests for the area, so it must also be right after a mix of stores
                      // and removals.
                      if (next(3) == 0) {
                        ASSERT_EQ(b.cells.UsedArea(), walked()) << "step " << step;
                      }
                    }
                    EXPECT_EQ(b.cells.UsedArea(), walked());
                    EXPECT_EQ(b.cells.LastUsedArea(), walked());
                  }},
        StoreCase{"ManyBlocksThenClearThenRefill",
                  [](Book& b) {
                    // Rows all over the sheet and columns in three groups: thousands of table
                    // blocks, enough to need many of the store's chunks; then the same again in
                    // another pattern after a clear.
                    for (int round = 0; round < 2; ++round) {
                      // Round 0 fills rows 0, 7, 14 up to 65534 and round 1 fills rows 1, 6, 11 up
                      // to 65531, with other columns. Leftovers of the first round would show up
                      // as extra cells in the second.
                      const int step = round == 0 ? 7 : 5;
                      const int cols[2][3] = {{0, 17, 255}, {3, 100, 254}};
                      // Built with rows outside and ascending columns inside, which is already key
                      // order, so it can be compared with the walk without sorting.
                      Positions expected;
                      for (int r = round; r <= 65535; r += step)
                        for (int c : cols[round]) {
                          b.Put(b.Number(c, r, r));
                          expected.push_back({c, r});
                        }
                      ASSERT_EQ(b.cells.CellCount(), expected.size());
                      ASSERT_EQ(Visit(b.cells), expected);
                      for (auto [c, r] : expected) {
                        const TCell* cell = b.cells.FindCell(Key(c, r));
                        ASSERT_NE(cell, nullptr) << c << ":" << r;
                        ASSERT_EQ(static_cast<const TFloatCell*>(cell)->Value(), r);
                      }
                      // Row number round does hold cells, but column 1 is in neither set of
                      // columns, so this looks up an empty position within a row in use.
                      EXPECT_EQ(b.cells.FindCell(Key(1, round)), nullptr);
                      b.cells.Clear();
                      EXPECT_TRUE(Visit(b.cells).empty());
                      EXPECT_EQ(b.cells.FindCell(Key(cols[round][0], round)), nullptr);
                    }
                  }},
        StoreCase{"NewCellGoesStraightIntoItsSlotOrReplacesAsStoreCellDoes",
                  [](Book& b) {
                    // Pool use is checked as a difference from this starting count, whatever the
                    // tables themselves may have taken from the pool.
                    const size_t pooled = b.formats.CellPool().UsedSlots();
                    TFloatCell& n = b.cells.StoreNewCell<TFloatCell>(Key(3, 7), 1.5, 15, b.formats);
                    EXPECT_EQ(b.cells.FindCell(Key(3, 7)), &n);
                    EXPECT_EQ(n.Key(), Key(3, 7));
                    EXPECT_EQ(n.Value(), 1.5);
                    EXPECT_EQ(b.formats.CellPool().UsedSlots(), pooled + 1) << "made in the pool";
                    EXPECT_EQ(b.cells.HeapCellCount(), 0u);
                    EXPECT_EQ(b.cells.CellCount(), 1u);
                    EXPECT_EQ(b.cells.UsedArea(), (TUsedArea{3, 3, 7, 7}));
                    // Over a stored cell: the new one takes its XF, the old one goes.
                    const int xf = b.ColouredNumber(200, 9);
                    // The cell is asked for with XF 15 but ends up on the XF of the number it
                    // replaces. The usage stays 1 since one user left as the other came. The two
                    // extra pool slots belong to n and this blank.
                    TBlankCell& blank = b.cells.StoreNewCell<TBlankCell>(Key(200, 9), 15, b.formats);
                    EXPECT_EQ(b.cells.FindCell(Key(200, 9)), &blank);
                    EXPECT_EQ(blank.FormatIndex(), xf);
                    EXPECT_EQ(b.formats.FormatAt(xf).Usage(), 1);
                    EXPECT_EQ(b.cells.CellCount(), 2u);
                    EXPECT_EQ(b.formats.CellPool().UsedSlots(), pooled + 2) << "the blank is made in the pool too";
                    EXPECT_EQ(b.cells.UsedArea(), (TUsedArea{3, 200, 7, 9}));
                    // A key outside the sheet raises before any cell is made.
                    EXPECT_THROW(b.cells.StoreNewCell<TFloatCell>(0x1000000u, 2.0, 15, b.formats), Exception);
                    EXPECT_EQ(b.formats.CellPool().UsedSlots(), pooled + 2);
                    EXPECT_EQ(Visit(b.cells), (Positions{{3, 7}, {200, 9}}));
                  }},
        StoreCase{"ReplacedCellHandsItsFormatOn",
                  [](Book& b) {
                    int xf = b.ColouredNumber(2, 2);
                    // Only an XF above the fixed ones can drop out of the table when its last user
                    // goes, so the counts below would prove nothing with a fixed one.
                    ASSERT_GE(xf, b.formats.FixedCount());
                    int count = b.formats.Count();
                    // The text is made on XF 15 and takes over the old cell's XF when it is
                    // stored. The XF must not be dropped in between, so the table keeps its size.
                    b.Put(b.Text(2, 2, u"new"));
                    TCell* c = b.cells.FindCell(Key(2, 2));
                    ASSERT_NE(c, nullptr);
                    EXPECT_EQ(c->CellKind(), ckString);
                    EXPECT_EQ(c->FormatIndex(), xf);
                    EXPECT_EQ(b.formats.FormatAt(xf).Usage(), 1);
                    EXPECT_EQ(b.formats.Count(), count);
                  }},
        StoreCase{"KeepFormatGivesTheOldUsageBack",
                  [](Book& b) {
                    int xf = b.ColouredNumber(2, 2);
                    int count = b.formats.Count();
                    // Unlike StoreCell, this leaves the new cell on its own XF, 15. The old XF
                    // loses its only user and leaves the table, which shrinks by one.
                    b.cells.StoreCellKeepFormat(Key(2, 2), b.Text(2, 2, u"new"));
                    EXPECT_EQ(b.cells.FindCell(Key(2, 2))->FormatIndex(), 15);
                    EXPECT_EQ(b.formats.Count(), count - 1) << "XF " << xf << " lost its last user";
                  }},
        StoreCase{"ReplacingAUserFormatCellGivesTheNewCellsUsageBack",
                  [](Book& b) {
                    int old_xf = b.ColouredNumber(1, 1);
                    auto c = b.Number(1, 1, 2);
                    // A different colour from the one ColouredNumber sets, so that the new cell
                    // has a user XF of its own to lose when it takes over the stored cell's.
                    c->SetForeColor(static_cast<TExcelColor>(10));
                    int own_xf = c->FormatIndex();
                    ASSERT_NE(own_xf, old_xf);
                    int count = b.formats.Count();
                    b.Put(std::move(c));
                    EXPECT_EQ(b.cells.FindCell(Key(1, 1))->FormatIndex(), old_xf);
                    EXPECT_EQ(b.formats.Count(), count - 1) << "the new cell's own XF is given back";
                  }},
        StoreCase{"RemovingTheCachedCell",
                  [](Book& b) {
                    b.Put(b.Number(4, 4, 1));
                    // The lookup comes first on purpose: if the store remembers the last cell it
                    // found, that is now the one about to be removed, and the next lookup must not
                    // return it.
                    ASSERT_NE(b.cells.FindCell(Key(4, 4)), nullptr);
                    b.cells.RemoveCell(Key(4, 4));
                    EXPECT_EQ(b.cells.FindCell(Key(4, 4)), nullptr);
                    b.Put(b.Number(4, 4, 2));
                    auto detached = b.cells.DetachCell(Key(4, 4));
                    ASSERT_NE(detached, nullptr);
                    EXPECT_EQ(b.cells.FindCell(Key(4, 4)), nullptr);
                    // Detaching from an empty position gives null rather than raising; only a key
                    // outside the sheet raises.
                    EXPECT_EQ(b.cells.DetachCell(Key(4, 4)), nullptr);
                    b.cells.RemoveCell(Key(9, 9));  // nothing there: no effect
                    EXPECT_TRUE(Visit(b.cells).empty());
                  }},
        StoreCase{"StoringNothingEmptiesThePosition",
                  [](Book& b) {
                    b.Put(b.Number(4, 4, 1));
                    b.cells.StoreCell(Key(4, 4), nullptr);
                    EXPECT_EQ(b.cells.FindCell(Key(4, 4)), nullptr);
                    EXPECT_EQ(b.cells.CellCount(), 0u);
                  }},
        StoreCase{"CellTakesTheKeyItIsStoredUnder",
                  [](Book& b) {
                    // The cell is built for (0, 0) but stored under Key(9, 300) = 76809. The key
                    // passed to the store wins and is written into the cell, so Col and Row agree
                    // with where it is found.
                    b.cells.StoreCell(Key(9, 300), b.Number(0, 0, 1));
                    TCell* c = b.cells.FindCell(Key(9, 300));
                    ASSERT_NE(c, nullptr);
                    EXPECT_EQ(std::make_pair(c->Col(), c->Row()), std::make_pair(9, 300));
                    EXPECT_EQ(b.cells.FindCell(Key(0, 0)), nullptr);
                  }},
        StoreCase{"KeysOutsideTheSheetAreRefused",
                  [](Book& b) {
                    // 0x1000000 is the first key after the last cell. Cut to 24 bits, 0x1000005
                    // would land on column 5 of row 0 and 0xFFFFFFFF on the sheet's last cell, so
                    // a store that masked keys would show it here. Lookups answer null, while
                    // calls that change the store raise.
                    for (uint32_t key : {0x1000000u, 0x1000005u, 0xFFFFFFFFu}) {
                      EXPECT_EQ(b.cells.FindCell(key), nullptr);
                      EXPECT_THROW(b.cells.StoreCell(key, b.Number(0, 0, 1)), Exception);
                      EXPECT_THROW(b.cells.StoreCellKeepFormat(key, b.Number(0, 0, 1)), Exception);
                      EXPECT_THROW(b.cells.RemoveCell(key), Exception);
                      EXPECT_THROW(b.cells.DetachCell(key), Exception);
                    }
                    EXPECT_TRUE(Visit(b.cells).empty()) << "nothing wrapped into the sheet";
                    b.Put(b.Number(255, 65535, 1));
                    EXPECT_NE(b.cells.FindCell(0xFFFFFF), nullptr);
                  }}),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Shared strings: the store gives a string cell's reference back whenever it frees the cell.

// Each row keeps its cells in one run of slots that grows as cells come: every order of
// arrival keeps every cell, in key order, however the runs grow and are reused.
TEST(CellStoreRowsTest, RunsGrowInEveryOrderAndKeepEveryCell) {
  struct Order {
    const char* what;
    std::vector<int> cols;
  };
  std::vector<int> all(256), backwards(256), outwards, shuffled(256);
  // The scattered order takes each column exactly once, because 97 is odd and so shares no factor
  // with 256: it begins 13, 110, 207, 48.
  for (int c = 0; c < 256; ++c) all[c] = c, backwards[c] = 255 - c, shuffled[c] = (c * 97 + 13) % 256;
  // Gives 128, 127, 129, 126 and so on until 255 and 0, so each row has to grow at both ends in
  // turn.
  for (int d = 0; d < 128; ++d) outwards.push_back(128 + d), outwards.push_back(127 - d);
  const Order orders[] = {
      {"left to right", all},
      {"right to left", backwards},
      {"from the middle out", outwards},
      {"scattered", shuffled},
      {"far apart", {0, 255, 7, 8, 248, 247}},
      {"one cell", {131}},
      {"run edges", {15, 16, 7, 8, 23, 24}},
  };
  // Columns announced for the rows before their cells (as a ROW record does): a hint for the
  // first run only, right, wrong, clipped or left out.
  struct Hint {
    const char* what;
    // The range includes first and leaves out end, so {0, 256} means the whole row and {9, 9}
    // means nothing.
    int first, end;
  };
  const Hint hints[] = {
      {"no hint", 0, 0}, {"whole row", 0, 256},    {"middle", 100, 141}, {"past the sheet", 250, 300},
      {"before the sheet", -5, 3}, {"empty", 9, 9}, {"reversed", 20, 10},  {"one column", 131, 132},
  };
  for (const Order& o : orders) {
    for (const Hint& h : hints) {
      SCOPED_TRACE(o.what);
      SCOPED_TRACE(h.what);
      Book b;
      // Rows on both sides of a row block's edge, filled in turn so that runs given up by one
      // row are taken by the next.
      const int rows[] = {0, 255, 256, 65535};
      // The hints come before any cell is stored, since a row that already has its run takes no
      // notice of them.
      for (int r : rows) b.cells.ExpectRowColumns(r, h.first, h.end);
      // The inner loop goes over the rows, so all four grow side by side. The value r * 1000 + c
      // names its position, for example 255007 for column 7 of row 255, so a cell that lands in
      // the wrong slot is caught by its value.
      for (int c : o.cols)
        for (int r : rows) b.Put(b.Number(c, r, r * 1000.0 + c));
      // A sorted copy, since o.cols holds the order of arrival. The expected positions, the binary
      // search and the first and last column of the area all depend on the sorting.
      std::vector<int> sorted = o.cols;
      std::sort(sorted.begin(), sorted.end());
      Positions expected;
      for (int r : rows)
        for (int c : sorted) expected.push_back({c, r});
      EXPECT_EQ(Visit(b.cells), expected);
      for (int r : rows)
        for (int c = 0; c < 256; ++c) {
          TCell* cell = b.cells.FindCell(Key(c, r));
          const bool stored = std::binary_search(sorted.begin(), sorted.end(), c);
          ASSERT_EQ(cell != nullptr, stored) << c << ":" << r;
          if (cell) {
            ASSERT_EQ(static_cast<TFloatCell*>(cell)->Value(), r * 1000.0 + c);
          }
        }
      // Holds because no order names a column twice and the same columns go into all four rows.
      EXPECT_EQ(b.cells.CellCount(), sorted.size() * 4);
      EXPECT_EQ(b.cells.UsedArea(), (TUsedArea{sorted.front(), sorted.back(), 0, 65535}));
      // Taking cells out of a run and putting them back leaves the rest in place.
      for (int c : sorted)
        if (c % 3 == 0) b.cells.RemoveCell(Key(c, 255));
      // Blanks fill the holes in row 255. In the far apart order, columns 0 and 255 are among
      // those taken out, so the run loses both ends and must get them back.
      for (int c : sorted)
        if (c % 3 == 0) b.Put(b.Blank(c, 255));
      // Visit compares positions only, so the blanks standing in for numbers do not matter here.
      EXPECT_EQ(Visit(b.cells), expected);
    }
  }
}

// A hint is only a hint: it makes no cell and no area, a row with slots ignores it, a row
// outside the sheet is refused quietly, and a cleared store forgets it.
TEST(CellStoreRowsTest, ExpectedColumnsChangeNothingVisible) {
  Book b;
  // Row 65536 is the first row past the sheet. These calls must neither raise nor have their row
  // wrap round to a valid one.
  for (int r : {-1, 65536, 70000}) b.cells.ExpectRowColumns(r, 0, 10);
  b.cells.ExpectRowColumns(4, 0, 256);
  b.cells.ExpectRowColumns(65535, 250, 256);
  EXPECT_TRUE(Visit(b.cells).empty());
  EXPECT_EQ(b.cells.CellCount(), 0u);
  EXPECT_EQ(b.cells.UsedArea(), (TUsedArea{}));
  EXPECT_EQ(b.cells.FindCell(Key(5, 4)), nullptr);

  b.Put(b.Number(7, 9, 1));
  b.cells.ExpectRowColumns(9, 100, 200);  // the row has its run already
  // Column 150 falls inside the late hint and column 3 outside it, and both must land in the run
  // that began with column 7.
  b.Put(b.Number(150, 9, 2));
  b.Put(b.Number(3, 9, 3));
  b.Put(b.Number(255, 65535, 4));
  EXPECT_EQ(Visit(b.cells), (Positions{{3, 9}, {7, 9}, {150, 9}, {255, 65535}}));
  EXPECT_EQ(b.cells.UsedArea(), (TUsedArea{3, 255, 9, 65535}));

  b.cells.Clear();
  b.Put(b.Number(0, 4, 5));  // row 4's hint went with the clear; cells land where they belong
  b.Put(b.Number(255, 4, 6));
  EXPECT_EQ(Visit(b.cells), (Positions{{0, 4}, {255, 4}}));
  EXPECT_EQ(b.cells.CellCount(), 2u);
}

TEST(CellValuesStringsTest, FreedStringCellsReleaseTheirEntry) {
  Book b;
  b.Put(b.Text(0, 0, u"replaced"));
  b.Put(b.Number(0, 0, 1));
  EXPECT_EQ(b.sst.CountItems(), 0u) << "replacing a string cell releases its string";

  b.Put(b.Text(1, 0, u"removed"));
  b.cells.RemoveCell(Key(1, 0));
  EXPECT_EQ(b.sst.CountItems(), 0u);

  b.Put(b.Text(2, 0, u"shared"));
  b.Put(b.Text(3, 0, u"shared"));
  // The entry pointer is kept while cells are removed. It stays valid because at least one cell,
  // stored or detached, still holds a reference to the string.
  auto* entry = static_cast<TStringCell*>(b.cells.FindCell(Key(2, 0)))->Entry();
  EXPECT_EQ(entry->RefCount, 2);
  b.cells.RemoveCell(Key(2, 0));
  EXPECT_EQ(entry->RefCount, 1);

  // A detached cell keeps its reference; storing it elsewhere keeps the count balanced.
  auto moved = b.cells.DetachCell(Key(3, 0));
  EXPECT_EQ(entry->RefCount, 1);
  b.cells.StoreCell(Key(3, 5), std::move(moved));
  EXPECT_EQ(static_cast<TStringCell*>(b.cells.FindCell(Key(3, 5)))->Text(), u"shared");

  b.Put(b.Text(4, 0, u"cleared"));
  // Two strings are left at this point, shared in (3, 5) and cleared in (4, 0); the clear has to
  // release both for the count to reach 0.
  b.cells.Clear();
  EXPECT_EQ(b.sst.CountItems(), 0u);
}

TEST(CellValuesStringsTest, StoreListOwnsStores) {
  Book b;
  // A Book begins with one store, so the added one gets index 1.
  TCellValues& second = b.stores.AddStore();
  EXPECT_EQ(b.stores.Count(), 2);
  EXPECT_EQ(&b.stores.StoreAt(1), &second);
  EXPECT_EQ(second.Owner(), &b.stores);
  EXPECT_EQ(second.SST(), &b.sst);
  // The store is picked out by its address. Index 1 is then past the end, and StoreAt raises
  // instead of returning something unusable.
  b.stores.RemoveStore(&second);
  EXPECT_EQ(b.stores.Count(), 1);
  EXPECT_THROW(b.stores.StoreAt(1), Exception);
}

// ---------------------------------------------------------------------------------------------
// Cells

TEST(CellTest, ClonesCopyValueTokensAndShareTheFormat) {
  Book b;
  const uint8_t tokens[] = {0x1E, 0x05, 0x00, 0xAA};  // an integer token and extra data
  // The length 3 covers the expression only. The fourth byte is extra data after it, which counts
  // towards TokenLength but not ExpressionLength, and a clone must copy it as well.
  auto f = std::make_unique<TNumberFormulaCell>(Key(1, 2), 3u, ByteSpan(tokens), 15, b.formats);
  f->SetValue(2.5);
  f->SetForeColor(static_cast<TExcelColor>(47));
  TCellFormat& xf = f->Format();
  ASSERT_EQ(xf.Usage(), 1);

  auto clone = f->Clone();
  ASSERT_EQ(clone->CellKind(), ckNumberFormula);
  auto& g = static_cast<TNumberFormulaCell&>(*clone);
  EXPECT_EQ(g.Value(), 2.5);
  EXPECT_EQ(g.Key(), Key(1, 2));
  EXPECT_EQ(g.ExpressionLength(), 3u);
  ASSERT_EQ(g.TokenLength(), 4u);
  // The clone needs its own copy of the bytes, so that changing or freeing one cell leaves the
  // other's tokens alone. The format is the opposite: both refer to the same XF, which counts two
  // users.
  EXPECT_NE(g.Tokens().data(), f->Tokens().data());
  EXPECT_TRUE(std::equal(g.Tokens().begin(), g.Tokens().end(), tokens));
  EXPECT_EQ(&g.Format(), &xf);
  EXPECT_EQ(xf.Usage(), 2);

  int count = b.formats.Count();
  // Both cells have to go before the XF leaves the table. After that the reference xf must not be
  // used any more.
  f.reset();
  clone.reset();
  EXPECT_EQ(b.formats.Count(), count - 1) << "the last cell using the XF gave it back";

  // A clone of a cell on a fixed XF raises its usage too.
  auto plain = b.Number(0, 0, 1);
  int before = b.formats.FormatAt(15).Usage();
  auto plain_clone = plain->Clone();
  EXPECT_EQ(b.formats.FormatAt(15).Usage(), before + 1);
}

TEST(CellTest, EveryKindClonesToItsOwnClass) {
  Book b;
  const uint8_t tokens[] = {0x1E, 0x01, 0x00};
  const uint8_t array[] = {0, 0, 1, 0, 0, 1};
  std::vector<std::unique_ptr<TCell>> cells;
  cells.push_back(b.Blank(0, 0));
  cells.push_back(b.Number(0, 0, 1.5));
  cells.push_back(b.Text(0, 0, u"t"));
  cells.push_back(std::make_unique<TBooleanCell>(0, 1, 15, b.formats));
  cells.push_back(std::make_unique<TErrorCell>(0, 2, 15, b.formats));
  cells.push_back(std::make_unique<TNumberFormulaCell>(0, 3, ByteSpan(tokens), 15, b.formats));
  auto sf = std::make_unique<TStringFormulaCell>(0, 3, ByteSpan(tokens), 15, b.formats);
  sf->SetValue(u"cached");
  cells.push_back(std::move(sf));
  cells.push_back(std::make_unique<TBooleanFormulaCell>(0, 3, ByteSpan(tokens), 15, b.formats));
  cells.push_back(std::make_unique<TErrorFormulaCell>(0, 3, ByteSpan(tokens), 15, b.formats));
  cells.push_back(std::make_unique<TNumberArrayFormulaCell>(0, 1, ByteSpan(array), 3, ByteSpan(tokens), 15, b.formats));
  cells.push_back(std::make_unique<TStringArrayFormulaCell>(0, 0, ByteSpan(array), 3, ByteSpan(tokens), 15, b.formats));
  // Matches the order of the cells above one for one, so a cell added there needs its kind added
  // at the same place here.
  const uint8_t kinds[] = {1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  for (size_t i = 0; i < cells.size(); ++i) {
    auto clone = cells[i]->Clone();
    EXPECT_EQ(cells[i]->CellKind(), kinds[i]);
    EXPECT_EQ(clone->CellKind(), kinds[i]);
    // These cells are in no store, so nothing gives their string references back. The clone took
    // one of its own, and it is released here while the clone still exists.
    if (kinds[i] == ckString) b.sst.ReleaseString(static_cast<TStringCell&>(*clone).Entry());
  }
  // The indexes follow the order of insertion: 2 is the text cell, 6 the string formula and 9 the
  // number array formula.
  auto sclone = cells[6]->Clone();
  EXPECT_EQ(static_cast<TStringFormulaCell&>(*sclone).Value(), u"cached");
  auto aclone = cells[9]->Clone();
  auto& a = static_cast<TNumberArrayFormulaCell&>(*aclone);
  EXPECT_EQ(a.PositionFlag(), 1);
  EXPECT_EQ(a.ArrayLength(), sizeof(array));
  auto text_clone = cells[2]->Clone();
  // One reference belongs to the original and one to this clone; the clone made in the loop has
  // already given its own back. Releasing both leaves the string table empty.
  EXPECT_EQ(static_cast<TStringCell&>(*text_clone).Entry()->RefCount, 2);
  b.sst.ReleaseString(static_cast<TStringCell&>(*text_clone).Entry());
  b.sst.ReleaseString(static_cast<TStringCell&>(*cells[2]).Entry());
  EXPECT_EQ(b.sst.CountItems(), 0u);
}

TEST(CellTest, ExpressionLengthBeyondTheTokensRaises) {
  Book b;
  const uint8_t tokens[] = {0x1E, 0x01, 0x00};
  // A length of 4 with only 3 token bytes would make the expression reach past its data, so the
  // constructor raises and no cell comes into being.
  EXPECT_THROW(TNumberFormulaCell(0, 4, ByteSpan(tokens), 15, b.formats), Exception);
  EXPECT_THROW(TStringArrayFormulaCell(0, 0, {}, 9, ByteSpan(tokens), 15, b.formats), Exception);
  TErrorFormulaCell ok(0, 3, ByteSpan(tokens), 15, b.formats);
  // The same rule holds for a later change: length 2 with a single byte raises. The check has to
  // come before the old tokens are touched, or the cell would be left half changed.
  EXPECT_THROW(ok.SetTokens(2, ByteSpan(tokens).first(1)), Exception);
  EXPECT_EQ(ok.TokenLength(), 3u) << "a refused change keeps the tokens";
}

TEST(CellTest, IndexBeyondTheTableGivesTheDefaultFormat) {
  Book b;
  // Index 5000 lies past the end of the format table. The constructor falls back to XF 15 instead
  // of raising.
  TFloatCell c(0, 1, 5000, b.formats);
  EXPECT_EQ(c.FormatIndex(), 15);
}

}  // namespace
}  // namespace korvane
