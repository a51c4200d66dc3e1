/*
 * Tests the sequence comparison behind the report. Exact scripts are pinned for small cases, where
 * several valid answers exist and one particular choice must be kept; for exhaustive, random and
 * long inputs, CheckConsistent instead replays the entries and demands both inputs back. The
 * remaining tests cover the object's state: the pump callback that runs during a comparison,
 * cancelling, refused re-entry, and recovery after an exception. Many tests reuse one TDiff for
 * several comparisons, so state left over from an earlier one would show up.
 */
#include "app/diff.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace korvane {
namespace {

using Seq = std::vector<uint32_t>;

// "M(0,0) U(1,1) I(1,2)": kind letter and both indexes of every entry.
std::string Script(const TDiff& diff) {
  std::ostringstream out;
  for (int n = 0; n < diff.ChangeCount(); ++n) {
    const TChangeEntry e = diff.GetChange(n);
    if (n > 0) out << ' ';
    // Uses the kind as an index, so this relies on the values 0 to 3 standing for unchanged,
    // inserted, deleted and modified in that order.
    out << "UIDM"[e.Kind] << '(' << e.Index1 << ',' << e.Index2 << ')';
  }
  return out.str();
}

// Walking the entries rebuilds both sequences, values match the indexes they belong to,
// unchanged entries hold equal values and the counters match the entries.
void CheckConsistent(const TDiff& diff, const Seq& a, const Seq& b) {
  // The ASSERT macros return from this function only, so a caller that loops has to ask
  // HasFatalFailure itself.
  Seq rebuilt1, rebuilt2;
  int counts[4] = {0, 0, 0, 0};
  for (const TChangeEntry& e : diff.Changes()) {
    ++counts[e.Kind];
    // All kinds but an insertion use up one element of the first sequence. Its index must equal
    // the number rebuilt so far, which rules out gaps, repeats and changes of order.
    if (e.Kind != ekInserted) {
      ASSERT_EQ(e.Index1, static_cast<int>(rebuilt1.size()));
      ASSERT_EQ(e.Value1, a.at(static_cast<size_t>(e.Index1)));
      rebuilt1.push_back(e.Value1);
    } else {
      // The side that has no element carries the value 0.
      ASSERT_EQ(e.Value1, 0u);
    }
    if (e.Kind != ekDeleted) {
      ASSERT_EQ(e.Index2, static_cast<int>(rebuilt2.size()));
      ASSERT_EQ(e.Value2, b.at(static_cast<size_t>(e.Index2)));
      rebuilt2.push_back(e.Value2);
    } else {
      ASSERT_EQ(e.Value2, 0u);
    }
    if (e.Kind == ekUnchanged) {
      ASSERT_EQ(e.Value1, e.Value2);
    }
    // The first entry is exempt, so a modified entry with equal values is accepted there and
    // nowhere else.
    if (e.Kind == ekModified && &e != &diff.Changes().front()) {
      ASSERT_NE(e.Value1, e.Value2);
    }
  }
  // Catches elements missing at the end, which the checks inside the loop can't see.
  ASSERT_EQ(rebuilt1, a);
  ASSERT_EQ(rebuilt2, b);
  EXPECT_EQ(diff.UnchangedCount(), counts[ekUnchanged]);
  EXPECT_EQ(diff.InsertedCount(), counts[ekInserted]);
  EXPECT_EQ(diff.DeletedCount(), counts[ekDeleted]);
  EXPECT_EQ(diff.ModifiedCount(), counts[ekModified]);
}

struct ScriptCase {
  Seq a, b;
  const char* script;
};

// In these scripts the side without an element holds the index last reached there, or -1 before
// its first. For {1,2,3} against {3,5}, 1 and 2 are deleted at -1, 3 is kept as U(2,0), and 5 is
// inserted as I(2,1), after index 2 of the first sequence.
TEST(DiffTest, ChoosesTheSameScriptAsTheOriginal) {
  const ScriptCase cases[] = {
      {{}, {}, ""},
      {{4, 5, 6}, {4, 5, 6}, "U(0,0) U(1,1) U(2,2)"},
      {{}, {7, 8}, "I(-1,0) I(-1,1)"},
      {{7, 8}, {}, "D(0,-1) D(1,-1)"},
      {{1}, {2}, "M(0,0)"},
      {{1, 2}, {3}, "M(0,0) D(1,0)"},
      {{1, 2, 3}, {4, 5, 6}, "M(0,0) M(1,1) M(2,2)"},
      {{1, 2}, {3, 4, 5}, "M(0,0) M(1,1) I(1,2)"},
      {{1, 2, 3}, {3, 5}, "D(0,-1) D(1,-1) U(2,0) I(2,1)"},
      {{5, 1, 2, 3}, {1, 2, 3, 5}, "D(0,-1) U(1,0) U(2,1) U(3,2) I(3,3)"},
      {{1, 2, 3, 4}, {1, 3, 4, 2}, "U(0,0) D(1,0) U(2,1) U(3,2) I(3,3)"},
      // Not the shortest script a textbook search would give.
      {{0, 0, 0, 1, 1}, {1, 1, 0, 1, 0, 0}, "M(0,0) M(1,1) U(2,2) U(3,3) M(4,4) I(4,5)"},
      {{3, 3, 3, 4, 4}, {1, 3, 2, 3, 2, 3}, "M(0,0) U(1,1) I(1,2) U(2,3) M(3,4) M(4,5)"},
      // A deletion and an insertion of the same value are paired, then shown as unchanged.
      {{0, 1, 1, 0, 0}, {2, 2, 2, 0, 2, 2}, "M(0,0) M(1,1) M(2,2) U(3,3) M(4,4) I(4,5)"},
  };
  for (const ScriptCase& c : cases) {
    TDiff diff;
    ASSERT_TRUE(diff.CompareSequences(c.a, c.b));
    EXPECT_EQ(Script(diff), c.script) << "case " << c.script;
    CheckConsistent(diff, c.a, c.b);
  }
}

TEST(DiffTest, EntriesCarryTheValuesOfTheirIndexes) {
  TDiff diff;
  const Seq a{1, 2, 3}, b{3, 5};
  ASSERT_TRUE(diff.CompareSequences(a, b));
  // The four entries are two deletions, the kept 3 and the inserted 5, so 0, 2 and 3 below pick
  // one of each kind.
  ASSERT_EQ(diff.ChangeCount(), 4);
  const TChangeEntry del = diff.GetChange(0);
  EXPECT_EQ(del.Value1, 1u);
  EXPECT_EQ(del.Value2, 0u);
  const TChangeEntry same = diff.GetChange(2);
  EXPECT_EQ(same.Value1, 3u);
  EXPECT_EQ(same.Value2, 3u);
  const TChangeEntry ins = diff.GetChange(3);
  EXPECT_EQ(ins.Value1, 0u);
  EXPECT_EQ(ins.Value2, 5u);
  EXPECT_EQ(diff.UnchangedCount(), 1);
  EXPECT_EQ(diff.DeletedCount(), 2);
  EXPECT_EQ(diff.InsertedCount(), 1);
  EXPECT_EQ(diff.ModifiedCount(), 0);
}

TEST(DiffTest, InsertionPairsWithTheFirstDeletionOfTheRun) {
  // Recorded as M(0,0), then two deletions, then one insertion: the insertion takes the first
  // deletion of the run (pairing with the last would give M(0,0) D(1,0) M(2,1)).
  TDiff diff;
  const Seq a{7, 7, 7}, b{1, 2};
  ASSERT_TRUE(diff.CompareSequences(a, b));
  // The second 7 becomes 2 and the third stays deleted. D(2,0) keeps the second index it was
  // recorded with, although the pairing has put element 1 of b before it.
  EXPECT_EQ(Script(diff), "M(0,0) M(1,1) D(2,0)");
  CheckConsistent(diff, a, b);
}

TEST(DiffTest, GetChangeRejectsIndexesOutsideTheList) {
  TDiff diff;
  const Seq a{1, 2}, b{1, 3};
  ASSERT_TRUE(diff.CompareSequences(a, b));
  ASSERT_EQ(diff.ChangeCount(), 2);
  // Valid indexes are 0 and 1, so 2 is the first one past the end.
  for (int bad : {-1, 2, 1000}) EXPECT_THROW(diff.GetChange(bad), Exception) << bad;
  // Clearing must reset the counters along with the list.
  diff.ClearChanges();
  EXPECT_EQ(diff.ChangeCount(), 0);
  EXPECT_EQ(diff.UnchangedCount() + diff.ModifiedCount(), 0);
  EXPECT_THROW(diff.GetChange(0), Exception);
}

TEST(DiffTest, PointerFormRejectsBadLengths) {
  TDiff diff;
  const uint32_t a[] = {1};
  EXPECT_THROW(diff.CompareSequences(a, a, -1, 1), Exception);
  // A null pointer is refused when its length is not 0; the next line shows that null with length
  // 0 is an empty sequence.
  EXPECT_THROW(diff.CompareSequences(nullptr, a, 2, 1), Exception);
  EXPECT_TRUE(diff.CompareSequences(nullptr, nullptr, 0, 0));
  EXPECT_TRUE(diff.CompareSequences(a, a, 1, 1));
  EXPECT_EQ(Script(diff), "U(0,0)");
}

// Every pair of sequences up to length 5 over three values, then random longer ones: the
// script always rebuilds both inputs, and no internal range check ever fires.
TEST(DiffTest, ScriptRebuildsBothSequencesExhaustively) {
  // Grows from the empty sequence to 1 + 3 + 9 + 27 + 81 + 243 = 364 sequences, so the loops below
  // compare 364 * 364 = 132496 pairs.
  std::vector<Seq> all{{}};
  for (size_t len = 1; len <= 5; ++len) {
    // New sequences are collected apart because the loop holds references into all, which growing
    // it would invalidate.
    std::vector<Seq> next;
    for (const Seq& s : all)
      if (s.size() == len - 1)
        for (uint32_t v = 0; v < 3; ++v) {
          Seq t = s;
          t.push_back(v);
          next.push_back(t);
        }
    all.insert(all.end(), next.begin(), next.end());
  }
  TDiff diff;
  for (const Seq& a : all)
    for (const Seq& b : all) {
      ASSERT_TRUE(diff.CompareSequences(a, b));
      CheckConsistent(diff, a, b);
      // Stops at the first bad pair; otherwise one fault could be reported for thousands of them.
      if (HasFatalFailure()) {
        ADD_FAILURE() << "sequences of " << a.size() << " and " << b.size();
        return;
      }
    }
}

TEST(DiffTest, ScriptRebuildsRandomSequences) {
  // The fixed seed gives the same sequences on each run, so a failure can be repeated.
  std::mt19937 rng(20261219);
  TDiff diff;
  for (int round = 0; round < 400; ++round) {
    // Mostly small alphabets (many equal elements); every fifth round nearly all distinct.
    const uint32_t alphabet = round % 5 == 4 ? 1u << 30 : 1 + rng() % 6;
    Seq a(rng() % 120), b;
    for (uint32_t& v : a) v = rng() % alphabet;
    // Half the rounds edit a copy (few changes), half draw both independently.
    if (round % 2 == 0) {
      b = a;
      const int edits = static_cast<int>(rng() % 8);
      for (int e = 0; e < edits; ++e) {
        // The position may equal the size: an insertion then appends, while an erase or a
        // replacement does nothing.
        const size_t pos = b.empty() ? 0 : rng() % (b.size() + 1);
        switch (rng() % 3) {
          case 0: b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos), rng() % alphabet); break;
          case 1: if (pos < b.size()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(pos)); break;
          default: if (pos < b.size()) b[pos] = rng() % alphabet; break;
        }
      }
    } else {
      b.resize(rng() % 120);
      for (uint32_t& v : b) v = rng() % alphabet;
    }
    ASSERT_TRUE(diff.CompareSequences(a, b));
    CheckConsistent(diff, a, b);
    if (HasFatalFailure()) return;
  }
}

TEST(DiffTest, LongSequencesWithFewChanges) {
  Seq a(20000);
  // Multiplying by an odd number is one-to-one modulo 2^32, so the 20000 values are all different.
  for (size_t n = 0; n < a.size(); ++n) a[n] = static_cast<uint32_t>(n * 2654435761u);
  Seq b = a;
  b[10] = 1;
  b.erase(b.begin() + 5000, b.begin() + 5003);
  // The position counts in b after the three erased elements, so 7 and 8 land before what was
  // a[15003]. The edits lie far apart and so can't be paired into modifications, which gives the
  // counts 1, 3 and 2 below.
  b.insert(b.begin() + 15000, {7, 8});
  TDiff diff;
  ASSERT_TRUE(diff.CompareSequences(a, b));
  CheckConsistent(diff, a, b);
  EXPECT_EQ(diff.ModifiedCount(), 1);
  EXPECT_EQ(diff.DeletedCount(), 3);
  EXPECT_EQ(diff.InsertedCount(), 2);
}

// Sequences whose search runs past 1000 iterations, so the pump is called again mid-search.
Seq Distinct(size_t n, uint32_t base) {
  Seq s(n);
  for (size_t i = 0; i < n; ++i) s[i] = base + static_cast<uint32_t>(i);
  return s;
}

TEST(DiffTest, PumpRunsDuringTheSearchAndCancelEmptiesTheList) {
  // The values run from 0 to 2999 and from 100000 to 102499, so nothing matches and the search is
  // long.
  const Seq a = Distinct(3000, 0), b = Distinct(2500, 100000);
  TDiff diff;
  int pumps = 0;
  diff.OnProcessMessages = [&] { ++pumps; };
  ASSERT_TRUE(diff.CompareSequences(a, b));
  EXPECT_GT(pumps, 1);
  CheckConsistent(diff, a, b);

  // Cancel from inside the pump: the result is refused and the list emptied.
  pumps = 0;
  diff.OnProcessMessages = [&] {
    // Cancels on the second call, when the search is already under way.
    if (++pumps == 2) diff.Cancel();
  };
  EXPECT_FALSE(diff.CompareSequences(a, b));
  EXPECT_TRUE(diff.Cancelled());
  EXPECT_FALSE(diff.Running());
  EXPECT_EQ(diff.ChangeCount(), 0);
  EXPECT_EQ(diff.UnchangedCount() + diff.InsertedCount() + diff.DeletedCount() + diff.ModifiedCount(), 0);

  // The next comparison starts uncancelled.
  diff.OnProcessMessages = nullptr;
  const Seq c{1, 2}, d{1, 3};
  ASSERT_TRUE(diff.CompareSequences(c, d));
  // The cancel flag lasts until the next comparison starts, which clears it.
  EXPECT_FALSE(diff.Cancelled());
  EXPECT_EQ(Script(diff), "U(0,0) M(1,1)");
}

TEST(DiffTest, ReentryWhileRunningIsRefused) {
  const Seq a{1, 2, 3, 4, 5}, b{5, 4, 3, 2, 1, 0};
  const Seq other{9}, other2{8};
  TDiff diff;
  int calls = 0;
  // Starts as true so that the later check for false proves the inner call was really made and
  // refused.
  bool inner_result = true;
  bool clear_threw = false;
  diff.OnProcessMessages = [&] {
    if (calls++ > 0) return;
    EXPECT_TRUE(diff.Running());
    inner_result = diff.CompareSequences(other, other2);
    // While a comparison runs, CompareSequences refuses by returning false but ClearChanges
    // throws. The exception is caught here because it would otherwise pass through the outer
    // comparison and end it.
    try {
      diff.ClearChanges();
    } catch (const Exception&) {
      clear_threw = true;
    }
  };
  ASSERT_TRUE(diff.CompareSequences(a, b));
  EXPECT_GT(calls, 0);
  EXPECT_FALSE(inner_result);
  EXPECT_TRUE(clear_threw);
  EXPECT_FALSE(diff.Running());
  // The refused calls must leave the outer result whole.
  CheckConsistent(diff, a, b);
}

TEST(DiffTest, ExceptionFromThePumpClearsRunning) {
  const Seq a{1, 2, 3}, b{4, 5, 6, 7};
  TDiff diff;
  diff.OnProcessMessages = [] { throw Exception("pump failed"); };
  EXPECT_THROW(diff.CompareSequences(a, b), Exception);
  EXPECT_FALSE(diff.Running());
  diff.OnProcessMessages = nullptr;
  // Would be refused if the exception had left the object marked as running.
  ASSERT_TRUE(diff.CompareSequences(a, b));
  CheckConsistent(diff, a, b);
}

}  // namespace
}  // namespace korvane
