#include "engine/cell_pool.h"

#include <new>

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

namespace {

// Under AddressSanitizer a slot that is not handed out is poisoned, so that a cell used after
// it was freed is still caught although its memory stays in the pool.
void Poison([[maybe_unused]] void* p, [[maybe_unused]] size_t n) {
#ifdef KORVANE_POOL_ASAN
  ASAN_POISON_MEMORY_REGION(p, n);
#endif
}

void Unpoison([[maybe_unused]] void* p, [[maybe_unused]] size_t n) {
#ifdef KORVANE_POOL_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}

}  // namespace

TCellPool::~TCellPool() {
  // The blocks go back to the heap whole; unpoison them first so the heap can reuse them.
  for (auto& block : blocks_) Unpoison(block.get(), sizeof(TSlot) * kSlotsPerBlock);
}

void* TCellPool::Allocate() {
  void* slot;
  if (free_) {
    Unpoison(free_, sizeof(TSlot));
    TFreeSlot* head = free_;
    free_ = head->next;
    slot = head;
  } else {
    if (cut_ == kSlotsPerBlock) {
      blocks_.push_back(std::unique_ptr<TSlot[]>(new TSlot[kSlotsPerBlock]));
      Poison(blocks_.back().get(), sizeof(TSlot) * kSlotsPerBlock);
      cut_ = 0;
    }
    slot = &blocks_.back()[cut_++];
    Unpoison(slot, sizeof(TSlot));
  }
  ++used_;
  return slot;
}

void TCellPool::Free(void* slot) {
  free_ = ::new (slot) TFreeSlot{free_};
  Poison(slot, sizeof(TSlot));
  --used_;
}

}  // namespace korvane
