// Divide-and-conquer greedy difference search with forward and backward passes on diagonals.
// Sub-ranges wait on a last-in-first-out list; each change is recorded the moment its
// sub-range becomes trivial, and a deletion next to an insertion is paired into a modification.
// The search order and its tie-breaks decide which of several equally short scripts comes out.
#include "app/diff.h"

#include <algorithm>
#include <limits>

#include "platform/errors.h"

namespace korvane {

namespace {
// The unset values lose every comparison with a reached position: the forward one is below and the
// backward one above any real index, so an untouched diagonal cannot look like a meeting of the
// two passes.
constexpr int32_t kForwardUnset = -2147483647;
constexpr int32_t kBackwardUnset = 2147483647;
}  // namespace

TDiff::TDiff() = default;

TDiff::~TDiff() { Clear(); }

TChangeEntry TDiff::GetChange(int index) const {
  if (index < 0 || index >= ChangeCount()) Raise("List index out of bounds (%d)", {index});
  return changes_[static_cast<size_t>(index)];
}

void TDiff::ClearChanges() {
  if (running_) Raise("Can not clear the changes while a comparison runs");
  Clear();
}

// Has no running check, unlike ClearChanges, because CompareSequences calls it with running_
// already true.
void TDiff::Clear() {
  changes_.clear();
  // Index -1 on both sides means nothing consumed yet; the steps below increment before they read,
  // so the first element used is 0.
  last_entry_ = TChangeEntry{ekUnchanged, -1, -1, 0, 0};
  pair_index_ = 0;
  unchanged_count_ = inserted_count_ = deleted_count_ = modified_count_ = 0;
  seq1_ = {};
  seq2_ = {};
}

bool TDiff::CompareSequences(const uint32_t* seq1, const uint32_t* seq2, int count1, int count2) {
  if (count1 < 0 || count2 < 0) Raise("Invalid sequence lengths %d and %d", {count1, count2});
  // A null pointer is accepted for a length of 0, which gives an empty span.
  if ((count1 > 0 && seq1 == nullptr) || (count2 > 0 && seq2 == nullptr)) Raise("Sequence data missing");
  return CompareSequences(std::span<const uint32_t>(seq1, static_cast<size_t>(count1)),
                          std::span<const uint32_t>(seq2, static_cast<size_t>(count2)));
}

bool TDiff::CompareSequences(std::span<const uint32_t> seq1, std::span<const uint32_t> seq2) {
  if (running_) return false;
  // Indexes are 32-bit and both vectors hold count1 + count2 + 3 entries.
  constexpr size_t kLimit = static_cast<size_t>(std::numeric_limits<int32_t>::max() - 3) / 2;
  // The limit is 1073741822 for each sequence; two of that length need 2147483647 vector entries,
  // which still fits an int32_t.
  if (seq1.size() > kLimit || seq2.size() > kLimit) Raise("Sequences too long to compare");

  // Forgets a Cancel made before this call; only one made during the search counts.
  cancelled_ = false;
  running_ = true;
  // Works on exceptions too; otherwise running_ would stay set and refuse all later comparisons.
  struct Guard {
    TDiff& d;
    ~Guard() {
      d.running_ = false;
      d.forward_ = std::vector<int32_t>();  // the vectors live only while a comparison runs (freed)
      d.backward_ = std::vector<int32_t>();
      d.pending_.clear();
    }
  } guard{*this};

  Clear();
  const auto count1 = static_cast<int32_t>(seq1.size());
  const auto count2 = static_cast<int32_t>(seq2.size());
  // Each entry uses up at least one element of a sequence, so the list cannot outgrow this
  // reservation.
  changes_.reserve(seq1.size() + seq2.size());
  const size_t vector_size = seq1.size() + seq2.size() + 3;
  forward_.assign(vector_size, 0);
  backward_.assign(vector_size, 0);
  seq1_ = seq1;
  seq2_ = seq2;

  PushRange(0, 0, count1, count2);
  // After a Cancel the waiting ranges are still popped, but those needing a search give up at d =
  // 0, so the list drains quickly.
  while (PopRange()) {
  }

  if (cancelled_) {
    Clear();
    return false;
  }

  // Pairing goes by order and ignores the values, so a pair holding equal ones is turned into an
  // unchanged entry here. Entry 0 needs no check: it could only pair the two first elements, and
  // equal ones were trimmed as common prefix.
  for (size_t n = 1; n < changes_.size(); ++n) {
    TChangeEntry& e = changes_[n];
    if (e.Kind == ekModified && e.Value1 == e.Value2) {
      e.Kind = ekUnchanged;
      --modified_count_;
      ++unchanged_count_;
    }
  }

  // The common tail that the top-level range trimmed off.
  RecordChangeInt(last_entry_.Index1, (count1 - 1) - last_entry_.Index1, ekUnchanged);
  return true;
}

void TDiff::PushRange(int32_t start1, int32_t start2, int32_t count1, int32_t count2) {
  pending_.push_back(TPendingRange{start1, start2, count1, count2});
}

bool TDiff::PopRange() {
  if (pending_.empty()) return false;
  // Copied out before the pop, since DiffRangeInt pushes new ranges onto the same vector.
  const TPendingRange r = pending_.back();
  pending_.pop_back();
  DiffRangeInt(r.Start1, r.Start2, r.Count1, r.Count2);
  return true;
}

void TDiff::DiffRangeInt(int32_t start1, int32_t start2, int32_t count1, int32_t count2) {
  // Trimmed matches are not recorded here; RecordChangeInt fills them in when the next change
  // comes. For A against A A the prefix takes the first pair, leaving counts 0 and 1, so the
  // second A is recorded as inserted.
  while (count1 > 0 && count2 > 0 && seq1_[static_cast<size_t>(start1)] == seq2_[static_cast<size_t>(start2)]) {
    ++start1;
    ++start2;
    --count1;
    --count2;
  }
  while (count1 > 0 && count2 > 0 &&
         seq1_[static_cast<size_t>(start1 + count1 - 1)] == seq2_[static_cast<size_t>(start2 + count2 - 1)]) {
    --count1;
    --count2;
  }
  // With both counts 0 no insertion is made, but the call still records the matches in front of
  // start1.
  if (count1 == 0) {
    RecordChangeInt(start1, count2, ekInserted);
    return;
  }
  if (count2 == 0) {
    RecordChangeInt(start1, count1, ekDeleted);
    return;
  }
  // A single differing pair needs no search. The insertion uses the same position1 because the
  // deletion has already moved Index1 there; A against B alone becomes one modified entry.
  if (count1 == 1 && count2 == 1) {
    RecordChangeInt(start1, 1, ekDeleted);
    RecordChangeInt(start1, 1, ekInserted);
    return;
  }

  const TPendingRange r{start1, start2, count1, count2};
  // Diagonal k holds the positions with j - i = k. The range starts on diagonal 0 and ends on
  // diagonal delta, so the forward pass works towards delta and the backward pass towards 0.
  const int64_t delta = static_cast<int64_t>(count2) - count1;
  InitDiagonals(count1, count2);
  for (int64_t d = 0;; ++d) {
    // Iteration d reaches diagonals -d-1 .. delta+d+1 (delta >= 0) or delta-d-1 .. d+1: all
    // inside the band while d stays within the shorter count, which the overlap guarantees.
    if (d > std::min(count1, count2)) Raise("[int] Difference search ran past its band");
    // Also true for d = 0, so each searched range processes messages at least once and can notice
    // a Cancel.
    if (d % 1000 == 0) {
      if (OnProcessMessages) OnProcessMessages();
      if (cancelled_) return;  // abandoned: nothing recorded or pushed for it
    }
    if (delta < 0) {
      for (int64_t k = d; k >= delta + 1; --k)
        if (ForwardStepInt(k, r)) return;
      for (int64_t k = delta - d; k <= delta - 1; ++k)
        if (ForwardStepInt(k, r)) return;
      for (int64_t k = delta - d; k <= -1; ++k)
        if (BackwardStepInt(k, r)) return;
      for (int64_t k = d; k >= 1; --k)
        if (BackwardStepInt(k, r)) return;
    } else {
      // A step on k reads k - 1 and k + 1, so the diagonals are taken from the outside inwards and
      // the target last, when both its neighbours are fresh. With delta = 2 and d = 1 the forward
      // order is -1, 0, 1, 3, 2 and the backward order 3, 2, 1, -1, 0.
      for (int64_t k = -d; k <= delta - 1; ++k)
        if (ForwardStepInt(k, r)) return;
      for (int64_t k = delta + d; k >= delta + 1; --k)
        if (ForwardStepInt(k, r)) return;
      for (int64_t k = delta + d; k >= 1; --k)
        if (BackwardStepInt(k, r)) return;
      for (int64_t k = -d; k <= -1; ++k)
        if (BackwardStepInt(k, r)) return;
    }
    if (ForwardStepInt(delta, r)) return;
    if (BackwardStepInt(0, r)) return;
  }
}

void TDiff::InitDiagonals(int32_t count1, int32_t count2) {
  // Diagonal k of this range lies at k + count1 + 1; the band is -(count1 + 1) .. count2 + 1.
  diag_offset_ = static_cast<int64_t>(count1) + 1;
  range_delta_ = count2 - count1;
  // Counts 2 and 3 give diagonals -3..4, which is 8 entries with diagonal 0 at position 3. Only
  // this band is reset, so the cost follows the range and not the whole vectors.
  const size_t band = static_cast<size_t>(count1) + static_cast<size_t>(count2) + 3;
  if (band > forward_.size()) Raise("[int] Diagonal band exceeds the vectors");
  std::fill(forward_.begin(), forward_.begin() + static_cast<std::ptrdiff_t>(band), kForwardUnset);
  std::fill(backward_.begin(), backward_.begin() + static_cast<std::ptrdiff_t>(band), kBackwardUnset);
  fwd_ = forward_.data() + diag_offset_;
  bwd_ = backward_.data() + diag_offset_;
  // Seeds for the first steps: forward on diagonal 0 then starts at i = j = -1, just before the
  // range, and backward on diagonal delta starts at the last element of both sides.
  fwd_[1] = -1;
  bwd_[static_cast<int64_t>(range_delta_) + 1] = count2;
}

bool TDiff::ForwardStepInt(int64_t k, const TPendingRange& r) {
  const int32_t below = fwd_[k - 1], above = fwd_[k + 1];
  // Takes the further of two moves: from k + 1 j stays and i advances (a deletion), from k - 1 j
  // advances (an insertion). Neighbours 3 and 3 give 4; below 3 and above 5 give 5.
  int64_t j = below < above ? static_cast<int64_t>(above) : static_cast<int64_t>(below) + 1;
  int64_t i = j - k;
  // The snake reads only inside the range (an unreached diagonal would give i or j below -1).
  while (i >= -1 && j >= -1 && i < r.Count1 - 1 && j < r.Count2 - 1 &&
         seq1_[static_cast<size_t>(r.Start1 + i + 1)] == seq2_[static_cast<size_t>(r.Start2 + j + 1)]) {
    ++i;
    ++j;
  }
  fwd_[k] = static_cast<int32_t>(j);
  // The passes have met on this diagonal. i and j are the last positions used, so adding 1 gives
  // the head's lengths: i = 2, j = 4 splits off 3 and 5 elements.
  if (fwd_[k] >= bwd_[k]) {
    PushSplit(r, i + 1, j + 1);
    return true;
  }
  return false;
}

bool TDiff::BackwardStepInt(int64_t k, const TPendingRange& r) {
  const int32_t below = bwd_[k - 1], above = bwd_[k + 1];
  // Mirror of the forward choice, taking the smaller of below and above - 1: neighbours 5 and 5
  // give 4, below 5 and above 9 give 5. The stored j is the last position not yet consumed from
  // the end.
  int64_t j = above > below ? static_cast<int64_t>(below) : static_cast<int64_t>(above) - 1;
  int64_t i = j - k;
  while (i >= 0 && j >= 0 && i < r.Count1 && j < r.Count2 &&
         seq1_[static_cast<size_t>(r.Start1 + i)] == seq2_[static_cast<size_t>(r.Start2 + j)]) {
    --i;
    --j;
  }
  bwd_[k] = static_cast<int32_t>(j);
  if (bwd_[k] <= fwd_[k]) {
    PushSplit(r, i + 1, j + 1);
    return true;
  }
  return false;
}

void TDiff::PushSplit(const TPendingRange& r, int64_t i, int64_t j) {
  if (i < 0 || j < 0 || i > r.Count1 || j > r.Count2)
    Raise("[int] Split %d, %d outside its range", {static_cast<long long>(i), static_cast<long long>(j)});
  const auto i1 = static_cast<int32_t>(i), j1 = static_cast<int32_t>(j);
  // The head must be finished before the tail, because RecordChangeInt only appends and moves its
  // indexes forward.
  PushRange(r.Start1 + i1, r.Start2 + j1, r.Count1 - i1, r.Count2 - j1);  // tail
  PushRange(r.Start1, r.Start2, i1, j1);                                  // head, taken next
}

uint32_t TDiff::Seq1At(int64_t index) const {
  if (index < 0 || static_cast<uint64_t>(index) >= seq1_.size())
    Raise("[int] Index %d outside the first sequence", {static_cast<long long>(index)});
  return seq1_[static_cast<size_t>(index)];
}

uint32_t TDiff::Seq2At(int64_t index) const {
  if (index < 0 || static_cast<uint64_t>(index) >= seq2_.size())
    Raise("[int] Index %d outside the second sequence", {static_cast<long long>(index)});
  return seq2_[static_cast<size_t>(index)];
}

// pair_index_ is taken before the entry is pushed, so a new run's first entry is the one it names.
void TDiff::AppendLast() {
  if (last_entry_.Kind == ekDeleted || last_entry_.Kind == ekInserted) {
    // A new run starts unless the entry before is of the same kind.
    if (changes_.empty() || changes_.back().Kind != last_entry_.Kind) pair_index_ = changes_.size();
  }
  changes_.push_back(last_entry_);
}

// Both indexes advance together because elements between two recorded changes are matched pairs.
// The kind becomes unchanged, so a later change cannot pair with one from before the match.
void TDiff::CatchUpStep() {
  last_entry_.Kind = ekUnchanged;
  ++last_entry_.Index1;
  ++last_entry_.Index2;
  last_entry_.Value1 = Seq1At(last_entry_.Index1);
  last_entry_.Value2 = Seq2At(last_entry_.Index2);
  AppendLast();
  ++unchanged_count_;
}

// Only a position in sequence 1 is needed: last_entry_.Index2 moves on with each element of
// sequence 2 used, so it already marks where the change belongs.
void TDiff::RecordChangeInt(int32_t position1, int32_t count, TEntryKind kind) {
  while (static_cast<int64_t>(position1) - 1 > last_entry_.Index1) CatchUpStep();
  switch (kind) {
    case ekUnchanged:
      for (int32_t n = 0; n < count; ++n) CatchUpStep();
      break;
    case ekInserted:
      for (int32_t n = 0; n < count; ++n) {
        // Insertions use up the waiting deletions from the oldest on. Three deletions followed by
        // two insertions become modified, modified, deleted, with pair_index_ at the third entry
        // and the kind still deleted.
        if (last_entry_.Kind == ekDeleted) {
          TChangeEntry& e = changes_.at(pair_index_);
          e.Kind = ekModified;
          --deleted_count_;
          ++modified_count_;
          ++last_entry_.Index2;
          e.Index2 = last_entry_.Index2;
          e.Value2 = Seq2At(last_entry_.Index2);
          // Without this change of kind the next insertion would look up pair_index_ past the end
          // of the list.
          if (pair_index_ + 1 == changes_.size()) last_entry_.Kind = ekModified;  // run used up
          ++pair_index_;
        } else {
          last_entry_.Kind = ekInserted;
          // last_entry_ is reused from entry to entry, so the value of the absent side has to be
          // cleared.
          last_entry_.Value1 = 0;
          ++last_entry_.Index2;
          last_entry_.Value2 = Seq2At(last_entry_.Index2);
          AppendLast();
          ++inserted_count_;
        }
      }
      break;
    case ekDeleted:
      for (int32_t n = 0; n < count; ++n) {
        // The same pairing the other way round: a deletion after two insertions turns the first
        // into a modification and leaves the second waiting.
        if (last_entry_.Kind == ekInserted) {
          TChangeEntry& e = changes_.at(pair_index_);
          e.Kind = ekModified;
          --inserted_count_;
          ++modified_count_;
          ++last_entry_.Index1;
          e.Index1 = last_entry_.Index1;
          e.Value1 = Seq1At(last_entry_.Index1);
          if (pair_index_ + 1 == changes_.size()) last_entry_.Kind = ekModified;
          ++pair_index_;
        } else {
          last_entry_.Kind = ekDeleted;
          last_entry_.Value2 = 0;
          ++last_entry_.Index1;
          last_entry_.Value1 = Seq1At(last_entry_.Index1);
          AppendLast();
          ++deleted_count_;
        }
      }
      break;
    case ekModified:
      Raise("[int] A modification is recorded as a deletion and an insertion");
  }
}

}  // namespace korvane
