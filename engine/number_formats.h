// TNumberFormats: the workbook's number-format table (the FORMAT records): texts with their ids,
// the built-in ids 0 to 49 and the workbook's own formats from id 50 on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// The first id handed out to a workbook's own format after the built-ins.
constexpr int kFirstUserFormatId = 50;
constexpr int kBuiltInFormatCount = 50;

// The built-in text of ids 0..49 (empty for ids without one and outside the range).
std::u16string_view BuiltInFormatText(int id);

class TNumberFormat {
 public:
  TNumberFormat(std::u16string text, int id, int usage);

  uint16_t Hash() const { return hash_; }
  const std::u16string& Text() const { return text_; }
  void SetText(std::u16string text);  // recomputes the hash
  int FormatId() const { return id_; }
  int Usage() const { return usage_; }  // -1: a built-in entry nothing has taken
  void SetUsage(int usage) { usage_ = usage; }

 private:
  uint16_t hash_ = 0;
  std::u16string text_;
  int id_ = 0;
  int usage_ = 0;
};

// The lookup key of a format text: FormatTextHash over its UTF-16LE bytes; 0 for "".
uint16_t NumberFormatTextHash(std::u16string_view text);

class TNumberFormats {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  int HighestId() const { return highest_id_; }
  bool Sorted() const { return sorted_; }

  void Clear();         // every entry, built-ins included
  void ResetBuiltIn();  // highest id 0, then ids 0..49 with usage -1
  // A built-in or a FORMAT record read (usage 1). An existing id gets the text; its usage becomes
  // the given one when it was negative, else grows by it.
  TNumberFormat& StoreFormat(const std::u16string& text, int id, int usage);
  // The entry with that text (usage + 1), else a new entry with the next id and usage 1.
  TNumberFormat& FindOrAddFormat(const std::u16string& text);
  int IndexOfFormatId(int id) const;                 // -1 when absent
  int IndexOfText(const std::u16string& text) const;  // 0 for ""; -1 when absent
  TNumberFormat& FormatById(int id);  // a missing id raises the list's index error
  const TNumberFormat& FormatById(int id) const;
  TNumberFormat& NumberFormatAt(int position);  // likewise for a bad position
  const TNumberFormat& NumberFormatAt(int position) const;
  // Usage of a workbook format (id 50 and above); built-ins and ids without an entry are left.
  void AddReference(int id);
  // Gives one usage back; a workbook format whose usage falls below 1 is deleted.
  void ReleaseFormat(int id);
  void SortById();
  static bool IsBuiltIn(const TNumberFormat& entry) { return entry.Usage() < 0; }

 private:
  std::vector<std::unique_ptr<TNumberFormat>> items_;
  int highest_id_ = 0;
  bool sorted_ = false;
  bool ascending_ = true;  // ids ascend in list order: the id lookup may bisect
  // Position of each id while the ids are out of order (a file may bring its FORMAT records in
  // any order); empty until a lookup needs it and after the list is reordered.
  mutable std::vector<int32_t> position_of_id_;
  void NoteAppended();
};

}  // namespace korvane
