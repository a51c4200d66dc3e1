// TCellPool: fixed-size slots for the small cells of one workbook, carved from large blocks.
// A freed slot goes on a free list and is handed out again before the current block is cut
// further; the blocks go with the pool. The pool belongs to the workbook's TCellFormats, so it
// outlives every cell made from it (a cell gives its XF usage back there as it dies).
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KORVANE_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVANE_POOL_ASAN 1
#endif
#endif

#ifdef KORVANE_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace korvane {

// Under AddressSanitizer, marks memory that a pool or arena holds but has not handed out
// (poisoned: any use is reported) or hands out again; nothing in other builds.
inline void PoisonHeldMemory([[maybe_unused]] void* p, [[maybe_unused]] size_t n) {
#ifdef KORVANE_POOL_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#endif
}
inline void UnpoisonHeldMemory([[maybe_unused]] void* p, [[maybe_unused]] size_t n) {
#ifdef KORVANE_POOL_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}

class TCellPool {
 public:
  // Slot size and alignment: room for the blank, number, string, boolean and error cells.
  static constexpr size_t kSlotSize = 32;
  static constexpr size_t kSlotAlign = alignof(void*);
  static_assert(kSlotSize % kSlotAlign == 0, "every slot of a block keeps the alignment");
  // Blocks double from a few kilobytes (a small workbook stays small) up to 2 MiB; blocks of
  // that size are mapped from the system, the smaller ones come from the heap.
  static constexpr size_t kFirstBlockSlots = 64;
  static constexpr size_t kBigBlockBytes = size_t{2} << 20;
  static constexpr size_t kBigBlockSlots = kBigBlockBytes / kSlotSize;
  // The number of slots of the block at a 0-based position.
  static constexpr size_t BlockSlots(size_t position) {
    size_t slots = kFirstBlockSlots;
    for (size_t i = 0; i < position && slots < kBigBlockSlots; ++i) slots *= 2;
    return slots < kBigBlockSlots ? slots : kBigBlockSlots;
  }

  TCellPool() = default;
  ~TCellPool();
  TCellPool(const TCellPool&) = delete;
  TCellPool& operator=(const TCellPool&) = delete;

  // kSlotSize bytes aligned to kSlotAlign; the contents are unspecified. Inline: a read makes
  // a cell per cell record.
  void* Allocate() {
    void* slot;
    if (free_) {
      UnpoisonHeldMemory(free_, kSlotSize);
      TFreeSlot* head = free_;
      free_ = head->next;
      slot = head;
    } else {
      if (cut_ == cut_end_) AddBlock();
      slot = cut_;
      cut_ += kSlotSize;
      UnpoisonHeldMemory(slot, kSlotSize);
    }
    ++used_;
    return slot;
  }
  // Gives back a slot this pool handed out (and not given back since).
  void Free(void* slot);
  // Counts `count` slots in use as given back without their being freed one by one: their cells
  // were let go because the pool goes right after them, and their memory returns with the
  // blocks. More slots than are in use raises.
  void AbandonSlots(size_t count);

  size_t BlockCount() const { return blocks_.size(); }
  size_t UsedSlots() const { return used_; }

 private:
  struct TFreeSlot {
    TFreeSlot* next;
  };
  struct TFreeBlock {
    size_t mapped_bytes = 0;  // 0: from the heap
    void operator()(std::byte* p) const;
  };
  struct TBlock {
    std::unique_ptr<std::byte, TFreeBlock> data;
    size_t slots;
  };
  void AddBlock();

  std::vector<TBlock> blocks_;
  TFreeSlot* free_ = nullptr;
  // The part of the last block not cut into slots yet.
  std::byte* cut_ = nullptr;
  std::byte* cut_end_ = nullptr;
  size_t used_ = 0;
};

}  // namespace korvane
