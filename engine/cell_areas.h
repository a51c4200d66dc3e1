// Lists of cell rectangles and their algebra: intersection, subtraction, copy, delete, crop
// and move of the areas inside a source rectangle, clipped to the sheet. TCellAreas splits
// areas freely (conditional formats, validations); TSolidCellAreas and TMergedCells keep every
// area whole and refuse what would cut one. The move/copy item bases let cell-block operations
// carry area-bound features along.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace korvane {

class TCellValues;
class TCellFormats;
class ICellOperations;

// A rectangle of cells, bounds inclusive, signed so that offsets and clipping can be computed.
struct CellRect {
  int32_t Col1 = 0;
  int32_t Row1 = 0;
  int32_t Col2 = 0;
  int32_t Row2 = 0;
  bool operator==(const CellRect&) const = default;
};

// True when the rectangles share at least one cell; the common part goes to *common.
bool IntersectRects(const CellRect& a, const CellRect& b, CellRect* common = nullptr);
// The pieces of a that are left when b is taken out (a must intersect b), at most four:
// above, below, then left and right within the remaining rows.
int SubtractRect(const CellRect& a, const CellRect& b, CellRect pieces[4]);
// Limits a rectangle to the sheet; false when it lies wholly outside.
bool ClipRectToSheet(CellRect& r);

// One rectangle of a list. Copies keep the item id, so a snapshot can be matched back to
// the list it was taken from.
class TCellArea {
 public:
  TCellArea() = default;
  TCellArea(uint16_t col1, uint16_t row1, uint16_t col2, uint16_t row2)
      : col1_(col1), row1_(row1), col2_(col2), row2_(row2) {}

  uint16_t Col1() const { return col1_; }
  uint16_t Row1() const { return row1_; }
  uint16_t Col2() const { return col2_; }
  uint16_t Row2() const { return row2_; }
  void SetCol1(uint16_t v) { col1_ = v; }
  void SetRow1(uint16_t v) { row1_ = v; }
  void SetCol2(uint16_t v) { col2_ = v; }
  void SetRow2(uint16_t v) { row2_ = v; }

  // Copies the four bounds (not the id).
  void Assign(const TCellArea& source);
  CellRect Rect() const { return CellRect{col1_, row1_, col2_, row2_}; }
  void SetRect(const CellRect& r);
  int ID() const { return id_; }

 private:
  friend class TBaseCellAreas;
  uint16_t col1_ = 0, row1_ = 0, col2_ = 0, row2_ = 0;
  int id_ = -1;
};

// Snapshot of areas (values with their ids), as collected by TMergedCells::CollectMerged.
using TCellAreaList = std::vector<TCellArea>;

class TBaseCellAreas {
 public:
  explicit TBaseCellAreas(void* owner = nullptr) : owner_(owner) {}
  virtual ~TBaseCellAreas() = default;
  TBaseCellAreas(const TBaseCellAreas&) = delete;
  TBaseCellAreas& operator=(const TBaseCellAreas&) = delete;

  void* Owner() const { return owner_; }
  int Count() const { return static_cast<int>(areas_.size()); }
  // Raises for an index outside the list.
  TCellArea& AreaAt(int index);
  const TCellArea& AreaAt(int index) const;
  TCellArea& Add();
  TCellArea& AddArea(uint16_t col1, uint16_t row1, uint16_t col2, uint16_t row2);
  void Delete(int index);
  void Clear();
  // Replaces the areas by copies of the source's.
  void Assign(const TBaseCellAreas& source);
  // True when an area with this id is in the list.
  bool ContainsID(int id) const;

  bool Intersects(int32_t col1, int32_t row1, int32_t col2, int32_t row2) const;
  void NormalizeAreas();
  // Smallest first and largest last bounds; an empty list gives 65535, 65535, 0, 0.
  CellRect Bounds() const;

  virtual void CopyAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2, int32_t col_offset,
                         int32_t row_offset);
  virtual void DeleteAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2) = 0;
  virtual void CropAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2) = 0;
  virtual void Move(int32_t col_offset, int32_t row_offset) = 0;
  virtual void MoveAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2, int32_t col_offset,
                         int32_t row_offset) = 0;

 protected:
  TCellArea& AppendRect(const CellRect& r);

  std::vector<std::unique_ptr<TCellArea>> areas_;

 private:
  void* owner_;
  int next_id_ = 0;
};

// Areas that may be split: deleting a part leaves up to four pieces.
class TCellAreas : public TBaseCellAreas {
 public:
  using TBaseCellAreas::TBaseCellAreas;

  // True when an area covers the rectangle already, or was extended by it along a shared
  // pair of edges.
  bool AbsorbArea(int32_t col1, int32_t row1, int32_t col2, int32_t row2);

  void CopyAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2, int32_t col_offset,
                 int32_t row_offset) override;
  void DeleteAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2) override;
  void CropAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2) override;
  void Move(int32_t col_offset, int32_t row_offset) override;
  void MoveAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2, int32_t col_offset,
                 int32_t row_offset) override;

 private:
  // Clips, then absorbs or adds after clearing the place.
  void PlaceRect(CellRect r);
};

// Areas that are never cut. A change that would cut one fails with
// "Can not change part of a merged cell" and leaves the list as it was.
class TSolidCellAreas : public TBaseCellAreas {
 public:
  using TBaseCellAreas::TBaseCellAreas;

  void DeleteAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2) override;
  void CropAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2) override;
  // Fails: solid areas are only moved together with a block of cells.
  void Move(int32_t col_offset, int32_t row_offset) override;
  // Areas wholly inside the rectangle move (clipped to the sheet), areas outside stay; an
  // area that crosses the rectangle's border fails.
  void MoveAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2, int32_t col_offset,
                 int32_t row_offset) override;
};

// The merged cells of a sheet.
class TMergedCells : public TSolidCellAreas {
 public:
  using TSolidCellAreas::TSolidCellAreas;

  // Whole copies of the merged areas that intersect the rectangle.
  void CopyAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2, int32_t col_offset,
                 int32_t row_offset) override;
  // Appends to the list a copy of every merged area that intersects the rectangle.
  void CollectMerged(TCellAreaList& list, int32_t col1, int32_t row1, int32_t col2, int32_t row2) const;
  // Appends a whole copy of every listed area, offset by destination - rectangle's first
  // cell and clipped to the sheet; a copy that falls outside is dropped.
  void CopyMerged(const TCellAreaList& list, int32_t col1, int32_t row1, int32_t col2, int32_t row2,
                  int32_t dest_col, int32_t dest_row);
  // DeleteAreas (rectangle) for every listed area that is still in this list.
  void DeleteListedAreas(const TCellAreaList& list, int32_t col1, int32_t row1, int32_t col2, int32_t row2);
};

// Base of the items bound to cell areas (conditional formats, validations).
class TCollectionItemMoveCopy {
 public:
  virtual ~TCollectionItemMoveCopy() = default;
  int ID() const { return id_; }

  virtual bool Intersects(int32_t col1, int32_t row1, int32_t col2, int32_t row2) const = 0;
  virtual void CopyAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2, int32_t col_offset,
                         int32_t row_offset) = 0;
  virtual void DeleteAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2) = 0;
  virtual void CropAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2) = 0;
  virtual void Move(int32_t col_offset, int32_t row_offset) = 0;
  virtual void MoveAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2, int32_t col_offset,
                         int32_t row_offset) = 0;
  // Takes over the settings and areas of another item of the same kind.
  virtual void Assign(const TCollectionItemMoveCopy& source) = 0;

 private:
  friend class TCollectionMoveCopy;
  int id_ = -1;
};

// The owning collection of area-bound items.
class TCollectionMoveCopy {
 public:
  TCollectionMoveCopy() = default;
  virtual ~TCollectionMoveCopy() = default;
  TCollectionMoveCopy(const TCollectionMoveCopy&) = delete;
  TCollectionMoveCopy& operator=(const TCollectionMoveCopy&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // Raises for an index outside the collection.
  TCollectionItemMoveCopy& ItemAt(int index);
  // Appends a new item made by NewItem.
  TCollectionItemMoveCopy& Add();
  void Delete(int index);
  void Clear();
  // The item with this id, or nullptr when it is no longer in the collection.
  TCollectionItemMoveCopy* FindByID(int id);

 protected:
  virtual std::unique_ptr<TCollectionItemMoveCopy> NewItem() = 0;

 private:
  std::vector<std::unique_ptr<TCollectionItemMoveCopy>> items_;
  int next_id_ = 0;
};

// A collected item: its id and the item itself (valid while it is in its collection).
struct TListedItem {
  int id;
  TCollectionItemMoveCopy* item;
};
using TMoveCopyList = std::vector<TListedItem>;

void CollectIntersecting(TCollectionMoveCopy& collection, TMoveCopyList& list, int32_t col1, int32_t row1,
                         int32_t col2, int32_t row2);
void CopyAll(TCollectionMoveCopy& collection, int32_t col1, int32_t row1, int32_t col2, int32_t row2,
             int32_t dest_col, int32_t dest_row);
// DeleteAreas on every listed item that is still in the collection.
void DeleteListed(TCollectionMoveCopy& collection, const TMoveCopyList& list, int32_t col1, int32_t row1,
                  int32_t col2, int32_t row2);
void DeleteAll(TCollectionMoveCopy& collection, int32_t col1, int32_t row1, int32_t col2, int32_t row2);
// Appends a copy of every listed item to the collection, cropped to the rectangle and moved
// to the destination.
void CopyListed(TCollectionMoveCopy& collection, const TMoveCopyList& list, int32_t col1, int32_t row1,
                int32_t col2, int32_t row2, int32_t dest_col, int32_t dest_row);
void MoveAll(TCollectionMoveCopy& collection, int32_t col1, int32_t row1, int32_t col2, int32_t row2,
             int32_t dest_col, int32_t dest_row);

// A sheet's bundle of cell store, XF table, merged cells and the component's cell operations.
class TXLSRange {
 public:
  using DefaultFormatFn = std::function<int(int col, int row)>;

  TXLSRange(int sheet_index, TCellValues* cells, TCellFormats* formats, TMergedCells* merged,
            ICellOperations* operations)
      : sheet_index_(sheet_index), cells_(cells), formats_(formats), merged_(merged), operations_(operations) {}

  int SheetIndex() const { return sheet_index_; }
  void SetSheetIndex(int v) { sheet_index_ = v; }
  TCellValues* Cells() const { return cells_; }
  TCellFormats* Formats() const { return formats_; }
  TMergedCells* MergedCells() const { return merged_; }
  ICellOperations* CellOperations() const { return operations_; }
  // The sheet's default-format method, set by the sheet after construction.
  DefaultFormatFn DefaultFormat;

 private:
  int sheet_index_;
  TCellValues* cells_;
  TCellFormats* formats_;
  TMergedCells* merged_;
  ICellOperations* operations_;
};

}  // namespace korvane
