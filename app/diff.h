// The sequence differencer: an edit script between two sequences of 32-bit values, as a list
// of change entries in the order of the aligned result (unchanged, inserted, deleted, modified).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace korvane {

enum TEntryKind : uint8_t {
  ekUnchanged = 0,
  ekInserted = 1,  // element only in sequence 2
  ekDeleted = 2,   // element only in sequence 1
  ekModified = 3,  // an element of sequence 1 replaced by one of sequence 2
};

struct TChangeEntry {
  TEntryKind Kind = ekUnchanged;
  int32_t Index1 = -1;  // 0-based in sequence 1 (not meaningful for ekInserted)
  int32_t Index2 = -1;  // 0-based in sequence 2 (not meaningful for ekDeleted)
  uint32_t Value1 = 0;  // 0 for ekInserted
  uint32_t Value2 = 0;  // 0 for ekDeleted
};

class TDiff {
 public:
  TDiff();
  ~TDiff();
  TDiff(const TDiff&) = delete;
  TDiff& operator=(const TDiff&) = delete;

  // Builds the change list. False when a comparison is already running (nothing changes) or
  // when it was cancelled (the list is then empty). The sequences must outlive the call.
  bool CompareSequences(std::span<const uint32_t> seq1, std::span<const uint32_t> seq2);
  bool CompareSequences(const uint32_t* seq1, const uint32_t* seq2, int count1, int count2);

  int ChangeCount() const { return static_cast<int>(changes_.size()); }
  // A copy of entry index; raises for an index outside 0 .. ChangeCount() - 1.
  TChangeEntry GetChange(int index) const;
  const std::vector<TChangeEntry>& Changes() const { return changes_; }
  // Empties the list and the counters. Raises while a comparison runs.
  void ClearChanges();

  int UnchangedCount() const { return unchanged_count_; }
  int InsertedCount() const { return inserted_count_; }
  int DeletedCount() const { return deleted_count_; }
  int ModifiedCount() const { return modified_count_; }

  bool Running() const { return running_; }
  bool Cancelled() const { return cancelled_; }
  // Asks a running comparison to stop; it is honoured when the search next processes messages.
  void Cancel() { cancelled_ = true; }

  // Processes the application's pending window messages; called from inside the search.
  std::function<void()> OnProcessMessages;

 private:
  struct TPendingRange {
    int32_t Start1, Start2, Count1, Count2;
  };

  void Clear();
  void PushRange(int32_t start1, int32_t start2, int32_t count1, int32_t count2);
  bool PopRange();
  void DiffRangeInt(int32_t start1, int32_t start2, int32_t count1, int32_t count2);
  void InitDiagonals(int32_t count1, int32_t count2);
  bool ForwardStepInt(int64_t k, const TPendingRange& r);
  bool BackwardStepInt(int64_t k, const TPendingRange& r);
  void RecordChangeInt(int32_t position1, int32_t count, TEntryKind kind);
  void CatchUpStep();
  void AppendLast();
  void PushSplit(const TPendingRange& r, int64_t i, int64_t j);
  uint32_t Seq1At(int64_t index) const;
  uint32_t Seq2At(int64_t index) const;

  std::vector<TChangeEntry> changes_;
  std::vector<TPendingRange> pending_;
  std::vector<int32_t> forward_;
  std::vector<int32_t> backward_;
  std::span<const uint32_t> seq1_;
  std::span<const uint32_t> seq2_;
  TChangeEntry last_entry_;
  // First entry of the run of entries of last_entry_.Kind (deleted or inserted) that ends the
  // list: the entry the next opposite change pairs with.
  size_t pair_index_ = 0;
  int64_t diag_offset_ = 0;  // position of diagonal 0 in the vectors for the current range
  int32_t* fwd_ = nullptr;   // diagonal 0 of the forward vector for the current range
  int32_t* bwd_ = nullptr;   // diagonal 0 of the backward vector
  int32_t range_delta_ = 0;
  int unchanged_count_ = 0, inserted_count_ = 0, deleted_count_ = 0, modified_count_ = 0;
  bool running_ = false;
  bool cancelled_ = false;
};

}  // namespace korvane
