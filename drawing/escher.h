// A sheet's Office drawing (the shape tree). Until it is modelled, MSODRAWING and the object
// records stay in the sheet's records.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace korvane {

class TInternalNames;
class TMSOPicture;
class TMSOPictures;
class TXFonts;

class TShape {
 public:
  int ShapeType() const { return 0; }
};

class TEscherDrawing {
 public:
  TEscherDrawing(TMSOPictures& pictures, TInternalNames& names, TXFonts& fonts) {}
  size_t ShapeCount() const { return 0; }
  void Clear() {}
  // Called for every client-anchored shape read; the sheet installs it.
  std::function<void(TEscherDrawing& drawing, TShape& shape)> OnShapeLoaded;
  // Cell-block edits and picture binding; nothing to do while the drawing holds no shapes.
  void DeleteShapesInArea(int col1, int row1, int col2, int row2) {}
  void AdjustControlNameRefs(int index) {}
  void BindPictures(const std::vector<TMSOPicture*>& pictures) {}
  void MarkPictures() {}
};

}  // namespace korvane
