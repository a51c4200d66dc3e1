// Cells and the sparse cell store of a sheet. A cell is a formatted object (it shares an XF of
// the workbook) keyed by row * 256 + column. TCellStorage keeps a sheet's cells in blocks of 256
// rows; each row holds one run of slots over the columns its cells take (grown as cells come),
// so a row costs about what its cells span. A one-entry lookup cache and an iterator in key
// order come with it; lookups and iteration never allocate.
// Cells are made by NewCell: the small ones live in their workbook's TCellPool, the others on
// the heap; deleting a cell (through std::unique_ptr<TCell> as everywhere) returns its memory
// to where it came from.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/formatted_object.h"
#include "platform/bytes.h"

namespace korvane {

class TCellFormats;
class TSST2;
class TCellValuesList;
struct TSSTEntry;

// Keys run from 0 to 0xFFFFFF: row 0..65535, column 0..255.
inline constexpr uint32_t kCellKeyLimit = 0x1000000;

inline constexpr int KeyCol(uint32_t key) { return static_cast<int>(key & 0xFFu); }
inline constexpr int KeyRow(uint32_t key) { return static_cast<int>(key >> 8); }

// Kind codes of the cell classes (0 stands for an empty position).
enum TCellKind : uint8_t {
  ckNone = 0,
  ckBlank = 1,
  ckFloat = 4,
  ckString = 5,
  ckBoolean = 6,
  ckError = 7,
  ckNumberFormula = 8,
  ckStringFormula = 9,
  ckBooleanFormula = 10,
  ckErrorFormula = 11,
  ckNumberArrayFormula = 12,
  ckStringArrayFormula = 13,
};

// One cell value. The constructor takes no usage of its XF (an index not below the table's
// count gives XF 15); destroying the cell gives its usage back. Each class passes its kind.
class TCell : public TFormattedObject {
 public:
  TCell(uint32_t key, int xf_index, TCellFormats& formats, TCellKind kind)
      : TFormattedObject(formats, xf_index), key_(key), kind_(kind) {}
  ~TCell() override;

  // Runs the cell's destructor, then gives its memory back to the pool of its TCellFormats
  // (a cell made there by NewCell) or to the heap (any other cell).
  static void operator delete(TCell* cell, std::destroying_delete_t);
  // A cell made with new (std::make_unique) lives on the heap; the plain delete frees it when
  // its constructor fails.
  static void* operator new(size_t size);
  static void operator delete(void* memory);

  uint32_t Key() const { return key_; }
  int Col() const { return KeyCol(key_); }
  int Row() const { return KeyRow(key_); }

  // Kept in the cell, not asked of its class: walks over many cells ask for it per cell.
  uint8_t CellKind() const { return kind_; }
  // A new cell of the same class with the same key, value and XF; the XF's usage rises by one
  // (and a string cell's entry gets one more reference).
  virtual std::unique_ptr<TCell> Clone() const = 0;

 protected:
  // Gives the clone one more usage of this cell's XF.
  void ShareUsageWith(TCell& clone) const;

 private:
  friend class TCellStorage;
  template <typename T, typename... Args>
  friend std::unique_ptr<T> NewCell(Args&&... args);

  uint32_t key_;
  bool pooled_ = false;  // the memory is a slot of Formats().CellPool()
  const TCellKind kind_;
};

class TBlankCell final : public TCell {
 public:
  TBlankCell(uint32_t key, int xf_index, TCellFormats& formats) : TCell(key, xf_index, formats, ckBlank) {}
  std::unique_ptr<TCell> Clone() const override;
};

class TFloatCell final : public TCell {
 public:
  TFloatCell(uint32_t key, double value, int xf_index, TCellFormats& formats)
      : TCell(key, xf_index, formats, ckFloat), value_(value) {}
  std::unique_ptr<TCell> Clone() const override;
  double Value() const { return value_; }
  void SetValue(double v) { value_ = v; }

 private:
  double value_;
};

// Refers to one shared-string entry; the cell holds one reference to it. The store that frees
// a string cell (TCellValues) gives that reference back.
class TStringCell final : public TCell {
 public:
  TStringCell(uint32_t key, TSSTEntry* entry, int xf_index, TCellFormats& formats)
      : TCell(key, xf_index, formats, ckString), entry_(entry) {}
  std::unique_ptr<TCell> Clone() const override;
  TSSTEntry* Entry() const { return entry_; }
  std::u16string Text() const;
  void Text(std::u16string& text) const;  // into text, reusing its room

 private:
  TSSTEntry* entry_;
};

class TBooleanCell final : public TCell {
 public:
  TBooleanCell(uint32_t key, uint8_t value, int xf_index, TCellFormats& formats)
      : TCell(key, xf_index, formats, ckBoolean), value_(value) {}
  std::unique_ptr<TCell> Clone() const override;
  uint8_t Value() const { return value_; }

 private:
  uint8_t value_;
};

// Error index 1..7 into the error texts.
class TErrorCell final : public TCell {
 public:
  TErrorCell(uint32_t key, uint8_t error_index, int xf_index, TCellFormats& formats)
      : TCell(key, xf_index, formats, ckError), error_index_(error_index) {}
  std::unique_ptr<TCell> Clone() const override;
  uint8_t ErrorIndex() const { return error_index_; }

 private:
  uint8_t error_index_;
};

// A formula: its own copy of the token bytes (expression and additional data) and the length
// of the expression part. An expression length beyond the token bytes raises.
class TFormulaCell : public TCell {
 public:
  TFormulaCell(uint32_t key, uint32_t expression_length, ByteSpan tokens, int xf_index, TCellFormats& formats,
               TCellKind kind);

  ByteSpan Tokens() const { return tokens_; }
  uint32_t TokenLength() const { return static_cast<uint32_t>(tokens_.size()); }
  uint32_t ExpressionLength() const { return expression_length_; }
  // Replaces the tokens (formula reference shifting); the length is checked as in the constructor.
  void SetTokens(uint32_t expression_length, ByteSpan tokens);

 private:
  Bytes tokens_;
  uint32_t expression_length_;
};

class TNumberFormulaCell final : public TFormulaCell {
 public:
  TNumberFormulaCell(uint32_t key, uint32_t expression_length, ByteSpan tokens, int xf_index, TCellFormats& formats)
      : TFormulaCell(key, expression_length, tokens, xf_index, formats, ckNumberFormula) {}
  std::unique_ptr<TCell> Clone() const override;
  double Value() const { return value_; }
  void SetValue(double v) { value_ = v; }

 private:
  double value_ = 0;
};

class TStringFormulaCell final : public TFormulaCell {
 public:
  TStringFormulaCell(uint32_t key, uint32_t expression_length, ByteSpan tokens, int xf_index, TCellFormats& formats)
      : TFormulaCell(key, expression_length, tokens, xf_index, formats, ckStringFormula) {}
  std::unique_ptr<TCell> Clone() const override;
  const std::u16string& Value() const { return value_; }
  void SetValue(std::u16string v) { value_ = std::move(v); }

 private:
  std::u16string value_;
};

class TBooleanFormulaCell final : public TFormulaCell {
 public:
  TBooleanFormulaCell(uint32_t key, uint32_t expression_length, ByteSpan tokens, int xf_index, TCellFormats& formats)
      : TFormulaCell(key, expression_length, tokens, xf_index, formats, ckBooleanFormula) {}
  std::unique_ptr<TCell> Clone() const override;
  uint8_t Value() const { return value_; }
  void SetValue(uint8_t v) { value_ = v; }

 private:
  uint8_t value_ = 0;
};

class TErrorFormulaCell final : public TFormulaCell {
 public:
  TErrorFormulaCell(uint32_t key, uint32_t expression_length, ByteSpan tokens, int xf_index, TCellFormats& formats)
      : TFormulaCell(key, expression_length, tokens, xf_index, formats, ckErrorFormula) {}
  std::unique_ptr<TCell> Clone() const override;
  uint8_t Value() const { return value_; }  // error index 1..7
  void SetValue(uint8_t v) { value_ = v; }

 private:
  uint8_t value_ = 0;
};

// An array formula: the formula part plus its own copy of the ARRAY record payload and the
// position flag (0 for the cell that carries the ARRAY record, 1 for a later cell of the range).
class TBaseArrayFormulaCell : public TFormulaCell {
 public:
  TBaseArrayFormulaCell(uint32_t key, uint8_t position_flag, ByteSpan array, uint32_t expression_length,
                        ByteSpan tokens, int xf_index, TCellFormats& formats, TCellKind kind)
      : TFormulaCell(key, expression_length, tokens, xf_index, formats, kind),
        array_(array.begin(), array.end()),
        position_flag_(position_flag) {}

  ByteSpan Array() const { return array_; }
  uint32_t ArrayLength() const { return static_cast<uint32_t>(array_.size()); }
  uint8_t PositionFlag() const { return position_flag_; }

 private:
  Bytes array_;
  uint8_t position_flag_;
};

class TNumberArrayFormulaCell final : public TBaseArrayFormulaCell {
 public:
  TNumberArrayFormulaCell(uint32_t key, uint8_t position_flag, ByteSpan array, uint32_t expression_length,
                          ByteSpan tokens, int xf_index, TCellFormats& formats)
      : TBaseArrayFormulaCell(key, position_flag, array, expression_length, tokens, xf_index, formats,
                              ckNumberArrayFormula) {}
  std::unique_ptr<TCell> Clone() const override;
  double Value() const { return value_; }
  void SetValue(double v) { value_ = v; }

 private:
  double value_ = 0;
};

class TStringArrayFormulaCell final : public TBaseArrayFormulaCell {
 public:
  TStringArrayFormulaCell(uint32_t key, uint8_t position_flag, ByteSpan array, uint32_t expression_length,
                          ByteSpan tokens, int xf_index, TCellFormats& formats)
      : TBaseArrayFormulaCell(key, position_flag, array, expression_length, tokens, xf_index, formats,
                              ckStringArrayFormula) {}
  std::unique_ptr<TCell> Clone() const override;
  const std::u16string& Value() const { return value_; }
  void SetValue(std::u16string v) { value_ = std::move(v); }

 private:
  std::u16string value_;
};

namespace cell_detail {
// The TCellFormats& among a cell constructor's arguments (every cell class takes one).
template <typename First, typename... Rest>
TCellFormats& FormatsArgument(First&& first, Rest&&... rest) {
  if constexpr (std::is_same_v<std::remove_cvref_t<First>, TCellFormats>) {
    return first;
  } else {
    static_assert(sizeof...(Rest) > 0, "a cell is made with its TCellFormats");
    return FormatsArgument(std::forward<Rest>(rest)...);
  }
}
}  // namespace cell_detail

// Makes a cell of class T from its constructor's arguments. A class that fits a slot is made in
// the pool of the cell's TCellFormats; larger ones (the formula cells) on the heap.
template <typename T, typename... Args>
std::unique_ptr<T> NewCell(Args&&... args) {
  static_assert(std::is_base_of_v<TCell, T>);
  if constexpr (sizeof(T) <= TCellPool::kSlotSize && alignof(T) <= TCellPool::kSlotAlign) {
    TCellPool& pool = cell_detail::FormatsArgument(args...).CellPool();
    void* slot = pool.Allocate();
    T* cell;
    try {
      cell = ::new (slot) T(std::forward<Args>(args)...);
    } catch (...) {
      pool.Free(slot);
      throw;
    }
    cell->pooled_ = true;
    return std::unique_ptr<T>(cell);
  } else {
    return std::make_unique<T>(std::forward<Args>(args)...);
  }
}

// First and last column and row of the stored cells.
struct TUsedArea {
  int FirstCol = 0;
  int LastCol = 0;
  int FirstRow = 0;
  int LastRow = 0;
  bool operator==(const TUsedArea&) const = default;
};

// The sparse store of one sheet's cells. It owns its cells. Storing, removing or detaching
// under a key of 0x1000000 or more raises; finding one finds nothing.
class TCellStorage {
 public:
  TCellStorage();
  virtual ~TCellStorage();
  TCellStorage(const TCellStorage&) = delete;
  TCellStorage& operator=(const TCellStorage&) = delete;

  // Inline: a caller walking a sheet by position asks once per position.
  TCell* FindCell(uint32_t key) const {
    if (key >= kCellKeyLimit) return nullptr;
    if (cache_ && cache_->Key() == key) return cache_;
    std::unique_ptr<TCell>* slot = Slot(key);
    if (!slot || !*slot) return nullptr;
    cache_ = slot->get();
    return cache_;
  }
  // The new cell takes over the replaced cell's XF; storing nullptr empties the position.
  // The cell's key becomes the key it is stored under.
  void StoreCell(uint32_t key, std::unique_ptr<TCell> cell);
  // As StoreCell, but the new cell keeps its own XF.
  void StoreCellKeepFormat(uint32_t key, std::unique_ptr<TCell> cell);
  // As StoreCell(key, NewCell<T>(key, args...)): a new cell of class T under key. Into an empty
  // position (the common case of a read) the cell goes straight into its slot.
  template <typename T, typename... Args>
  T& StoreNewCell(uint32_t key, Args&&... args);
  void RemoveCell(uint32_t key);
  // Takes the cell out without freeing it; nullptr when the position is empty.
  std::unique_ptr<TCell> DetachCell(uint32_t key);

  // Iteration in ascending key order. Changing the store while iterating is allowed; a cell
  // stored behind the iterator is not visited.
  void BeginIterate();
  TCell* NextCell() {
    // Most cells sit right after the last one in its row (the row's run may have grown since,
    // so it is read again).
    if (iter_span_) {
      const TRowSpan& span = *iter_span_;
      const uint32_t at = static_cast<uint32_t>(iter_col_ - span.First);
      if (at < span.Capacity) {
        if (TCell* cell = span.Slots[at].get()) {
          ++iter_col_;
          return cell;
        }
      }
    }
    return NextCellScan();
  }
  // The blank cell directly right of the cell returned last, in the same row, or nullptr.
  TCell* NextBlankInRow();

  // Recomputes the area of the stored cells (all 0 for an empty store) and returns it. The
  // store keeps the area as cells come; only a removal at its edge makes the next call walk
  // the cells again.
  const TUsedArea& UsedArea();
  const TUsedArea& LastUsedArea() const { return used_area_; }
  // Number of stored cells.
  size_t CellCount() const { return cell_count_; }

  // The cells of a row are expected in columns first .. end - 1 (a ROW record says so): the
  // row's first run of slots is made to cover them. Only a hint: it takes no room for the
  // slots until a cell of the row comes inside it, a row that has slots already ignores it,
  // and cells may still come anywhere. Columns are clipped to the sheet, a row outside it
  // is ignored.
  void ExpectRowColumns(int row, int first, int end);

  // Frees every cell and every block.
  void Clear();
  // Frees every cell for a workbook whose cell formats, and with them the pool of the small
  // cells, go right after the store: no cell is released (as on destruction), the pooled cells
  // go with the pool's blocks without being visited (their XF usages go with the formats), and
  // only the cells on the heap are deleted one by one. A store holding pooled cells of more than
  // one pool frees every cell as its destructor does.
  void FreeWithFormats();
  // Cells of the store that live on the heap (not in a pool).
  size_t HeapCellCount() const { return heap_cells_; }

 protected:
  // Called for every cell the store is about to free (replaced, removed, cleared), not when
  // the store itself is destroyed.
  virtual void ReleasingCell(TCell& cell) {}

 private:
  // The table's blocks come from chunks the store owns. A block, once made, stays until the
  // store is cleared; then they all go together. Chunks double in size: the small ones come
  // from the heap, the big ones are mapped from the system with their pages present.
  class TBlockArena {
   public:
    template <typename Block>
    Block* New() {
      return ::new (Allocate(sizeof(Block), alignof(Block))) Block{};
    }
    void* Allocate(size_t size, size_t align);
    void Clear();

   private:
    struct TFreeChunk {
      size_t mapped_bytes = 0;  // 0: from the heap
      size_t bytes = 0;
      void operator()(std::byte* p) const;
    };
    std::vector<std::unique_ptr<std::byte, TFreeChunk>> chunks_;
    size_t size_ = 0;  // of the last chunk
    size_t used_ = 0;  // bytes of it handed out
  };

  static constexpr uint32_t kRowCount = 65536;
  static constexpr int kColumnCount = 256;
  // Runs of slots start and end at multiples of this many columns.
  static constexpr int kSpanStep = 8;

  // A row's slots: Capacity slots for the columns First .. First + Capacity - 1 (0 slots for a
  // row without cells so far). The cells are owned by their slots. Before its first slots the
  // row may hold the columns HintFirst .. HintEnd - 1 that its cells are expected in.
  struct TRowSpan {
    std::unique_ptr<TCell>* Slots = nullptr;
    uint16_t First = 0;
    uint16_t Capacity = 0;
    uint16_t HintFirst = 0;
    uint16_t HintEnd = 0;
  };
  using RowBlock = std::array<TRowSpan, 256>;
  // A run of slots given up by a row that grew, kept for the next run of its size.
  struct TFreeSlots {
    TFreeSlots* Next;
  };

  // The slot of a key, nullptr outside its row's run.
  std::unique_ptr<TCell>* Slot(uint32_t key) const {
    const uint32_t row = key >> 8;
    TRowSpan* span = last_span_;
    if (!span || last_row_ != row) {
      RowBlock* rows = table_[row >> 8];
      if (!rows) return nullptr;
      span = &(*rows)[row & 0xFF];
      last_span_ = span;
      last_row_ = row;
    }
    const uint32_t at = (key & 0xFF) - span->First;
    return at < span->Capacity ? &span->Slots[at] : nullptr;
  }
  // The slot of a key, making its row block and growing its row's run as needed.
  std::unique_ptr<TCell>& MakeSlot(uint32_t key) {
    const uint32_t row = key >> 8;
    TRowSpan& span = last_span_ && last_row_ == row ? *last_span_ : MakeSpan(row);
    const uint32_t col = key & 0xFF;
    if (col - span.First >= span.Capacity) Grow(span, static_cast<int>(col));
    return span.Slots[col - span.First];
  }
  TRowSpan& MakeSpan(uint32_t row);
  // Widens the row's run to take col: at least to twice its size, so that a row filled cell by
  // cell is copied a few times only, and the runs given up while rows grow in any order (kept
  // for reuse) never take more room than the runs in use.
  void Grow(TRowSpan& span, int col);
  std::unique_ptr<TCell>* AllocateSlots(int capacity);  // memory for them, not constructed
  void FreeSlots(std::unique_ptr<TCell>* slots, int capacity);  // all empty
  // Calls f for every occupied slot, in key order.
  template <typename F>
  void ForEachSlot(F f);
  // Keep count of where the stored cells live, as they come and go.
  void CountIn(const TCell& cell) {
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
  void CountOut(const TCell& cell) {
    if (!cell.pooled_) --heap_cells_;
  }
  [[noreturn]] static void RaiseKey(uint32_t key);
  TCell* NextCellScan();  // NextCell past the cell right of the last one
  // Drops the table once no slot holds a cell that still needs freeing.
  void ResetTable();
  void Put(uint32_t key, std::unique_ptr<TCell>&& cell, bool keep_format);
  void FreeAll(bool notify);
  // The area as cells are stored and removed: exact unless a cell at its edge went since.
  void Extend(uint32_t key) {
    const int col = KeyCol(key), row = KeyRow(key);
    if (cell_count_ == 0) {
      bounds_ = TUsedArea{col, col, row, row};
      bounds_exact_ = true;
      return;
    }
    // First <= Last on both axes: a key moves at most one end of each.
    if (col < bounds_.FirstCol) {
      bounds_.FirstCol = col;
    } else if (col > bounds_.LastCol) {
      bounds_.LastCol = col;
    }
    if (row > bounds_.LastRow) {
      bounds_.LastRow = row;
    } else if (row < bounds_.FirstRow) {
      bounds_.FirstRow = row;
    }
  }
  void Shrink(uint32_t key);
  TUsedArea ScanArea() const;

  TBlockArena blocks_;
  std::array<RowBlock*, kRowCount / 256> table_{};
  std::array<TFreeSlots*, kColumnCount / kSpanStep + 1> free_slots_{};  // by capacity / kSpanStep
  mutable TCell* cache_ = nullptr;
  // The row looked up last: neighbours in a row skip the walk down.
  mutable TRowSpan* last_span_ = nullptr;
  mutable uint32_t last_row_ = 0;
  size_t cell_count_ = 0;
  size_t heap_cells_ = 0;     // of cell_count_, those not made in a pool
  TCellPool* pool_ = nullptr;  // the pool of the pooled cells stored since the last clear
  bool one_pool_ = true;       // every pooled cell stored since then came from pool_
  // Iterator: the row and column to look at next; iter_row_ == kRowCount marks the end.
  uint32_t iter_row_ = 0;
  int iter_col_ = 0;
  const TRowSpan* iter_span_ = nullptr;  // of the cell returned last, while in its row
  bool have_last_ = false;
  TUsedArea used_area_;  // as UsedArea computed it last
  TUsedArea bounds_;     // of the stored cells; meaningful when cell_count_ > 0
  bool bounds_exact_ = true;
};

template <typename T, typename... Args>
inline T& TCellStorage::StoreNewCell(uint32_t key, Args&&... args) {
  if (key >= kCellKeyLimit) RaiseKey(key);
  std::unique_ptr<TCell>& slot = MakeSlot(key);
  std::unique_ptr<T> cell = NewCell<T>(key, std::forward<Args>(args)...);
  T& stored = *cell;
  if (slot) {
    // A cell is replaced: it hands its XF over as StoreCell does.
    Put(key, std::move(cell), false);
    return stored;
  }
  Extend(key);
  CountIn(stored);
  slot = std::move(cell);
  ++cell_count_;
  cache_ = &stored;
  return stored;
}

// The store every sheet uses: it knows its list and the shared-string table, and gives a
// string cell's reference back whenever it frees one (callers never release it themselves;
// a detached cell carries its reference with it).
class TCellValues : public TCellStorage {
 public:
  TCellValues(TCellValuesList* owner, TSST2* sst) : owner_(owner), sst_(sst) {}
  ~TCellValues() override;

  TCellValuesList* Owner() const { return owner_; }
  TSST2* SST() const { return sst_; }

 protected:
  void ReleasingCell(TCell& cell) override;

 private:
  TCellValuesList* owner_;
  TSST2* sst_;
};

// Every sheet's store, in the order the sheets were created; owns them.
class TCellValuesList {
 public:
  explicit TCellValuesList(TSST2* sst) : sst_(sst) {}

  TCellValues& AddStore();
  // Frees the store (a sheet was deleted); nothing when it is not in the list.
  void RemoveStore(const TCellValues* store);
  void ClearStores();
  // Frees every store for a workbook whose cell formats go right after (see
  // TCellStorage::FreeWithFormats).
  void FreeStoresWithFormats();
  void ResetValues() {}
  int Count() const { return static_cast<int>(stores_.size()); }
  TCellValues& StoreAt(int index) const;  // raises for an index outside the list
  TSST2* SST() const { return sst_; }

 private:
  TSST2* sst_;
  std::vector<std::unique_ptr<TCellValues>> stores_;
};

}  // namespace korvane
