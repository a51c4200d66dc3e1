// Raw record lists of a substream, with the default record sets (templates) of the workbook
// globals and of a worksheet. Properties backed by a default record read and write that record's
// bytes through the typed accessors, so the property and the written record are one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace korvane {

class TXLSStream;

// A record header travels as one value: id + length * 65536.
constexpr uint32_t RecordHeaderValue(uint16_t id, uint16_t length) {
  return static_cast<uint32_t>(id) | (static_cast<uint32_t>(length) << 16);
}
constexpr uint16_t HeaderId(uint32_t header) { return static_cast<uint16_t>(header & 0xFFFF); }
constexpr uint16_t HeaderLength(uint32_t header) { return static_cast<uint16_t>(header >> 16); }

// One record: id and payload (its length is the payload size, at most 65535).
struct TRecordBlock {
  uint16_t Id = 0;
  Bytes Data;
  uint16_t Length() const { return static_cast<uint16_t>(Data.size()); }
  uint32_t Header() const { return RecordHeaderValue(Id, Length()); }
};

// Placeholder ids: blocks that the writer rebuilds from the model.
enum : uint16_t {
  kPlaceholderFonts = 0x8001,        // FONT, FORMAT, XF, STYLE, PALETTE
  kPlaceholderSheetList = 0x8002,    // BOUNDSHEET
  kPlaceholderNames = 0x8003,        // link table and NAME
  kPlaceholderDrawingGroup = 0x8004, // MSODRAWINGGROUP
  kPlaceholderSST = 0x8005,          // SST, EXTSST
  kPlaceholderPageBreaks = 0x8101,   // HORIZONTALPAGEBREAKS, VERTICALPAGEBREAKS
  kPlaceholderHeaderFooter = 0x8102, // HEADER, FOOTER
  kPlaceholderMargins = 0x8103,      // the four margins
  kPlaceholderColInfo = 0x8104,      // COLINFO
  kPlaceholderCells = 0x8105,        // ROW and the cell records
  kPlaceholderSheetFeatures = 0x8106 // MSODRAWING, PANE, MERGEDCELLS, CONDFMT, HLINK, DVAL, FEATHDR
};

// The plain record list (also used by the drawing layer for raw Office-drawing records).
class TBaseRecordStorage {
 public:
  TBaseRecordStorage() = default;
  virtual ~TBaseRecordStorage() = default;
  TBaseRecordStorage(const TBaseRecordStorage&) = delete;
  TBaseRecordStorage& operator=(const TBaseRecordStorage&) = delete;

  // Appends a copy of the first HeaderLength(header) bytes of data (data must hold them).
  TRecordBlock& AddRecord(uint32_t header, ByteSpan data);
  int Count() const { return static_cast<int>(blocks_.size()); }
  // Raises on an index out of range or an empty (moved) template entry.
  TRecordBlock& RecordAt(int index);
  const TRecordBlock& RecordAt(int index) const;
  bool IsPresent(int index) const;  // false for an emptied template entry
  int IndexOfRecordId(uint16_t id) const;  // first in list order, -1 when none
  void WriteItem(int index, TXLSStream& stream) const;  // header, then counted data writes
  void WriteAll(TXLSStream& stream) const;
  uint32_t TotalSize() const;  // sum of length + 4
  void ReplaceData(int index, uint16_t length, ByteSpan data);  // the id stays
  void CopyRecordsTo(TBaseRecordStorage& destination) const;
  virtual void Clear();

 protected:
  friend class TRecordStorageDefault;
  // A null entry is an emptied template entry.
  std::vector<std::unique_ptr<TRecordBlock>> blocks_;
};

class TRecordStorage : public TBaseRecordStorage {
 public:
  virtual void BuildDefaults() = 0;
  virtual int DefaultsKind() const = 0;  // 0 globals, -1 sheet
  // A default record read from a file (or any id with low byte 0x09, taken as the BOF).
  virtual void StoreDefault(uint32_t header, ByteSpan data) = 0;
  virtual void StorePlaceholder(uint16_t id) = 0;
};

// Where a typed field's record lives now: in the template or in the record list.
struct TRecordRef {
  enum class Where : uint8_t { None, Template, Records };
  Where Place = Where::None;
  int32_t Index = -1;
};

// One entry of a default set: id and default length (0 for placeholders).
struct TDefaultRecordSpec {
  uint16_t Id;
  uint16_t Length;
};

class TRecordStorageDefault : public TRecordStorage {
 public:
  TRecordStorageDefault();
  const TBaseRecordStorage& Template() const { return template_; }

  TRecordBlock& AddTemplateRecord(uint16_t id, uint16_t length);  // zero-filled
  TRecordBlock& AddTemplateWord(uint16_t id, uint16_t value);
  // data null: a placeholder or a record without payload to copy.
  void MergeDefaultRecord(uint32_t header, const ByteSpan* data);
  void ResetFromTemplate();
  void Clear() override;  // records, template and every typed field
  // Points the typed field of the block's id at the record list's block at index.
  virtual void MoveDefault(int index) = 0;

  // The payload of the set's record with this id, wherever it lives now (template or list);
  // raises when the set has no such record or it is gone. Valid until the store changes shape.
  MutableByteSpan RecordData(uint16_t id);
  ByteSpan RecordData(uint16_t id) const;

 protected:
  // The set in template order.
  virtual std::span<const TDefaultRecordSpec> DefaultSet() const = 0;
  int SlotOfId(uint16_t id) const;  // position in DefaultSet(), -1 when not of the set
  void PointFieldsAtTemplate();
  void MoveDefaultTo(int index, const char* unknown_pattern);
  MutableByteSpan SlotData(int slot);
  ByteSpan SlotData(int slot) const;
  uint16_t SlotWord(int slot) const;
  void SetSlotWord(int slot, uint16_t value);
  bool SlotIsOne(int slot) const { return SlotWord(slot) == 1; }
  // A record read shorter than its template record is padded with the template's bytes;
  // the BOF keeps its length (it tells the file's generation).
  uint16_t StoredLength(int slot, uint16_t read_length) const;

  TBaseRecordStorage template_;
  std::vector<TRecordRef> fields_;  // one per DefaultSet() entry
  std::vector<Bytes> defaults_;     // the default payloads, for padding short records
};

class TRecordStorageGlobals : public TRecordStorageDefault {
 public:
  TRecordStorageGlobals() { BuildDefaults(); }
  static std::span<const TDefaultRecordSpec> Set();

  void BuildDefaults() override;
  int DefaultsKind() const override { return 0; }
  void StoreDefault(uint32_t header, ByteSpan data) override;
  void StorePlaceholder(uint16_t id) override;
  void MoveDefault(int index) override;
  void Clear() override { TRecordStorageDefault::Clear(); }

  bool IsBackup() const;
  void SetBackup(bool v);
  bool IsBookBool() const;
  void SetBookBool(bool v);
  uint16_t GetHideObj() const;
  void SetHideObj(uint8_t v);
  bool IsPrecision() const;
  void SetPrecision(bool v);
  bool IsRefreshAll() const;
  void SetRefreshAll(bool v);
  bool IsWindowProtect() const;
  void SetWindowProtect(bool v);
  bool IsDate1904() const;
  MutableByteSpan Window1Data();
  std::u16string WriteAccessName() const;  // trimmed of blanks and control characters
  void SetWriteAccessName(std::u16string_view name);  // first 109 characters, 8-bit
  MutableByteSpan BofData();
  MutableByteSpan CountryData();
  MutableByteSpan RecalcIdData();

 protected:
  std::span<const TDefaultRecordSpec> DefaultSet() const override { return Set(); }
};

class TRecordStorageSheet : public TRecordStorageDefault {
 public:
  TRecordStorageSheet() { BuildDefaults(); }
  static std::span<const TDefaultRecordSpec> Set();

  void BuildDefaults() override;
  int DefaultsKind() const override { return -1; }
  void StoreDefault(uint32_t header, ByteSpan data) override;
  void StorePlaceholder(uint16_t id) override;
  void MoveDefault(int index) override;
  void Clear() override { TRecordStorageDefault::Clear(); }

  uint16_t GetCalcMode() const;  // the whole word (0xFFFF: automatic except tables)
  void SetCalcMode(uint16_t v);
  uint16_t GetCalcCount() const;
  void SetCalcCount(uint16_t v);
  uint16_t GetRefMode() const;
  void SetRefMode(uint16_t v);
  bool IsIteration() const;
  void SetIteration(bool v);
  bool IsSaveRecalc() const;
  void SetSaveRecalc(bool v);
  double GetDelta() const;
  void SetDelta(double v);
  bool IsPrintHeaders() const;
  void SetPrintHeaders(bool v);
  bool IsPrintGridLines() const;
  void SetPrintGridLines(bool v);
  bool IsHCenter() const;
  void SetHCenter(bool v);
  bool IsVCenter() const;
  void SetVCenter(bool v);
  MutableByteSpan SetupData();
  uint16_t GetWsBool() const;
  void SetWsBool(uint16_t v);
  uint16_t GetDefColWidth() const;
  void SetDefColWidth(uint16_t v);
  MutableByteSpan DefaultRowHeightData();
  MutableByteSpan DimensionsData();
  MutableByteSpan Window2Data();
  MutableByteSpan SelectionData();
  void SetProtect(bool v);
  MutableByteSpan BofData();
  MutableByteSpan GutsData();

 protected:
  std::span<const TDefaultRecordSpec> DefaultSet() const override { return Set(); }
};

}  // namespace korvane
