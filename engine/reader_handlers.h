// The reader's dispatch table: for each record id and file version, whether the record is
// stored as a default record, leaves a placeholder, goes to a handler, is dropped or is kept
// as read. Ids without a rule are kept as read.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace korvane {

class TBiffReader;

// What the loop does with a record, as a set of bits.
enum TRecordAction : uint8_t {
  raRaw = 0,           // appended to the current store as read
  raDrop = 1 << 0,     // neither stored nor modelled
  raDefault = 1 << 1,  // stored as a default record of the current store (raw when not of its set)
  raHandler = 1 << 2,  // given to the handler
  raAlsoRaw = 1 << 3,  // the handler's record is kept as read as well
};

struct TRecordRule {
  uint16_t Id;
  uint8_t MinVersion;  // TExcelVersion ordinals the rule applies to
  uint8_t MaxVersion;
  uint8_t Actions;       // TRecordAction bits
  uint16_t Placeholder;  // stored before the handler runs; 0 for none
  void (TBiffReader::*Handler)();
};

// The whole table in id order; rules of one id are tried in order, the first whose version
// range holds the file's version applies.
std::span<const TRecordRule> RecordRules();

// The rule for an id and version, or nullptr (kept as read). Constant time.
const TRecordRule* FindRecordRule(uint16_t id, uint8_t version);

// The rules of one version by record id, for the reader's loop: one lookup per record.
class TRecordRuleTable {
 public:
  explicit TRecordRuleTable(uint8_t version);
  // As FindRecordRule(id, version).
  const TRecordRule* Find(uint16_t id) const {
    if (id >= kIdCount) return nullptr;
    const uint8_t k = index_[id];
    return k == kNone ? nullptr : &rules_[k];
  }

 private:
  static constexpr size_t kIdCount = 0x8000;
  static constexpr uint8_t kNone = 0xFF;
  std::span<const TRecordRule> rules_;
  std::array<uint8_t, kIdCount> index_;  // position in rules_, kNone for none
};

}  // namespace korvane
