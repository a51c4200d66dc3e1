// Reading a workbook stream left in its file through windows: whatever the window size, every
// way of reading gives what reading the same stream in memory gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/xls_stream.h"
#include "tests/support/exception_messages.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

void AddRecord(Bytes& stream, uint16_t id, size_t length, uint32_t seed) {
  AppendU16(stream, id);
  AppendU16(stream, static_cast<uint16_t>(length));
  for (size_t i = 0; i < length; ++i) stream.push_back(static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8)));
}

// A BOF, then records of many lengths (none to the largest), some of them CONTINUE pairs;
// the last one cut off by the end of the stream.
Bytes SampleStream() {
  Bytes s;
  Bytes bof(16, 0);
  PutU16(bof, 0, 0x0600);
  PutU16(bof, 2, 0x0005);
  AppendU16(s, 0x0809);
  AppendU16(s, 16);
  AppendBytes(s, bof);
  const size_t lengths[] = {0, 1, 3, 4, 10, 100, 8224, 2000, 7, 8224, 8224, 513, 0, 65535, 30};
  for (uint32_t k = 0; k < 120; ++k) {
    const size_t length = lengths[k % std::size(lengths)];
    AddRecord(s, static_cast<uint16_t>(0x0200 + k % 5), length, k);
    if (k % 9 == 0) AddRecord(s, 0x003C, 50 + k, k + 1000);  // a CONTINUE part
  }
  AddRecord(s, 0x0203, 40, 7);
  s.resize(s.size() - 25);
  return s;
}

Bytes Document(const Bytes& workbook) {
  TCompoundFile doc;
  doc.Root().CreateStream(u"Workbook").SetData(workbook);
  doc.Root().CreateStream(u"Other").SetData(Bytes(5000, 9));
  return doc.SaveToBytes();
}

// Reads every record in a mix of ways, through `in`, and the same way through `ref`.
void ReadAlike(TXLSStream& in, TXLSStream& ref) {
  Bytes a(70000), b(70000), scratch(70000);
  TBiffRecordHeader ha, hb;
  for (size_t k = 0;; ++k) {
    SCOPED_TRACE("record " + std::to_string(k));
    ASSERT_EQ(in.PeekRecordId(), ref.PeekRecordId());
    const size_t got = ref.ReadRecordHeader(hb);
    ASSERT_EQ(in.ReadRecordHeader(ha), got);
    if (got < 4) break;
    ASSERT_EQ(ha.Id, hb.Id);
    ASSERT_EQ(ha.Length, hb.Length);
    ASSERT_EQ(in.Position(), ref.Position());
    const uint64_t data = in.Position();
    switch (k % 4) {
      case 0: {  // a view, as the record loop reads
        const ByteSpan want = ref.ReadView(hb.Length, scratch);
        const ByteSpan view = in.ReadView(ha.Length, b);
        ASSERT_EQ(Bytes(view.begin(), view.end()), Bytes(want.begin(), want.end()));
        break;
      }
      case 1: {  // in pieces of three bytes
        size_t at = 0;
        while (at < ha.Length) {
          const size_t n = std::min<size_t>(3, ha.Length - at);
          ASSERT_EQ(in.ReadBytes(a.data() + at, n), ref.ReadBytes(b.data() + at, n));
          at += n;
        }
        ASSERT_TRUE(std::equal(a.begin(), a.begin() + at, b.begin()));
        break;
      }
      case 2: {  // read whole, then again after a seek back to the data
        const size_t n = ref.ReadBytes(b.data(), hb.Length);
        ASSERT_EQ(in.ReadBytes(a.data(), ha.Length), n);
        in.Seek(static_cast<int64_t>(data));
        ASSERT_EQ(in.ReadBytes(a.data(), ha.Length), n);
        ASSERT_TRUE(std::equal(a.begin(), a.begin() + static_cast<ptrdiff_t>(n), b.begin()));
        break;
      }
      default: {  // the record with its CONTINUE parts, as one
        // Into the next record when it is a CONTINUE part.
        size_t extra = 0;
        TBiffRecordHeader next{};
        ref.Seek(static_cast<int64_t>(data + hb.Length));
        in.Seek(static_cast<int64_t>(data + ha.Length));
        if (ref.ReadRecordHeader(next) == 4 && next.Id == 0x003C) extra = std::min<size_t>(40, next.Length);
        ASSERT_EQ(in.ReadRecordHeader(next), ref.Position() - data - hb.Length);
        // Back to the record's own header, which the part lengths start from.
        ref.Seek(static_cast<int64_t>(data - 4));
        in.Seek(static_cast<int64_t>(data - 4));
        ASSERT_EQ(ref.ReadRecordHeader(hb), 4u);
        ASSERT_EQ(in.ReadRecordHeader(ha), 4u);
        in.ContinueModeOn();
        ref.ContinueModeOn();
        const size_t want = ha.Length + extra;
        const size_t n = ref.ReadBytes(b.data(), want);
        ASSERT_EQ(in.ReadBytes(a.data(), want), n);
        ASSERT_TRUE(std::equal(a.begin(), a.begin() + static_cast<ptrdiff_t>(n), b.begin()));
        in.ContinueModeOff();
        ref.ContinueModeOff();
        // Past what was read of the last part.
        in.Seek(static_cast<int64_t>(ref.Position()));
        if (ref.Position() < data + hb.Length) {
          ref.Seek(static_cast<int64_t>(data + hb.Length));
          in.Seek(static_cast<int64_t>(data + hb.Length));
        }
        break;
      }
    }
    ASSERT_EQ(in.Position(), ref.Position());
  }
  EXPECT_EQ(in.Position(), ref.Position());
}

TEST(XLSStreamWindows, EveryWindowSizeReadsWhatMemoryReads) {
  test::TempDir dir;
  const Bytes image = Document(SampleStream());
  test::WriteFileBytes(dir / "book.xls", image);
  for (size_t window : {size_t{1}, size_t{5}, size_t{4096}, size_t{70000}, TXLSStream::kReadWindowSize}) {
    SCOPED_TRACE("window " + std::to_string(window));
    TXLSStream in, ref;
    in.SetReadWindowSize(window);
    const ByteSpan source(image);
    ref.SetSourceStream(&source);
    ASSERT_EQ(in.OpenRead(dir / "book.xls"), xvExcel97);
    ASSERT_EQ(ref.OpenRead(""), xvExcel97);
    ASSERT_EQ(in.Size(), ref.Size());
    ReadAlike(in, ref);
  }
}

// Real workbooks: the same records read through small windows as from memory.
TEST(XLSStreamWindows, CorpusFilesReadAlike) {
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(test::CorpusDir() / "real")) {
    if (e.path().extension() != ".xls") continue;
    const Bytes image = test::ReadFileBytes(e.path());
    if (!TCompoundFile::IsCompoundFile(image)) continue;
    SCOPED_TRACE(e.path().filename().string());
    TXLSStream in, ref;
    in.SetReadWindowSize(3000);
    const ByteSpan source(image);
    ref.SetSourceStream(&source);
    try {
      ref.OpenRead("");
    } catch (const Exception&) {
      EXPECT_THROW(in.OpenRead(e.path()), Exception);
      continue;
    }
    in.OpenRead(e.path());
    ReadAlike(in, ref);
    ++files;
  }
  EXPECT_GT(files, 20u);
}

// A view stays as it was while less than a window's worth of bytes is read after it.
TEST(XLSStreamWindows, ViewsOutliveTheNextWindow) {
  test::TempDir dir;
  const Bytes stream = SampleStream();
  test::WriteFileBytes(dir / "book.xls", Document(stream));
  TXLSStream in;
  in.SetReadWindowSize(20000);
  in.OpenRead(dir / "book.xls");
  Bytes scratch(70000), sink(70000);
  TBiffRecordHeader h;
  in.ReadRecordHeader(h);
  in.ReadView(h.Length, scratch);
  size_t checked = 0;
  while (in.ReadRecordHeader(h) == 4) {
    const uint64_t at = in.Position();
    const ByteSpan view = in.ReadView(h.Length, scratch);
    const Bytes copy(view.begin(), view.end());
    // Read on until just under a window past the view's end.
    size_t after = 0;
    TBiffRecordHeader next;
    while (after + 4 + 8224 < in.ReadWindowSize() && in.ReadRecordHeader(next) == 4) {
      after += 4 + in.ReadBytes(sink.data(), next.Length);
    }
    ASSERT_EQ(Bytes(view.begin(), view.end()), copy) << "record at " << at;
    ASSERT_TRUE(std::equal(copy.begin(), copy.end(), stream.begin() + static_cast<ptrdiff_t>(at))) << at;
    ++checked;
    in.Seek(static_cast<int64_t>(at + h.Length));
  }
  EXPECT_GT(checked, 100u);
}

// A file cut after it was opened: the bytes it no longer holds raise, they never read as
// something else.
TEST(XLSStreamWindows, FileCutAfterOpeningRaises) {
  test::TempDir dir;
  const Bytes image = Document(SampleStream());
  test::WriteFileBytes(dir / "book.xls", image);
  TXLSStream in;
  in.SetReadWindowSize(4096);
  in.OpenRead(dir / "book.xls");
  fs::resize_file(dir / "book.xls", image.size() / 2);
  const std::string message = test::ExpectRaises([&] {
    Bytes sink(70000);
    TBiffRecordHeader h;
    while (in.ReadRecordHeader(h) == 4) in.ReadBytes(sink.data(), h.Length);
  });
  EXPECT_NE(message.find("Can not read the file"), std::string::npos) << message;
}

}  // namespace
}  // namespace korvane
