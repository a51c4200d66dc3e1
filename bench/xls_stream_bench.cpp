// The record stream on a workbook-sized stream (27 MB of cell-sized records): the reader's
// header-and-data loop in clear and decrypting, and encrypting the finished stream.
// Figures (RelWithDebInfo, shared machine, same minutes): ReadRecordsClear 51-58 ms -> 13.6-14.4
// ms once headers are read inline and payloads are views of the stream; ReadRecordsDecrypting
// 178-194 ms -> 168-179 ms (RC4 dominates).
#include <benchmark/benchmark.h>

#include "engine/xls_stream.h"

namespace {

using namespace korvane;

constexpr size_t kStreamSize = 27u << 20;

// Globals BOF, FILEPASS for the password, then LABELSST-sized records up to the size.
Bytes MakeStream(bool encrypted) {
  Bytes s;
  auto add = [&](uint16_t id, ByteSpan data) {
    AppendU16(s, id);
    AppendU16(s, static_cast<uint16_t>(data.size()));
    AppendBytes(s, data);
  };
  Bytes bof(16, 0);
  PutU16(bof, 2, 5);
  add(0x0809, bof);
  if (encrypted) {
    Bytes fp(kRc4FilePassSize, 0);
    PutU16(fp, 0, 1);
    PutU16(fp, 2, 1);
    PutU16(fp, 4, 1);
    FillRc4FilePass(fp, u"bench", Bytes(16, 1), Bytes(16, 2));
    add(kFilePassRecordId, fp);
  }
  Bytes cell(10, 0x33);
  while (s.size() + 14 < kStreamSize) add(0x00FD, cell);
  return s;
}

Bytes MakeDocument(const Bytes& stream, bool encrypt) {
  TCompoundFile doc;
  Bytes data = stream;
  if (encrypt) {
    TRc4KeyMaterial key = DeriveRc4KeyMaterial(u"bench", Bytes(16, 1));
    TRc4Keystream ks(key);
    ApplyRc4ToWorkbookStream(data, FindFilePassEnd(data), ks);
  }
  doc.Root().CreateStream(u"Workbook").SetData(std::move(data));
  return doc.SaveToBytes();
}

// The reader's loop: headers, and payloads as views of the stream (copies when decrypting).
void ReadLoop(benchmark::State& state, bool encrypted) {
  const Bytes image = MakeDocument(MakeStream(encrypted), encrypted);
  const ByteSpan span(image);
  uint8_t buffer[8224];
  for (auto _ : state) {
    TXLSStream s;
    s.SetSourceStream(&span);
    s.OpenRead("");
    TBiffRecordHeader h;
    size_t records = 0;
    while (s.ReadRecordHeader(h) == 4) {
      if (IsBofRecordId(h.Id)) {
        s.ReadNoDecryptAdvance(buffer, h.Length);
      } else {
        ByteSpan data = s.ReadView(h.Length, MutableByteSpan(buffer, sizeof buffer));
        benchmark::DoNotOptimize(data.data());
        if (h.Id == kFilePassRecordId && !s.SetPassword(data, u"bench")) state.SkipWithError("password refused");
      }
      ++records;
    }
    benchmark::DoNotOptimize(records);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kStreamSize));
}

void BM_ReadRecordsClear(benchmark::State& state) { ReadLoop(state, false); }
BENCHMARK(BM_ReadRecordsClear)->Unit(benchmark::kMillisecond);

void BM_ReadRecordsDecrypting(benchmark::State& state) { ReadLoop(state, true); }
BENCHMARK(BM_ReadRecordsDecrypting)->Unit(benchmark::kMillisecond);

void BM_EncryptStream(benchmark::State& state) {
  const Bytes stream = MakeStream(true);
  for (auto _ : state) {
    Bytes image;
    TXLSStream w;
    w.SetTargetStream(&image);
    w.OpenWrite("", xvExcel97);
    Bytes fp(stream.begin() + 24, stream.begin() + 24 + kRc4FilePassSize);
    w.WriteRaw(ByteSpan(stream.data(), 24));
    w.WriteFilePass(fp, u"bench");
    w.WriteRaw(fp);
    w.WriteRaw(ByteSpan(stream.data() + 24 + kRc4FilePassSize, stream.size() - 24 - kRc4FilePassSize));
    w.EncryptStream();
    benchmark::DoNotOptimize(image);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kStreamSize));
}
BENCHMARK(BM_EncryptStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
