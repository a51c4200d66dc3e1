/*
 * Drives TXLSStream through opening, record reading, CONTINUE handling, writing, storage copying
 * and encryption, and compares the results with byte images built by hand. Pattern, AddRecord and
 * Document make the input, SourceReader opens it from memory, and ReadAll walks it record by
 * record, handing FILEPASS to SetPassword on the way. Written, CopyThrough and WriteEncrypted go
 * the other way, closing a writer before its target bytes are looked at. The corpus and peer tests
 * check the same paths against real workbooks, the msoffcrypto Python module and LibreOffice.
 */
#include "engine/xls_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "tests/support/test_support.h"
#include "tests/support/exception_messages.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

using test::ExpectRaises;

// Because 7 is odd, the values repeat only after 256 bytes. A CONTINUE part of 8224 bytes shifts
// the pattern by 32 (8224 = 32 * 256 + 32), so a part that is lost, doubled or swapped shows up in
// a comparison. A different seed gives bytes that can be told from a neighbouring run.
Bytes Pattern(size_t n, uint8_t seed = 1) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed);
  return b;
}

// Lays out a record as the stream stores it: 16-bit id, 16-bit length, then the data. The length
// is cast to 16 bits while the data is appended whole, so data must stay below 65536 bytes or the
// next header is looked for in the wrong place.
void AddRecord(Bytes& stream, uint16_t id, const Bytes& data) {
  AppendU16(stream, id);
  AppendU16(stream, static_cast<uint16_t>(data.size()));
  AppendBytes(stream, data);
}

// The version word 0x0600 marks BIFF8. The tests pass type 5 for the workbook globals and 0x10 for
// a sheet, and WriteEncrypted tells the two apart by the word at offset 2.
Bytes BofData(uint16_t type) {
  Bytes bof(16, 0);
  PutU16(bof, 0, 0x0600);
  PutU16(bof, 2, type);
  return bof;
}

// A compound document image whose root holds the given streams.
Bytes Document(const std::vector<std::pair<std::u16string, Bytes>>& streams) {
  // The version is not stated anywhere in the image; a reader has to find it from the stream names
  // and contents.
  TCompoundFile doc;
  for (const auto& [name, data] : streams) doc.Root().CreateStream(name).SetData(data);
  return doc.SaveToBytes();
}

// Opens image as the caller's source stream.
struct SourceReader {
  // The stream is given the address of span, and span views bytes, so the declaration order
  // matters: bytes is filled before span looks at it, and stream is destroyed before either. The
  // object must stay where it is while the stream is in use, since a copy's stream would still
  // point at the first object's span.
  explicit SourceReader(Bytes image) : bytes(std::move(image)), span(bytes) { stream.SetSourceStream(&span); }
  Bytes bytes;
  ByteSpan span;
  TXLSStream stream;
};

// One record as read: header and data.
struct Record {
  uint16_t id;
  Bytes data;
};

// Reads every record the way the reader does: BOF data in clear, FILEPASS taken by
// SetPassword, everything else through ReadBytes.
std::vector<Record> ReadAll(TXLSStream& s, std::u16string_view password, bool* accepted = nullptr) {
  // The result ends at the first header shorter than 4 bytes, or right behind a FILEPASS whose
  // password was refused. In the second case the position stays on the next header, so a caller
  // can go on reading the raw records from there.
  std::vector<Record> out;
  TBiffRecordHeader h;
  while (s.ReadRecordHeader(h) == 4) {
    Record r{h.Id, Bytes(h.Length)};
    // BOF data stays in clear even behind FILEPASS, as the sheet BOF in SampleRecords does. Other
    // ids that stay clear, such as 0x00E1, still go through ReadBytes, which has to hand them back
    // unchanged.
    if (IsBofRecordId(h.Id))
      EXPECT_EQ(s.ReadNoDecryptAdvance(r.data.data(), h.Length), h.Length);
    else
      EXPECT_EQ(s.ReadBytes(r.data.data(), h.Length), h.Length);
    bool stop = false;
    if (h.Id == kFilePassRecordId) {
      // accepted is written only when a FILEPASS turns up, so callers set it to false first; a
      // stream without one leaves it as it was.
      bool ok = s.SetPassword(r.data, password);
      if (accepted) *accepted = ok;
      stop = !ok;
    }
    // The record is kept before the stop is acted on, so a refused FILEPASS is still the last
    // element of the result.
    out.push_back(std::move(r));
    if (stop) break;
  }
  return out;
}

// Undoes ReadAll: for a stream read to its end the result has the same length and the same record
// offsets, which lets the peer tests compare whole streams.
Bytes Join(const std::vector<Record>& records) {
  Bytes s;
  for (const auto& r : records) AddRecord(s, r.id, r.data);
  return s;
}

// ---- Opening ----

TEST(XLSStreamOpen, CompoundDocumentsByWorkbookStream) {
  struct Case {
    std::vector<std::pair<std::u16string, Bytes>> streams;
    TExcelVersion version;
    size_t size;
  };
  // The streams hold pattern bytes and no BOF (the first word is 0x0801), so the version can come
  // only from the stream's name. Workbook wins over Book when both are there, and the names match
  // in any case.
  const Case cases[] = {
      {{{u"Workbook", Pattern(100)}}, xvExcel97, 100},
      {{{u"Book", Pattern(70)}}, xvExcel50, 70},
      {{{u"Book", Pattern(70)}, {u"Workbook", Pattern(100)}}, xvExcel97, 100},
      {{{u"WORKBOOK", Pattern(90)}}, xvExcel97, 90},
      {{{u"book", Pattern(60)}, {u"\x05SummaryInformation", Pattern(10)}}, xvExcel50, 60},
  };
  for (const auto& c : cases) {
    SourceReader r(Document(c.streams));
    EXPECT_EQ(r.stream.OpenRead(""), c.version);
    EXPECT_EQ(r.stream.Size(), c.size);
    Bytes got(c.size);
    // Asking for 10 bytes more than the stream holds must give the short count and neither raise
    // nor write past the end.
    EXPECT_EQ(r.stream.ReadNoDecrypt(got.data(), got.size() + 10), c.size);
    EXPECT_EQ(got, Pattern(c.size));
  }
}

TEST(XLSStreamOpen, PlainRecordFilesByTheirBof) {
  TempDir dir;
  struct Case {
    uint16_t bof;
    TExcelVersion version;
  };
  // These ids differ in their high byte, which is what tells the three versions apart outside a
  // compound document; the BOF body is the same in each case.
  const Case cases[] = {{0x0009, xvExcel21}, {0x0209, xvExcel30}, {0x0409, xvExcel40}};
  for (const auto& c : cases) {
    Bytes file;
    AddRecord(file, c.bof, Bytes{0, 0, 0x10, 0});
    AddRecord(file, 0x000A, {});
    fs::path path = dir / "plain.xls";
    test::WriteFileBytes(path, file);
    TXLSStream s;
    EXPECT_EQ(s.OpenRead(path), c.version);
    // A plain file is the workbook stream itself, so its size is the whole 12 bytes: an 8-byte BOF
    // record and a 4-byte EOF record. Looking at the BOF to find the version must leave the
    // position at 0.
    EXPECT_EQ(s.Size(), file.size());
    EXPECT_EQ(s.Position(), 0u);
    // The same bytes as a caller's stream.
    SourceReader r(file);
    EXPECT_EQ(r.stream.OpenRead(""), c.version);
    EXPECT_EQ(r.stream.PeekRecordId(), c.bof);
  }
}

TEST(XLSStreamOpen, NoWorkbookRaises) {
  TempDir dir;
  // The record is well formed and its version is BIFF8, yet it is refused, because this BOF id
  // counts only inside a compound document.
  Bytes biff8_plain;
  AddRecord(biff8_plain, 0x0809, BofData(5));
  const std::vector<Bytes> images = {
      biff8_plain,                              // a BIFF5/BIFF8 BOF outside a compound document
      Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'x'},  // text
      Bytes{0x09, 0x00},                        // shorter than a header
      Bytes{},
      Document({{u"\x05SummaryInformation", Pattern(10)}}),
  };
  for (const auto& image : images) {
    SourceReader r(image);
    EXPECT_EQ(ExpectRaises([&] { r.stream.OpenRead(""); }), "The file is not an Excel workbook");
    // A failed open must leave the object closed, not half open on the source it rejected.
    EXPECT_FALSE(r.stream.IsOpen());
    fs::path path = dir / "not.xls";
    test::WriteFileBytes(path, image);
    TXLSStream s;
    EXPECT_EQ(ExpectRaises([&] { s.OpenRead(path); }), "The file is not an Excel workbook");
  }
  // A storage named Workbook is not a workbook stream.
  TCompoundFile doc;
  // The name matches but the element is a storage, so looking up the name alone would not be
  // enough to accept the document.
  doc.Root().CreateStorage(u"Workbook");
  SourceReader r(doc.SaveToBytes());
  EXPECT_EQ(ExpectRaises([&] { r.stream.OpenRead(""); }), "The file is not an Excel workbook");
  TXLSStream s;
  // For a missing file only some message is asked for, as its text may depend on the platform.
  EXPECT_FALSE(ExpectRaises([&] { s.OpenRead(dir / "missing.xls"); }).empty());
}

// Versions as the corpus description gives them; every file opens or fails with a message.
TEST(XLSStreamOpen, EveryCorpusFile) {
  std::ifstream classes(test::CorpusDir() / "classes.jsonl");
  ASSERT_TRUE(classes) << "corpus description missing";
  std::map<std::string, std::pair<std::string, std::string>> known;  // file -> stream, version
  // The delimiter re is needed because the pattern itself contains a parenthesis followed by a
  // quote, which would end a plain raw string. The match relies on the file key standing before
  // the stream key, with ver directly behind stream.
  std::regex line_re(R"re("file": "([^"]+)".*"stream": "([^"]*)", "ver": "([^"]*)")re");
  for (std::string line; std::getline(classes, line);) {
    std::smatch m;
    if (std::regex_search(line, m, line_re)) known[m[1]] = {m[2], m[3]};
  }
  int opened = 0;
  for (const auto& entry : fs::directory_iterator(test::CorpusDir() / "real")) {
    std::string name = entry.path().filename().string();
    // holder and vba are declared before the stream because it keeps pointers to them; locals are
    // destroyed in reverse order, so the stream goes first.
    TExtraObjects holder;
    TKeptVBAStorage vba;
    TXLSStream s(&vba);
    s.SetExtraObjects(&holder);
    s.SetReadVBA(true);
    TExcelVersion v = xvNone;
    // A refusal is a valid outcome for a corpus file as long as it comes as an Exception with a
    // message. Any other exception type escapes and fails the test.
    try {
      v = s.OpenRead(entry.path());
    } catch (const Exception& e) {
      EXPECT_FALSE(e.Message().empty()) << name;
      continue;
    }
    ++opened;
    auto it = known.find(name);
    if (it == known.end()) continue;
    const auto& [stream, ver] = it->second;
    TExcelVersion expected = ver == "BIFF8" ? xvExcel97 : ver == "BIFF5" ? xvExcel50 : ver == "BIFF4" ? xvExcel40
                             : ver == "BIFF3" ? xvExcel30 : ver == "BIFF2" ? xvExcel21 : xvNone;
    // The expected version is compared when the description names one of the two workbook streams,
    // or when the version is older than BIFF5 and so needs no stream name. The less-than relies on
    // the enum values rising with the version.
    if (expected != xvNone && (stream == "Workbook" || stream == "Book" || expected < xvExcel50)) {
      EXPECT_EQ(v, expected) << name;
    }
    // Walk the records in clear: the stream gives headers until it ends.
    TBiffRecordHeader h;
    Bytes buffer;
    while (s.ReadRecordHeader(h) == 4) {
      buffer.resize(h.Length);
      // A last record that promises more than the stream holds ends the walk. The check below then
      // wants the position at the end, whether the stream stopped on a record edge, inside a body
      // or inside a header.
      if (s.ReadNoDecrypt(buffer.data(), h.Length) < h.Length) break;
    }
    EXPECT_EQ(s.Position(), s.Size()) << name;
  }
  // Without a lower bound, a directory in which nearly all files were refused would pass, since
  // each refusal only needs a message.
  EXPECT_GT(opened, 150);
}

// ---- Record reading ----

TEST(XLSStreamRead, HeadersPeekAndPrimitives) {
  Bytes data;
  // The 18 bytes are consumed exactly: two single bytes, the words 0x0403 and 0x1234, the double
  // word 0x12345678 and the 8 bytes of the double 1.0. Each value is little-endian, so a swapped
  // byte order changes the expected numbers.
  AddRecord(data, 0x0203, Bytes{1, 2, 3, 4, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
  AddRecord(data, 0x000A, {});
  SourceReader r(Document({{u"Workbook", data}}));
  TXLSStream& s = r.stream;
  ASSERT_EQ(s.OpenRead(""), xvExcel97);
  EXPECT_EQ(s.PeekRecordId(), 0x0203);
  EXPECT_EQ(s.Position(), 0u);
  TBiffRecordHeader h;
  ASSERT_EQ(s.ReadRecordHeader(h), 4u);
  EXPECT_EQ(h.Id, 0x0203);
  EXPECT_EQ(h.Length, 18);
  EXPECT_EQ(s.ReadByte(), 1);
  EXPECT_EQ(s.ReadByte(), 2);
  EXPECT_EQ(s.ReadWord(), 0x0403);
  EXPECT_EQ(s.ReadWord(), 0x1234);
  EXPECT_EQ(s.ReadDWord(), 0x12345678u);
  EXPECT_EQ(s.ReadDouble(), 1.0);
  ASSERT_EQ(s.ReadRecordHeader(h), 4u);
  EXPECT_EQ(h.Id, 0x000A);
  // At the end: peek gives 0 and stays, a header is short, primitives raise.
  uint64_t end = s.Position();
  EXPECT_EQ(s.PeekRecordId(), 0);
  EXPECT_EQ(s.Position(), end);
  EXPECT_EQ(s.ReadRecordHeader(h), 0u);
  EXPECT_EQ(ExpectRaises([&] { s.ReadWord(); }), "Unexpected end of the workbook stream");
  // Two bytes short of a header: peek still gives 0 and leaves the position.
  s.Seek(-2, TSeekOrigin::End);
  EXPECT_EQ(s.PeekRecordId(), 0);
  EXPECT_EQ(s.Position(), end - 2);
  // Seek returns the new absolute position, whatever the origin.
  EXPECT_EQ(s.Seek(0, TSeekOrigin::Begin), 0u);
  EXPECT_EQ(s.Seek(4, TSeekOrigin::Current), 4u);
}

TEST(XLSStreamRead, FlaggedChars) {
  // The 8-bit characters are converted through the system code page, so it is fixed here;
  // otherwise the result for 0xE9 would depend on the machine.
  SetSystemAnsiCodePage(1252);
  // Four strings in a row, each a flag byte and its characters. Flag 1 with two characters takes 1
  // + 4 bytes, and 0x4E 0x2D reads as U+2D4E; flag 0 takes 1 + 2; flag 7 takes 1 + 1; the last has
  // no characters and takes the flag alone. The return values 5, 3, 2 and 1 count the flag.
  Bytes data = {1, 'A', 0, 0x4E, 0x2D, 0, 0xE9, 'b', 7, 'x', 1, 'z', 0};
  SourceReader r(Document({{u"Workbook", data}}));
  TXLSStream& s = r.stream;
  s.OpenRead("");
  std::u16string text;
  EXPECT_EQ(s.ReadFlaggedChars(2, text), 5u);
  EXPECT_EQ(text, u"A\u2D4E");
  EXPECT_EQ(s.ReadFlaggedChars(2, text), 3u);
  EXPECT_EQ(text, u"\u00E9b");  // through code page 1252
  EXPECT_EQ(s.ReadFlaggedChars(1, text), 2u);  // any flag but 1 is 8-bit
  EXPECT_EQ(text, u"x");
  EXPECT_EQ(s.ReadFlaggedChars(0, text), 1u);
  EXPECT_EQ(text, u"");
  // A count that runs past the end raises before anything is allocated for it.
  s.Seek(0);
  EXPECT_NE(ExpectRaises([&] { s.ReadFlaggedChars(0x7FFFFFFF, text); }).find("runs past the end"), std::string::npos);
  s.Seek(0);
  EXPECT_NE(ExpectRaises([&] { s.ReadFlaggedChars(-1, text); }), "");
}

// CONTINUE mode takes each part with its own length, skips the prefix of HFPicture parts and
// wants a continuation header only when more bytes are asked for.
TEST(XLSStreamRead, ContinueModeAcrossParts) {
  // The sum is 10390 bytes, one run cut into five parts, so whatever the reader joins can be
  // compared with a single range.
  const Bytes joined = Pattern(8224 + 1776 + 300 + 50 + 40);
  Bytes data;
  auto piece = [&](size_t from, size_t n) { return Bytes(joined.begin() + from, joined.begin() + from + n); };
  AddRecord(data, 0x00EB, piece(0, 8224));
  AddRecord(data, 0x003C, piece(8224, 1776));
  AddRecord(data, 0x00EB, piece(10000, 300));
  // The 14 prefix bytes use another seed, so a prefix that leaked into the joined data would not
  // match. This part is 64 bytes long but gives only 50; the 0x1066 part behind it has no prefix
  // and gives all its 40.
  Bytes hf = Pattern(14, 99);
  AppendBytes(hf, piece(10300, 50));
  AddRecord(data, 0x0866, hf);
  AddRecord(data, 0x1066, piece(10350, 40));
  // This id does not continue anything, so it marks where the joined data ends.
  AddRecord(data, 0x0203, Pattern(14));
  SourceReader r(Document({{u"Workbook", data}}));
  TXLSStream& s = r.stream;
  s.OpenRead("");
  TBiffRecordHeader h;
  ASSERT_EQ(s.ReadRecordHeader(h), 4u);
  // The caller reads the header of the first part; from here on the stream reads the headers of
  // later parts itself when a read crosses an edge.
  s.ContinueModeOn();
  Bytes got(10000);
  // 8224 + 1776 is exactly 10000, so the read stops on the edge of the second part.
  // ContinuePartBytes still gives 1776 afterwards, which shows two things: it is the length of the
  // current part, not what is left of it, and the next header has not been touched.
  EXPECT_EQ(s.ReadBytes(got.data(), 10000), 10000u);
  EXPECT_EQ(s.ContinuePartBytes(), 1776u);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), joined.begin()));
  Bytes rest(390);
  // One read across three parts, 300 + 50 + 40, with a different continuation id at each edge.
  EXPECT_EQ(s.ReadBytes(rest.data(), rest.size()), rest.size());
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), joined.begin() + 10000));
  EXPECT_EQ(s.ContinuePartBytes(), 40u);
  EXPECT_EQ(s.ReadBytes(rest.data(), 0), 0u);  // nothing wanted: no header needed
  uint8_t one;
  // The next header has id 0x0203, so asking for a single further byte fails.
  EXPECT_EQ(ExpectRaises([&] { s.ReadBytes(&one, 1); }), "CONTINUE record is missing");
  s.ContinueModeOff();
  EXPECT_EQ(s.ContinuePartBytes(), 0u);
}

TEST(XLSStreamRead, ContinueModeWithShortParts) {
  // Parts shorter than 8224 bytes, and a stream that ends inside the wanted data.
  Bytes data;
  AddRecord(data, 0x00EB, Pattern(10));
  AddRecord(data, 0x003C, Pattern(5, 50));
  SourceReader r(Document({{u"Workbook", data}}));
  TXLSStream& s = r.stream;
  s.OpenRead("");
  TBiffRecordHeader h;
  s.ReadRecordHeader(h);
  s.ContinueModeOn();
  Bytes got(12);
  // Takes all 10 bytes of the first part and 2 of the second, whose other 3 stay for the next
  // read.
  EXPECT_EQ(s.ReadBytes(got.data(), 12), 12u);
  Bytes expected = Pattern(10);
  Bytes tail = Pattern(5, 50);
  expected.insert(expected.end(), tail.begin(), tail.begin() + 2);
  EXPECT_EQ(got, expected);
  // Only 3 bytes are left and 4 are wanted. The stream ends where the next header would be, which
  // is reported in the same way as a record of the wrong id.
  EXPECT_EQ(ExpectRaises([&] { s.ReadBytes(got.data(), 4); }), "CONTINUE record is missing");
}

// ---- Writing ----

// Writes through fn into a BIFF8 document and returns the workbook stream written.
template <typename Fn>
Bytes Written(Fn fn) {
  // The image is declared outside the block because the stream writes the finished document into
  // it on Close; the block makes sure the stream is gone before the image is opened again.
  Bytes image;
  {
    TXLSStream s;
    s.SetTargetStream(&image);
    s.OpenWrite("", xvExcel97);
    fn(s);
    s.Close();
  }
  auto doc = TCompoundFile::OpenBytes(image);
  return doc->Root().OpenStream(u"Workbook").Data();
}

std::vector<std::pair<uint16_t, size_t>> Headers(const Bytes& s) {
  std::vector<std::pair<uint16_t, size_t>> out;
  // Steps over each body by its stored length, so a length left unpatched by a writer would show
  // up as wrong ids further on. A tail shorter than 4 bytes is ignored.
  for (size_t p = 0; p + 4 <= s.size();) {
    size_t n = GetU16(s, p + 2);
    out.push_back({GetU16(s, p), n});
    p += 4 + n;
  }
  return out;
}

TEST(XLSStreamWrite, SplitRecordPatchesEveryPart) {
  const Bytes data = Pattern(20000);
  Bytes s = Written([&](TXLSStream& w) {
    w.WriteWordRecord(0x0022, 0);
    // The split is begun before the header is written, and the header carries length 0. The true
    // length of each part is known only once the part is full or the record ends, and is filled in
    // then.
    w.BeginSplitRecord(8224);
    w.WriteRecordHeader(0x00EB, 0);
    // Counted writes in uneven pieces.
    size_t at = 0;
    // The pieces end at 100, 9100, 9124, 17124 and 20000. The part edges at 8224 and 16448
    // therefore fall inside the second and the fourth piece, so a single write has to be cut in
    // two.
    for (size_t n : {100u, 9000u, 24u, 8000u, 2876u}) {
      EXPECT_EQ(w.WriteBytes(data.data() + at, n), 0u);
      at += n;
    }
    w.EndSplitRecord();
    w.WriteRecordHeader(0x000A, 0);
  });
  using H = std::vector<std::pair<uint16_t, size_t>>;
  EXPECT_EQ(Headers(s), (H{{0x0022, 2}, {0x00EB, 8224}, {0x003C, 8224}, {0x003C, 3552}, {0x000A, 0}}));
  // The first record takes 6 bytes, so the data of the first part starts at 10 and each later part
  // lies 8224 + 4 = 8228 bytes further on. The last part has 20000 - 2 * 8224 = 3552 bytes.
  Bytes joined;
  joined.insert(joined.end(), s.begin() + 10, s.begin() + 10 + 8224);
  joined.insert(joined.end(), s.begin() + 10 + 8228, s.begin() + 10 + 8228 + 8224);
  joined.insert(joined.end(), s.begin() + 10 + 2 * 8228, s.begin() + 10 + 2 * 8228 + 3552);
  EXPECT_EQ(joined, data);

  // Exactly one full part needs no CONTINUE.
  Bytes full = Written([&](TXLSStream& w) {
    w.BeginSplitRecord(8224);
    w.WriteRecordHeader(0x00EB, 0);
    w.WriteBytes(data.data(), 8224);
    w.EndSplitRecord();
  });
  EXPECT_EQ(Headers(full), (H{{0x00EB, 8224}}));
}

TEST(XLSStreamWrite, LongRecords) {
  using H = std::vector<std::pair<uint16_t, size_t>>;
  struct Case {
    size_t length;
    H headers;
  };
  // The lengths stand on both sides of the edge: none, exactly one part, one byte more, and
  // several parts. An empty record still gets its header.
  const Case cases[] = {
      {0, {{0x00FC, 0}}},
      {8224, {{0x00FC, 8224}}},
      {8225, {{0x00FC, 8224}, {0x003C, 1}}},
      {20000, {{0x00FC, 8224}, {0x003C, 8224}, {0x003C, 3552}}},
  };
  for (const auto& c : cases) {
    Bytes data = Pattern(c.length);
    Bytes s = Written([&](TXLSStream& w) { w.WriteLongRecord(0x00FC, data); });
    EXPECT_EQ(Headers(s), c.headers) << c.length;
    // Each part costs a 4-byte header and nothing else, so 20000 bytes become 20012.
    EXPECT_EQ(s.size(), c.length + 4 * c.headers.size());
  }
}

TEST(XLSStreamWrite, StringsAndPrimitives) {
  // The length is passed because the text contains zero bytes; a string built from the literal
  // alone would stop at the first of them. The first byte is the flag, and the characters follow
  // in 8 or 16 bits.
  std::string flagged8 = std::string("\0abc", 4);
  std::string flagged16 = std::string("\1A\0B\0", 5);
  Bytes s = Written([&](TXLSStream& w) {
    w.WriteFlaggedStr16("");
    w.WriteFlaggedStr16(flagged8);
    w.WriteFlaggedStr8(flagged16);
    w.WriteWideStr16(u"");
    w.WriteWideStr16(u"\u4E2D");
    w.WriteMsoHeader(0xF, 0x12, 0xF000, 0x01020304);
    w.WriteQWord(0x0807060504030201ull);
    w.WriteDWord(0xA1B2C3D4);
  });
  // The counts are in characters, not bytes, so two 16-bit letters give 2. An empty string is
  // written as its count with no flag byte behind it. The first word of the Mso header packs
  // instance and version as 0x12 * 16 + 0xF = 0x012F, stored as 2F 01, followed by the type and
  // the length.
  const Bytes expected = {0, 0,                       // empty: the count only
                          3, 0, 0, 'a', 'b', 'c',     // u16 count, flag 0
                          2, 1, 'A', 0, 'B', 0,       // u8 count, flag 1
                          0, 0,                       // empty wide string
                          1, 0, 1, 0x2D, 0x4E,        // wide string
                          0x2F, 0x01, 0x00, 0xF0, 4, 3, 2, 1,
                          1, 2, 3, 4, 5, 6, 7, 8,
                          0xD4, 0xC3, 0xB2, 0xA1};
  EXPECT_EQ(s, expected);
  Bytes sink;  // outlives the stream, which writes into it when it closes
  TXLSStream w;
  w.SetTargetStream(&sink);
  w.OpenWrite("", xvExcel97);
  // Behind the flag are 512 bytes, which is 256 characters of 16 bits, one more than an 8-bit
  // count can hold. The writer must raise and not store the count as 0.
  EXPECT_NE(ExpectRaises([&] { w.WriteFlaggedStr8(std::string(1 + 2 * 256, '\1')); }), "");
}

TEST(XLSStreamWrite, SeekBackAndOverwrite) {
  Bytes s = Written([&](TXLSStream& w) {
    w.WriteRecordHeader(0x0085, 0);
    // The position is 4, just behind the first header. The double word there is filled in later
    // with the position 12 reached after the second header, the way sheet offsets are patched.
    uint64_t at = w.Position();
    w.WriteDWord(0);
    w.WriteRecordHeader(0x000A, 0);
    uint64_t end = w.Position();
    w.Seek(static_cast<int64_t>(at));
    w.WriteDWord(end);
    // Going back to the end is needed because writing goes on at the current position: after the
    // patch that is 8, and the next header would overwrite the second one.
    w.Seek(0, TSeekOrigin::End);
    w.WriteRecordHeader(0x0809, 0);
  });
  EXPECT_EQ(s, (Bytes{0x85, 0, 0, 0, 12, 0, 0, 0, 0x0A, 0, 0, 0, 0x09, 0x08, 0, 0}));
}

TEST(XLSStreamWrite, OutputsAndNames) {
  TempDir dir;
  // A plain BIFF4 file holds exactly the bytes written.
  {
    TXLSStream w;
    w.OpenWrite(dir / "b4.xls", xvExcel40);
    w.WriteWordRecord(0x0409, 0x10);
    w.Close();
    // Six bytes in all, a 4-byte header and one word, so no compound document is wrapped around
    // versions before BIFF5.
    EXPECT_EQ(test::ReadFileBytes(dir / "b4.xls"), (Bytes{0x09, 0x04, 2, 0, 0x10, 0}));
  }
  // BIFF5 writes the stream "Book" into a file.
  {
    TXLSStream w;
    w.OpenWrite(dir / "b5.xls", xvExcel50);
    w.WriteWordRecord(0x0022, 1);
  }  // the destructor closes
  auto doc = TCompoundFile::OpenFile(dir / "b5.xls");
  ASSERT_NE(doc->Root().FindStream(u"Book"), nullptr);
  EXPECT_EQ(doc->Root().FindStream(u"Book")->Data(), (Bytes{0x22, 0, 2, 0, 1, 0}));
  EXPECT_EQ(doc->Root().FindStream(u"Workbook"), nullptr);
  // A document in a target stream has its exact length: it reopens and saves the same.
  Bytes image;
  {
    TXLSStream w;
    w.SetTargetStream(&image);
    w.OpenWrite("", xvExcel97);
    w.WriteLongRecord(0x00FC, Pattern(5000));
    w.Close();
  }
  // A compound document is made of whole sectors of 512 bytes, so any other length would mean a
  // cut or padded image.
  EXPECT_EQ(image.size() % 512, 0u);
  EXPECT_EQ(TCompoundFile::OpenBytes(image)->SaveToBytes(), image);
  TXLSStream w;
  // With neither a name nor a target stream there is nowhere to write. The failed opens here leave
  // the stream closed, so the write that follows them must raise too.
  EXPECT_EQ(ExpectRaises([&] { w.OpenWrite("", xvExcel97); }), "Filename is missing");
  EXPECT_NE(ExpectRaises([&] { w.OpenWrite(dir / "no" / "such" / "dir.xls", xvExcel97); }), "");
  EXPECT_NE(ExpectRaises([&] { w.WriteWord(1); }), "");
}

// ---- Kept elements and the VBA storage ----

void ExpectSameTree(const TCompoundStorage& a, const TCompoundStorage& b, const std::string& path) {
  EXPECT_EQ(a.Clsid(), b.Clsid()) << path;
  // The counts are compared first, because the loop only looks for the children of a in b; an
  // extra element in b would otherwise go unnoticed. Children are found by name, so their order
  // may differ. A failed ASSERT leaves this level only, and the callers above it go on.
  ASSERT_EQ(a.ElementCount(), b.ElementCount()) << path;
  for (const auto& child : a.Children()) {
    std::string name = ToUtf8(child.Name());
    if (child.stream) {
      const TCompoundStream* other = b.FindStream(child.Name());
      ASSERT_NE(other, nullptr) << path << "/" << name;
      EXPECT_EQ(child.stream->Data(), other->Data()) << path << "/" << name;
    } else {
      const TCompoundStorage* other = b.FindStorage(child.Name());
      ASSERT_NE(other, nullptr) << path << "/" << name;
      ExpectSameTree(*child.storage, *other, path + "/" + name);
    }
  }
}

// Reads a document and writes its workbook stream back as it was read.
Bytes CopyThrough(ByteSpan image, TExtraObjects& holder, TKeptVBAStorage& vba, bool macros) {
  // The reader puts the elements beside the workbook into holder and the macro project into vba;
  // the writer below is given the same two objects and takes them from there. Both belong to the
  // caller, so they outlive both streams.
  TXLSStream in(&vba);
  in.SetExtraObjects(&holder);
  in.SetSourceStream(&image);
  // Set before OpenRead, since opening is when the macro storage is kept or passed over.
  in.SetReadVBA(macros);
  TExcelVersion v = in.OpenRead("");
  Bytes workbook(in.Size());
  in.ReadNoDecrypt(workbook.data(), workbook.size());
  in.Close();
  Bytes out;
  TXLSStream w(&vba);
  w.SetExtraObjects(&holder);
  w.SetTargetStream(&out);
  // The writer needs the flag as well: WriteVBA writes the kept project only when macros were
  // asked for on this stream.
  w.SetReadVBA(macros);
  w.OpenWrite("", v);
  w.WriteRaw(workbook);
  // Must come before Close, which finishes the document.
  w.WriteVBA();
  w.Close();
  return out;
}

TEST(XLSStreamElements, ReadThenWriteKeepsEveryElement) {
  // A document with properties, another storage, a VBA storage and the workbook stream.
  TCompoundFile doc;
  TClsid clsid{};
  // A class id that is not all zero, so that losing it in the copy makes the trees differ.
  clsid[0] = 0x20;
  clsid[15] = 0x46;
  doc.Root().SetClsid(clsid);
  doc.Root().CreateStream(u"\x05SummaryInformation").SetData(Pattern(300));
  // The lengths 300 and 5000 stand on both sides of 4096 bytes, below which a compound file keeps
  // a stream in its mini stream, so both ways of storing are copied.
  doc.Root().CreateStream(u"\x01CompObj").SetData(Pattern(5000, 3));
  TCompoundStorage& other = doc.Root().CreateStorage(u"MsoDataStore");
  other.CreateStream(u"Item").SetData(Pattern(40, 9));
  TCompoundStorage& vba_storage = doc.Root().CreateStorage(u"_VBA_PROJECT_CUR");
  vba_storage.CreateStream(u"PROJECT").SetData(Pattern(77));
  vba_storage.CreateStorage(u"VBA").CreateStream(u"dir").SetData(Pattern(123, 5));
  Bytes workbook;
  AddRecord(workbook, 0x0809, BofData(5));
  AddRecord(workbook, 0x000A, {});
  doc.Root().CreateStream(u"Workbook").SetData(workbook);
  const Bytes image = doc.SaveToBytes();

  {  // With macros: everything comes back, the VBA storage through WriteVBA.
    TExtraObjects holder;
    TKeptVBAStorage vba;
    Bytes out = CopyThrough(image, holder, vba, true);
    EXPECT_TRUE(vba.HasVBA());
    ASSERT_NE(holder.Storage(), nullptr);
    // holder must not contain the workbook stream or the macro storage, because the writer adds
    // those itself and each name may stand only once in a storage.
    EXPECT_EQ(holder.Storage()->FindStream(u"Workbook"), nullptr);
    EXPECT_EQ(holder.Storage()->FindStorage(u"_VBA_PROJECT_CUR"), nullptr);
    ExpectSameTree(doc.Root(), TCompoundFile::OpenBytes(out)->Root(), "");
    // A writer that does not ask for macros leaves the kept project out.
    Bytes plain;
    TXLSStream w(&vba);
    w.SetExtraObjects(&holder);
    w.SetTargetStream(&plain);
    w.OpenWrite("", xvExcel97);
    w.WriteVBA();
    w.Close();
    EXPECT_EQ(TCompoundFile::OpenBytes(plain)->Root().FindStorage(u"_VBA_PROJECT_CUR"), nullptr);
  }
  {  // Without macros: the VBA storage is neither kept nor written.
    TExtraObjects holder;
    TKeptVBAStorage vba;
    Bytes out = CopyThrough(image, holder, vba, false);
    EXPECT_FALSE(vba.HasVBA());
    auto written = TCompoundFile::OpenBytes(out);
    EXPECT_EQ(written->Root().FindStorage(u"_VBA_PROJECT_CUR"), nullptr);
    // The source tree is cut down to what the copy should contain, and comparing the rest shows
    // that nothing else went with the macros.
    doc.Root().DestroyElement(u"_VBA_PROJECT_CUR");
    ExpectSameTree(doc.Root(), written->Root(), "");
  }
}

TEST(XLSStreamElements, CorpusDocumentsKeepTheirElements) {
  const char* files[] = {"60284.xls", "password.xls", "50833.xls", "12561-1.xls"};
  for (const char* name : files) {
    fs::path path = test::CorpusDir() / "real" / name;
    // A file that is not in the corpus is passed over without a failure.
    if (!fs::exists(path)) continue;
    Bytes image = test::ReadFileBytes(path);
    auto original = TCompoundFile::OpenBytes(image);
    TExtraObjects holder;
    TKeptVBAStorage vba;
    Bytes out = CopyThrough(image, holder, vba, true);
    SCOPED_TRACE(name);
    ExpectSameTree(original->Root(), TCompoundFile::OpenBytes(out)->Root(), name);
  }
}

// ---- Encryption through the stream ----

std::vector<Record> SampleRecords() {
  // The first 4 bytes are the offset of the sheet's BOF, which WriteEncrypted fills in. Then come
  // two option bytes, the name length 6, a flag for 8-bit characters and the name, 14 bytes in
  // all.
  Bytes boundsheet = {0, 0, 0, 0, 0, 0, 6, 0, 'S', 'h', 'e', 'e', 't', '1'};
  // Other code counts on the order. WriteEncrypted enlarges the record at index 1 as the FILEPASS,
  // and WrittenEncryptedReadsBackClear adds up the first 13 records to find the sheet BOF at index
  // 13. Insert or move records only together with those two places.
  return {
      {0x0809, BofData(5)},
      {kFilePassRecordId, Bytes{1, 0, 1, 0, 1, 0}},  // completed by WriteFilePass
      {0x00E1, Bytes{0xB0, 0x04}},
      {0x00C1, Bytes{0, 0}},
      {0x00E2, {}},
      {0x0042, Bytes{0xB0, 0x04}},
      {0x0194, Pattern(30)},
      {0x0138, Pattern(12)},
      {kBoundSheetRecordId, boundsheet},
      {0x00FC, Pattern(3000)},  // crosses block edges
      {0x00E1, Bytes{0xB0, 0x04}},  // clear wherever it stands
      {0x003C, Pattern(900, 4)},
      {0x000A, {}},
      {0x0809, BofData(0x10)},
      {0x0203, Pattern(14, 8)},
      {0x000A, {}},
  };
}

// Writes the records with a FILEPASS for the password and encrypts the stream.
Bytes WriteEncrypted(std::vector<Record> records, std::u16string_view password) {
  // Keeps the six bytes already there, three words of 1, and adds zeros up to the full size, the
  // room WriteFilePass fills in.
  records[1].data.resize(kRc4FilePassSize);
  Bytes image;
  TXLSStream w;
  w.SetTargetStream(&image);
  w.OpenWrite("", xvExcel97);
  uint64_t boundsheet_offset = 0;
  for (auto& r : records) {
    // WriteFilePass completes the data in place but does not write the record; the WriteRecord
    // call below does that. It therefore has to come first, or the file would hold zeros.
    if (r.id == kFilePassRecordId) w.WriteFilePass(r.data, password);
    // Plus 4 for the record header, so this is the position of the offset field inside the
    // BOUNDSHEET data.
    if (r.id == kBoundSheetRecordId) boundsheet_offset = w.Position() + 4;
    // Only now is the position of the sheet BOF known, so the earlier field is patched and writing
    // goes on at the end. This happens before EncryptStream, while the whole stream is still in
    // clear.
    if (r.id == 0x0809 && GetU16(r.data, 2) == 0x10) {
      uint64_t here = w.Position();
      w.Seek(static_cast<int64_t>(boundsheet_offset));
      w.WriteDWord(static_cast<uint32_t>(here));
      w.Seek(0, TSeekOrigin::End);
    }
    w.WriteRecord(r.data, r.id);
  }
  // Runs once over the finished stream, after the last patch and before Close puts the document
  // into image.
  w.EncryptStream();
  w.Close();
  return image;
}

Bytes WorkbookStream(const Bytes& image) { return TCompoundFile::OpenBytes(image)->Root().OpenStream(u"Workbook").Data(); }

TEST(XLSStreamCrypto, WrittenEncryptedReadsBackClear) {
  Bytes image = WriteEncrypted(SampleRecords(), u"Secret");
  Bytes stream = WorkbookStream(image);
  // The clear parts: BOFs, FILEPASS, INTERFACEHDR, USREXCL, RRDHEAD and the sheet offset.
  SourceReader raw(image);
  raw.stream.OpenRead("");
  // The empty password is refused, so this returns just the BOF and the FILEPASS.
  std::vector<Record> as_stored = ReadAll(raw.stream, u"");
  // ReadAll stops at FILEPASS with a wrong password; read the rest in clear.
  TBiffRecordHeader h;
  while (raw.stream.ReadRecordHeader(h) == 4) {
    Record r{h.Id, Bytes(h.Length)};
    raw.stream.ReadNoDecrypt(r.data.data(), h.Length);
    as_stored.push_back(r);
  }
  std::vector<Record> clear = SampleRecords();
  ASSERT_EQ(as_stored.size(), clear.size());
  uint32_t sheet_bof = 0;
  // Skips the 13 records of the globals by their lengths. Headers are never encrypted, so this
  // works on the stored bytes without a password.
  for (size_t p = 0, k = 0; k < 13; ++k) {
    p += 4 + GetU16(stream, p + 2);
    sheet_bof = static_cast<uint32_t>(p);
  }
  ASSERT_EQ(GetU16(stream, sheet_bof), 0x0809);
  for (size_t k = 0; k < clear.size(); ++k) {
    uint16_t id = clear[k].id;
    // FILEPASS was completed by the writer and so differs from the sample in any case.
    if (id == kFilePassRecordId) continue;
    bool stays = IsRecordLeftClear(id);
    if (id == kBoundSheetRecordId) {
      // BOUNDSHEET is the mixed case: 4 clear bytes, so that sheets can be found without the key,
      // and an encrypted rest.
      EXPECT_EQ(GetU32(as_stored[k].data, 0), sheet_bof);  // the offset stays clear
      EXPECT_NE(Bytes(as_stored[k].data.begin() + 4, as_stored[k].data.end()),
                Bytes(clear[k].data.begin() + 4, clear[k].data.end()));
    } else if (!clear[k].data.empty()) {
      // The comparison has to come out equal exactly for the ids that IsRecordLeftClear names.
      // Empty records are left out because they would look equal either way.
      EXPECT_EQ(as_stored[k].data == clear[k].data, stays) << std::hex << id;
    }
  }
  // Read back with the password: every record as written (the sheet offset filled in).
  SourceReader r(image);
  r.stream.OpenRead("");
  bool accepted = false;
  std::vector<Record> back = ReadAll(r.stream, u"Secret", &accepted);
  ASSERT_TRUE(accepted);
  ASSERT_EQ(back.size(), clear.size());
  for (size_t k = 0; k < clear.size(); ++k) {
    if (clear[k].id == kFilePassRecordId) continue;
    Bytes expected = clear[k].data;
    // The sample has 0 here and the writer patched it, so the expected offset is taken from the
    // stored record.
    if (clear[k].id == kBoundSheetRecordId) PutU32(expected, 0, GetU32(as_stored[k].data, 0));
    EXPECT_EQ(back[k].data, expected) << "record " << k;
  }
  // A wrong password is refused and leaves decryption off.
  SourceReader wrong(image);
  wrong.stream.OpenRead("");
  // This password differs from the right one only in the case of a letter, so the check must not
  // fold case.
  ReadAll(wrong.stream, u"secret", &accepted);
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(wrong.stream.Decrypting());
}

// The reader's views give the bytes ReadBytes gives, whatever the stream: in clear (a view of
// the stream), decrypting (a copy into the scratch buffer), cut off inside the last record,
// in CONTINUE mode, and past the end.
TEST(XLSStreamRead, ViewsGiveWhatReadBytesGives) {
  Bytes clear_stream = Join(SampleRecords());
  AddRecord(clear_stream, 0x0203, Pattern(20));
  // The last record takes 4 + 20 = 24 bytes. With 15 gone, its header and 5 data bytes remain, so
  // both ways of reading must give 5 bytes.
  clear_stream.resize(clear_stream.size() - 15);  // the last record is cut off
  struct Case {
    const char* what;
    Bytes image;
    std::u16string password;
  } cases[] = {
      {"clear", Document({{u"Workbook", clear_stream}}), u""},
      {"encrypted", WriteEncrypted(SampleRecords(), u"Secret"), u"Secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Two readers over the same image go forward in step, one with ReadBytes and one with
    // ReadView, so a difference in position or decryption state shows at the record where it
    // starts.
    SourceReader by_bytes(c.image), by_view(c.image);
    TXLSStream& a = by_bytes.stream;
    TXLSStream& b = by_view.stream;
    a.OpenRead("");
    b.OpenRead("");
    Bytes buffer(8224), scratch(8224);
    TBiffRecordHeader ha, hb;
    size_t records = 0;
    while (a.ReadRecordHeader(ha) == 4) {
      ASSERT_EQ(b.ReadRecordHeader(hb), 4u);
      ASSERT_EQ(ha.Id, hb.Id);
      if (IsBofRecordId(ha.Id)) {
        a.ReadNoDecryptAdvance(buffer.data(), ha.Length);
        b.ReadNoDecryptAdvance(scratch.data(), hb.Length);
        continue;
      }
      // The count returned by ReadBytes sets the end of the copy, so a cut-off record compares by
      // what was really read and not by its stated length.
      const Bytes expected(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(a.ReadBytes(buffer.data(), ha.Length)));
      const ByteSpan view = b.ReadView(hb.Length, scratch);
      EXPECT_EQ(Bytes(view.begin(), view.end()), expected) << "record " << records;
      EXPECT_EQ(a.Position(), b.Position()) << "record " << records;
      // In clear nothing is copied; decrypted bytes land in the scratch buffer.
      if (!view.empty()) {
        // Holds in both directions: decrypted bytes must lie in scratch, and clear bytes must not.
        // In the encrypted image the records before the accepted password are still views of the
        // stream.
        EXPECT_EQ(view.data() == scratch.data(), b.Decrypting()) << "record " << records;
      }
      if (ha.Id == kFilePassRecordId && !c.password.empty()) {
        // Both readers get the password after the FILEPASS has been compared, or they would go on
        // in different states.
        ASSERT_TRUE(a.SetPassword(expected, c.password));
        ASSERT_TRUE(b.SetPassword(view, c.password));
      }
      ++records;
    }
    // Makes sure the loop really compared records; BOFs are not counted, which leaves 15 in the
    // clear stream and 14 in the encrypted one.
    EXPECT_GT(records, 10u);
    // Past the end a view is empty.
    b.Seek(static_cast<int64_t>(b.Size()) + 10);
    EXPECT_TRUE(b.ReadView(4, scratch).empty());
  }

  // CONTINUE mode joins the parts into the scratch buffer, which must hold them.
  const Bytes joined = Pattern(300 + 200);
  Bytes data;
  AddRecord(data, 0x00EB, Bytes(joined.begin(), joined.begin() + 300));
  AddRecord(data, 0x003C, Bytes(joined.begin() + 300, joined.end()));
  SourceReader r(Document({{u"Workbook", data}}));
  r.stream.OpenRead("");
  TBiffRecordHeader h;
  ASSERT_EQ(r.stream.ReadRecordHeader(h), 4u);
  r.stream.ContinueModeOn();
  Bytes scratch(joined.size());
  const ByteSpan view = r.stream.ReadView(joined.size(), scratch);
  // The 500 bytes lie in two records with a header between them, so no single view of the stream
  // could show them and they have to be copied.
  EXPECT_EQ(view.data(), scratch.data());
  EXPECT_EQ(Bytes(view.begin(), view.end()), joined);
  r.stream.Seek(4);
  r.stream.ContinueModeOn();
  // With room for 10 bytes and 500 wanted, the call must raise before it writes past the buffer.
  EXPECT_NE(ExpectRaises([&] { r.stream.ReadView(joined.size(), MutableByteSpan(scratch).first(10)); }).find("too small"),
            std::string::npos);
  // Out of CONTINUE mode views come again, and CONTINUE mode ends with the stream.
  r.stream.ContinueModeOff();
  r.stream.Seek(4);
  const ByteSpan again = r.stream.ReadView(300, scratch);
  EXPECT_NE(again.data(), scratch.data());
  EXPECT_EQ(Bytes(again.begin(), again.end()), Bytes(joined.begin(), joined.begin() + 300));
  // CONTINUE mode is left on across Close on purpose. After the second OpenRead a view must point
  // into the stream again, which shows that the mode was dropped; the source span given at the
  // start serves both openings.
  r.stream.ContinueModeOn();
  r.stream.Close();
  r.stream.OpenRead("");
  ASSERT_EQ(r.stream.ReadRecordHeader(h), 4u);
  const ByteSpan reopened = r.stream.ReadView(300, scratch);
  EXPECT_NE(reopened.data(), scratch.data());
  EXPECT_EQ(Bytes(reopened.begin(), reopened.end()), Bytes(joined.begin(), joined.begin() + 300));
}

// Reading a record again after a backward seek, and in pieces, decrypts the same bytes.
TEST(XLSStreamCrypto, BackwardSeeksAndPiecesDecryptAlike) {
  Bytes image = WriteEncrypted(SampleRecords(), u"pw");
  SourceReader r(image);
  TXLSStream& s = r.stream;
  s.OpenRead("");
  TBiffRecordHeader h;
  Bytes buffer;
  // The header is read before the id is tested, so the loop stops with the position on the first
  // data byte of the wanted record.
  while (s.ReadRecordHeader(h) == 4 && h.Id != 0x00FC) {
    buffer.resize(h.Length);
    s.ReadBytes(buffer.data(), h.Length);
    if (h.Id == kFilePassRecordId) {
      ASSERT_TRUE(s.SetPassword(buffer, u"pw"));
    }
  }
  ASSERT_EQ(h.Id, 0x00FC);
  uint64_t data = s.Position();
  Bytes whole(h.Length);
  s.ReadBytes(whole.data(), whole.size());
  EXPECT_EQ(whole, Pattern(3000));
  s.Seek(static_cast<int64_t>(data));
  Bytes pieces(h.Length);
  // Pieces of 700 bytes, four full ones and a last one of 200. The lengths do not line up with the
  // cipher's blocks, so each read has to go on at the exact byte of the key stream where the one
  // before stopped.
  for (size_t at = 0; at < pieces.size(); at += 700) s.ReadBytes(pieces.data() + at, std::min<size_t>(700, pieces.size() - at));
  EXPECT_EQ(pieces, whole);
  // Lands in the middle of the record, so the key stream has to be found from the position alone
  // and not from what was read before.
  s.Seek(static_cast<int64_t>(data + 2000));
  Bytes tail(1000);
  s.ReadBytes(tail.data(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), whole.begin() + 2000));
}

TEST(XLSStreamCrypto, EachWorkbookGetsItsOwnSalt) {
  Bytes a = WorkbookStream(WriteEncrypted(SampleRecords(), u"same"));
  Bytes b = WorkbookStream(WriteEncrypted(SampleRecords(), u"same"));
  // FILEPASS data start at 20 + 4; the salt follows type and versions.
  EXPECT_EQ(GetU16(a, 20), kFilePassRecordId);
  // The BOF record takes 20 bytes and the FILEPASS header 4. Three words come before the salt, so
  // its 16 bytes lie from 30 to 46. The records and the password are the same in both files, so
  // the salt is what makes them differ.
  EXPECT_NE(Bytes(a.begin() + 30, a.begin() + 46), Bytes(b.begin() + 30, b.begin() + 46));
  EXPECT_NE(a, b);
}

TEST(XLSStreamCrypto, PasswordNeedsBiff8) {
  EXPECT_NE(ExpectRaises([] { TXLSStream::CheckPasswordVersion(xvExcel50, u"pw"); }), "");
  EXPECT_NE(ExpectRaises([] { TXLSStream::CheckPasswordVersion(xvExcel40, u"pw"); }), "");
  // An empty password means no encryption and passes for any version. These two calls have no
  // check around them because a raised exception fails the test by itself.
  TXLSStream::CheckPasswordVersion(xvExcel50, u"");
  TXLSStream::CheckPasswordVersion(xvExcel97, u"pw");
  Bytes image;
  TXLSStream w;
  w.SetTargetStream(&image);
  w.OpenWrite("", xvExcel50);
  Bytes body(kRc4FilePassSize, 0);
  // On a BIFF5 stream both steps of encrypting raise, so a caller who skipped CheckPasswordVersion
  // still gets an error.
  EXPECT_NE(ExpectRaises([&] { w.WriteFilePass(body, u"pw"); }), "");
  EXPECT_NE(ExpectRaises([&] { w.EncryptStream(); }), "");
}

TEST(XLSStreamCrypto, CorpusPasswords) {
  struct Case {
    const char* file;
    std::u16string password;
  };
  const Case cases[] = {{"50833.xls", u"VelvetSweatshop"}, {"password.xls", u"password"}};
  for (const auto& c : cases) {
    fs::path path = test::CorpusDir() / "real" / c.file;
    if (!fs::exists(path)) continue;
    // Each file is opened afresh for the right and for a wrong password, as a refusal leaves the
    // stream stopped behind FILEPASS.
    for (std::u16string pw : {c.password, std::u16string(u"wrong")}) {
      TXLSStream s;
      s.OpenRead(path);
      bool accepted = false;
      std::vector<Record> records = ReadAll(s, pw, &accepted);
      EXPECT_EQ(accepted, pw == c.password) << c.file;
      if (!accepted) continue;
      // Decrypted records read as a workbook: the globals end and sheets follow.
      bool eof = false;
      for (const auto& r : records) eof = eof || r.id == 0x000A;
      EXPECT_TRUE(eof) << c.file;
      EXPECT_EQ(s.Position(), s.Size());
    }
  }
}

// ---- Peers ----

bool HaveMsoffcrypto() { return test::HavePythonModule("msoffcrypto"); }

// msoffcrypto writes the decrypted document; its FILEPASS record becomes id 0 with zero data.
Bytes PeerDecrypt(const fs::path& in, const fs::path& out, const std::string& password) {
  // Paths and password are passed as arguments and not pasted into the script, so they need no
  // quoting. With -c the first of them is sys.argv[1].
  auto r = test::RunCommand({"/usr/bin/python3", "-c",
                             "import sys, msoffcrypto\n"
                             "f = msoffcrypto.OfficeFile(open(sys.argv[1], 'rb'))\n"
                             "f.load_key(password=sys.argv[3])\n"
                             "f.decrypt(open(sys.argv[2], 'wb'))\n",
                             in.string(), out.string(), password});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // There may be no output file to read after a failure; the empty result makes the caller's size
  // comparison fail instead.
  if (r.exit_code != 0) return {};
  return WorkbookStream(test::ReadFileBytes(out));
}

Bytes BlankFilePass(Bytes stream) {
  // Clears id and data but leaves the length, so the records behind it keep their offsets and the
  // result lines up with the peer's output byte for byte. The argument is a copy, and the caller's
  // stream stays as it was.
  for (size_t p = 0; p + 4 <= stream.size();) {
    size_t n = GetU16(stream, p + 2);
    if (GetU16(stream, p) == kFilePassRecordId) {
      std::fill(stream.begin() + p, stream.begin() + p + 2, 0);
      std::fill(stream.begin() + p + 4, stream.begin() + p + 4 + n, 0);
    }
    p += 4 + n;
  }
  return stream;
}

TEST(XLSStreamCryptoPeer, CorpusDecryptsAsMsoffcryptoDoes) {
  if (!HaveMsoffcrypto()) GTEST_SKIP() << "python3-msoffcrypto-tool is not installed";
  TempDir dir;
  struct Case {
    const char* file;
    const char* password;
  };
  for (const Case& c : {Case{"50833.xls", "VelvetSweatshop"}, Case{"password.xls", "password"}}) {
    fs::path path = test::CorpusDir() / "real" / c.file;
    Bytes peer = PeerDecrypt(path, dir / "peer.xls", c.password);
    TXLSStream s;
    s.OpenRead(path);
    bool accepted = false;
    std::vector<Record> records = ReadAll(s, FromUtf8(c.password), &accepted);
    ASSERT_TRUE(accepted) << c.file;
    Bytes ours = Join(records);
    // Sizes come first, since a record lost or cut on either side is easier to see there than in
    // the plain yes or no of the comparison below.
    ASSERT_EQ(ours.size(), peer.size()) << c.file;
    EXPECT_TRUE(BlankFilePass(ours) == peer) << c.file;
  }
}

TEST(XLSStreamCryptoPeer, EncryptedHereDecryptsWithMsoffcrypto) {
  if (!HaveMsoffcrypto()) GTEST_SKIP() << "python3-msoffcrypto-tool is not installed";
  TempDir dir;
  std::vector<Record> records = SampleRecords();
  // The last letter lies outside ASCII. It is UTF-16 here and the UTF-8 bytes C3 A9 on the peer's
  // command line, so both sides must arrive at the same characters before deriving a key.
  Bytes image = WriteEncrypted(records, u"Geheim\u00E9");
  test::WriteFileBytes(dir / "enc.xls", image);
  Bytes peer = PeerDecrypt(dir / "enc.xls", dir / "dec.xls", "Geheim\xC3\xA9");
  // Our own reading of the file gives the clear stream; the peer gives the same.
  SourceReader r(image);
  r.stream.OpenRead("");
  bool accepted = false;
  Bytes ours = Join(ReadAll(r.stream, u"Geheim\u00E9", &accepted));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(ours.size(), WorkbookStream(image).size());
  EXPECT_EQ(ours.size(), peer.size());
  EXPECT_TRUE(BlankFilePass(ours) == peer);
  // And the clear records are the ones written.
  ASSERT_EQ(ours.size(), Join(records).size() + kRc4FilePassSize - 6);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// A real workbook encrypted here with the default password "VelvetSweatshop", which
// LibreOffice tries by itself, converts to the same text as the clear original.
TEST(XLSStreamCryptoPeer, LibreOfficeOpensAWorkbookEncryptedHere) {
  if (!test::HaveProgram("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  TempDir dir;
  const char* sources[] = {"xlwt-features.xls", "libreoffice-excel97-features.xls"};
  // The files of both workbooks are added to one command line and converted in a single run, each
  // ending up as a csv in the same directory.
  std::vector<std::string> argv = test::SofficeCommand(dir.Path());
  argv.insert(argv.end(), {"--convert-to", "csv", "--outdir", (dir / "csv").string()});
  for (const char* name : sources) {
    Bytes image = test::ReadFileBytes(test::CorpusDir() / "peer" / name);
    ByteSpan span(image);
    TExtraObjects holder;
    TXLSStream in;
    in.SetExtraObjects(&holder);
    in.SetSourceStream(&span);
    ASSERT_EQ(in.OpenRead(""), xvExcel97);
    std::vector<Record> records = ReadAll(in, u"");
    in.Close();
    // FILEPASS goes right behind the globals BOF; every sheet offset moves with it.
    const uint32_t shift = 4 + kRc4FilePassSize;
    Bytes out;
    {
      TXLSStream w;
      w.SetExtraObjects(&holder);
      w.SetTargetStream(&out);
      w.OpenWrite("", xvExcel97);
      for (size_t k = 0; k < records.size(); ++k) {
        Record& r = records[k];
        // Patched before the record is written, so no seeking back is needed here.
        if (r.id == kBoundSheetRecordId) PutU32(r.data, 0, GetU32(r.data, 0) + shift);
        w.WriteRecord(r.data, r.id);
        if (k == 0) {
          Bytes filepass(kRc4FilePassSize, 0);
          // Sets the low bytes of the first three words, giving type 1 and version 1, 1 as in
          // SampleRecords; WriteFilePass fills in the rest.
          filepass[0] = filepass[2] = filepass[4] = 1;
          w.WriteFilePass(filepass, u"VelvetSweatshop");
          w.WriteRecord(filepass, kFilePassRecordId);
        }
      }
      w.EncryptStream();
      w.Close();
    }
    // Drops the 4 characters of the extension, so the clear and the encrypted copy get names that
    // lead to two separate csv files.
    std::string base = std::string(name).substr(0, std::string(name).size() - 4);
    test::WriteFileBytes(dir / (base + "-clear.xls"), image);
    test::WriteFileBytes(dir / (base + "-encrypted.xls"), out);
    argv.push_back((dir / (base + "-clear.xls")).string());
    argv.push_back((dir / (base + "-encrypted.xls")).string());
  }
  auto result = test::RunCommand(argv);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  for (const char* name : sources) {
    std::string base = std::string(name).substr(0, std::string(name).size() - 4);
    fs::path clear = dir / "csv" / (base + "-clear.csv");
    fs::path encrypted = dir / "csv" / (base + "-encrypted.csv");
    ASSERT_TRUE(fs::exists(clear)) << name;
    ASSERT_TRUE(fs::exists(encrypted)) << name << ": LibreOffice did not open the encrypted workbook";
    Bytes a = test::ReadFileBytes(clear);
    // Two empty outputs would be equal as well, so the text must have some length before the
    // comparison means anything.
    EXPECT_GT(a.size(), 20u) << name;
    EXPECT_EQ(a, test::ReadFileBytes(encrypted)) << name;
  }
}

}  // namespace
}  // namespace korvane
