/*
 * Keeps lists of cell rectangles with inclusive edges and adjusts them when a block of the sheet
 * is deleted, copied or moved. Rectangles are computed in signed 32 bits, clipped to the sheet and
 * then stored in 16-bit fields, so clipping has to come before storing. TCellAreas splits and
 * joins its rectangles freely, while TSolidCellAreas refuses a change that would break one up. The
 * functions at the end apply the same operations to a collection of items. Those that work from a
 * collected list rely on ids that are not reused, so items removed in the meantime can be
 * recognised.
 */
#include "engine/cell_areas.h"

#include <algorithm>
#include <utility>

#include "engine/biff_defs.h"
#include "platform/errors.h"

namespace korvane {

namespace {

constexpr const char* kMergedPartMessage = "Can not change part of a merged cell";

CellRect MakeRect(int32_t col1, int32_t row1, int32_t col2, int32_t row2) { return CellRect{col1, row1, col2, row2}; }

CellRect Offset(const CellRect& r, int32_t dc, int32_t dr) {
  // Offsets come from callers as 32-bit values; compute wide and saturate so that a huge
  // offset moves the rectangle off the sheet instead of wrapping back onto it.
  auto add = [](int32_t v, int32_t d) {
    // 2000000000 + 2000000000 is held as 4000000000 in 64 bits and then limited to 2147483647,
    // which is far off the sheet. In 32 bits the sum would overflow.
    int64_t s = static_cast<int64_t>(v) + d;
    return static_cast<int32_t>(std::clamp<int64_t>(s, INT32_MIN, INT32_MAX));
  };
  return CellRect{add(r.Col1, dc), add(r.Row1, dr), add(r.Col2, dc), add(r.Row2, dr)};
}

// Destination minus source, saturated to 32 bits.
int32_t Delta(int32_t dest, int32_t source) {
  // The difference of two 32-bit values can need 33 bits, so it is taken in 64 and then limited.
  return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(dest) - source, INT32_MIN, INT32_MAX));
}

// Edges count as inside, so a rectangle contains itself.
bool Contains(const CellRect& outer, const CellRect& inner) {
  return inner.Col1 >= outer.Col1 && inner.Col2 <= outer.Col2 && inner.Row1 >= outer.Row1 &&
         inner.Row2 <= outer.Row2;
}

// The parts of the areas inside r, in list order, moved by the offset.
std::vector<CellRect> OffsetParts(const std::vector<std::unique_ptr<TCellArea>>& areas, const CellRect& r,
                                  int32_t col_offset, int32_t row_offset) {
  // The parts are values and not references, so the caller may change the list afterwards. They
  // can lie off the sheet, and PlaceRect clips them.
  std::vector<CellRect> parts;
  for (const auto& a : areas) {
    CellRect common;
    if (IntersectRects(a->Rect(), r, &common)) parts.push_back(Offset(common, col_offset, row_offset));
  }
  return parts;
}

// Extends the span [lo, hi] of an area to take in [add_lo, add_hi] where the two touch or
// overlap at one end; false (and nothing changed) where they do not.
bool ExtendSpan(int32_t& lo, int32_t& hi, int32_t add_lo, int32_t add_hi) {
  // The ends are inclusive, so lo - 1 and hi + 1 are the neighbours that touch. [5, 10] with [2,
  // 4] becomes [2, 10], and with [11, 12] it becomes [5, 12]. The caller must have ruled out that
  // the added span lies inside, or the assignment would shrink the area. A span reaching past both
  // ends gives false.
  if (add_hi >= lo - 1 && add_hi <= hi) {
    lo = add_lo;
    return true;
  }
  if (add_lo >= lo && add_lo <= hi + 1) {
    hi = add_hi;
    return true;
  }
  return false;
}

// Moves the areas that pick selects by the offset; an area moved wholly off the sheet goes,
// one moved partly off is clipped to it.
template <typename Pick>
void OffsetAreas(std::vector<std::unique_ptr<TCellArea>>& areas, int32_t col_offset, int32_t row_offset,
                 Pick pick) {
  // The index moves on only when the area stays. After an erase the next area has taken its place
  // and must be looked at too.
  size_t i = 0;
  while (i < areas.size()) {
    if (!pick(areas[i]->Rect())) {
      ++i;
      continue;
    }
    CellRect moved = Offset(areas[i]->Rect(), col_offset, row_offset);
    if (ClipRectToSheet(moved)) {
      areas[i]->SetRect(moved);
      ++i;
    } else {
      areas.erase(areas.begin() + static_cast<ptrdiff_t>(i));
    }
  }
}

}  // namespace

bool IntersectRects(const CellRect& a, const CellRect& b, CellRect* common) {
  // The common part runs from the larger starts to the smaller ends. It is empty when a start
  // passes its end, so one shared cell is a hit and a rectangle with reversed edges is a miss.
  CellRect c{std::max(a.Col1, b.Col1), std::max(a.Row1, b.Row1), std::min(a.Col2, b.Col2), std::min(a.Row2, b.Row2)};
  bool hit = c.Row1 <= c.Row2 && c.Col1 <= c.Col2;
  // The result is optional, and on a miss the caller's rectangle is left untouched.
  if (hit && common) *common = c;
  return hit;
}

// The rectangles must overlap, which both callers check first. Taking columns and rows 4 to 6 out
// of columns and rows 1 to 10 leaves rows 1 to 3 and 7 to 10 at full width, then columns 1 to 3
// and 7 to 10 for rows 4 to 6. If b covers a, the result is 0.
int SubtractRect(const CellRect& a, const CellRect& b, CellRect pieces[4]) {
  int n = 0;
  int32_t top = a.Row1;
  int32_t bottom = a.Row2;
  if (a.Row1 < b.Row1) {
    pieces[n++] = CellRect{a.Col1, a.Row1, a.Col2, b.Row1 - 1};
    top = b.Row1;
  }
  if (a.Row2 > b.Row2) {
    pieces[n++] = CellRect{a.Col1, b.Row2 + 1, a.Col2, a.Row2};
    bottom = b.Row2;
  }
  // The side pieces are limited to the rows left between the strips above and below, so no cell is
  // in two pieces.
  if (a.Col1 < b.Col1) pieces[n++] = CellRect{a.Col1, top, b.Col1 - 1, bottom};
  if (a.Col2 > b.Col2) pieces[n++] = CellRect{b.Col2 + 1, top, a.Col2, bottom};
  return n;
}

bool ClipRectToSheet(CellRect& r) { return ClipArea(r.Col1, r.Row1, r.Col2, r.Row2); }

// ---------------------------------------------------------------------------------------------
// TCellArea

void TCellArea::Assign(const TCellArea& source) {
  // The corners are copied but not the id, which belongs to the list that holds the area.
  col1_ = source.col1_;
  row1_ = source.row1_;
  col2_ = source.col2_;
  row2_ = source.row2_;
}

void TCellArea::SetRect(const CellRect& r) {
  // The casts keep the low 16 bits, so 65536 would turn into 0. Rectangles computed from offsets
  // have to be clipped to the sheet first.
  col1_ = static_cast<uint16_t>(r.Col1);
  row1_ = static_cast<uint16_t>(r.Row1);
  col2_ = static_cast<uint16_t>(r.Col2);
  row2_ = static_cast<uint16_t>(r.Row2);
}

// ---------------------------------------------------------------------------------------------
// TBaseCellAreas

TCellArea& TBaseCellAreas::AreaAt(int index) {
  if (index < 0 || index >= Count()) Raise("List index out of bounds (%d)", {index});
  return *areas_[static_cast<size_t>(index)];
}

const TCellArea& TBaseCellAreas::AreaAt(int index) const {
  if (index < 0 || index >= Count()) Raise("List index out of bounds (%d)", {index});
  return *areas_[static_cast<size_t>(index)];
}

TCellArea& TBaseCellAreas::Add() { return AddArea(0, 0, 0, 0); }

TCellArea& TBaseCellAreas::AddArea(uint16_t col1, uint16_t row1, uint16_t col2, uint16_t row2) {
  auto a = std::make_unique<TCellArea>(col1, row1, col2, row2);
  // The counter goes up with each area, and neither Delete nor Clear sets it back. An id noted
  // earlier therefore cannot match an area added later, which DeleteListedAreas depends on.
  a->id_ = next_id_++;
  areas_.push_back(std::move(a));
  return *areas_.back();
}

TCellArea& TBaseCellAreas::AppendRect(const CellRect& r) {
  TCellArea& a = Add();
  a.SetRect(r);
  return a;
}

void TBaseCellAreas::Delete(int index) {
  if (index < 0 || index >= Count()) Raise("List index out of bounds (%d)", {index});
  areas_.erase(areas_.begin() + index);
}

void TBaseCellAreas::Clear() { areas_.clear(); }

void TBaseCellAreas::Assign(const TBaseCellAreas& source) {
  // Clearing first would empty the source when a list is assigned to itself.
  if (&source == this) return;
  Clear();
  // The copies get new ids from this list's counter.
  for (const auto& a : source.areas_) AddArea(a->Col1(), a->Row1(), a->Col2(), a->Row2());
}

bool TBaseCellAreas::ContainsID(int id) const {
  return std::any_of(areas_.begin(), areas_.end(), [id](const auto& a) { return a->ID() == id; });
}

bool TBaseCellAreas::Intersects(int32_t col1, int32_t row1, int32_t col2, int32_t row2) const {
  CellRect r = MakeRect(col1, row1, col2, row2);
  return std::any_of(areas_.begin(), areas_.end(), [&](const auto& a) { return IntersectRects(a->Rect(), r); });
}

// Swaps reversed edges so that the first column and row are not past the last. IntersectRects
// finds nothing for reversed rectangles.
void TBaseCellAreas::NormalizeAreas() {
  for (auto& a : areas_) {
    CellRect r = a->Rect();
    if (r.Col2 < r.Col1) std::swap(r.Col1, r.Col2);
    if (r.Row2 < r.Row1) std::swap(r.Row1, r.Row2);
    a->SetRect(r);
  }
}

CellRect TBaseCellAreas::Bounds() const {
  // The start value is inside out, so the first area replaces all four edges. An empty list
  // returns it unchanged, and such a rectangle intersects nothing.
  CellRect b{65535, 65535, 0, 0};
  for (const auto& a : areas_) {
    b.Col1 = std::min<int32_t>(b.Col1, a->Col1());
    b.Row1 = std::min<int32_t>(b.Row1, a->Row1());
    b.Col2 = std::max<int32_t>(b.Col2, a->Col2());
    b.Row2 = std::max<int32_t>(b.Row2, a->Row2());
  }
  return b;
}

// Copies nothing unless a derived list supplies its own version.
void TBaseCellAreas::CopyAreas(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}

// ---------------------------------------------------------------------------------------------
// TCellAreas

bool TCellAreas::AbsorbArea(int32_t col1, int32_t row1, int32_t col2, int32_t row2) {
  CellRect r = MakeRect(col1, row1, col2, row2);
  // The first area that covers the rectangle or can grow by it ends the search. Growing needs
  // equal columns or equal rows, since otherwise the union is not a rectangle: rows 1 to 5 and
  // rows 6 to 8 over the same columns become rows 1 to 8.
  for (auto& a : areas_) {
    CellRect ar = a->Rect();
    // This test must precede the growing, because ExtendSpan expects a span that is not already
    // inside.
    if (Contains(ar, r)) return true;
    bool grown = false;
    if (ar.Col1 == r.Col1 && ar.Col2 == r.Col2)
      grown = ExtendSpan(ar.Row1, ar.Row2, r.Row1, r.Row2);
    else if (ar.Row1 == r.Row1 && ar.Row2 == r.Row2)
      grown = ExtendSpan(ar.Col1, ar.Col2, r.Col1, r.Col2);
    if (grown) {
      a->SetRect(ar);
      return true;
    }
  }
  return false;
}

void TCellAreas::PlaceRect(CellRect r) {
  // Clipping works on the local copy, and a rectangle wholly off the sheet is dropped. If no area
  // absorbs the rest, its cells are cut out of the existing areas before it is appended, so the
  // new rectangle does not overlap them.
  if (!ClipRectToSheet(r)) return;
  if (AbsorbArea(r.Col1, r.Row1, r.Col2, r.Row2)) return;
  DeleteAreas(r.Col1, r.Row1, r.Col2, r.Row2);
  AppendRect(r);
}

void TCellAreas::DeleteAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2) {
  CellRect r = MakeRect(col1, row1, col2, row2);
  // Only the areas present at the start are visited; pieces go to the end of the list.
  size_t remaining = areas_.size();
  size_t i = 0;
  while (i < remaining) {
    // The rectangle is a copy, so it stays valid while the pieces are appended and the area itself
    // is erased.
    CellRect ar = areas_[i]->Rect();
    if (!IntersectRects(ar, r)) {
      ++i;
      continue;
    }
    CellRect pieces[4];
    int n = SubtractRect(ar, r, pieces);
    for (int k = 0; k < n; ++k) AppendRect(pieces[k]);
    areas_.erase(areas_.begin() + static_cast<ptrdiff_t>(i));
    // The erase moves the next area to index i, so i stays and the count of original areas drops
    // by one. The pieces lie outside r and need no visit.
    --remaining;
  }
}

// The opposite of DeleteAreas: what lies inside the block stays, and areas wholly outside go. A
// cropped area keeps its id.
void TCellAreas::CropAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2) {
  CellRect r = MakeRect(col1, row1, col2, row2);
  size_t i = 0;
  while (i < areas_.size()) {
    CellRect common;
    if (IntersectRects(areas_[i]->Rect(), r, &common)) {
      areas_[i]->SetRect(common);
      ++i;
    } else {
      areas_.erase(areas_.begin() + static_cast<ptrdiff_t>(i));
    }
  }
}

void TCellAreas::Move(int32_t col_offset, int32_t row_offset) {
  OffsetAreas(areas_, col_offset, row_offset, [](const CellRect&) { return true; });
}

void TCellAreas::CopyAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2, int32_t col_offset,
                           int32_t row_offset) {
  // Work from a snapshot: placing a copy may split or remove areas of the live list.
  const std::vector<CellRect> parts =
      OffsetParts(areas_, MakeRect(col1, row1, col2, row2), col_offset, row_offset);
  // A placed copy may join an area already there or replace cells under it, so the number of areas
  // need not grow.
  for (const CellRect& p : parts) PlaceRect(p);
}

void TCellAreas::MoveAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2, int32_t col_offset,
                           int32_t row_offset) {
  // First take the source part out of every area, then place the moved parts; placing while
  // cutting could split an area not yet visited and leave part of the source behind.
  const std::vector<CellRect> moved =
      OffsetParts(areas_, MakeRect(col1, row1, col2, row2), col_offset, row_offset);
  // The qualified name selects the version that splits areas, even if a derived class overrides
  // DeleteAreas. Moving columns 1 to 3 by 20 out of an area of columns 1 to 10 leaves 4 to 10 and
  // places 21 to 23.
  TCellAreas::DeleteAreas(col1, row1, col2, row2);
  for (const CellRect& p : moved) PlaceRect(p);
}

// ---------------------------------------------------------------------------------------------
// TSolidCellAreas

void TSolidCellAreas::DeleteAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2) {
  CellRect r = MakeRect(col1, row1, col2, row2);
  // Decide for every area before changing any, so that a failure leaves the list intact.
  struct Change {
    // The index refers to the list as it was before any change. The trimmed rectangle has meaning
    // only when remove is false.
    size_t index;
    bool remove;
    CellRect trimmed;
  };
  std::vector<Change> changes;
  for (size_t i = 0; i < areas_.size(); ++i) {
    CellRect ar = areas_[i]->Rect();
    if (!IntersectRects(ar, r)) continue;
    if (Contains(r, ar)) {
      changes.push_back({i, true, {}});
      continue;
    }
    CellRect pieces[4];
    int n = SubtractRect(ar, r, pieces);
    // One piece means that a full strip was cut from one side, so a rectangle remains. With
    // columns and rows 1 to 4, deleting columns 3 to 4 over all rows leaves columns 1 to 2, while
    // deleting just the corner at rows 3 to 4 leaves two pieces and raises. Zero pieces cannot
    // occur, as covered areas were handled above.
    if (n != 1) Raise(kMergedPartMessage);
    changes.push_back({i, false, pieces[0]});
  }
  // Going backwards means an erase shifts just the areas already dealt with, so the remaining
  // indexes stay right.
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    if (it->remove)
      areas_.erase(areas_.begin() + static_cast<ptrdiff_t>(it->index));
    else
      areas_[it->index]->SetRect(it->trimmed);
  }
}

// Does nothing: solid areas are not cut down to a block.
void TSolidCellAreas::CropAreas(int32_t, int32_t, int32_t, int32_t) {}

void TSolidCellAreas::Move(int32_t, int32_t) { Raise("TSolidCellAreas.Move not implemented"); }

void TSolidCellAreas::MoveAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2, int32_t col_offset,
                                int32_t row_offset) {
  CellRect r = MakeRect(col1, row1, col2, row2);
  // Every area is checked before the first one moves, so the error leaves the list as it was.
  for (const auto& a : areas_) {
    CellRect ar = a->Rect();
    if (IntersectRects(ar, r) && !Contains(r, ar)) Raise(kMergedPartMessage);
  }
  // After the check, an area is either wholly inside the block and moves, or outside it and stays.
  // Moved areas keep their ids.
  OffsetAreas(areas_, col_offset, row_offset, [&r](const CellRect& ar) { return Contains(r, ar); });
}

// ---------------------------------------------------------------------------------------------
// TMergedCells

void TMergedCells::CopyAreas(int32_t col1, int32_t row1, int32_t col2, int32_t row2, int32_t col_offset,
                             int32_t row_offset) {
  // The list holds copies of the areas, so appending the results to areas_ cannot disturb the loop
  // that reads it.
  TCellAreaList list;
  CollectMerged(list, col1, row1, col2, row2);
  // The destination is worked out for the top left cell alone, because CopyMerged takes a target
  // cell and derives the offset again.
  CellRect dest = Offset(MakeRect(col1, row1, col1, row1), col_offset, row_offset);
  CopyMerged(list, col1, row1, col2, row2, dest.Col1, dest.Row1);
}

void TMergedCells::CollectMerged(TCellAreaList& list, int32_t col1, int32_t row1, int32_t col2,
                                 int32_t row2) const {
  CellRect r = MakeRect(col1, row1, col2, row2);
  // An area that merely overlaps the block is collected whole, not cut to it.
  for (const auto& a : areas_)
    if (IntersectRects(a->Rect(), r)) list.push_back(*a);
}

// The block's last column and row are not used, so a collected area that reaches past the block is
// copied at full size.
void TMergedCells::CopyMerged(const TCellAreaList& list, int32_t col1, int32_t row1, int32_t, int32_t,
                              int32_t dest_col, int32_t dest_row) {
  const int32_t dc = Delta(dest_col, col1);
  const int32_t dr = Delta(dest_row, row1);
  for (const TCellArea& a : list) {
    CellRect moved = Offset(a.Rect(), dc, dr);
    // Copies are appended and not placed, so two adjacent merged areas remain two. One that lands
    // wholly off the sheet is left out.
    if (ClipRectToSheet(moved)) AppendRect(moved);
  }
}

void TMergedCells::DeleteListedAreas(const TCellAreaList& list, int32_t col1, int32_t row1, int32_t col2,
                                     int32_t row2) {
  // DeleteAreas works on the whole block, so the first listed area still present already clears
  // it. The id test skips areas that are gone by then.
  for (const TCellArea& a : list)
    if (ContainsID(a.ID())) DeleteAreas(col1, row1, col2, row2);
}

// ---------------------------------------------------------------------------------------------
// TCollectionMoveCopy and its walkers

TCollectionItemMoveCopy& TCollectionMoveCopy::ItemAt(int index) {
  if (index < 0 || index >= Count()) Raise("List index out of bounds (%d)", {index});
  return *items_[static_cast<size_t>(index)];
}

TCollectionItemMoveCopy& TCollectionMoveCopy::Add() {
  std::unique_ptr<TCollectionItemMoveCopy> item = NewItem();
  // Ids count up and are not reused after Delete or Clear, so FindByID returns null for a removed
  // item and not a newer one.
  item->id_ = next_id_++;
  items_.push_back(std::move(item));
  return *items_.back();
}

void TCollectionMoveCopy::Delete(int index) {
  if (index < 0 || index >= Count()) Raise("List index out of bounds (%d)", {index});
  items_.erase(items_.begin() + index);
}

void TCollectionMoveCopy::Clear() { items_.clear(); }

TCollectionItemMoveCopy* TCollectionMoveCopy::FindByID(int id) {
  for (auto& item : items_)
    if (item->ID() == id) return item.get();
  return nullptr;
}

void CollectIntersecting(TCollectionMoveCopy& collection, TMoveCopyList& list, int32_t col1, int32_t row1,
                         int32_t col2, int32_t row2) {
  for (int i = 0; i < collection.Count(); ++i) {
    TCollectionItemMoveCopy& item = collection.ItemAt(i);
    // Both the id and the pointer are noted. The id serves to find the item again later, and the
    // pointer is good while the item exists.
    if (item.Intersects(col1, row1, col2, row2)) list.push_back({item.ID(), &item});
  }
}

void CopyAll(TCollectionMoveCopy& collection, int32_t col1, int32_t row1, int32_t col2, int32_t row2,
             int32_t dest_col, int32_t dest_row) {
  // The copies go into the items themselves, and no item is added. CopyListed instead makes a new
  // item for each listed one.
  for (int i = 0; i < collection.Count(); ++i)
    collection.ItemAt(i).CopyAreas(col1, row1, col2, row2, Delta(dest_col, col1), Delta(dest_row, row1));
}

void DeleteListed(TCollectionMoveCopy& collection, const TMoveCopyList& list, int32_t col1, int32_t row1,
                  int32_t col2, int32_t row2) {
  // Items are looked up by id and not through the stored pointer, since one removed after the list
  // was collected would leave that pointer dangling.
  for (const TListedItem& listed : list)
    if (TCollectionItemMoveCopy* item = collection.FindByID(listed.id)) item->DeleteAreas(col1, row1, col2, row2);
}

void DeleteAll(TCollectionMoveCopy& collection, int32_t col1, int32_t row1, int32_t col2, int32_t row2) {
  for (int i = 0; i < collection.Count(); ++i) collection.ItemAt(i).DeleteAreas(col1, row1, col2, row2);
}

void CopyListed(TCollectionMoveCopy& collection, const TMoveCopyList& list, int32_t col1, int32_t row1,
                int32_t col2, int32_t row2, int32_t dest_col, int32_t dest_row) {
  // The stored pointers are used directly, so the listed items must still exist. Adding to the
  // collection does not disturb them, because the items are allocated separately and a growing
  // vector moves just their owners.
  for (const TListedItem& listed : list) {
    TCollectionItemMoveCopy& copy = collection.Add();
    copy.Assign(*listed.item);
    // Cropping comes before moving because the block is given in source coordinates. In the other
    // order it would cut the moved areas by the wrong rectangle.
    copy.CropAreas(col1, row1, col2, row2);
    copy.Move(Delta(dest_col, col1), Delta(dest_row, row1));
  }
}

void MoveAll(TCollectionMoveCopy& collection, int32_t col1, int32_t row1, int32_t col2, int32_t row2,
             int32_t dest_col, int32_t dest_row) {
  // The target cell is turned into an offset from the block's top left cell, the same for each
  // item. An error from one item stops the loop, and items before it have already moved.
  for (int i = 0; i < collection.Count(); ++i)
    collection.ItemAt(i).MoveAreas(col1, row1, col2, row2, Delta(dest_col, col1), Delta(dest_row, row1));
}

}  // namespace korvane
