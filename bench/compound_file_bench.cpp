// Compound document reading and writing: a workbook-sized document with a large stream and
// many small ones (mini stream), saved and opened again.
// Figures (RelWithDebInfo, shared 15-core machine, same minutes): OpenFile/32 MB 65-86 ms ->
// 42-50 ms (the file read once, the large stream taking the image over; what is left is mostly
// the kernel's copy out of the page cache); SaveToFile/32 MB 72-85 ms -> 42-64 ms (laid out
// once, streams written from the tree); StreamAppends/30-byte pieces 91-119 ms -> 74-94 ms.
// SaveToBytes and OpenBytes unchanged within the noise. In a fresh process (no recycled heap)
// opening the 39 MB read_bench workbook went from ~75-100 ms to ~45-60 ms.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "platform/compound_file.h"

namespace {

std::unique_ptr<korvane::TCompoundFile> MakeDocument(size_t big_size) {
  auto doc = std::make_unique<korvane::TCompoundFile>();
  korvane::Bytes big(big_size);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31);
  doc->Root().CreateStream(u"Workbook").SetData(std::move(big));
  auto& vba = doc->Root().CreateStorage(u"_VBA_PROJECT_CUR").CreateStorage(u"VBA");
  for (int i = 0; i < 200; ++i)
    vba.CreateStream(u"Module" + std::u16string(1, char16_t(u'A' + i % 26)) + std::u16string(1 + i / 26, u'x'))
        .SetData(korvane::Bytes(static_cast<size_t>(100 + i * 17), 7));
  return doc;
}

void BM_SaveToBytes(benchmark::State& state) {
  auto doc = MakeDocument(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(doc->SaveToBytes());
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveToBytes)->Arg(64 << 10)->Arg(8 << 20);

void BM_OpenBytes(benchmark::State& state) {
  korvane::Bytes bytes = MakeDocument(static_cast<size_t>(state.range(0)))->SaveToBytes();
  for (auto _ : state) benchmark::DoNotOptimize(korvane::TCompoundFile::OpenBytes(bytes));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_OpenBytes)->Arg(64 << 10)->Arg(8 << 20);

// Opening from disk: reading the file once, the large stream taking the image over (the file
// stays in the page cache).
void BM_OpenFile(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "korvane_compound_file_bench.cfb";
  MakeDocument(static_cast<size_t>(state.range(0)))->SaveToFile(path);
  const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
  for (auto _ : state) benchmark::DoNotOptimize(korvane::TCompoundFile::OpenFile(path));
  state.SetBytesProcessed(state.iterations() * size);
  std::filesystem::remove(path);
}
BENCHMARK(BM_OpenFile)->Arg(32 << 20)->Unit(benchmark::kMillisecond);

// Saving to disk: the document laid out once, the streams written from the tree.
void BM_SaveToFile(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "korvane_compound_save_bench.cfb";
  auto doc = MakeDocument(static_cast<size_t>(state.range(0)));
  for (auto _ : state) doc->SaveToFile(path);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
  std::filesystem::remove(path);
}
BENCHMARK(BM_SaveToFile)->Arg(32 << 20)->Unit(benchmark::kMillisecond);

// A stream written piece by piece, as the record writer fills the workbook stream.
void BM_StreamAppends(benchmark::State& state) {
  const korvane::Bytes piece(static_cast<size_t>(state.range(1)), 0x5A);
  const size_t total = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    korvane::TCompoundStream s(u"Workbook");
    for (size_t n = 0; n < total; n += piece.size()) s.Write(piece);
    benchmark::DoNotOptimize(s.Data().data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StreamAppends)->Args({32 << 20, 8192})->Args({32 << 20, 30})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
