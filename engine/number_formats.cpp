/*
 * Keeps the number-format texts with their ids and usage counts, and finds them by id or by text.
 * Ids are looked up by bisection while the list ascends, and through a lazily built table of
 * positions once it does not. Code that appends, removes or reorders entries must therefore keep
 * ascending_ and position_of_id_ in step with the list. ResetBuiltIn belongs before the first
 * FindOrAddFormat, so that new formats get ids after the built-in ones.
 */
#include "engine/number_formats.h"

#include <algorithm>
#include <array>

#include "engine/biff_defs.h"
#include "platform/errors.h"

namespace korvane {

namespace {

// Does not return, so callers can use the position right after their range test.
[[noreturn]] void RaiseIndexError(int index) { Raise("List index out of bounds (%d)", {index}); }

// XF bodies hold the id in 16 bits.
constexpr int kMaxFormatId = 0xFFFF;

// The place in this array is the id, so the empty texts at 23 to 36 must stay: without them the
// texts from 37 on would move to wrong ids.
constexpr std::array<std::u16string_view, kBuiltInFormatCount> kBuiltInTexts = {
    u"",                                                   // 0 General
    u"0",                                                  // 1
    u"0.00",                                               // 2
    u"#,##0",                                              // 3
    u"#,##0.00",                                           // 4
    u"_($#,##0_);($#,##0)",                                // 5
    u"_($#,##0_);[Red]($#,##0)",                           // 6
    u"_($#,##0.00_);($#,##0.00)",                          // 7
    u"_($#,##0.00_);[Red]($#,##0.00)",                     // 8
    u"0%",                                                 // 9
    u"0.00%",                                              // 10
    u"0.00E+00",                                           // 11
    u"# ?/?",                                              // 12
    u"# ?\?/?\?",                                          // 13 (no trigraph)
    u"m/d/yy",                                             // 14
    u"d-mmm-y",                                            // 15
    u"d-mmm",                                              // 16
    u"mmmm-yy",                                            // 17
    u"h:mm AM/PM",                                         // 18
    u"h:mm:ss AM/PM",                                      // 19
    u"h:mm",                                               // 20
    u"h:mm:SS",                                            // 21
    u"m/d/yy h:mm",                                        // 22
    u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"",  // 23..36
    u"#,##0_);(#,##0)",                                    // 37
    u"#,##0_);[Red](#,##0)",                               // 38
    u"#,##0.00_);(#,##0.00)",                              // 39
    u"#,##0.00_);[Red](#,##0.00)",                         // 40
    u"_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)",          // 41
    u"_($* #,##0_);_($* (#,##0);_($* \"-\"_);_(@_)",       // 42
    u"_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)",  // 43
    u"_($* #,##0.00_);_($* (#,##0.00);_($* \"-\"??_);_(@_)",  // 44
    u"mm:ss",                                              // 45
    u"[h]:mm:ss",                                          // 46
    u"mm:ss.0",                                            // 47
    u"# #0.0E+0",                                          // 48
    u"@",                                                  // 49
};

}  // namespace

std::u16string_view BuiltInFormatText(int id) {
  if (id < 0 || id >= kBuiltInFormatCount) return {};
  return kBuiltInTexts[static_cast<size_t>(id)];
}

// The result has only 16 bits, so different texts can share a hash; IndexOfText therefore compares
// the text as well.
uint16_t NumberFormatTextHash(std::u16string_view text) {
  Bytes bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) AppendU16(bytes, static_cast<uint16_t>(c));
  return FormatTextHash(bytes);
}

TNumberFormat::TNumberFormat(std::u16string text, int id, int usage) : id_(id), usage_(usage) {
  SetText(std::move(text));
}

void TNumberFormat::SetText(std::u16string text) {
  text_ = std::move(text);
  hash_ = NumberFormatTextHash(text_);
}

void TNumberFormats::Clear() {
  items_.clear();
  ascending_ = true;
  position_of_id_.clear();
}

// Keeps an already built position table valid, so it must run after push_back. An id that has a
// position keeps it, since lookups return the first match.
void TNumberFormats::NoteAppended() {
  if (position_of_id_.empty()) return;
  const int id = items_.back()->FormatId();
  if (id >= 0 && id <= kMaxFormatId && position_of_id_[static_cast<size_t>(id)] < 0)
    position_of_id_[static_cast<size_t>(id)] = static_cast<int32_t>(items_.size() - 1);
}

// On an empty list this leaves the highest id at 49, so the first format added by text gets id 50.
void TNumberFormats::ResetBuiltIn() {
  highest_id_ = 0;
  for (int id = 0; id < kBuiltInFormatCount; ++id)
    StoreFormat(std::u16string(kBuiltInTexts[static_cast<size_t>(id)]), id, -1);
}

TNumberFormat& TNumberFormats::StoreFormat(const std::u16string& text, int id, int usage) {
  sorted_ = false;
  TNumberFormat* entry = nullptr;
  const int pos = IndexOfFormatId(id);
  if (pos >= 0) {
    entry = items_[static_cast<size_t>(pos)].get();
    entry->SetText(text);
    // A built-in at -1 gets usage 1 from a first FORMAT record with usage 1; a second record for
    // the same id makes it 2.
    entry->SetUsage(entry->Usage() < 0 ? usage : entry->Usage() + usage);
  } else {
    // When id 55 follows id 60 the list no longer ascends, and lookups avoid bisection until
    // SortById or Clear.
    if (!items_.empty() && items_.back()->FormatId() > id) ascending_ = false;
    items_.push_back(std::make_unique<TNumberFormat>(text, id, usage));
    NoteAppended();
    entry = items_.back().get();
  }
  if (id > highest_id_) highest_id_ = id;
  return *entry;
}

TNumberFormat& TNumberFormats::FindOrAddFormat(const std::u16string& text) {
  const int pos = IndexOfText(text);
  if (pos >= 0) {
    TNumberFormat& entry = *items_[static_cast<size_t>(pos)];
    // A built-in taken for the first time goes from -1 to 0, which is enough to make IsBuiltIn
    // false.
    entry.SetUsage(entry.Usage() + 1);
    return entry;
  }
  // ReleaseFormat does not lower highest_id_, so freed ids are not handed out again here. At 65535
  // this raises even if lower ids are unused.
  if (highest_id_ >= kMaxFormatId) Raise("No free number format id");
  ++highest_id_;
  if (!items_.empty() && items_.back()->FormatId() > highest_id_) ascending_ = false;
  items_.push_back(std::make_unique<TNumberFormat>(text, highest_id_, 1));
  NoteAppended();
  return *items_.back();
}

int TNumberFormats::IndexOfFormatId(int id) const {
  if (id < 0 || items_.empty()) return -1;
  if (ascending_) {
    auto it = std::lower_bound(items_.begin(), items_.end(), id,
                               [](const auto& e, int v) { return e->FormatId() < v; });
    if (it != items_.end() && (*it)->FormatId() == id)
      return static_cast<int>(it - items_.begin());
    return -1;
  }
  // Formats read in another order than by id until SortById: a table of positions by id keeps
  // a long list of them from costing a scan per lookup.
  if (id > kMaxFormatId) {
    for (size_t i = 0; i < items_.size(); ++i)
      if (items_[i]->FormatId() == id) return static_cast<int>(i);
    return -1;
  }
  if (position_of_id_.empty()) {
    position_of_id_.assign(kMaxFormatId + 1, -1);
    // Going from back to front lets the first of several entries with the same id win, as in the
    // scan above.
    for (size_t i = items_.size(); i-- > 0;) {
      const int item_id = items_[i]->FormatId();
      if (item_id >= 0 && item_id <= kMaxFormatId) position_of_id_[static_cast<size_t>(item_id)] = static_cast<int32_t>(i);
    }
  }
  return position_of_id_[static_cast<size_t>(id)];
}

int TNumberFormats::IndexOfText(const std::u16string& text) const {
  // Empty text means position 0 without a comparison, which is General once ResetBuiltIn has
  // filled an empty list. The empty entries 23 to 36 are thus not found by text.
  if (text.empty()) return items_.empty() ? -1 : 0;
  const uint16_t hash = NumberFormatTextHash(text);
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i]->Hash() == hash && items_[i]->Text() == text) return static_cast<int>(i);
  return -1;
}

TNumberFormat& TNumberFormats::FormatById(int id) {
  const int pos = IndexOfFormatId(id);
  // The message shows the position -1, not the id that was asked for.
  if (pos < 0) RaiseIndexError(pos);
  return *items_[static_cast<size_t>(pos)];
}

const TNumberFormat& TNumberFormats::FormatById(int id) const {
  return const_cast<TNumberFormats*>(this)->FormatById(id);
}

TNumberFormat& TNumberFormats::NumberFormatAt(int position) {
  if (position < 0 || position >= Count()) RaiseIndexError(position);
  return *items_[static_cast<size_t>(position)];
}

const TNumberFormat& TNumberFormats::NumberFormatAt(int position) const {
  return const_cast<TNumberFormats*>(this)->NumberFormatAt(position);
}

void TNumberFormats::AddReference(int id) {
  if (id < kFirstUserFormatId) return;
  const int pos = IndexOfFormatId(id);
  if (pos < 0) return;  // an id the file names without a FORMAT record
  TNumberFormat& entry = *items_[static_cast<size_t>(pos)];
  entry.SetUsage(entry.Usage() + 1);
}

// Going from usage 1 to 0 deletes the entry, and references to it become invalid. Built-in ids and
// entries with a negative usage are left alone.
void TNumberFormats::ReleaseFormat(int id) {
  if (id < kFirstUserFormatId) return;
  const int pos = IndexOfFormatId(id);
  if (pos < 0) return;
  TNumberFormat& entry = *items_[static_cast<size_t>(pos)];
  if (entry.Usage() < 0) return;
  entry.SetUsage(entry.Usage() - 1);
  if (entry.Usage() < 1) {
    // Later entries move down one place, so the position table is dropped and rebuilt on demand.
    // Removal keeps the order, so ascending_ needs no change.
    items_.erase(items_.begin() + pos);
    position_of_id_.clear();
  }
}

// Positions change but ids do not, and entries are held by pointer, so references to them stay
// valid. The lookup goes by ascending_; sorted_ is just reported through Sorted().
void TNumberFormats::SortById() {
  std::stable_sort(items_.begin(), items_.end(),
                   [](const auto& a, const auto& b) { return a->FormatId() < b->FormatId(); });
  ascending_ = true;
  sorted_ = true;
  position_of_id_.clear();
}

}  // namespace korvane
