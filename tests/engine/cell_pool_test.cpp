/*
 * Checks a pool that hands out fixed-size slots from growing blocks, first with raw slots and then
 * through the cells that live in it. The pool belongs to a workbook's cell formats, so cells built
 * by NewCell or Clone draw on it, while formula cells and std::make_unique cells use the heap.
 * Slots return one by one when cells are deleted, or in bulk when a store is freed together with
 * its formats. The tests follow this through shared counters: slots used, blocks, XFs, strings and
 * heap cells. Most cases end with no slot in use, because a sanitizer build reports cells still
 * held when the pool goes.
 */
#include "engine/cell_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <vector>

#include "engine/cell_formats.h"
#include "engine/cells.h"
#include "engine/component.h"
#include "engine/fonts.h"
#include "engine/sheet.h"
#include "engine/sst.h"
#include "formula/formula_handler.h"
#include "platform/errors.h"
#include "tests/engine/cell_tables.h"

namespace korvane {
namespace {

// Packs a cell position into one number, row by row, with 256 columns to a row: Key(44, 1) is 300
// and Key(255, 65535) is 0xFFFFFF. The column must stay within 0 to 255, or it spills into the
// next row.
constexpr uint32_t Key(int col, int row) { return static_cast<uint32_t>(row) * 256u + static_cast<uint32_t>(col); }

// ---------------------------------------------------------------------------------------------
// The pool on its own.

TEST(CellPoolTest, EmptyPoolHasNoBlocks) {
  TCellPool pool;
  EXPECT_EQ(pool.BlockCount(), 0u);
  EXPECT_EQ(pool.UsedSlots(), 0u);
}

TEST(CellPoolTest, BlocksDoubleUpToTheBigSize) {
  EXPECT_EQ(TCellPool::BlockSlots(0), TCellPool::kFirstBlockSlots);
  EXPECT_EQ(TCellPool::BlockSlots(1), 2 * TCellPool::kFirstBlockSlots);
  // Index 100 is far past the point where doubling stops, so it must give the capped size.
  EXPECT_EQ(TCellPool::BlockSlots(100), TCellPool::kBigBlockSlots);
  EXPECT_LE(TCellPool::kBigBlockSlots * TCellPool::kSlotSize, TCellPool::kBigBlockBytes);
  // Growth may level off but never turn back, so equal neighbours are accepted here.
  for (size_t i = 1; i < 40; ++i) EXPECT_GE(TCellPool::BlockSlots(i), TCellPool::BlockSlots(i - 1));
}

TEST(CellPoolTest, SlotsAreAlignedDistinctAndWholeAcrossBlockBoundaries) {
  TCellPool pool;
  // Slots up to the first big block and one beyond it.
  size_t n = 0, blocks = 0;
  while (TCellPool::BlockSlots(blocks) < TCellPool::kBigBlockSlots) n += TCellPool::BlockSlots(blocks++);
  // The loop has summed the blocks below the big size. A full big block and one slot more open two
  // further blocks. If the sizes were 4, 8, 16, 16, n would be 4 + 8 + 16 + 1 = 29, spread over 4
  // blocks.
  n += TCellPool::kBigBlockSlots + 1;
  blocks += 2;
  std::vector<void*> slots;
  // The running total of slots up to the end of the current block, and the number of blocks cut by
  // then.
  size_t boundary = TCellPool::BlockSlots(0), full = 1;
  for (size_t i = 0; i < n; ++i) {
    void* p = pool.Allocate();
    ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % TCellPool::kSlotAlign, 0u) << "slot " << i;
    // The slot index is the fill pattern, so a write that ran into a neighbour would show up in
    // the check of first and last bytes below. Slots 256 apart share a value, which is one reason
    // the addresses are compared as well.
    std::memset(p, static_cast<int>(i & 0xFF), TCellPool::kSlotSize);  // the whole slot is usable
    slots.push_back(p);
    if (i + 1 == boundary) {
      // Taking the last slot of a block must not cut the next block early; that waits for the
      // following Allocate.
      ASSERT_EQ(pool.BlockCount(), full) << "a block is full after slot " << i;
      // The old value of full is the index of the next block: when block 0 is full, full is 1,
      // BlockSlots(1) is added, and full becomes 2.
      boundary += TCellPool::BlockSlots(full++);
    }
  }
  EXPECT_EQ(pool.BlockCount(), blocks);
  EXPECT_EQ(pool.UsedSlots(), n);
  // No slot overlaps another: sorted addresses lie at least a slot apart, and each slot still
  // holds what was written into it.
  std::set<uintptr_t> sorted;
  for (void* p : slots) sorted.insert(reinterpret_cast<uintptr_t>(p));
  // A set drops duplicates, so a smaller size would mean that one address was handed out twice
  // while still in use.
  ASSERT_EQ(sorted.size(), n);
  for (auto it = std::next(sorted.begin()); it != sorted.end(); ++it)
    ASSERT_GE(*it - *std::prev(it), TCellPool::kSlotSize);
  for (size_t i = 0; i < n; ++i) {
    auto* bytes = static_cast<unsigned char*>(slots[i]);
    ASSERT_EQ(bytes[0], i & 0xFF);
    ASSERT_EQ(bytes[TCellPool::kSlotSize - 1], i & 0xFF);
  }
  for (void* p : slots) pool.Free(p);
  EXPECT_EQ(pool.UsedSlots(), 0u);
  EXPECT_EQ(pool.BlockCount(), blocks) << "blocks stay with the pool";
}

TEST(CellPoolTest, FreedSlotsAreReusedBeforeANewBlockIsCut) {
  TCellPool pool;
  const size_t first = TCellPool::BlockSlots(0);
  std::vector<void*> slots;
  // Takes exactly the first block, so without reuse the next Allocate would have to cut a second
  // one. That makes a block count of 1 proof of reuse below.
  for (size_t i = 0; i < first; ++i) slots.push_back(pool.Allocate());
  ASSERT_EQ(pool.BlockCount(), 1u);

  // The last freed slot comes back first.
  pool.Free(slots[10]);
  pool.Free(slots[20]);
  EXPECT_EQ(pool.Allocate(), slots[20]);
  EXPECT_EQ(pool.Allocate(), slots[10]);
  EXPECT_EQ(pool.BlockCount(), 1u);

  // Everything freed and taken again: still one block.
  for (void* p : slots) pool.Free(p);
  std::set<void*> again;
  for (size_t i = 0; i < first; ++i) again.insert(pool.Allocate());
  // Compared as sets because only the addresses matter here, not the order in which they come
  // back.
  EXPECT_EQ(again, std::set<void*>(slots.begin(), slots.end()));
  EXPECT_EQ(pool.BlockCount(), 1u);
  for (void* p : again) pool.Free(p);
}

TEST(CellPoolTest, AbandonedSlotsCountAsGivenBack) {
  TCellPool pool;
  void* a = pool.Allocate();
  // The address is dropped on purpose: this is the slot that AbandonSlots(1) later accounts for.
  pool.Allocate();
  EXPECT_THROW(pool.AbandonSlots(3), Exception) << "more than are in use";
  // The refused call must leave the count as it was, with no partial subtraction.
  EXPECT_EQ(pool.UsedSlots(), 2u);
  pool.AbandonSlots(1);
  EXPECT_EQ(pool.UsedSlots(), 1u);
  pool.Free(a);
  // Zero is accepted even when nothing is in use, so a caller need not test for it.
  pool.AbandonSlots(0);
  EXPECT_EQ(pool.UsedSlots(), 0u);
  // An abandoned slot is never handed out again: the next one comes from the block.
  void* b = pool.Allocate();
  EXPECT_EQ(b, a) << "the freed slot is taken first";
  void* c = pool.Allocate();
  EXPECT_NE(c, a);
  pool.Free(b);
  pool.Free(c);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines this macro itself, while Clang is asked through __has_feature. That test is nested
// because a preprocessor without __has_feature could not parse the call.
#define POOL_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define POOL_TEST_ASAN 1
#endif
#endif

#ifdef POOL_TEST_ASAN
// Memory that stays in the pool still counts as freed for AddressSanitizer, and a slot never
// given back is reported.
TEST(CellPoolDeathTest, FreedAndUncutSlotsArePoisonedAndLeaksReported) {
  // Runs each death test in a freshly started process instead of a bare fork of this one. The
  // volatile pointers below keep the compiler from dropping writes whose result is never read.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        TCellPool pool;
        auto* p = static_cast<volatile unsigned char*>(pool.Allocate());
        pool.Free(const_cast<unsigned char*>(p));
        p[TCellPool::kSlotSize - 1] = 1;
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        TCellPool pool;
        auto* p = static_cast<volatile unsigned char*>(pool.Allocate());
        p[TCellPool::kSlotSize] = 1;  // the next slot has not been handed out
      },
      "use-after-poison");
  // A cell never freed is reported when its pool goes, as the leak check would for the heap.
  EXPECT_DEATH(
      {
        TCellPool pool;
        pool.Allocate();
      },
      "1 cells were never freed");
}
#endif

// ---------------------------------------------------------------------------------------------
// Cells in the pool of their workbook's cell formats.

struct Book : TCellTables {
  // The base is built first, so formats already exists when this reference is bound. On teardown
  // the stores go before the formats, and so before the pool.
  TCellPool& pool = formats.CellPool();
};

TEST(PooledCellTest, ValueCellsLiveInThePoolAndFormulaCellsOnTheHeap) {
  Book b;
  // The lambdas below capture this array by reference, so it has to live until the loop has run
  // them.
  const uint8_t tokens[] = {0x1E, 0x05, 0x00};
  struct Case {
    const char* name;
    std::function<std::unique_ptr<TCell>(Book&)> make;
    bool pooled;
  };
  const Case cases[] = {
      {"blank", [](Book& b) { return NewCell<TBlankCell>(Key(0, 0), 15, b.formats); }, true},
      {"number", [](Book& b) { return NewCell<TFloatCell>(Key(0, 0), 2.5, 15, b.formats); }, true},
      {"string",
       [](Book& b) { return NewCell<TStringCell>(Key(0, 0), b.sst.AddString(u"s"), 15, b.formats); },
       true},
      {"boolean", [](Book& b) { return NewCell<TBooleanCell>(Key(0, 0), 1, 15, b.formats); }, true},
      {"error", [](Book& b) { return NewCell<TErrorCell>(Key(0, 0), 3, 15, b.formats); }, true},
      {"number formula",
       [&tokens](Book& b) { return NewCell<TNumberFormulaCell>(Key(0, 0), 3u, ByteSpan(tokens), 15, b.formats); },
       false},
      {"string formula",
       [&tokens](Book& b) { return NewCell<TStringFormulaCell>(Key(0, 0), 3u, ByteSpan(tokens), 15, b.formats); },
       false},
      {"array formula",
       [&tokens](Book& b) {
         return NewCell<TNumberArrayFormulaCell>(Key(0, 0), 0, ByteSpan(tokens), 3u, ByteSpan(tokens), 15,
                                                 b.formats);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one book, so each must leave the pool empty or the next one's counts would
    // be off.
    auto cell = c.make(b);
    EXPECT_EQ(b.pool.UsedSlots(), c.pooled ? 1u : 0u);
    // A clone of a pooled cell is pooled too.
    auto clone = cell->Clone();
    EXPECT_EQ(b.pool.UsedSlots(), c.pooled ? 2u : 0u);
    EXPECT_EQ(clone->CellKind(), cell->CellKind());
    // The clone passes to the store while the original stays with the test, so the two ways of
    // deleting a cell can be counted apart.
    b.cells.StoreCell(Key(1, 1), std::move(clone));
    cell.reset();
    EXPECT_EQ(b.pool.UsedSlots(), c.pooled ? 1u : 0u) << "deleting gives the slot back";
    b.cells.Clear();
    EXPECT_EQ(b.pool.UsedSlots(), 0u) << "the store frees through the same delete";
  }
}

TEST(PooledCellTest, FreedSlotsAreReusedByTheNextCells) {
  Book b;
  // Ten cells reach into the third block, so neither a refill nor a reuse can hide behind a single
  // block.
  const int n = static_cast<int>(TCellPool::BlockSlots(0) + TCellPool::BlockSlots(1)) + 10;  // three blocks
  for (int i = 0; i < n; ++i) b.cells.StoreCell(Key(i % 256, i / 256), NewCell<TFloatCell>(0u, i, 15, b.formats));
  EXPECT_EQ(b.pool.UsedSlots(), static_cast<size_t>(n));
  EXPECT_EQ(b.pool.BlockCount(), 3u);
  // Kept only for its address. The cell is gone after RemoveCell, so the pointer may be compared
  // but not followed.
  const TCell* first = b.cells.FindCell(Key(0, 0));

  b.cells.RemoveCell(Key(0, 0));
  auto again = NewCell<TBlankCell>(Key(5, 5), 15, b.formats);
  EXPECT_EQ(static_cast<const void*>(again.get()), static_cast<const void*>(first)) << "the freed slot is taken first";

  b.cells.Clear();
  // This cell was never stored, so Clear does not reach it and its slot would stay in use.
  again.reset();
  EXPECT_EQ(b.pool.UsedSlots(), 0u);
  for (int i = 0; i < n; ++i) b.cells.StoreCell(Key(i % 256, i / 256), NewCell<TFloatCell>(0u, i, 15, b.formats));
  EXPECT_EQ(b.pool.BlockCount(), 3u) << "a refilled store reuses the blocks";
  double sum = 0;
  b.cells.BeginIterate();
  while (TCell* c = b.cells.NextCell()) sum += static_cast<TFloatCell*>(c)->Value();
  // The values are 0 to n - 1, so each cell visited exactly once gives n(n - 1) / 2; for n = 10
  // that is 45.
  EXPECT_EQ(sum, static_cast<double>(n) * (n - 1) / 2);
}

TEST(PooledCellTest, DetachedCellOutlivesItsStore) {
  Book b;
  TCellValues& other = b.stores.AddStore();
  other.StoreCell(Key(2, 3), NewCell<TStringCell>(0u, b.sst.AddString(u"kept"), 15, b.formats));
  other.StoreCell(Key(4, 3), NewCell<TFloatCell>(0u, 1.0, 15, b.formats));
  // Ownership moves to the caller, so removing the store must destroy the number but leave this
  // string cell alone.
  std::unique_ptr<TCell> detached = other.DetachCell(Key(2, 3));
  b.stores.RemoveStore(&other);  // the store and its remaining cell go
  EXPECT_EQ(b.pool.UsedSlots(), 1u);
  ASSERT_EQ(detached->CellKind(), ckString);
  EXPECT_EQ(static_cast<TStringCell&>(*detached).Text(), u"kept");
  b.cells.StoreCell(Key(0, 0), std::move(detached));
  EXPECT_EQ(b.cells.CellCount(), 1u);
  b.cells.Clear();
  EXPECT_EQ(b.pool.UsedSlots(), 0u);
  // The detached cell kept its string reference through the removal of its first store, and Clear
  // on the second one let it go.
  EXPECT_EQ(b.sst.CountItems(), 0u);
}

TEST(PooledCellTest, HeapAndPooledCellsMixInOneStore) {
  Book b;
  // Cells made with std::make_unique (heap) and with NewCell (pool) replace each other.
  b.cells.StoreCell(Key(0, 0), std::make_unique<TFloatCell>(0u, 1.0, 15, b.formats));
  b.cells.StoreCell(Key(0, 0), NewCell<TFloatCell>(0u, 2.0, 15, b.formats));
  b.cells.StoreCell(Key(0, 0), std::make_unique<TBlankCell>(0u, 15, b.formats));
  // Each replacement destroys the cell before it, and the one left is the heap blank, so the
  // pooled number's slot is already back.
  EXPECT_EQ(b.pool.UsedSlots(), 0u);
  b.cells.StoreCell(Key(1, 0), NewCell<TBooleanCell>(0u, 1, 15, b.formats));
  auto heap_clone = b.cells.FindCell(Key(0, 0))->Clone();  // a clone comes from the pool
  // One slot is the boolean's and one the clone's, although the clone was copied from a heap cell.
  EXPECT_EQ(b.pool.UsedSlots(), 2u);
  heap_clone.reset();
  b.cells.Clear();
  EXPECT_EQ(b.pool.UsedSlots(), 0u);
}

TEST(PooledCellTest, UserFormatGoesWhenItsLastPooledCellDies) {
  Book b;
  auto cell = NewCell<TFloatCell>(Key(0, 0), 1.0, 15, b.formats);
  // Counted once the cell exists with format 15, so the colour change below accounts for the one
  // extra XF.
  const int count = b.formats.Count();
  cell->SetForeColor(static_cast<TExcelColor>(47));
  ASSERT_EQ(b.formats.Count(), count + 1);
  auto clone = cell->Clone();
  cell.reset();
  EXPECT_EQ(b.formats.Count(), count + 1) << "the clone still uses the XF";
  clone.reset();
  EXPECT_EQ(b.formats.Count(), count);
}

// ---------------------------------------------------------------------------------------------
// A store freed together with its workbook's cell formats.

// Stores one cell of each pooled kind, a formula cell on the heap whose user XF only it uses,
// and a pooled number with a user XF of its own.
struct MixedStore {
  // The positions are spread from the first key to the last possible one, so freeing has to cover
  // a sparsely filled store.
  explicit MixedStore(Book& b) {
    const uint8_t tokens[] = {0x1E, 0x05, 0x00};
    b.cells.StoreCell(Key(0, 0), NewCell<TBlankCell>(0u, 15, b.formats));
    b.cells.StoreCell(Key(1, 0), NewCell<TFloatCell>(0u, 2.5, 15, b.formats));
    b.cells.StoreCell(Key(2, 0), NewCell<TStringCell>(0u, b.sst.AddString(u"kept"), 15, b.formats));
    b.cells.StoreCell(Key(16, 0), NewCell<TBooleanCell>(0u, 1, 15, b.formats));
    b.cells.StoreCell(Key(0, 300), NewCell<TErrorCell>(0u, 2, 15, b.formats));
    // Taken before the two colour changes, so tests can expect fixed + 2 XFs afterwards.
    fixed = b.formats.Count();
    auto formula = NewCell<TNumberFormulaCell>(0u, 3u, ByteSpan(tokens), 15, b.formats);
    // The colour is set before the move, which leaves the local pointer null.
    formula->SetForeColor(static_cast<TExcelColor>(47));
    b.cells.StoreCell(Key(3, 4000), std::move(formula));
    auto coloured = NewCell<TFloatCell>(0u, 1.0, 15, b.formats);
    coloured->SetForeColor(static_cast<TExcelColor>(50));
    b.cells.StoreCell(Key(255, 65535), std::move(coloured));
  }
  int fixed = 0;
  // Blank, number, string, boolean, error and coloured number. This has to change along with the
  // pooled cells stored above.
  static constexpr size_t kPooled = 6;
};

TEST(StoreFreedWithFormatsTest, HeapCellsAreDeletedAndPooledOnesLetGo) {
  Book b;
  MixedStore m(b);
  ASSERT_EQ(b.cells.CellCount(), MixedStore::kPooled + 1);
  ASSERT_EQ(b.cells.HeapCellCount(), 1u);
  ASSERT_EQ(b.pool.UsedSlots(), MixedStore::kPooled);
  ASSERT_EQ(b.formats.Count(), m.fixed + 2);

  b.cells.FreeWithFormats();
  EXPECT_EQ(b.cells.CellCount(), 0u);
  EXPECT_EQ(b.cells.HeapCellCount(), 0u);
  EXPECT_EQ(b.cells.FindCell(Key(1, 0)), nullptr);
  // The used area must shrink back as well, or it would still reach to the last row and column.
  EXPECT_EQ(b.cells.UsedArea(), TUsedArea{});
  EXPECT_EQ(b.pool.UsedSlots(), 0u) << "the pooled cells count as given back";
  // The formula cell was deleted and gave its XF back; the pooled number's XF and the string's
  // reference stay for the formats and strings that go next.
  EXPECT_EQ(b.formats.Count(), m.fixed + 1);
  EXPECT_EQ(b.sst.CountItems(), 1u);

  // The store can be filled again and freed the ordinary way.
  b.cells.StoreCell(Key(5, 5), NewCell<TFloatCell>(0u, 7.0, 15, b.formats));
  b.cells.StoreCell(Key(6, 5), std::make_unique<TBlankCell>(0u, 15, b.formats));
  EXPECT_EQ(b.cells.HeapCellCount(), 1u);
  ASSERT_NE(b.cells.FindCell(Key(5, 5)), nullptr);
  b.cells.Clear();
  EXPECT_EQ(b.pool.UsedSlots(), 0u);
}

TEST(StoreFreedWithFormatsTest, HeapCellCountFollowsEveryChange) {
  Book b;
  struct Step {
    const char* what;
    std::function<void(Book&)> run;
    // The counts expected after the step, not the change it makes. The steps build on each other
    // in one book, so their order matters.
    size_t heap;
    size_t cells;
  };
  const uint8_t tokens[] = {0x1E, 0x05, 0x00};
  const Step steps[] = {
      {"heap cell", [](Book& b) { b.cells.StoreCell(Key(0, 0), std::make_unique<TFloatCell>(0u, 1.0, 15, b.formats)); }, 1, 1},
      {"pooled replaces heap", [](Book& b) { b.cells.StoreCell(Key(0, 0), NewCell<TFloatCell>(0u, 2.0, 15, b.formats)); }, 0, 1},
      {"formula replaces pooled",
       [&tokens](Book& b) { b.cells.StoreCell(Key(0, 0), NewCell<TNumberFormulaCell>(0u, 3u, ByteSpan(tokens), 15, b.formats)); },
       1, 1},
      {"second formula", [&tokens](Book& b) { b.cells.StoreCellKeepFormat(Key(1, 0), NewCell<TStringFormulaCell>(0u, 3u, ByteSpan(tokens), 15, b.formats)); }, 2, 2},
      {"detach a formula", [](Book& b) { b.cells.DetachCell(Key(1, 0)).reset(); }, 1, 1},
      {"remove the other", [](Book& b) { b.cells.RemoveCell(Key(0, 0)); }, 0, 0},
      {"storing nothing", [](Book& b) { b.cells.StoreCell(Key(2, 0), nullptr); }, 0, 0},
      {"heap again", [](Book& b) { b.cells.StoreCell(Key(2, 0), std::make_unique<TBlankCell>(0u, 15, b.formats)); }, 1, 1},
      {"clear", [](Book& b) { b.cells.Clear(); }, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.run(b);
    EXPECT_EQ(b.cells.HeapCellCount(), s.heap);
    EXPECT_EQ(b.cells.CellCount(), s.cells);
  }
  EXPECT_EQ(b.pool.UsedSlots(), 0u);
}

TEST(StoreFreedWithFormatsTest, DetachedCellOutlivesTheFreedStore) {
  Book b;
  MixedStore m(b);
  std::unique_ptr<TCell> detached = b.cells.DetachCell(Key(2, 0));
  ASSERT_NE(detached, nullptr);
  b.cells.FreeWithFormats();
  EXPECT_EQ(b.pool.UsedSlots(), 1u) << "only the detached cell is still in use";
  EXPECT_EQ(static_cast<TStringCell&>(*detached).Text(), u"kept");
  // The entry is reached through the cell, so this has to come before the cell is destroyed.
  b.sst.ReleaseString(static_cast<TStringCell&>(*detached).Entry());
  detached.reset();
  EXPECT_EQ(b.pool.UsedSlots(), 0u);
}

TEST(StoreFreedWithFormatsTest, CellsOfTwoPoolsAreEachFreed) {
  Book b;
  TXFonts fonts;
  // This second pool is declared after the book and so goes before it. No cell from it may still
  // be in the book's store when the test ends.
  TCellFormats other(fonts);
  b.cells.StoreCell(Key(0, 0), NewCell<TFloatCell>(0u, 1.0, 15, b.formats));
  b.cells.StoreCell(Key(1, 0), NewCell<TFloatCell>(0u, 2.0, 15, other));
  b.cells.StoreCell(Key(2, 0), NewCell<TBlankCell>(0u, 15, b.formats));
  ASSERT_EQ(other.CellPool().UsedSlots(), 1u);
  b.cells.FreeWithFormats();
  EXPECT_EQ(b.cells.CellCount(), 0u);
  EXPECT_EQ(b.pool.UsedSlots(), 0u);
  EXPECT_EQ(other.CellPool().UsedSlots(), 0u) << "the cell of the other pool was freed there";
}

// A whole workbook: a sheet deleted while the workbook lives on gives back its XF usages and
// string references; the rest goes with the workbook (the sanitizer build checks that nothing
// leaks and that no pooled cell is left in use).
TEST(StoreFreedWithFormatsTest, WorkbookTeardownAndDeletedSheet) {
  auto book = std::make_unique<TBrambell2>();
  const uint8_t tokens[] = {0x1E, 0x05, 0x00};
  TSheets& sheets = book->Sheets();
  TSheet& first = sheets.GetSheet(0);
  first.SetCellText(0, 0, u"stays");
  first.StoreFloat(1, 0, 3.5, 15);
  first.StoreNumberFormula(2, 0, 4.0, 3, ByteSpan(tokens), 15);
  // Taken with the first sheet filled, so it is the level to which deleting the second sheet must
  // return.
  const int formats = book->CellFormats().Count();

  TSheet& second = sheets.AddSheet(0);
  second.SetCellText(0, 0, u"goes");
  second.StoreStringFormula(1, 1, u"r", 3, ByteSpan(tokens), 15);
  second.CellAt(1, 1)->SetForeColor(static_cast<TExcelColor>(47));
  second.CellAt(0, 0)->SetForeColor(static_cast<TExcelColor>(48));
  ASSERT_EQ(book->CellFormats().Count(), formats + 2);
  // Only the two cell texts count. The result text of the string formula is not in the shared
  // table.
  ASSERT_EQ(book->SST().CountItems(), 2u);
  sheets.Delete(1);
  EXPECT_EQ(book->CellFormats().Count(), formats);
  EXPECT_EQ(book->SST().CountItems(), 1u);
  // The text and the number of the first sheet; its formula cell is on the heap.
  EXPECT_EQ(book->CellFormats().CellPool().UsedSlots(), 2u);
  // Tears the workbook down inside the test while the first sheet still holds both pooled and heap
  // cells.
  book.reset();
}

}  // namespace
}  // namespace korvane
