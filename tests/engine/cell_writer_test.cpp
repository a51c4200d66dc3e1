// The record buffer (blocks, flushing, record lengths). Cell records of a sheet: RK forms, runs of RK numbers and blanks, labels, formula results and
// their following records, merged cells, and the failure message.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "engine/cell_areas.h"
#include "engine/cell_writer.h"
#include "engine/cells.h"
#include "engine/component.h"
#include "engine/record_storage.h"
#include "engine/sheet.h"
#include "engine/sst.h"
#include "engine/xls_stream.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "tests/support/exception_messages.h"

namespace korvane {
namespace {

// A plain record file written into memory.
struct RecordFile {
  Bytes out;
  TXLSStream stream;
  RecordFile() {
    stream.SetTargetStream(&out);
    stream.OpenWrite({}, xvExcel40);
  }
};

std::vector<TRecordBlock> ParseRecords(ByteSpan data) {
  std::vector<TRecordBlock> out;
  size_t p = 0;
  while (p + 4 <= data.size()) {
    TRecordBlock r;
    r.Id = GetU16(data, p);
    const uint16_t length = GetU16(data, p + 2);
    EXPECT_LE(p + 4 + length, data.size());
    r.Data.assign(data.begin() + p + 4, data.begin() + p + 4 + length);
    out.push_back(std::move(r));
    p += 4 + length;
  }
  EXPECT_EQ(p, data.size());
  return out;
}

// The cell records of sheet 0, written through a plain record stream.
std::vector<TRecordBlock> CellRecords(TBrambell2& book, TExcelVersion version, bool tokens_biff8 = true) {
  RecordFile file;
  Bytes& out = file.out;
  TXLSStream& stream = file.stream;
  WriteCells(book.Sheets().GetSheet(0), version, stream, tokens_biff8);
  stream.Close();
  return ParseRecords(out);
}

std::vector<uint16_t> Ids(const std::vector<TRecordBlock>& records) {
  std::vector<uint16_t> ids;
  for (const auto& r : records) ids.push_back(r.Id);
  return ids;
}

uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }

// A record of `length` bytes whose data bytes count up from `seed`.
Bytes NumberedData(size_t length, uint8_t seed) {
  Bytes data(length);
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(seed + i);
  return data;
}

// The bytes a stream receives for these records written one by one.
Bytes RecordBytes(const std::vector<TRecordBlock>& records) {
  Bytes out;
  for (const TRecordBlock& r : records) {
    AppendU16(out, r.Id);
    AppendU16(out, static_cast<uint16_t>(r.Data.size()));
    out.insert(out.end(), r.Data.begin(), r.Data.end());
  }
  return out;
}

TEST(RecordBufferTest, StreamGetsTheRecordsInOrderInWholeBlocks) {
  constexpr size_t kBlock = TRecordBuffer::kBlockSize;
  static_assert(4681 * 14 < kBlock && 4682 * 14 >= kBlock);
  struct Case {
    const char* name;
    std::vector<size_t> lengths;
    // Stream bytes before the final Flush: the blocks that filled up, each handed over just
    // before the record that follows it.
    size_t written_before_flush;
  };
  const Case cases[] = {
      {"nothing", {}, 0},
      {"one empty record", {0}, 0},
      {"one record", {10}, 0},
      {"the largest record", {0xFFFF}, 0},
      {"the largest record twice", {0xFFFF, 0xFFFF}, 4 + 0xFFFF},
      // Pending one byte short of a block: the next record still joins the block, even the
      // largest; the record after it starts the next block.
      {"a block one byte short, then the largest", {kBlock - 5, 0xFFFF, 1}, kBlock - 1 + 4 + 0xFFFF},
      {"exactly a block, then one", {kBlock - 4, 1}, kBlock},
      {"exactly a block and nothing after", {kBlock - 4}, 0},
      // 4682 records of 14 bytes are the fewest that fill a block.
      {"small records past two blocks", std::vector<size_t>(2 * 4682 + 1, 10), 2 * 4682 * 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TRecordBlock> records;
    for (size_t i = 0; i < c.lengths.size(); ++i)
      records.push_back({static_cast<uint16_t>(0x0100 + i), NumberedData(c.lengths[i], static_cast<uint8_t>(i))});
    RecordFile file;
    Bytes& out = file.out;
    TXLSStream& stream = file.stream;
    TRecordBuffer buffer(stream);
    size_t expected_pending = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      // Half the records are filled in place, half copied.
      if (i % 2 == 0) {
        uint8_t* p = buffer.AppendRecord(records[i].Id, records[i].Data.size());
        std::copy(records[i].Data.begin(), records[i].Data.end(), p);
      } else {
        buffer.Append(records[i].Id, records[i].Data);
      }
      if (expected_pending >= kBlock) expected_pending = 0;
      expected_pending += 4 + records[i].Data.size();
      EXPECT_EQ(buffer.Pending(), expected_pending);
    }
    EXPECT_EQ(stream.Position(), c.written_before_flush);
    buffer.Flush();
    EXPECT_EQ(buffer.Pending(), 0u);
    buffer.Flush();  // nothing pending: nothing more
    stream.Close();
    EXPECT_EQ(out, RecordBytes(records));
  }
}

TEST(RecordBufferTest, BufferIsReusedAfterAFlush) {
  RecordFile file;
  Bytes& out = file.out;
  TXLSStream& stream = file.stream;
  TRecordBuffer buffer(stream);
  buffer.Append(0x0201, Bytes{1, 2, 3});
  buffer.Flush();
  EXPECT_EQ(stream.Position(), 7u);
  stream.WriteRecordHeader(0x000A, 0);  // a record written past the buffer goes between
  buffer.Append(0x0202, Bytes{4});
  buffer.Flush();
  stream.Close();
  EXPECT_EQ(out, (Bytes{0x01, 0x02, 3, 0, 1, 2, 3, 0x0A, 0, 0, 0, 0x02, 0x02, 1, 0, 4}));
}

TEST(RecordBufferTest, LengthsPastTheRecordLimitRaise) {
  RecordFile file;
  Bytes& out = file.out;
  TXLSStream& stream = file.stream;
  TRecordBuffer buffer(stream);
  buffer.Append(0x0201, Bytes{1});
  for (size_t length : {size_t{0x10000}, size_t{0xFFFFFFFF}, SIZE_MAX}) {
    EXPECT_EQ(test::ExpectMessage([&] { buffer.AppendRecord(0x00FD, length); }),
              "Record 00FD of " + std::to_string(static_cast<long long>(length)) + " bytes is too long");
    EXPECT_EQ(buffer.Pending(), 5u);  // nothing added
  }
  buffer.Flush();
  stream.Close();
  EXPECT_EQ(out, (Bytes{0x01, 0x02, 1, 0, 1}));
}

TEST(CellWriterTest, RkForms) {
  struct Case {
    double value;
    bool rk;
    uint32_t expected;
  };
  const Case cases[] = {
      {1.5, true, 0x3FF80000},          // float form
      {123, true, 0x405EC000},          // float form: the double's low bits are zero
      {536870912, true, 0x41C00000},    // 2^29: float form
      {536870911, true, 0x7FFFFFFE},    // integer form
      {-536870912, true, 0xC1C00000},   // float form (power of two)
      {-536870911, true, 0x80000006},   // integer form
      {1.23, true, 0x405EC001},         // x100 float form (123)
      {0.1, true, 0x40240001},          // x100 float form (10)
      {1234.56, true, 0x40FE2401},      // x100 float form (123456)
      {-0.0, true, 0x80000000},         // float form keeps the sign
      {0.001, false, 0},
      {1.0 / 3, false, 0},
      {1e10, false, 0},
      {-536870913, false, 0},
      // x100 is the integer 10, but 10 / 100 is the next double up: not exact, so NUMBER.
      {0.09999999999999999, false, 0},
      {0.049999999999999996, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t rk = 0;
    const bool ok = EncodeRK(c.value, rk);
    EXPECT_EQ(ok, c.rk) << c.value;
    if (ok) {
      EXPECT_EQ(rk, c.expected) << c.value;
      EXPECT_EQ(Bits(DecodeRK(rk)), Bits(c.value)) << c.value;
    }
  }
}

TEST(CellWriterTest, NumbersOfARowInRuns) {
  TBrambell2 book;
  TSheet& sheet = book.Sheets().GetSheet(0);
  // Row 0: RK numbers at columns 0-2, a gap, 4 and 5, then one that is not RK at 6.
  for (int col : {0, 1, 2, 4, 5}) sheet.StoreFloat(col, 0, col + 1, 15);
  sheet.StoreFloat(6, 0, 0.001, 15);
  sheet.StoreFloat(7, 0, 8, 15);
  // Row 1: one RK number alone.
  sheet.StoreFloat(3, 1, 2.5, 15);
  // Row 2: an RK run broken by a string.
  sheet.StoreFloat(0, 2, 1, 15);
  sheet.StoreText(1, 2, u"x", 15);
  sheet.StoreFloat(2, 2, 2, 15);
  auto records = CellRecords(book, xvExcel50);
  ASSERT_EQ(Ids(records), (std::vector<uint16_t>{kMulRkRecordId, kNumberRecordId, kRkRecordId,
                                                 kNumberRecordId, kRkRecordId, kRkRecordId,
                                                 kRkRecordId, kLabelRecordId, kRkRecordId}));
  // MULRK: row, first col, (xf, rk) x 3, last col.
  const Bytes& mulrk = records[0].Data;
  ASSERT_EQ(mulrk.size(), 6u * 3 + 6);
  EXPECT_EQ(GetU16(mulrk, 0), 0);
  EXPECT_EQ(GetU16(mulrk, 2), 0);
  EXPECT_EQ(GetU16(mulrk, 4), 15);
  EXPECT_EQ(GetU32(mulrk, 6), 0x3FF00000u);  // 1.0
  EXPECT_EQ(GetU32(mulrk, 18), 0x40080000u);  // 3.0
  EXPECT_EQ(GetU16(mulrk, 22), 2);
  // The number after the gap is a NUMBER; the next one starts a new run.
  EXPECT_EQ(GetU16(records[1].Data, 2), 4);
  EXPECT_EQ(GetF64(records[1].Data, 6), 5.0);
  EXPECT_EQ(GetU16(records[2].Data, 2), 5);
  EXPECT_EQ(GetU16(records[3].Data, 2), 6);
  EXPECT_EQ(GetF64(records[3].Data, 6), 0.001);
  EXPECT_EQ(GetU16(records[4].Data, 2), 7);
  // The single number of row 1 is an RK record of 10 bytes.
  EXPECT_EQ(records[5].Data.size(), 10u);
  EXPECT_EQ(GetU16(records[5].Data, 0), 1);
  EXPECT_EQ(GetU16(records[5].Data, 2), 3);
  EXPECT_EQ(GetU32(records[5].Data, 6), 0x40040000u);
}

TEST(CellWriterTest, BlankRuns) {
  TBrambell2 book;
  TSheet& sheet = book.Sheets().GetSheet(0);
  for (int col : {0, 1, 2}) sheet.StoreBlank(col, 0, 15 + col);  // three adjacent blanks
  sheet.StoreBlank(5, 0, 15);                                   // one alone
  sheet.StoreBlank(15, 1, 16);                                  // run across a column group
  sheet.StoreBlank(16, 1, 17);
  auto records = CellRecords(book, xvExcel97);
  ASSERT_EQ(Ids(records), (std::vector<uint16_t>{kMulBlankRecordId, kBlankRecordId, kMulBlankRecordId}));
  const Bytes& mb = records[0].Data;
  ASSERT_EQ(mb.size(), 2u * 3 + 6);
  EXPECT_EQ(GetU16(mb, 2), 0);
  EXPECT_EQ(GetU16(mb, 4), 15);
  EXPECT_EQ(GetU16(mb, 6), 16);
  EXPECT_EQ(GetU16(mb, 8), 17);
  EXPECT_EQ(GetU16(mb, 10), 2);
  EXPECT_EQ(records[1].Data, (Bytes{0, 0, 5, 0, 15, 0}));
  EXPECT_EQ(GetU16(records[2].Data, 2), 15);
  EXPECT_EQ(GetU16(records[2].Data, 8), 16);
  // BIFF4 has no MULBLANK and no MULRK: one record per cell.
  sheet.StoreFloat(0, 2, 1, 15);
  sheet.StoreFloat(1, 2, 2, 16);
  auto biff4 = CellRecords(book, xvExcel40);
  ASSERT_EQ(Ids(biff4), (std::vector<uint16_t>{kBlankRecordId, kBlankRecordId, kBlankRecordId, kBlankRecordId,
                                               kBlankRecordId, kBlankRecordId, kRkRecordId, kRkRecordId}));
  EXPECT_EQ(biff4[1].Data, (Bytes{0, 0, 1, 0, 16, 0}));
  EXPECT_EQ(biff4[7].Data, (Bytes{2, 0, 1, 0, 16, 0, 0, 0, 0, 0x40}));
}

TEST(CellWriterTest, FormatIndexesStayInsideTheWrittenTable) {
  TBrambell2 book;
  TSheet& sheet = book.Sheets().GetSheet(0);
  // A new workbook: the index is the table position as it is written.
  EXPECT_EQ(MapFormatIndex(sheet, 20), 20);
  EXPECT_EQ(MapFormatIndex(sheet, -1), 15);
  EXPECT_EQ(MapFormatIndex(sheet, book.CellFormats().Count()), 15);
  sheet.StoreFloat(0, 0, 1, 20);
  auto records = CellRecords(book, xvExcel50);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(GetU16(records[0].Data, 4), 20);
}

TEST(CellWriterTest, LabelsByVersion) {
  const int saved = SystemAnsiCodePage();
  SetSystemAnsiCodePage(936);
  TBrambell2 book;
  TSheet& sheet = book.Sheets().GetSheet(0);
  sheet.StoreText(0, 0, u"\u6570\u636E", 15);               // two Chinese characters
  sheet.StoreText(1, 0, std::u16string(3000, u'a'), 15);    // longer than a BIFF5 record holds
  sheet.StoreText(0, 1, u"xy", 15);                          // short, after the long one
  auto records = CellRecords(book, xvExcel50);
  SetSystemAnsiCodePage(saved);
  ASSERT_EQ(Ids(records), (std::vector<uint16_t>{kLabelRecordId, kLabelRecordId, kLabelRecordId}));
  // row, col, xf, byte count, the bytes in the code page; no flag byte.
  EXPECT_EQ(records[0].Data, (Bytes{0, 0, 0, 0, 15, 0, 4, 0, 0xCA, 0xFD, 0xBE, 0xDD}));
  EXPECT_EQ(records[1].Data.size(), 2080u);
  EXPECT_EQ(GetU16(records[1].Data, 6), 2072);
  EXPECT_EQ(records[2].Data, (Bytes{1, 0, 0, 0, 15, 0, 2, 0, 'x', 'y'}));

  // BIFF8: LABELSST with the entry's index in the written table.
  Bytes sink;
  TXLSStream s;
  s.SetTargetStream(&sink);
  s.OpenWrite({}, xvExcel40);
  book.SST().WriteSST(s);
  s.Close();
  auto sst_records = CellRecords(book, xvExcel97);
  ASSERT_EQ(Ids(sst_records), (std::vector<uint16_t>{kLabelSstRecordId, kLabelSstRecordId, kLabelSstRecordId}));
  auto* a = static_cast<TStringCell*>(sheet.CellAt(0, 0));
  auto* b = static_cast<TStringCell*>(sheet.CellAt(1, 0));
  EXPECT_EQ(GetU32(sst_records[0].Data, 6), static_cast<uint32_t>(a->Entry()->Index));
  EXPECT_EQ(GetU32(sst_records[1].Data, 6), static_cast<uint32_t>(b->Entry()->Index));
  EXPECT_NE(a->Entry()->Index, b->Entry()->Index);
}

TEST(CellWriterTest, BooleansAndErrors) {
  TBrambell2 book;
  TSheet& sheet = book.Sheets().GetSheet(0);
  sheet.StoreBoolean(0, 0, true, 15);
  sheet.StoreBoolean(1, 0, false, 15);
  const uint8_t codes[8] = {0, 0x00, 0x07, 0x0F, 0x17, 0x1D, 0x24, 0x2A};
  for (int i = 1; i <= 7; ++i) sheet.StoreError(1 + i, 0, i, 15);
  auto records = CellRecords(book, xvExcel97);
  ASSERT_EQ(records.size(), 9u);
  EXPECT_EQ(records[0].Data, (Bytes{0, 0, 0, 0, 15, 0, 1, 0}));
  EXPECT_EQ(records[1].Data, (Bytes{0, 0, 1, 0, 15, 0, 0, 0}));
  for (int i = 1; i <= 7; ++i) {
    EXPECT_EQ(records[1 + i].Id, kBoolErrRecordId);
    EXPECT_EQ(records[1 + i].Data[6], codes[i]) << i;
    EXPECT_EQ(records[1 + i].Data[7], 1);
  }
}

TEST(CellWriterTest, FailuresNameTheCellCountAndTheCause) {
  TBrambell2 book;
  TSheet& sheet = book.Sheets().GetSheet(0);
  sheet.StoreFloat(0, 0, 1, 15);
  sheet.StoreFloat(1, 0, 2, 15);
  const uint32_t key = 3;  // row 0, column 3
  sheet.Cells().StoreCell(key, std::make_unique<TErrorCell>(key, 0, 15, book.CellFormats()));
  try {
    CellRecords(book, xvExcel97);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Error on writing record # 3\rInvalid error value in cell 0:3");
  }
}

TEST(CellWriterTest, CellsBeforeAFailureStayWritten) {
  TBrambell2 book;
  TSheet& sheet = book.Sheets().GetSheet(0);
  // NUMBER records of 18 bytes (multiples of pi have no RK form): more than two blocks
  // before the failing cell.
  const int good = 2 * static_cast<int>(TRecordBuffer::kBlockSize / 18) + 5;
  const double pi = std::acos(-1.0);
  for (int i = 0; i < good; ++i) sheet.StoreFloat(i % 200, i / 200, pi * (i + 1), 15);
  const uint32_t key = static_cast<uint32_t>((good / 200 + 1) * 256);
  sheet.Cells().StoreCell(key, std::make_unique<TErrorCell>(key, 0, 15, book.CellFormats()));
  RecordFile file;
  Bytes& out = file.out;
  TXLSStream& stream = file.stream;
  EXPECT_EQ(test::ExpectMessage([&] { WriteCells(sheet, xvExcel97, stream); }),
            "Error on writing record # " + std::to_string(good + 1) + "\rInvalid error value in cell " +
                std::to_string(good / 200 + 1) + ":0");
  stream.Close();
  const auto records = ParseRecords(out);
  ASSERT_EQ(records.size(), static_cast<size_t>(good));
  for (int i = 0; i < good; ++i) {
    ASSERT_EQ(records[static_cast<size_t>(i)].Id, kNumberRecordId) << i;
    EXPECT_EQ(GetF64(records[static_cast<size_t>(i)].Data, 6), pi * (i + 1)) << i;
  }
}

TEST(CellWriterTest, FormulaResultsAndFollowingRecords) {
  TBrambell2 book;
  TSheet& sheet = book.Sheets().GetSheet(0);
  const Bytes tokens = {0x1E, 0x05, 0x00};  // an integer token
  const Bytes array = {0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 3, 0, 0x1E, 0x01, 0x00};
  sheet.StoreNumberFormula(0, 0, 2.5, 3, tokens, 15);
  sheet.StoreStringFormula(1, 0, u"", 3, tokens, 15);
  sheet.StoreStringFormula(2, 0, u"abc", 3, tokens, 15);
  sheet.StoreBooleanFormula(3, 0, true, 3, tokens, 15);
  sheet.StoreErrorFormula(4, 0, 0x07, 3, tokens, 15);
  sheet.StoreStringArrayFormula(0, 1, u"z", 3, tokens, array, 0, 15);  // holds the array
  sheet.StoreStringArrayFormula(1, 1, u"y", 3, tokens, array, 1, 15);  // a later member
  sheet.StoreNumberArrayFormula(2, 1, 4, 3, tokens, array, 1, 15);
  auto records = CellRecords(book, xvExcel97);
  ASSERT_EQ(Ids(records), (std::vector<uint16_t>{
                              kFormulaRecordId, kFormulaRecordId, kFormulaRecordId,
                              kStringRecordId, kFormulaRecordId, kFormulaRecordId,
                              kFormulaRecordId, kArrayRecordId, kStringRecordId,
                              kFormulaRecordId, kStringRecordId, kFormulaRecordId}));
  auto result = [&](size_t i) { return Bytes(records[i].Data.begin() + 6, records[i].Data.begin() + 14); };
  EXPECT_EQ(GetF64(records[0].Data, 6), 2.5);
  EXPECT_EQ(result(1), (Bytes{3, 0, 0, 0, 0, 0, 0xFF, 0xFF}));  // empty text: no STRING
  EXPECT_EQ(result(2), (Bytes{0, 0, 0, 0, 0, 0, 0xFF, 0xFF}));
  EXPECT_EQ(records[3].Data, (Bytes{3, 0, 1, 'a', 0, 'b', 0, 'c', 0}));
  EXPECT_EQ(result(4), (Bytes{1, 0, 1, 0, 0, 0, 0xFF, 0xFF}));
  EXPECT_EQ(result(5), (Bytes{2, 0, 0x07, 0, 0, 0, 0xFF, 0xFF}));
  // Options (recalculate), 4 reserved bytes, token length, tokens.
  const Bytes& f = records[0].Data;
  ASSERT_EQ(f.size(), 22u + tokens.size());
  EXPECT_EQ(GetU16(f, 14), 0x0002);
  EXPECT_EQ(GetU32(f, 16), 0u);
  EXPECT_EQ(GetU16(f, 20), tokens.size());
  EXPECT_EQ(Bytes(f.begin() + 22, f.end()), tokens);
  EXPECT_EQ(records[7].Data, array);

  sheet.SetRecalcFormulas(false);
  EXPECT_EQ(GetU16(CellRecords(book, xvExcel97)[0].Data, 14), 0);
}

TEST(CellWriterTest, LongFormulaTextsContinueOrAreCut) {
  TBrambell2 book;
  TSheet& sheet = book.Sheets().GetSheet(0);
  const Bytes tokens = {0x1E, 0x05, 0x00};
  std::u16string text(5000, u'q');
  text[4110] = u'R';  // the first character of the continued part
  sheet.StoreStringFormula(0, 0, text, 3, tokens, 15);
  auto records = CellRecords(book, xvExcel97);
  ASSERT_EQ(Ids(records), (std::vector<uint16_t>{kFormulaRecordId, kStringRecordId, kContinueRecordId}));
  EXPECT_EQ(GetU16(records[1].Data, 0), 5000);
  EXPECT_EQ(records[1].Data.size(), 3u + 2 * 4110);
  // The continued part starts with its own flag byte.
  ASSERT_EQ(records[2].Data.size(), 1u + 2 * 890);
  EXPECT_EQ(records[2].Data[0], 1);
  EXPECT_EQ(GetU16(records[2].Data, 1), u'R');

  // BIFF5: the text in the code page, cut to the record.
  auto old = CellRecords(book, xvExcel50, false);
  ASSERT_EQ(Ids(old), (std::vector<uint16_t>{kFormulaRecordId, kStringRecordId}));
  EXPECT_EQ(old[1].Data.size(), 2080u);
  EXPECT_EQ(GetU16(old[1].Data, 0), 2078);
}

TEST(CellWriterTest, TokensOfAnotherVersionAreWrittenAsTheirValues) {
  TBrambell2 book;
  TSheet& sheet = book.Sheets().GetSheet(0);
  const Bytes tokens = {0x1E, 0x05, 0x00};
  sheet.StoreNumberFormula(0, 0, 2.5, 3, tokens, 15);
  sheet.StoreStringFormula(1, 0, u"ab", 3, tokens, 15);
  sheet.StoreBooleanFormula(2, 0, false, 3, tokens, 15);
  // BIFF8 tokens in a BIFF5 file would be read as other tokens: their values are written.
  auto records = CellRecords(book, xvExcel50, true);
  ASSERT_EQ(Ids(records), (std::vector<uint16_t>{kNumberRecordId, kLabelRecordId, kBoolErrRecordId}));
  EXPECT_EQ(GetF64(records[0].Data, 6), 2.5);
  EXPECT_EQ(records[1].Data, (Bytes{0, 0, 1, 0, 15, 0, 2, 0, 'a', 'b'}));
  // The same tokens written for BIFF8, and BIFF5 tokens for BIFF5, stay formulas.
  EXPECT_EQ(CellRecords(book, xvExcel97, true)[0].Id, kFormulaRecordId);
  EXPECT_EQ(CellRecords(book, xvExcel50, false)[0].Id, kFormulaRecordId);
  // BIFF4 tokens are of neither form: BIFF4 gets the values.
  EXPECT_EQ(Ids(CellRecords(book, xvExcel40, false)),
            (std::vector<uint16_t>{kNumberRecordId, kLabelRecordId, kBoolErrRecordId}));
}

TEST(CellWriterTest, MergedCellsInRecordsOfTheDataLimit) {
  TBrambell2 book;
  TSheet& sheet = book.Sheets().GetSheet(0);
  for (int i = 0; i < 1100; ++i)
    sheet.MergedCells().AddArea(static_cast<uint16_t>(i % 100 * 2), static_cast<uint16_t>(i * 2),
                                static_cast<uint16_t>(i % 100 * 2 + 1), static_cast<uint16_t>(i * 2 + 1));
  RecordFile file;
  Bytes& out = file.out;
  TXLSStream& stream = file.stream;
  WriteMergedCells(sheet, xvExcel97, stream);
  WriteMergedCells(sheet, xvExcel50, stream);  // nothing below BIFF8
  stream.Close();
  auto records = ParseRecords(out);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(GetU16(records[0].Data, 0), 1027);
  EXPECT_EQ(records[0].Data.size(), 2u + 8 * 1027);
  EXPECT_EQ(GetU16(records[1].Data, 0), 73);
  // First row, last row, first col, last col of area 1027.
  const Bytes& second = records[1].Data;
  EXPECT_EQ(GetU16(second, 2), 2054);
  EXPECT_EQ(GetU16(second, 4), 2055);
  EXPECT_EQ(GetU16(second, 6), 54);
  EXPECT_EQ(GetU16(second, 8), 55);

  TBrambell2 empty;
  Bytes none;
  TXLSStream s2;
  s2.SetTargetStream(&none);
  s2.OpenWrite({}, xvExcel40);
  WriteMergedCells(empty.Sheets().GetSheet(0), xvExcel97, s2);
  s2.Close();
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace korvane
