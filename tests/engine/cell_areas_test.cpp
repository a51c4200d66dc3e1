/*
 * Runs single operations on lists of cell rectangles and compares what is left with expected
 * rectangles. Table cases pair a start list with a lambda; the parameterized test visits the
 * variant and overload resolution picks the Check for splitting lists or for merged cells. Fill
 * builds a list and Areas reads it back as plain values, so both kinds share the same comparison.
 * The later tests take a snapshot list first and then copy or delete through it, also after one of
 * the snapshotted entries has gone. Rectangles are column, row, column, row with both corners
 * included, and the sheet ends at column 255 and row 65535.
 */
#include "engine/cell_areas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/errors.h"

namespace korvane {

// Readable rectangles in failure messages (internal to this file, found by lookup in korvane).
static void PrintTo(const CellRect& r, std::ostream* os) {
  *os << "(" << r.Col1 << "," << r.Row1 << ")-(" << r.Col2 << "," << r.Row2 << ")";
}

namespace {

using Rects = std::vector<CellRect>;

CellRect R(int c1, int r1, int c2, int r2) { return CellRect{c1, r1, c2, r2}; }

// Adds the rectangles in the given order and with their corners as they stand, which the
// normalizing test needs for its reversed one. The casts mean that coordinates must lie in 0 to
// 65535; a negative one would wrap before it reaches the list.
void Fill(TBaseCellAreas& list, const Rects& rects) {
  for (const CellRect& r : rects)
    list.AddArea(static_cast<uint16_t>(r.Col1), static_cast<uint16_t>(r.Row1), static_cast<uint16_t>(r.Col2),
                 static_cast<uint16_t>(r.Row2));
}

// Returns copies in list order, so comparing two results checks the order as well as the
// rectangles, and a result stays valid when the list changes later.
Rects Areas(const TBaseCellAreas& list) {
  Rects out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.AreaAt(i).Rect());
  return out;
}

// Every covered cell, and whether any cell is covered twice.
std::set<std::pair<int, int>> Cover(const Rects& rects, bool* overlap) {
  // The set alone would hide double coverage, so the failed insert is what reports it. R(0, 0, 1,
  // 1) with R(1, 1, 2, 2) gives 7 cells and sets overlap, because (1, 1) is inserted twice. A
  // rectangle with reversed corners adds no cells.
  std::set<std::pair<int, int>> cells;
  *overlap = false;
  for (const CellRect& r : rects)
    for (int c = r.Col1; c <= r.Col2; ++c)
      for (int w = r.Row1; w <= r.Row2; ++w)
        if (!cells.insert({c, w}).second) *overlap = true;
  return cells;
}

// ---------------------------------------------------------------------------------------------
// The splitting list: each case starts from a list, runs one operation and expects the exact
// areas in list order, or (cover_only) the covered cells without overlaps.

struct AreaCase {
  // Becomes part of the gtest name, so it must consist of letters, digits or underscores and be
  // unique among the cases of the same kind.
  const char* name;
  Rects start;
  std::function<bool(TCellAreas&)> op;  // returns the AbsorbArea result where that matters
  Rects expected;
  // Stays true for operations without a result, whose lambdas return Done(); the refused absorb is
  // the case that expects false.
  bool expected_result = true;
  // For operations where the same cells may be tiled in several ways or listed in another order,
  // so that only coverage is pinned down. Without it the expected list must match piece by piece.
  bool cover_only = false;
};

void Check(const AreaCase& c) {
  TCellAreas list;
  Fill(list, c.start);
  bool result = c.op(list);
  EXPECT_EQ(result, c.expected_result);
  if (c.cover_only) {
    bool overlap_got = false, overlap_want = false;
    // The expected rectangles may overlap each other: the copy case lists R(3, 3, 5, 5) and R(2,
    // 2, 4, 4), which share cells. That is why overlap_want is collected but not tested, while the
    // list under test must be free of overlaps.
    EXPECT_EQ(Cover(Areas(list), &overlap_got), Cover(c.expected, &overlap_want));
    EXPECT_FALSE(overlap_got) << "areas overlap";
  } else {
    EXPECT_EQ(Areas(list), c.expected);
  }
}

// Gives lambdas around void operations the bool that AreaCase::op has to return, equal to the
// default expected_result.
bool Done() { return true; }

// ---------------------------------------------------------------------------------------------
// Merged cells: areas stay whole; a change that would cut one fails and changes nothing.

struct MergedCase {
  const char* name;
  Rects start;
  std::function<void(TMergedCells&)> op;
  Rects expected;  // ignored when fails
  bool fails = false;
};

void Check(const MergedCase& c) {
  TMergedCells merged;
  Fill(merged, c.start);
  if (c.fails) {
    // A try block instead of EXPECT_THROW, because the message has to be compared too.
    try {
      c.op(merged);
      // FAIL returns from Check, so without an exception the comparison with the start list below
      // is not reached.
      FAIL() << "no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Can not change part of a merged cell");
    }
    // Needs an operation that checks before it changes, or that rolls back. In
    // DeleteFailureUndoesEarlierAreas the first area is fully covered and the second could be
    // trimmed to rows 4-9, but the third would lose just a corner block, so the first two must
    // come back unchanged and in their old order.
    EXPECT_EQ(Areas(merged), c.start) << "a failing change must leave the list as it was";
  } else {
    c.op(merged);
    EXPECT_EQ(Areas(merged), c.expected);
  }
}

// The area algebra as one table: splitting lists and merged cells side by side.
using AlgebraCase = std::variant<AreaCase, MergedCase>;

// Holds no state: each Check call builds its own list, so the cases cannot influence one another.
class CellAreasAlgebra : public ::testing::TestWithParam<AlgebraCase> {};

// The lambda is instantiated for both variant alternatives, so a new kind of case needs its own
// Check overload and a name member, or this test and the name generator below stop compiling.
TEST_P(CellAreasAlgebra, GivesTheExpectedAreas) {
  std::visit([](const auto& c) { Check(c); }, GetParam());
}

// Exact cases also fix the order of the pieces: cutting (5, 5) out of R(0, 0, 9, 9) gives the
// full-width rows above, those below, then the left and right rests of row 5. Pieces are appended
// behind untouched areas. The last two arguments of CopyAreas and MoveAreas are offsets, not a
// destination: copying R(2, 2, 4, 4) by (10, 0) gives R(12, 2, 14, 4). Results are clipped at the
// sheet edge: columns 250-252 moved by 4 become 254-256 and keep 254-255.
INSTANTIATE_TEST_SUITE_P(
    Cases, CellAreasAlgebra,
    ::testing::Values(
        // Splitting lists (TCellAreas).
        AreaCase{"DeleteRowsSplitsInTwo", {R(0, 0, 9, 9)},
                 [](TCellAreas& l) { l.DeleteAreas(0, 3, 255, 4); return Done(); },
                 {R(0, 0, 9, 2), R(0, 5, 9, 9)}},
        AreaCase{"DeleteOneCellGivesFourPieces", {R(0, 0, 9, 9)},
                 [](TCellAreas& l) { l.DeleteAreas(5, 5, 5, 5); return Done(); },
                 {R(0, 0, 9, 4), R(0, 6, 9, 9), R(0, 5, 4, 5), R(6, 5, 9, 5)}},
        AreaCase{"DeletePiecesGoAfterUntouchedAreas", {R(0, 0, 3, 3), R(10, 10, 11, 11)},
                 [](TCellAreas& l) { l.DeleteAreas(0, 0, 3, 1); return Done(); },
                 {R(10, 10, 11, 11), R(0, 2, 3, 3)}},
        AreaCase{"DeleteCoveringRemoves", {R(2, 2, 4, 4), R(20, 0, 20, 0)},
                 [](TCellAreas& l) { l.DeleteAreas(0, 0, 9, 9); return Done(); },
                 {R(20, 0, 20, 0)}},
        AreaCase{"AbsorbBelow", {R(0, 0, 9, 9)}, [](TCellAreas& l) { return l.AbsorbArea(0, 10, 9, 12); },
                 {R(0, 0, 9, 12)}},
        AreaCase{"AbsorbRight", {R(0, 0, 9, 9)}, [](TCellAreas& l) { return l.AbsorbArea(10, 0, 12, 9); },
                 {R(0, 0, 12, 9)}},
        AreaCase{"AbsorbAbove", {R(0, 5, 9, 9)}, [](TCellAreas& l) { return l.AbsorbArea(0, 0, 9, 4); },
                 {R(0, 0, 9, 9)}},
        AreaCase{"AbsorbContained", {R(0, 0, 9, 9)}, [](TCellAreas& l) { return l.AbsorbArea(3, 3, 4, 4); },
                 {R(0, 0, 9, 9)}},
        AreaCase{"AbsorbRefusesAGap", {R(0, 0, 9, 9)}, [](TCellAreas& l) { return l.AbsorbArea(0, 11, 9, 12); },
                 {R(0, 0, 9, 9)}, false},
        AreaCase{"MoveLeftClips", {R(2, 0, 8, 3)}, [](TCellAreas& l) { l.Move(-5, 0); return Done(); },
                 {R(0, 0, 3, 3)}},
        AreaCase{"MoveOffTheSheetRemoves", {R(2, 0, 8, 3), R(0, 65535, 0, 65535)},
                 [](TCellAreas& l) { l.Move(300, 0); return Done(); }, {}},
        AreaCase{"MoveByHugeOffsetDoesNotWrap", {R(0, 0, 1, 1)},
                 [](TCellAreas& l) { l.Move(INT32_MAX, INT32_MIN); return Done(); }, {}},
        AreaCase{"CropKeepsIntersections", {R(0, 0, 9, 9), R(20, 20, 21, 21), R(40, 0, 41, 1)},
                 [](TCellAreas& l) { l.CropAreas(5, 5, 30, 30); return Done(); },
                 {R(5, 5, 9, 9), R(20, 20, 21, 21)}},
        AreaCase{"CopyNextToSourceIsAbsorbed", {R(0, 0, 1, 1)},
                 [](TCellAreas& l) { l.CopyAreas(0, 0, 1, 1, 2, 0); return Done(); }, {R(0, 0, 3, 1)}},
        AreaCase{"CopyAwayAddsAnArea", {R(0, 0, 1, 1)},
                 [](TCellAreas& l) { l.CopyAreas(0, 0, 9, 9, 5, 5); return Done(); },
                 {R(0, 0, 1, 1), R(5, 5, 6, 6)}},
        AreaCase{"CopyTakesOnlyTheIntersection", {R(0, 0, 9, 0)},
                 [](TCellAreas& l) { l.CopyAreas(2, 0, 3, 0, 0, 5); return Done(); },
                 {R(0, 0, 9, 0), R(2, 5, 3, 5)}},
        AreaCase{"CopyIsClippedToTheSheet", {R(0, 65530, 0, 65535)},
                 [](TCellAreas& l) { l.CopyAreas(0, 65530, 0, 65535, 1, 3); return Done(); },
                 {R(0, 65530, 0, 65535), R(1, 65533, 1, 65535)}},
        AreaCase{"CopyOverlappingAnotherAreaLeavesNoOverlap", {R(0, 0, 2, 2), R(3, 3, 5, 5)},
                 [](TCellAreas& l) { l.CopyAreas(0, 0, 2, 2, 2, 2); return Done(); },
                 {R(0, 0, 2, 2), R(3, 3, 5, 5), R(2, 2, 4, 4)}, true, true},
        AreaCase{"CopyOfSeveralAreasUsesTheStartingList", {R(0, 0, 0, 0), R(2, 0, 2, 0)},
                 [](TCellAreas& l) { l.CopyAreas(0, 0, 2, 0, 2, 0); return Done(); },
                 {R(0, 0, 0, 0), R(2, 0, 2, 0), R(4, 0, 4, 0)}, true, true},
        AreaCase{"MoveAreasSplitsTheSource", {R(0, 0, 9, 9)},
                 [](TCellAreas& l) { l.MoveAreas(0, 0, 4, 9, 20, 0); return Done(); },
                 {R(5, 0, 9, 9), R(20, 0, 24, 9)}, true, true},
        // Both cells of the source move; the first one's destination is the second's source.
        AreaCase{"MoveAreasOntoAnotherSourceAreaMovesBoth", {R(0, 0, 0, 0), R(2, 0, 2, 0)},
                 [](TCellAreas& l) { l.MoveAreas(0, 0, 2, 0, 2, 0); return Done(); },
                 {R(2, 0, 2, 0), R(4, 0, 4, 0)}, true, true},
        AreaCase{"MoveAreasReplacesWhatIsAtTheDestination", {R(0, 0, 1, 1), R(10, 0, 19, 0)},
                 [](TCellAreas& l) { l.MoveAreas(0, 0, 1, 1, 12, 0); return Done(); },
                 {R(10, 0, 19, 0), R(12, 1, 13, 1)}, true, true},
        AreaCase{"MoveAreasOffTheSheetDropsTheMovedPart", {R(250, 0, 255, 0)},
                 [](TCellAreas& l) { l.MoveAreas(254, 0, 255, 0, 10, 0); return Done(); },
                 {R(250, 0, 253, 0)}},
        // Merged cells (TMergedCells): areas stay whole.
        MergedCase{"DeleteCoveringRemoves", {R(2, 2, 4, 4)}, [](TMergedCells& m) { m.DeleteAreas(0, 0, 9, 9); }, {}},
        MergedCase{"DeleteEdgeRowTrims", {R(2, 2, 4, 4)}, [](TMergedCells& m) { m.DeleteAreas(0, 4, 9, 4); },
                   {R(2, 2, 4, 3)}},
        MergedCase{"DeleteInsideFails", {R(2, 2, 4, 4)}, [](TMergedCells& m) { m.DeleteAreas(3, 3, 3, 3); }, {},
                   true},
        MergedCase{"DeleteFailureUndoesEarlierAreas", {R(0, 0, 0, 0), R(8, 0, 8, 9), R(2, 2, 10, 4)},
                   [](TMergedCells& m) { m.DeleteAreas(0, 0, 8, 3); }, {}, true},
        MergedCase{"DeleteOutsideLeaves", {R(2, 2, 4, 4)}, [](TMergedCells& m) { m.DeleteAreas(5, 0, 9, 9); },
                   {R(2, 2, 4, 4)}},
        MergedCase{"MoveRectCornerInsideFails", {R(2, 2, 4, 4)},
                   [](TMergedCells& m) { m.MoveAreas(3, 3, 10, 10, 0, 2); }, {}, true},
        MergedCase{"MoveRectSharingOnlyACornerCellFails", {R(2, 2, 4, 4)},
                   [](TMergedCells& m) { m.MoveAreas(4, 4, 10, 10, 0, 2); }, {}, true},
        MergedCase{"MoveRectCrossedByAnAreaFails", {R(0, 5, 20, 5)},
                   [](TMergedCells& m) { m.MoveAreas(3, 3, 10, 10, 1, 1); }, {}, true},
        MergedCase{"MoveFailureLeavesInsideAreas", {R(0, 0, 1, 1), R(3, 3, 6, 6)},
                   [](TMergedCells& m) { m.MoveAreas(0, 0, 4, 4, 10, 10); }, {}, true},
        MergedCase{"MoveInsideMovesWhole", {R(2, 2, 4, 4)}, [](TMergedCells& m) { m.MoveAreas(2, 2, 10, 10, 0, 2); },
                   {R(2, 4, 4, 6)}},
        MergedCase{"MoveLeavesOutsideAreas", {R(2, 2, 4, 4), R(20, 20, 21, 21)},
                   [](TMergedCells& m) { m.MoveAreas(0, 0, 10, 10, 5, 0); }, {R(7, 2, 9, 4), R(20, 20, 21, 21)}},
        MergedCase{"MoveClipsToTheSheet", {R(250, 0, 252, 1)},
                   [](TMergedCells& m) { m.MoveAreas(250, 0, 255, 1, 4, 0); }, {R(254, 0, 255, 1)}},
        MergedCase{"MoveOffTheSheetRemoves", {R(250, 0, 252, 1), R(0, 0, 1, 0)},
                   [](TMergedCells& m) { m.MoveAreas(250, 0, 255, 1, 10, 0); }, {R(0, 0, 1, 0)}},
        MergedCase{"CropChangesNothing", {R(2, 2, 4, 4)}, [](TMergedCells& m) { m.CropAreas(3, 3, 3, 3); },
                   {R(2, 2, 4, 4)}},
        MergedCase{"CopyTakesWholeAreas", {R(2, 2, 4, 4)}, [](TMergedCells& m) { m.CopyAreas(3, 3, 3, 3, 10, 0); },
                   {R(2, 2, 4, 4), R(12, 2, 14, 4)}}),
    [](const ::testing::TestParamInfo<AlgebraCase>& info) {
      return std::visit(
          [](const auto& c) {
            // The prefix keeps names unique, since DeleteCoveringRemoves and
            // MoveOffTheSheetRemoves exist for both kinds and gtest rejects duplicates.
            // decltype(c) is a const reference, so without decay the comparison with MergedCase
            // would be false for both.
            return std::string(std::is_same_v<std::decay_t<decltype(c)>, MergedCase> ? "Merged" : "Split") + c.name;
          },
          info.param);
    });

TEST(CellAreasTest, BoundsNormalizeAndIntersects) {
  TCellAreas list;
  // An empty list yields an inverted rectangle, first corner at the maximum and second at zero.
  // Merging an area into it by minimum and maximum gives that area, but code that loops over it
  // sees no cells.
  EXPECT_EQ(list.Bounds(), R(65535, 65535, 0, 0));
  // The first rectangle is reversed on both axes; normalizing orders columns 9, 2 and rows 3, 1
  // separately.
  Fill(list, {R(9, 3, 2, 1), R(20, 40, 30, 50)});
  list.NormalizeAreas();
  EXPECT_EQ(list.AreaAt(0).Rect(), R(2, 1, 9, 3));
  EXPECT_EQ(list.Bounds(), R(2, 1, 30, 50));
  EXPECT_TRUE(list.Intersects(9, 3, 9, 3));
  // This probe lies inside the bounds but in the gap between the areas: the first ends at column 9
  // and the second begins at column 20, row 40. A test against Bounds() alone would wrongly report
  // a hit.
  EXPECT_FALSE(list.Intersects(10, 0, 19, 39));
  EXPECT_THROW(list.AreaAt(2), Exception);
}

// TCellAreas accepts a move by offset alone, while the merged list raises for it; moving merged
// cells takes MoveAreas with a source rectangle.
TEST(MergedCellsTest, MoveWithoutRectangleIsRefused) {
  TMergedCells merged;
  Fill(merged, {R(1, 1, 2, 2)});
  try {
    merged.Move(1, 1);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "TSolidCellAreas.Move not implemented");
  }
}

TEST(MergedCellsTest, CollectCopyAndDeleteListedAcrossSheets) {
  TMergedCells source, dest;
  Fill(source, {R(2, 2, 4, 4), R(10, 10, 11, 11), R(250, 0, 253, 0)});
  TCellAreaList list;
  // Rows 0-5 over the full width catch the first and third areas; the one on rows 10-11 stays out
  // of the snapshot.
  source.CollectMerged(list, 0, 0, 255, 5);
  ASSERT_EQ(list.size(), 2u);

  // Whole copies offset by destination - first cell of the rectangle, clipped or dropped.
  dest.CopyMerged(list, 0, 0, 255, 5, 3, 1);
  // The offset is 3 - 0 columns and 1 - 0 rows. R(2, 2, 4, 4) becomes R(5, 3, 7, 5), and columns
  // 250-253 become 253-256, cut at 255.
  EXPECT_EQ(Areas(dest), (Rects{R(5, 3, 7, 5), R(253, 1, 255, 1)}));

  // The snapshot still names the source's areas; ones that are gone are skipped.
  source.Delete(0);
  // The first listed area was deleted just before, so this removes the one at column 250; the area
  // at (10, 10) survives because it was not listed.
  source.DeleteListedAreas(list, 0, 0, 255, 5);
  EXPECT_EQ(Areas(source), (Rects{R(10, 10, 11, 11)}));

  TMergedCells copy;
  copy.Assign(dest);
  EXPECT_EQ(Areas(copy), Areas(dest));
}

// ---------------------------------------------------------------------------------------------
// Walkers over area-bound items.

class AreaItem : public TCollectionItemMoveCopy {
 public:
  // Each override below forwards to this list, so what the walkers do to an item can be read here
  // directly.
  TCellAreas areas;
  bool Intersects(int32_t c1, int32_t r1, int32_t c2, int32_t r2) const override {
    return areas.Intersects(c1, r1, c2, r2);
  }
  void CopyAreas(int32_t c1, int32_t r1, int32_t c2, int32_t r2, int32_t dc, int32_t dr) override {
    areas.CopyAreas(c1, r1, c2, r2, dc, dr);
  }
  void DeleteAreas(int32_t c1, int32_t r1, int32_t c2, int32_t r2) override { areas.DeleteAreas(c1, r1, c2, r2); }
  void CropAreas(int32_t c1, int32_t r1, int32_t c2, int32_t r2) override { areas.CropAreas(c1, r1, c2, r2); }
  void Move(int32_t dc, int32_t dr) override { areas.Move(dc, dr); }
  void MoveAreas(int32_t c1, int32_t r1, int32_t c2, int32_t r2, int32_t dc, int32_t dr) override {
    areas.MoveAreas(c1, r1, c2, r2, dc, dr);
  }
  void Assign(const TCollectionItemMoveCopy& source) override {
    // The downcast requires that source is an AreaItem, which holds for items created by
    // AreaItems.
    areas.Assign(static_cast<const AreaItem&>(source).areas);
  }
};

// NewItem decides the concrete item type, and the downcasts in At, AddWith and AreaItem::Assign
// rest on it returning an AreaItem.
class AreaItems : public TCollectionMoveCopy {
 public:
  AreaItem& At(int i) { return static_cast<AreaItem&>(ItemAt(i)); }
  AreaItem& AddWith(const Rects& rects) {
    auto& item = static_cast<AreaItem&>(Add());
    Fill(item.areas, rects);
    return item;
  }

 protected:
  std::unique_ptr<TCollectionItemMoveCopy> NewItem() override { return std::make_unique<AreaItem>(); }
};

TEST(CollectionMoveCopyTest, WalkersCarryItemsAlong) {
  AreaItems source, dest;
  source.AddWith({R(0, 0, 3, 3)});
  source.AddWith({R(20, 20, 21, 21)});
  source.AddWith({R(2, 0, 2, 9)});

  TMoveCopyList list;
  // Takes the first and third items; the second, at column 20, lies outside the rectangle.
  CollectIntersecting(source, list, 0, 0, 3, 3);
  ASSERT_EQ(list.size(), 2u);

  // Copies cropped to the rectangle and moved to the destination cell.
  CopyListed(dest, list, 0, 0, 3, 3, 10, 5);
  ASSERT_EQ(dest.Count(), 2);
  // The offset is (10, 5). The third item, column 2 with rows 0-9, is first cropped to rows 0-3
  // and then lands on column 12, rows 5-8.
  EXPECT_EQ(Areas(dest.At(0).areas), (Rects{R(10, 5, 13, 8)}));
  EXPECT_EQ(Areas(dest.At(1).areas), (Rects{R(12, 5, 12, 8)}));

  // Deleting the listed items' part skips an item that has left the collection.
  source.Delete(0);
  DeleteListed(source, list, 0, 0, 3, 3);
  // With the first item deleted, the former second and third are now at 0 and 1. The unlisted one
  // is untouched; the other loses rows 0-3 and keeps 4-9.
  EXPECT_EQ(Areas(source.At(0).areas), (Rects{R(20, 20, 21, 21)}));
  EXPECT_EQ(Areas(source.At(1).areas), (Rects{R(2, 4, 2, 9)}));

  MoveAll(source, 0, 0, 255, 65535, 1, 0);
  EXPECT_EQ(Areas(source.At(0).areas), (Rects{R(21, 20, 22, 21)}));
  // Here the last two arguments name the destination cell, unlike the offsets of CopyAreas: 21 -
  // 21 columns and 30 - 20 rows move the copy down by 10.
  CopyAll(source, 21, 20, 22, 21, 21, 30);
  EXPECT_EQ(Areas(source.At(0).areas), (Rects{R(21, 20, 22, 21), R(21, 30, 22, 31)}));
  DeleteAll(source, 0, 0, 255, 25);
  EXPECT_EQ(Areas(source.At(0).areas), (Rects{R(21, 30, 22, 31)}));
  // Deleting areas empties an item but leaves it in the collection, so index 1 is still valid and
  // 2 is the first that throws.
  EXPECT_TRUE(Areas(source.At(1).areas).empty());
  EXPECT_THROW(source.ItemAt(2), Exception);
}

}  // namespace
}  // namespace korvane
