// Reading crafted workbooks whose tables come in the costliest order a file can give them: the
// time of a read must grow with the file, not with the file times a table. Each case is a
// BIFF8 workbook built in memory; the counter is the records read per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "engine/biff_reader.h"
#include "engine/component.h"
#include "platform/bytes.h"
#include "platform/compound_file.h"
#include "platform/errors.h"

namespace {

using korvane::Bytes;

void Rec(Bytes& out, uint16_t id, const Bytes& data) {
  korvane::AppendU16(out, id);
  korvane::AppendU16(out, static_cast<uint16_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
}

Bytes Bof(uint16_t type) {
  Bytes b;
  for (uint16_t w : {uint16_t(0x0600), type, uint16_t(0x0DBB), uint16_t(0x07CC)}) korvane::AppendU16(b, w);
  korvane::AppendU32(b, 0x41);
  korvane::AppendU32(b, 6);
  return b;
}

// One sheet; the globals hold `formats` FORMAT records with ids descending from 0xFFFF (ids
// repeat once all 65,536 are used).
Bytes DescendingFormats(int formats) {
  Bytes s;
  Rec(s, 0x0809, Bof(0x0005));
  Rec(s, 0x0085, {0, 0, 0, 0, 0, 0, 1, 0, 'S'});
  for (int k = 0; k < formats; ++k) {
    Bytes body;
    korvane::AppendU16(body, static_cast<uint16_t>(0xFFFF - (k & 0xFFFF)));
    korvane::AppendU16(body, 1);
    body.push_back(0);
    body.push_back('0');
    Rec(s, 0x041E, body);
  }
  Rec(s, 0x000A, {});
  Rec(s, 0x0809, Bof(0x0010));
  Rec(s, 0x000A, {});
  korvane::TCompoundFile doc;
  doc.Root().CreateStream(u"Workbook").SetData(std::move(s));
  return doc.SaveToBytes();
}

void BM_ReadDescendingFormats(benchmark::State& state) {
  korvane::RegisterBiffReader();
  const Bytes file = DescendingFormats(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    korvane::TBrambell2 book;
    korvane::ByteSpan span(file);
    book.ReadWorkbookFromStream(&span);
    benchmark::DoNotOptimize(book.Sheets().Count());
  }
  state.counters["records"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadDescendingFormats)->Arg(4096)->Arg(65536)->Arg(262144)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
