// TCellPool: fixed-size slots for the small cells of one workbook, carved from large blocks.
// A freed slot goes on a free list and is handed out again before the current block is cut
// further; the blocks go with the pool. The pool belongs to the workbook's TCellFormats, so it
// outlives every cell made from it (a cell gives its XF usage back there as it dies).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace korvane {

class TCellPool {
 public:
  // Slot size and alignment: room for the blank, number, string, boolean and error cells.
  static constexpr size_t kSlotSize = 48;
  static constexpr size_t kSlotAlign = alignof(std::max_align_t);
  static constexpr size_t kSlotsPerBlock = 4096;

  TCellPool() = default;
  ~TCellPool();
  TCellPool(const TCellPool&) = delete;
  TCellPool& operator=(const TCellPool&) = delete;

  // kSlotSize bytes aligned to kSlotAlign; the contents are unspecified.
  void* Allocate();
  // Gives back a slot this pool handed out (and not given back since).
  void Free(void* slot);

  size_t BlockCount() const { return blocks_.size(); }
  size_t UsedSlots() const { return used_; }

 private:
  struct TFreeSlot {
    TFreeSlot* next;
  };
  struct alignas(kSlotAlign) TSlot {
    std::byte bytes[kSlotSize];
  };

  std::vector<std::unique_ptr<TSlot[]>> blocks_;
  TFreeSlot* free_ = nullptr;
  size_t cut_ = kSlotsPerBlock;  // slots already cut from the last block
  size_t used_ = 0;
};

}  // namespace korvane
