#include "engine/cell_pool.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/errors.h"

namespace korvane {

namespace {

// Under AddressSanitizer a slot that is not handed out is poisoned, so that a cell used after
// it was freed is still caught although its memory stays in the pool.
void Poison(void* p, size_t n) { PoisonHeldMemory(p, n); }
void Unpoison(void* p, size_t n) { UnpoisonHeldMemory(p, n); }

}  // namespace

void TCellPool::TFreeBlock::operator()(std::byte* p) const {
  if (mapped_bytes != 0) {
    munmap(p, mapped_bytes);
  } else {
    std::free(p);
  }
}

TCellPool::~TCellPool() {
#ifdef KORVANE_POOL_ASAN
  // A slot still in use is a cell that was never freed: the leak check cannot see it inside
  // the pool, so the sanitizer build reports it here.
  if (used_ != 0) {
    std::fprintf(stderr, "TCellPool: %zu cells were never freed\n", used_);
    std::abort();
  }
#endif
  // The blocks go back whole; unpoison them first so that the memory can be used again.
  for (TBlock& block : blocks_) Unpoison(block.data.get(), block.slots * kSlotSize);
}

void TCellPool::AddBlock() {
  const size_t slots = BlockSlots(blocks_.size());
  const bool big = slots == kBigBlockSlots;
  void* p;
  size_t bytes;
  if (big) {
    // Big blocks are mapped straight from the system with their pages present: no fault per
    // page, and they go back whole when the pool goes, whatever the heap did meanwhile.
    bytes = kBigBlockBytes;
    p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
  } else {
    bytes = slots * kSlotSize;
    p = std::aligned_alloc(kSlotAlign, bytes);
    if (!p) throw std::bad_alloc();
  }
  std::unique_ptr<std::byte, TFreeBlock> data(static_cast<std::byte*>(p), TFreeBlock{big ? bytes : 0});
  Poison(p, bytes);
  blocks_.push_back({std::move(data), slots});
  cut_ = static_cast<std::byte*>(p);
  cut_end_ = cut_ + bytes;
}

void TCellPool::Free(void* slot) {
  free_ = ::new (slot) TFreeSlot{free_};
  Poison(slot, kSlotSize);
  --used_;
}

void TCellPool::AbandonSlots(size_t count) {
  if (count > used_) Raise("[int] %d cells abandoned of %d in the pool", {count, used_});
  used_ -= count;
}

}  // namespace korvane
