#include "engine/cells.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>

#include "engine/sst.h"
#include "platform/errors.h"

namespace korvane {

namespace {

void CheckStoreKey(uint32_t key) {
  if (key >= kCellKeyLimit) Raise("Cell key %.8X is outside the sheet", {key});
}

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

std::unique_ptr<TCell> TStringCell::Clone() const {
  auto c = NewCell<TStringCell>(Key(), entry_, FormatIndex(), Formats());
  ShareUsageWith(*c);
  if (entry_) TSST2::AddReference(*entry_);
  return c;
}

std::u16string TStringCell::Text() const { return entry_ ? TSST2::StringText(*entry_) : std::u16string(); }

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
                           TCellFormats& formats)
    : TCell(key, xf_index, formats), expression_length_(expression_length) {
  CheckExpressionLength(expression_length, tokens.size());
  tokens_.assign(tokens.begin(), tokens.end());
}

void TFormulaCell::SetTokens(uint32_t expression_length, ByteSpan tokens) {
  CheckExpressionLength(expression_length, tokens.size());
  tokens_.assign(tokens.begin(), tokens.end());
  expression_length_ = expression_length;
}

std::unique_ptr<TCell> TNumberFormulaCell::Clone() const {
  auto c = NewCell<TNumberFormulaCell>(Key(), ExpressionLength(), Tokens(), FormatIndex(), Formats());
  c->value_ = value_;
  ShareUsageWith(*c);
  return c;
}

std::unique_ptr<TCell> TStringFormulaCell::Clone() const {
  auto c = NewCell<TStringFormulaCell>(Key(), ExpressionLength(), Tokens(), FormatIndex(), Formats());
  c->value_ = value_;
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
  auto c = NewCell<TStringArrayFormulaCell>(Key(), PositionFlag(), Array(), ExpressionLength(), Tokens(),
                                                     FormatIndex(), Formats());
  c->value_ = value_;
  ShareUsageWith(*c);
  return c;
}

// ---------------------------------------------------------------------------------------------
// TCellStorage

TCellStorage::TCellStorage() = default;

TCellStorage::~TCellStorage() { FreeAll(false); }

std::unique_ptr<TCell>* TCellStorage::Slot(uint32_t key) const {
  const uint32_t block_key = key >> 4;
  if (last_block_ && last_block_key_ == block_key) return &(*last_block_)[key & 0xF];
  const RowBlock* rows = table_[key >> 16];
  if (!rows) return nullptr;
  const GroupBlock* groups = (*rows)[(key >> 8) & 0xFF];
  if (!groups) return nullptr;
  CellBlock* cells = (*groups)[(key >> 4) & 0xF];
  if (!cells) return nullptr;
  last_block_ = cells;
  last_block_key_ = block_key;
  return &(*cells)[key & 0xF];
}

std::unique_ptr<TCell>& TCellStorage::MakeSlotWalk(uint32_t key) {
  const uint32_t block_key = key >> 4;
  RowBlock*& rows = table_[key >> 16];
  if (!rows) rows = blocks_.New<RowBlock>();
  GroupBlock*& groups = (*rows)[(key >> 8) & 0xFF];
  if (!groups) groups = blocks_.New<GroupBlock>();
  CellBlock*& cells = (*groups)[(key >> 4) & 0xF];
  if (!cells) cells = blocks_.New<CellBlock>();
  last_block_ = cells;
  last_block_key_ = block_key;
  return (*cells)[key & 0xF];
}

TCell* TCellStorage::FindCell(uint32_t key) const {
  if (key >= kCellKeyLimit) return nullptr;
  if (cache_ && cache_->Key() == key) return cache_;
  std::unique_ptr<TCell>* slot = Slot(key);
  if (!slot || !*slot) return nullptr;
  cache_ = slot->get();
  return cache_;
}

inline void TCellStorage::Extend(uint32_t key) {
  const int col = KeyCol(key), row = KeyRow(key);
  if (cell_count_ == 0) {
    bounds_ = TUsedArea{col, col, row, row};
    bounds_exact_ = true;
    return;
  }
  bounds_.FirstCol = std::min(bounds_.FirstCol, col);
  bounds_.LastCol = std::max(bounds_.LastCol, col);
  bounds_.FirstRow = std::min(bounds_.FirstRow, row);
  bounds_.LastRow = std::max(bounds_.LastRow, row);
}

void TCellStorage::Put(uint32_t key, std::unique_ptr<TCell>&& cell, bool keep_format) {
  CheckStoreKey(key);
  if (!cell) {
    RemoveCell(key);
    return;
  }
  std::unique_ptr<TCell>& slot = MakeSlot(key);
  cell->key_ = key;
  if (slot && slot.get() != cell.get()) {
    if (!keep_format) cell->SetFormatIndex(slot->FormatIndex());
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

void TCellStorage::CountIn(const TCell& cell) {
  if (!cell.pooled_) {
    ++heap_cells_;
    return;
  }
  TCellPool* pool = &cell.Formats().CellPool();
  if (pool_ == nullptr) {
    pool_ = pool;
  } else if (pool != pool_) {
    one_pool_ = false;
  }
}

void TCellStorage::CountOut(const TCell& cell) {
  if (!cell.pooled_) --heap_cells_;
}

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

std::unique_ptr<TCell> TCellStorage::DetachCell(uint32_t key) {
  CheckStoreKey(key);
  std::unique_ptr<TCell>* slot = Slot(key);
  if (!slot || !*slot) return nullptr;
  if (cache_ == slot->get()) cache_ = nullptr;
  CountOut(**slot);
  --cell_count_;
  Shrink(key);
  return std::move(*slot);
}

void TCellStorage::BeginIterate() {
  pos_ = {0, 0, 0, 0};
  have_last_ = false;
  iter_block_ = nullptr;
}

TCell* TCellStorage::NextCell() {
  // Most cells follow the last one in its cell block (blocks stay until the store is cleared,
  // which starts the iteration again).
  if (iter_block_) {
    for (int p4 = pos_[3]; p4 < 16; ++p4) {
      if (TCell* c = (*iter_block_)[static_cast<size_t>(p4)].get()) {
        pos_[3] = p4 + 1;
        return c;
      }
    }
    pos_[3] = 16;
  }
  // Work on local positions and write them back once: the walk stays in registers.
  int p1 = pos_[0], p2 = pos_[1], p3 = pos_[2], p4 = pos_[3];
  for (; p1 < 256; ++p1, p2 = 0, p3 = 0, p4 = 0) {
    const RowBlock* rows = table_[static_cast<size_t>(p1)];
    if (!rows) continue;
    for (; p2 < 256; ++p2, p3 = 0, p4 = 0) {
      const GroupBlock* groups = (*rows)[static_cast<size_t>(p2)];
      if (!groups) continue;
      for (; p3 < 16; ++p3, p4 = 0) {
        const CellBlock* cells = (*groups)[static_cast<size_t>(p3)];
        if (!cells) continue;
        for (; p4 < 16; ++p4) {
          TCell* c = (*cells)[static_cast<size_t>(p4)].get();
          if (c) {
            pos_ = {p1, p2, p3, p4 + 1};
            have_last_ = true;
            iter_block_ = cells;
            return c;
          }
        }
      }
    }
  }
  pos_ = {256, 0, 0, 0};
  have_last_ = false;
  iter_block_ = nullptr;
  return nullptr;
}

TCell* TCellStorage::NextBlankInRow() {
  if (!have_last_ || pos_[0] >= 256) return nullptr;
  int group = pos_[2];
  int col = pos_[3];
  if (col >= 16) {
    if (group + 1 >= 16) return nullptr;
    ++group;
    col = 0;
  }
  const auto& rows = table_[pos_[0]];
  if (!rows) return nullptr;
  const auto& groups = (*rows)[pos_[1]];
  if (!groups) return nullptr;
  const auto& cells = (*groups)[group];
  if (!cells) return nullptr;
  TCell* c = (*cells)[col].get();
  if (!c || c->CellKind() != ckBlank) return nullptr;
  pos_[2] = group;
  pos_[3] = col + 1;
  iter_block_ = cells;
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
  TUsedArea a{255, 0, 65535, 0};
  for (size_t i1 = 0; i1 < 256; ++i1) {
    const auto& rows = table_[i1];
    if (!rows) continue;
    for (size_t i2 = 0; i2 < 256; ++i2) {
      const auto& groups = (*rows)[i2];
      if (!groups) continue;
      int row = static_cast<int>(i1 * 256 + i2);
      for (size_t i3 = 0; i3 < 16; ++i3) {
        const auto& cells = (*groups)[i3];
        if (!cells) continue;
        for (size_t i4 = 0; i4 < 16; ++i4) {
          if (!(*cells)[i4]) continue;
          int col = static_cast<int>(i3 * 16 + i4);
          a.FirstCol = std::min(a.FirstCol, col);
          a.LastCol = std::max(a.LastCol, col);
          a.FirstRow = std::min(a.FirstRow, row);
          a.LastRow = std::max(a.LastRow, row);
        }
      }
    }
  }
  return a;
}

template <typename F>
void TCellStorage::ForEachSlot(F f) {
  for (RowBlock* rows : table_) {
    if (!rows) continue;
    for (GroupBlock* groups : *rows) {
      if (!groups) continue;
      for (CellBlock* cells : *groups) {
        if (!cells) continue;
        for (auto& cell : *cells)
          if (cell) f(cell);
      }
    }
  }
}

void TCellStorage::FreeAll(bool notify) {
  cache_ = nullptr;
  ForEachSlot([&](std::unique_ptr<TCell>& cell) {
    if (notify) ReleasingCell(*cell);
    cell.reset();
  });
  ResetTable();
}

void TCellStorage::FreeWithFormats() {
  if (!one_pool_) {
    FreeAll(false);
    return;
  }
  cache_ = nullptr;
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

void TCellStorage::ResetTable() {
  table_.fill(nullptr);
  last_block_ = nullptr;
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
  if (mapped_bytes != 0) {
    munmap(p, mapped_bytes);
  } else {
    std::free(p);
  }
}

void* TCellStorage::TBlockArena::Allocate(size_t size, size_t align) {
  // Chunks double from 4 KiB up to 2 MiB; a row block (2 KiB) always fits one. Those above
  // 64 KiB are mapped with their pages present: a big store faults its table in by the chunk,
  // not by the page.
  constexpr size_t kFirstChunk = size_t{4} << 10;
  constexpr size_t kLastHeapChunk = size_t{64} << 10;
  constexpr size_t kLastChunk = size_t{2} << 20;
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
    std::unique_ptr<std::byte, TFreeChunk> chunk(static_cast<std::byte*>(p), TFreeChunk{mapped});
    chunks_.push_back(std::move(chunk));
    size_ = next;
    at = 0;
  }
  used_ = at + size;
  return chunks_.back().get() + at;
}

void TCellStorage::Clear() { FreeAll(true); }

// ---------------------------------------------------------------------------------------------
// TCellValues and TCellValuesList

// The shared-string table may already be gone when the workbook is torn down: the store's
// destruction frees its cells without touching it.
TCellValues::~TCellValues() = default;

void TCellValues::ReleasingCell(TCell& cell) {
  if (cell.CellKind() != ckString) return;
  auto& s = static_cast<TStringCell&>(cell);
  if (s.Entry()) sst_->ReleaseString(s.Entry());
}

TCellValues& TCellValuesList::AddStore() {
  stores_.push_back(std::make_unique<TCellValues>(this, sst_));
  return *stores_.back();
}

void TCellValuesList::RemoveStore(const TCellValues* store) {
  auto it = std::find_if(stores_.begin(), stores_.end(), [store](const auto& s) { return s.get() == store; });
  if (it != stores_.end()) stores_.erase(it);
}

void TCellValuesList::ClearStores() { stores_.clear(); }

void TCellValuesList::FreeStoresWithFormats() {
  for (auto& store : stores_) store->FreeWithFormats();
  stores_.clear();
}

TCellValues& TCellValuesList::StoreAt(int index) const {
  if (index < 0 || index >= Count()) Raise("List index out of bounds (%d)", {index});
  return *stores_[static_cast<size_t>(index)];
}

}  // namespace korvane
