/*
 * Implements the cells of a sheet and the store that owns them. The store is a two-level table: a
 * row number picks a block of 256 rows, then a span, whose run of slots covers just a stretch of
 * columns and is moved to a larger run when a column falls outside it. Blocks and runs come from a
 * chunk arena that is dropped as a whole, so emptying the store means dealing with the cells first
 * and resetting the table after. Cells hold counted uses of formats and shared strings, and the
 * different ways of removing them differ in which of these they give back.
 */
#include "engine/cells.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "engine/sst.h"
#include "platform/errors.h"

namespace korvane {

namespace {

// The expression may be shorter than the token bytes but not longer: 7 of 10 passes, 11 of 10
// raises.
void CheckExpressionLength(uint32_t expression_length, size_t token_length) {
  if (expression_length > token_length)
    Raise("Formula expression length %d exceeds its %d token bytes", {expression_length, token_length});
}

}  // namespace

// The value cells fit a pool slot; the formula cells (tokens, cached text) do not.
static_assert(sizeof(TBlankCell) <= TCellPool::kSlotSize);
static_assert(sizeof(TFloatCell) <= TCellPool::kSlotSize);
static_assert(sizeof(TStringCell) <= TCellPool::kSlotSize);
static_assert(sizeof(TBooleanCell) <= TCellPool::kSlotSize);
static_assert(sizeof(TErrorCell) <= TCellPool::kSlotSize);
static_assert(alignof(TBlankCell) <= TCellPool::kSlotAlign && alignof(TFloatCell) <= TCellPool::kSlotAlign &&
              alignof(TStringCell) <= TCellPool::kSlotAlign && alignof(TBooleanCell) <= TCellPool::kSlotAlign &&
              alignof(TErrorCell) <= TCellPool::kSlotAlign);

// ---------------------------------------------------------------------------------------------
// Cells

TCell::~TCell() { ReleaseSharedFormat(); }

void* TCell::operator new(size_t size) { return ::operator new(size); }

void TCell::operator delete(void* memory) { ::operator delete(memory); }

// With a destroying delete the language does not run the destructor, so this function does. The
// start of the memory and the pool are read beforehand because both come from the live cell. A
// pooled cell reaches its pool through its formats, which must therefore still exist when it is
// deleted.
void TCell::operator delete(TCell* cell, std::destroying_delete_t) {
  void* memory = dynamic_cast<void*>(cell);  // the start of the most derived object
  TCellPool* pool = cell->pooled_ ? &cell->Formats().CellPool() : nullptr;
  cell->~TCell();
  if (pool) {
    pool->Free(memory);
  } else {
    ::operator delete(memory);
  }
}

// Called on the source, but the usage is added through the clone's format. The Clone methods call
// it once per new cell, so that the destructor of the clone has a usage to give back.
void TCell::ShareUsageWith(TCell& clone) const { clone.Format().AddUsage(); }

std::unique_ptr<TCell> TBlankCell::Clone() const {
  auto c = NewCell<TBlankCell>(Key(), FormatIndex(), Formats());
  ShareUsageWith(*c);
  return c;
}

std::unique_ptr<TCell> TFloatCell::Clone() const {
  auto c = NewCell<TFloatCell>(Key(), value_, FormatIndex(), Formats());
  ShareUsageWith(*c);
  return c;
}

// The clone points at the same string entry, so two counts go up: the usage of the XF and the
// reference to the string. A cell without an entry takes no string reference.
std::unique_ptr<TCell> TStringCell::Clone() const {
  auto c = NewCell<TStringCell>(Key(), entry_, FormatIndex(), Formats());
  ShareUsageWith(*c);
  if (entry_) TSST2::AddReference(*entry_);
  return c;
}

std::u16string TStringCell::Text() const { return entry_ ? TSST2::StringText(*entry_) : std::u16string(); }

// Fills the caller's string instead of returning a new one. Without an entry it is cleared, so
// that text from an earlier cell does not remain.
void TStringCell::Text(std::u16string& text) const {
  if (entry_) {
    TSST2::StringText(*entry_, text);
  } else {
    text.clear();
  }
}

std::unique_ptr<TCell> TBooleanCell::Clone() const {
  auto c = NewCell<TBooleanCell>(Key(), value_, FormatIndex(), Formats());
  ShareUsageWith(*c);
  return c;
}

std::unique_ptr<TCell> TErrorCell::Clone() const {
  auto c = NewCell<TErrorCell>(Key(), error_index_, FormatIndex(), Formats());
  ShareUsageWith(*c);
  return c;
}

TFormulaCell::TFormulaCell(uint32_t key, uint32_t expression_length, ByteSpan tokens, int xf_index,
                           TCellFormats& formats, TCellKind kind)
    : TCell(key, xf_index, formats, kind), expression_length_(expression_length) {
  CheckExpressionLength(expression_length, tokens.size());
  tokens_.assign(tokens.begin(), tokens.end());
}

// The check comes before either member changes, so a refused length leaves the old tokens and
// length in place.
void TFormulaCell::SetTokens(uint32_t expression_length, ByteSpan tokens) {
  CheckExpressionLength(expression_length, tokens.size());
  tokens_.assign(tokens.begin(), tokens.end());
  expression_length_ = expression_length;
}

// The constructor takes the formula only; the cached result is copied separately, or the clone
// would lose it until a recalculation.
std::unique_ptr<TCell> TNumberFormulaCell::Clone() const {
  auto c = NewCell<TNumberFormulaCell>(Key(), ExpressionLength(), Tokens(), FormatIndex(), Formats());
  c->value_ = value_;
  ShareUsageWith(*c);
  return c;
}

std::unique_ptr<TCell> TStringFormulaCell::Clone() const {
  // The text is copied first: nothing may fail between making the clone and giving it its
  // usage of the XF, which it gives back when it dies.
  std::u16string value = value_;
  auto c = NewCell<TStringFormulaCell>(Key(), ExpressionLength(), Tokens(), FormatIndex(), Formats());
  c->value_ = std::move(value);
  ShareUsageWith(*c);
  return c;
}

std::unique_ptr<TCell> TBooleanFormulaCell::Clone() const {
  auto c = NewCell<TBooleanFormulaCell>(Key(), ExpressionLength(), Tokens(), FormatIndex(), Formats());
  c->value_ = value_;
  ShareUsageWith(*c);
  return c;
}

std::unique_ptr<TCell> TErrorFormulaCell::Clone() const {
  auto c = NewCell<TErrorFormulaCell>(Key(), ExpressionLength(), Tokens(), FormatIndex(), Formats());
  c->value_ = value_;
  ShareUsageWith(*c);
  return c;
}

std::unique_ptr<TCell> TNumberArrayFormulaCell::Clone() const {
  auto c = NewCell<TNumberArrayFormulaCell>(Key(), PositionFlag(), Array(), ExpressionLength(), Tokens(),
                                                     FormatIndex(), Formats());
  c->value_ = value_;
  ShareUsageWith(*c);
  return c;
}

std::unique_ptr<TCell> TStringArrayFormulaCell::Clone() const {
  // The text is copied first: nothing may fail between making the clone and giving it its
  // usage of the XF, which it gives back when it dies.
  std::u16string value = value_;
  auto c = NewCell<TStringArrayFormulaCell>(Key(), PositionFlag(), Array(), ExpressionLength(), Tokens(),
                                                     FormatIndex(), Formats());
  c->value_ = std::move(value);
  ShareUsageWith(*c);
  return c;
}

// ---------------------------------------------------------------------------------------------
// TCellStorage

TCellStorage::TCellStorage() = default;

// Cells are freed without the ReleasingCell notice: the derived part of the store is already
// destroyed here, so its override could no longer be reached.
TCellStorage::~TCellStorage() { FreeAll(false); }

// Finds the span of a row, making its block of 256 rows on first use. Row 1000 is entry 232 of
// block 3. Spans stay where they are until ResetTable, which is why last_span_ and iter_span_ may
// point at them.
TCellStorage::TRowSpan& TCellStorage::MakeSpan(uint32_t row) {
  RowBlock*& rows = table_[row >> 8];
  if (!rows) rows = blocks_.New<RowBlock>();
  TRowSpan& span = (*rows)[row & 0xFF];
  last_span_ = &span;
  last_row_ = row;
  return span;
}

// Announces the columns first to end - 1, clipped to the sheet, before the cells of a row arrive.
// Only the first run of a row uses the hint, so a row that already has slots ignores it.
void TCellStorage::ExpectRowColumns(int row, int first, int end) {
  if (row < 0 || row >= static_cast<int>(kRowCount)) return;
  first = std::max(first, 0);
  end = std::min(end, kColumnCount);
  if (first >= end) return;
  TRowSpan& span = MakeSpan(static_cast<uint32_t>(row));
  if (span.Capacity != 0) return;
  span.HintFirst = static_cast<uint16_t>(first);
  span.HintEnd = static_cast<uint16_t>(end);
}

// Gives the span a run that includes col, which must lie outside the present one. Run bounds are
// multiples of kSpanStep, and capacity at least doubles until the sheet's width stops it, which
// keeps repeated moves few. With a step of 8, a run of columns 8 to 23 asked for column 24 becomes
// 8 to 39; a run of 64 to 79 asked for column 60 becomes 48 to 79.
void TCellStorage::Grow(TRowSpan& span, int col) {
  const int at = col & ~(kSpanStep - 1);
  int lo = at, hi = at + kSpanStep;
  if (span.Capacity == 0 && col >= span.HintFirst && col < span.HintEnd) {
    // The first run of a row whose columns were announced takes them all at once.
    lo = span.HintFirst & ~(kSpanStep - 1);
    // With a step of 8, announced columns 3 to 12 (HintEnd 13) give the run 0 to 15.
    hi = std::min(kColumnCount, (span.HintEnd + kSpanStep - 1) & ~(kSpanStep - 1));
  } else if (span.Capacity != 0) {
    lo = std::min<int>(lo, span.First);
    hi = std::max<int>(hi, span.First + span.Capacity);
    const int want = std::min(kColumnCount, 2 * span.Capacity);
    // Room on the side the row grows to; at an edge of the sheet, on the other side.
    if (at < span.First) {
      lo = std::max(0, std::min(lo, hi - want));
    } else {
      hi = std::min(kColumnCount, std::max(hi, lo + want));
    }
    // Reached when the sheet's edge cut the growth short. With a step of 8, a run of 16 to 47
    // asked for column 10 is cut at 0 and would hold 48 slots; the right end moves to 64 to reach
    // the wanted 64.
    if (hi - lo < want) {
      lo = std::max(0, hi - want);
      hi = std::min(kColumnCount, lo + want);
    }
  }
  // The new run: empty slots around the old ones, which move over.
  std::unique_ptr<TCell>* slots = AllocateSlots(hi - lo);
  // The memory is raw, so slots are constructed in three parts: empty ones before, the moved ones,
  // empty ones after. A first run has nothing to move, and its old First says nothing, so before
  // is 0 and the last part fills it whole.
  const int moved = span.Capacity, before = moved != 0 ? span.First - lo : 0;
  std::uninitialized_value_construct_n(slots, before);
  // Moving leaves the old slots null, which FreeSlots relies on.
  std::uninitialized_move_n(span.Slots, moved, slots + before);
  std::uninitialized_value_construct_n(slots + before + moved, hi - lo - before - moved);
  if (moved != 0) FreeSlots(span.Slots, moved);
  span.Slots = slots;
  span.First = static_cast<uint16_t>(lo);
  span.Capacity = static_cast<uint16_t>(hi - lo);
}

// Returns raw memory for a run. Free runs are kept in one list per capacity, in units of
// kSpanStep, so a run is reused only for exactly the same capacity.
std::unique_ptr<TCell>* TCellStorage::AllocateSlots(int capacity) {
  TFreeSlots*& free = free_slots_[static_cast<size_t>(capacity / kSpanStep)];
  void* memory;
  if (free) {
    memory = free;
    free = free->Next;
    UnpoisonHeldMemory(memory, static_cast<size_t>(capacity) * sizeof(std::unique_ptr<TCell>));
  } else {
    memory = blocks_.Allocate(static_cast<size_t>(capacity) * sizeof(std::unique_ptr<TCell>),
                              alignof(std::unique_ptr<TCell>));
  }
  return static_cast<std::unique_ptr<TCell>*>(memory);
}

void TCellStorage::FreeSlots(std::unique_ptr<TCell>* slots, int capacity) {
  // Every slot is empty: the run can be reused without destroying them.
  TFreeSlots*& free = free_slots_[static_cast<size_t>(capacity / kSpanStep)];
  free = ::new (static_cast<void*>(slots)) TFreeSlots{free};
  // Only the link stays usable until the run is taken again.
  PoisonHeldMemory(reinterpret_cast<std::byte*>(slots) + sizeof(TFreeSlots),
                   static_cast<size_t>(capacity) * sizeof(std::unique_ptr<TCell>) - sizeof(TFreeSlots));
}

// Stores the cell under key, replacing what is there; a null cell removes it. Unless keep_format
// is set, the new cell takes over the format of the one it replaces: a cell with format 15 put
// over one with format 20 ends with 20. In an empty slot it keeps its own.
void TCellStorage::Put(uint32_t key, std::unique_ptr<TCell>&& cell, bool keep_format) {
  if (key >= kCellKeyLimit) RaiseKey(key);
  if (!cell) {
    RemoveCell(key);
    return;
  }
  std::unique_ptr<TCell>& slot = MakeSlot(key);
  cell->key_ = key;
  if (slot && slot.get() != cell.get()) {
    if (!keep_format) cell->SetFormatIndex(slot->FormatIndex());
    // The notice needs the old cell alive, so it goes out before the reset.
    ReleasingCell(*slot);
    if (cache_ == slot.get()) cache_ = nullptr;
    CountOut(*slot);
    slot.reset();
    --cell_count_;
  }
  if (!slot) Extend(key);
  CountIn(*cell);
  slot = std::move(cell);
  ++cell_count_;
  cache_ = slot.get();
}

void TCellStorage::RaiseKey(uint32_t key) { Raise("Cell key %.8X is outside the sheet", {key}); }

void TCellStorage::Shrink(uint32_t key) {
  // Called after the count went down. A cell inside the area leaves it as it is; one on its
  // edge may narrow it, which the next UsedArea finds out.
  if (cell_count_ == 0) {
    bounds_ = TUsedArea{};
    bounds_exact_ = true;
    return;
  }
  const int col = KeyCol(key), row = KeyRow(key);
  if (col == bounds_.FirstCol || col == bounds_.LastCol || row == bounds_.FirstRow || row == bounds_.LastRow)
    bounds_exact_ = false;
}

void TCellStorage::StoreCell(uint32_t key, std::unique_ptr<TCell> cell) { Put(key, std::move(cell), false); }

void TCellStorage::StoreCellKeepFormat(uint32_t key, std::unique_ptr<TCell> cell) {
  Put(key, std::move(cell), true);
}

void TCellStorage::RemoveCell(uint32_t key) {
  std::unique_ptr<TCell> cell = DetachCell(key);
  if (cell) ReleasingCell(*cell);
}

// Takes the cell out and hands it to the caller, or returns null when there is none. ReleasingCell
// is not called, so a string cell leaves with its string reference; RemoveCell adds that notice.
// The emptied slot stays in its run.
std::unique_ptr<TCell> TCellStorage::DetachCell(uint32_t key) {
  if (key >= kCellKeyLimit) RaiseKey(key);
  std::unique_ptr<TCell>* slot = Slot(key);
  if (!slot || !*slot) return nullptr;
  if (cache_ == slot->get()) cache_ = nullptr;
  CountOut(**slot);
  --cell_count_;
  Shrink(key);
  return std::move(*slot);
}

void TCellStorage::BeginIterate() {
  iter_row_ = 0;
  iter_col_ = 0;
  iter_span_ = nullptr;
  have_last_ = false;
}

// Returns the next cell by row, then column, and null at the end until BeginIterate. The position
// is kept as a column, not as a slot index, and the span is read again on each call, so it still
// holds if the run was moved by Grow in between.
TCell* TCellStorage::NextCellScan() {
  if (iter_span_) {
    const TRowSpan& span = *iter_span_;
    const int end = span.First + span.Capacity;
    for (int c = std::max<int>(iter_col_, span.First); c < end; ++c) {
      if (TCell* cell = span.Slots[c - span.First].get()) {
        iter_col_ = c + 1;
        return cell;
      }
    }
    ++iter_row_;
    iter_col_ = 0;
    iter_span_ = nullptr;
  }
  uint32_t row = iter_row_;
  int col = iter_col_;
  while (row < kRowCount) {
    const RowBlock* rows = table_[row >> 8];
    if (!rows) {
      // A missing block has no cells in its 256 rows, so the scan jumps to the next one: from row
      // 300 to row 512.
      row = (row | 0xFF) + 1;
      col = 0;
      continue;
    }
    do {
      const TRowSpan& span = (*rows)[row & 0xFF];
      const int end = span.First + span.Capacity;
      for (int c = std::max<int>(col, span.First); c < end; ++c) {
        if (TCell* cell = span.Slots[c - span.First].get()) {
          iter_row_ = row;
          iter_col_ = c + 1;
          iter_span_ = &span;
          have_last_ = true;
          return cell;
        }
      }
      col = 0;
      ++row;
    } while ((row & 0xFF) != 0);
  }
  iter_row_ = kRowCount;
  iter_col_ = 0;
  iter_span_ = nullptr;
  have_last_ = false;
  return nullptr;
}

// Returns the cell right after the last one returned if it is blank, and otherwise null without
// moving on. With blanks in columns 3 to 5 and a number in 6, after the scan gave column 3 this
// gives 4, 5 and null, and the next scan gives 6.
TCell* TCellStorage::NextBlankInRow() {
  // The column test also protects the key: column 256 would run into the row bits, turning row 4
  // into key 0x500, which is row 5, column 0.
  if (!have_last_ || iter_row_ >= kRowCount || iter_col_ >= kColumnCount) return nullptr;
  const uint32_t key = iter_row_ << 8 | static_cast<uint32_t>(iter_col_);
  const std::unique_ptr<TCell>* slot = Slot(key);
  if (!slot) return nullptr;
  TCell* c = slot->get();
  if (!c || c->CellKind() != ckBlank) return nullptr;
  ++iter_col_;
  return c;
}

const TUsedArea& TCellStorage::UsedArea() {
  if (cell_count_ == 0) {
    used_area_ = TUsedArea{};
    return used_area_;
  }
  if (!bounds_exact_) {
    bounds_ = ScanArea();
    bounds_exact_ = true;
  }
  used_area_ = bounds_;
  return used_area_;
}

TUsedArea TCellStorage::ScanArea() const {
  // The area starts inside out so that the first cell sets all four bounds. With no cells it would
  // stay that way, which UsedArea prevents by testing the count first.
  TUsedArea a{255, 0, 65535, 0};
  for (size_t block = 0; block < table_.size(); ++block) {
    const RowBlock* rows = table_[block];
    if (!rows) continue;
    for (size_t r = 0; r < rows->size(); ++r) {
      const TRowSpan& span = (*rows)[r];
      const int row = static_cast<int>(block * 256 + r);
      for (int i = 0; i < span.Capacity; ++i) {
        if (!span.Slots[i]) continue;
        const int col = span.First + i;
        a.FirstCol = std::min(a.FirstCol, col);
        a.LastCol = std::max(a.LastCol, col);
        a.FirstRow = std::min(a.FirstRow, row);
        a.LastRow = std::max(a.LastRow, row);
      }
    }
  }
  return a;
}

template <typename F>
void TCellStorage::ForEachSlot(F f) {
  for (RowBlock* rows : table_) {
    if (!rows) continue;
    for (TRowSpan& span : *rows)
      for (int i = 0; i < span.Capacity; ++i)
        if (span.Slots[i]) f(span.Slots[i]);
  }
}

// With notify, string cells give back their shared strings before they die; without it, the string
// table is left untouched.
void TCellStorage::FreeAll(bool notify) {
  cache_ = nullptr;
  ForEachSlot([&](std::unique_ptr<TCell>& cell) {
    if (notify) ReleasingCell(*cell);
    cell.reset();
  });
  ResetTable();
}

// A quick way out when the formats go as well: pooled cells are dropped without running their
// destructors, so they give back neither format usages nor strings. Cells on the heap are still
// deleted one by one. If the cells do not share one pool, a single count cannot settle them, and
// they are freed singly.
void TCellStorage::FreeWithFormats() {
  if (!one_pool_) {
    FreeAll(false);
    return;
  }
  cache_ = nullptr;
  // For 1000 cells with 30 on the heap, the pool is told to give up 970 slots.
  const size_t pooled = cell_count_ - heap_cells_;
  if (heap_cells_ > 0) {
    ForEachSlot([](std::unique_ptr<TCell>& cell) {
      if (!cell->pooled_) cell.reset();
    });
  }
  if (pooled > 0) pool_->AbandonSlots(pooled);
  // The slots left holding pooled cells are dropped with their blocks, never destroyed.
  ResetTable();
}

// Forgets the pointers into the arena along with its chunks. Slots are not destroyed here, so
// callers must have freed or abandoned the cells before.
void TCellStorage::ResetTable() {
  table_.fill(nullptr);
  free_slots_.fill(nullptr);
  last_span_ = nullptr;
  blocks_.Clear();
  cell_count_ = 0;
  heap_cells_ = 0;
  pool_ = nullptr;
  one_pool_ = true;
  bounds_ = TUsedArea{};
  bounds_exact_ = true;
  BeginIterate();
}

void TCellStorage::TBlockArena::Clear() {
  chunks_.clear();
  size_ = 0;
  used_ = 0;
}

void TCellStorage::TBlockArena::TFreeChunk::operator()(std::byte* p) const {
  UnpoisonHeldMemory(p, bytes);  // the memory goes back whole, to be used again
  if (mapped_bytes != 0) {
    munmap(p, mapped_bytes);
  } else {
    std::free(p);
  }
}

// Hands out memory by moving used_ forward in the newest chunk; single blocks are not given back.
// What is left of a chunk when the next one starts stays unused, and a block must fit the new
// chunk, as no larger one is tried.
void* TCellStorage::TBlockArena::Allocate(size_t size, size_t align) {
  // Chunks double from 8 KiB up to 2 MiB; a row block (4 KiB) always fits one. Those above
  // 64 KiB are mapped with their pages present: a big store faults its table in by the chunk,
  // not by the page.
  constexpr size_t kFirstChunk = size_t{8} << 10;
  constexpr size_t kLastHeapChunk = size_t{64} << 10;
  constexpr size_t kLastChunk = size_t{2} << 20;
  // Rounds up to the alignment, a power of two: 20 bytes used with alignment 8 gives 24.
  size_t at = (used_ + align - 1) & ~(align - 1);
  if (chunks_.empty() || at + size > size_) {
    const size_t next = chunks_.empty() ? kFirstChunk : std::min(2 * size_, kLastChunk);
    void* p;
    size_t mapped = 0;
    if (next > kLastHeapChunk) {
      p = mmap(nullptr, next, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      mapped = next;
    } else {
      p = std::malloc(next);
      if (!p) throw std::bad_alloc();
    }
    // Owned before the push_back, so the memory is released if the list cannot grow. The chunk is
    // poisoned whole and opened block by block as it is handed out.
    std::unique_ptr<std::byte, TFreeChunk> chunk(static_cast<std::byte*>(p), TFreeChunk{mapped, next});
    PoisonHeldMemory(p, next);
    chunks_.push_back(std::move(chunk));
    size_ = next;
    at = 0;
  }
  used_ = at + size;
  std::byte* block = chunks_.back().get() + at;
  UnpoisonHeldMemory(block, size);
  return block;
}

void TCellStorage::Clear() { FreeAll(true); }

// ---------------------------------------------------------------------------------------------
// TCellValues and TCellValuesList

// The shared-string table may already be gone when the workbook is torn down: the store's
// destruction frees its cells without touching it.
TCellValues::~TCellValues() = default;

// Only plain string cells refer to the shared-string table; string formulas hold their own text.
void TCellValues::ReleasingCell(TCell& cell) {
  if (cell.CellKind() != ckString) return;
  auto& s = static_cast<TStringCell&>(cell);
  if (s.Entry()) sst_->ReleaseString(s.Entry());
}

// Stores are allocated singly, so the returned reference stays valid when the list grows.
TCellValues& TCellValuesList::AddStore() {
  stores_.push_back(std::make_unique<TCellValues>(this, sst_));
  return *stores_.back();
}

// A store that is not in the list is ignored. Removing one shifts the index of those after it, and
// its cells are freed without giving back their strings.
void TCellValuesList::RemoveStore(const TCellValues* store) {
  auto it = std::find_if(stores_.begin(), stores_.end(), [store](const auto& s) { return s.get() == store; });
  if (it != stores_.end()) stores_.erase(it);
}

void TCellValuesList::ClearStores() { stores_.clear(); }

// The stores are emptied first, so that destroying them in clear finds no cells left to delete
// singly.
void TCellValuesList::FreeStoresWithFormats() {
  for (auto& store : stores_) store->FreeWithFormats();
  stores_.clear();
}

TCellValues& TCellValuesList::StoreAt(int index) const {
  if (index < 0 || index >= Count()) Raise("List index out of bounds (%d)", {index});
  return *stores_[static_cast<size_t>(index)];
}

}  // namespace korvane
