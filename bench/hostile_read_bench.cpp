// Reading crafted workbooks whose tables come in the costliest form a file can give them: the
// time of a read must grow with the file, not with the file times a table. Each case is a
// BIFF8 workbook built in memory; the counter is the records read per second.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

#include "engine/biff_reader.h"
#include "engine/component.h"
#include "platform/bytes.h"
#include "platform/compound_file.h"
#include "platform/crc32.h"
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

Bytes Wrap(Bytes stream) {
  korvane::TCompoundFile doc;
  doc.Root().CreateStream(u"Workbook").SetData(std::move(stream));
  return doc.SaveToBytes();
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
  return Wrap(std::move(s));
}

// `count` different 8-character strings whose shared-string hash (a CRC over type, length and
// text) is the same: for messages of one length the CRC is affine in the bits, so the last four
// bytes of each string are solved for to give every string one register value.
std::vector<std::array<uint8_t, 8>> CollidingStrings(int count) {
  auto reg = [](const std::array<uint8_t, 8>& text) {
    const uint8_t head[3] = {0, 8, 0};  // compressed, 8 characters
    return korvane::CrcRegister32Update(korvane::CrcRegister32Update(korvane::kCrcRegisterStart, head), text);
  };
  const std::array<uint8_t, 8> zero{};
  const uint32_t base = reg(zero);
  // Gaussian elimination of the 32 columns of the last four bytes: pivot bit -> (image, preimage).
  std::array<uint32_t, 32> image{}, preimage{};
  std::array<bool, 32> have{};
  for (int bit = 0; bit < 32; ++bit) {
    std::array<uint8_t, 8> m{};
    m[4 + bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
    uint32_t img = reg(m) ^ base, pre = 1u << bit;
    for (int b = 31; b >= 0 && img; --b) {
      if (!((img >> b) & 1)) continue;
      if (have[b]) {
        img ^= image[b];
        pre ^= preimage[b];
      } else {
        have[b] = true;
        image[b] = img;
        preimage[b] = pre;
        break;
      }
    }
  }
  const uint32_t target = 0x12345678;
  std::vector<std::array<uint8_t, 8>> out;
  for (int k = 0; k < count; ++k) {
    std::array<uint8_t, 8> m{};
    for (int i = 0; i < 4; ++i) m[i] = static_cast<uint8_t>(k >> (8 * i));
    uint32_t want = reg(m) ^ target, pre = 0;
    for (int b = 31; b >= 0; --b)
      if ((want >> b) & 1) {
        want ^= image[b];
        pre ^= preimage[b];
      }
    for (int i = 0; i < 4; ++i) m[4 + i] = static_cast<uint8_t>(pre >> (8 * i));
    out.push_back(m);
  }
  return out;
}

// One sheet; the globals hold an SST of `count` strings. Colliding: all with one hash;
// otherwise the same strings with their last four bytes left as counted.
Bytes SharedStrings(int count, bool colliding) {
  Bytes s;
  Rec(s, 0x0809, Bof(0x0005));
  Rec(s, 0x0085, {0, 0, 0, 0, 0, 0, 1, 0, 'S'});
  std::vector<std::array<uint8_t, 8>> texts = CollidingStrings(count);
  if (!colliding)
    for (int k = 0; k < count; ++k)
      for (int i = 0; i < 4; ++i) texts[static_cast<size_t>(k)][4 + i] = static_cast<uint8_t>(k >> (8 * i));
  // Whole strings per part: the SST record, then CONTINUE records.
  Bytes part;
  korvane::AppendU32(part, static_cast<uint32_t>(count));
  korvane::AppendU32(part, static_cast<uint32_t>(count));
  uint16_t id = 0x00FC;
  for (const auto& text : texts) {
    if (part.size() + 11 > 8224) {
      Rec(s, id, part);
      part.clear();
      id = 0x003C;
    }
    korvane::AppendU16(part, 8);
    part.push_back(0);
    part.insert(part.end(), text.begin(), text.end());
  }
  Rec(s, id, part);
  Rec(s, 0x000A, {});
  Rec(s, 0x0809, Bof(0x0010));
  Rec(s, 0x000A, {});
  return Wrap(std::move(s));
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
void BM_ReadSharedStrings(benchmark::State& state) {
  korvane::RegisterBiffReader();
  const Bytes file = SharedStrings(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    korvane::TBrambell2 book;
    korvane::ByteSpan span(file);
    book.ReadWorkbookFromStream(&span);
    benchmark::DoNotOptimize(book.Sheets().Count());
  }
  state.counters["strings"] =
      benchmark::Counter(static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadSharedStrings)
    ->ArgNames({"strings", "colliding"})
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Args({8000, 0})
    ->Args({8000, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ReadDescendingFormats)->Arg(4096)->Arg(65536)->Arg(262144)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
