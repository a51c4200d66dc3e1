// TBiffWriter: writes its component's model as a workbook. BIFF5 and BIFF8 walk the record
// stores of the globals and of each sheet in stored order, write every stored record (brought
// to the target version where its layout depends on it) and expand the placeholders into the
// records the model produces; BIFF4 is a single-sheet plain record file in a fixed order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/biff_defs.h"
#include "engine/component.h"
#include "platform/bytes.h"

namespace korvane {

struct TRecordBlock;
class TSheet;
class TXLSStream;

// Installs TBiffWriter as the process-wide writer of TBrambell2 (idempotent).
void RegisterBiffWriter();

// One BOUNDSHEET of the file, in file order.
struct TBoundsheetData {
  uint8_t Kind = 0;       // 0 worksheet, 1 chart sheet, 2 VB module, 3 macro sheet
  int Index = 0;          // index in TSheets, or in the chart sheets' list
  int64_t OffsetPosition = -1;  // stream position of the BOUNDSHEET's offset field
  std::u16string Name;
  uint8_t Hidden = 0;     // 0 visible, 1 hidden, 2 very hidden
};

class TBoundsheetList {
 public:
  void AddChartSheet(int chart_index, const std::u16string& name, uint8_t hidden);
  // sheet_kind is the TSheet kind: 0 worksheet, 1 VB module, 2 macro sheet.
  void AddSheet(int sheet_index, const std::u16string& name, uint8_t hidden, uint8_t sheet_kind);
  TBoundsheetData* FindChartSheet(int chart_index);
  TBoundsheetData* FindSheet(int sheet_index);
  int Count() const { return static_cast<int>(items_.size()); }
  TBoundsheetData& At(int position);  // raises outside the list
  void Clear() { items_.clear(); }
  // Writes the stream's current position into the entry's offset field and returns to the
  // end of the stream.
  static void PatchBoundsheetOffset(const TBoundsheetData& entry, TXLSStream& stream);

 private:
  std::vector<TBoundsheetData> items_;
};

class TBiffWriter : public TWorkbookWriter {
 public:
  explicit TBiffWriter(TBrambell2& owner);
  ~TBiffWriter() override;
  TBiffWriter(const TBiffWriter&) = delete;
  TBiffWriter& operator=(const TBiffWriter&) = delete;

  void WriteWorkbook(TBrambell2& component, Bytes* stream) override { WriteStoredWorkbook(stream); }
  void WriteSingleSheet(TBrambell2& component, Bytes* stream) override {
    WriteSingleSheetFile(stream);
  }

  // BIFF5 or BIFF8 to the component's Filename, or to `target` when given.
  void WriteStoredWorkbook(Bytes* target);
  // The first worksheet as a BIFF4 file.
  void WriteSingleSheetFile(Bytes* target);

  const TBoundsheetList& SheetList() const { return sheet_list_; }

  // Record writers (counted writes of the record stream).
  void WriteEmptyRecord(uint16_t id);
  void WriteWordRecord(uint16_t id, uint16_t value);
  void WriteBoolRecord(uint16_t id, bool value) { WriteWordRecord(id, value ? 1 : 0); }
  void WriteDataRecord(uint16_t id, ByteSpan data);

 private:
  void BuildSheetList();
  uint64_t EstimatedStreamSize() const;
  void WriteGlobals();
  void WriteGlobalsRecord(int index, const TRecordBlock& record);
  void WriteFilePassBlock();
  void WriteSheet(int sheet_index);
  void WriteSheetRecord(TSheet& sheet, const TRecordBlock& record, bool source_biff8);
  void WriteChartSheet(int chart_index);
  // Stored records whose layout depends on the version, in the target version's form.
  void WriteVersionedRecord(const TRecordBlock& record, bool source_biff8);

  // Generators of the placeholder blocks and of the BIFF4 file (record_generators.cpp).
  void WriteFonts();
  void WriteFormats();
  void WriteXFs();
  void WriteStyles();
  void WritePalette();
  void WriteBoundsheets();
  void WritePageBreaks(TSheet& sheet);
  void WriteHeaderFooter(TSheet& sheet);
  void WriteMargins(TSheet& sheet);
  void WriteRows(TSheet& sheet);
  void WriteScl(TSheet& sheet);
  void WritePane(TSheet& sheet);
  void WriteFeatHdr(TSheet& sheet);
  void WriteSheetFeatures(TSheet& sheet);

  TBrambell2& owner_;
  TExcelVersion version_;
  std::unique_ptr<TXLSStream> stream_;
  TBoundsheetList sheet_list_;
  std::vector<bool> chart_written_;
  bool globals_have_interface_ = false;
  bool globals_have_obproj_ = false;
  bool scl_written_ = false;
  bool tabid_written_ = false;
};

}  // namespace korvane
