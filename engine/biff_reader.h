// TBiffReader: reads one workbook stream (BIFF2 to BIFF8) into its component's model in one
// pass over the records: globals first, then each sheet substream, paired with the sheet list
// by order. Which record goes where is the dispatch table of reader_handlers.h.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/biff_defs.h"
#include "engine/component.h"
#include "engine/sheet.h"
#include "platform/bytes.h"

namespace korvane {

class TRecordStorage;
class TXLSStream;
struct TDefaultRecordSpec;
struct TRecordBlock;
struct TRecordRule;
class TRecordRuleTable;

// Installs TBiffReader as the process-wide reader of TBrambell2 (idempotent).
void RegisterBiffReader();

class TBiffReader : public TWorkbookReader {
 public:
  explicit TBiffReader(TBrambell2& owner);
  ~TBiffReader() override;
  TBiffReader(const TBiffReader&) = delete;
  TBiffReader& operator=(const TBiffReader&) = delete;

  void Read(TBrambell2& component, const ByteSpan* stream) override;
  // Reads the file named by the component's Filename, or `source` when given; raises on failure.
  void ReadBiffStream(const ByteSpan* source);

  // After a read: records dispatched over all substreams.
  int RecordCount() const { return record_counter_; }

  // One entry of the sheet list (BOUNDSHEET records in file order).
  struct TSheetListEntry {
    std::u16string Name;
    THiddenState Hidden = THiddenState::hsVisible;
  };
  const std::vector<TSheetListEntry>& SheetList() const { return sheet_list_; }

  // A SHRFMLA of the current substream.
  struct TSharedFormula {
    uint16_t Row1 = 0, Row2 = 0;
    uint8_t Col1 = 0, Col2 = 0;
    Bytes Tokens;  // the expression and any extra data
    uint16_t ExprLength = 0;
  };
  // The SHRFMLA records of the current substream, found by the cell a FORMULA points to: the
  // range anchored there (its first row and column), else the first range read that holds it.
  class TSharedFormulaList {
   public:
    void Clear();
    void Add(TSharedFormula f);
    const TSharedFormula* Find(int row, int col) const;  // nullptr: none holds the cell

   private:
    static uint32_t Anchor(int row, int col) { return static_cast<uint32_t>(row) << 16 | static_cast<uint32_t>(col & 0xFFFF); }
    std::vector<TSharedFormula> list_;
    std::unordered_map<uint32_t, size_t> by_anchor_;  // first range anchored at a cell
  };

 private:
  friend std::span<const TRecordRule> RecordRules();

  void Loop();
  void Dispatch();
  void DispatchRule(const TRecordRule& rule);  // Dispatch beyond a plain handler
  void ReadPayload();
  void ReadRecordInto(uint16_t id, uint16_t length, Bytes& out);
  void Progress();
  void KeepRaw();
  void StoreDefaultOrRaw();
  std::span<const TDefaultRecordSpec> CurrentDefaultSet();
  void StorePlaceholder(uint16_t id);
  // Reads the rest of the substream whose BOF is the current record, nested substreams
  // included, to its EOF; every record goes to `sink` as read.
  void ConsumeSubstream(std::vector<TRecordBlock>& sink);
  bool ReadNextHeader();
  // The sheet of the current substream; raises outside one.
  TSheet& CurrentSheet() { return current_sheet_ != nullptr && formats_ready_ ? *current_sheet_ : FindCurrentSheet(); }
  TSheet& FindCurrentSheet();
  TRecordStorage& Store();
  // The current record's data: a view of the stream's bytes, or buffer_ when the data had to be
  // copied (decrypted, a BOF, or asked for to change).
  ByteSpan Payload() const { return ByteSpan(payload_, length_); }
  MutableByteSpan MutablePayload();
  std::u16string Decode8(ByteSpan bytes) const;  // 8-bit text of this workbook (BIFF2-BIFF5)

  // Handlers (reader_handlers.cpp).
  void HandleBof();
  void HandleEof();
  void HandleBlank();
  void HandleMulBlank();
  void HandleNumber();
  void HandleRk();
  void HandleMulRk();
  void HandleBoolErr();
  void HandleLabelSst();
  void HandleLabel();
  void HandleRString();
  void HandleInteger2();
  void HandleNumber2();
  void HandleLabel2();
  void HandleBoolErr2();
  void HandleBlank2();
  void HandleFormula();
  void HandleFormula34();
  void HandleRow();
  void HandleFont();
  void HandleFormat();
  void HandleXf();
  void HandlePalette();
  void HandleBoundSheet();
  void HandleFilePass();
  void HandleFileSharing();
  void HandleSst();
  void HandleCodePage();
  void HandlePassword();
  void HandleExternSheet();
  void HandleCountry();
  void HandleBookBool();
  void HandleWriteAccess();
  void HandleDimensions();
  void HandleWindow2();
  void HandleHeaderFooter();
  void HandleMargin();
  void HandlePageBreaks();
  void HandleColInfo();
  void HandleSelection();
  void HandlePane();
  void HandleMergedCells();
  void HandleSheetExt();
  void HandleFeatHdr();
  void HandleDimensions2();

  void StoreConverted(const Bytes& data);  // a default record brought to the BIFF8 form
  void ApplySelection(ByteSpan selection, TSelectedAreas& areas);
  void ReadFollowingRecord(Bytes& out);  // the next record, into its own buffer
  void ReadFormulaCell(int col, int row, int xf, ByteSpan result, uint16_t options, Bytes tokens,
                       uint16_t expr_len);
  void StoreFormulaResult(int col, int row, int xf, ByteSpan result, const Bytes& tokens,
                          uint16_t expr_len, bool biff58);
  bool TakeStringRecord(std::u16string& text);
  void ReadSharedFormulaRecord();

  TBrambell2& owner_;
  std::unique_ptr<TXLSStream> stream_;
  TExcelVersion version_ = xvNone;
  Bytes buffer_;
  const uint8_t* payload_ = nullptr;  // into buffer_ or the stream's bytes; length_ bytes
  std::unique_ptr<TRecordRuleTable> rules_;  // the dispatch table for version_
  uint16_t id_ = 0;
  uint16_t length_ = 0;
  std::vector<TSheetListEntry> sheet_list_;
  int sheet_cursor_ = -1;
  int sheet_index_ = -1;
  TSheet* current_sheet_ = nullptr;  // the sheet at sheet_index_, once looked up
  bool formats_ready_ = false;        // at least 16 cell formats are there
  bool in_sheet_ = false;  // between a sheet's BOF and its EOF
  bool skipping_view_ = false;  // inside a custom view (USERSVIEWBEGIN .. USERSVIEWEND)
  TRecordStorage* store_ = nullptr;
  bool keep_raw_ = false;
  bool done_ = false;
  int record_counter_ = 0;
  uint32_t lowest_version_ = 0;
  bool special_bof_ = false;
  bool formats_sorted_ = false;
  int codepage_ = 0;  // CODEPAGE of the workbook, 0 until read
  int last_percent_ = 0;
  TSharedFormulaList shared_formulas_;
  Bytes current_array_;
  bool have_array_ = false;
};

}  // namespace korvane
