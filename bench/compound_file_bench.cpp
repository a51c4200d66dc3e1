// Compound document reading and writing: a workbook-sized document with a large stream and
// many small ones (mini stream), saved and opened again.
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

// Opening from disk: reading the file plus OpenBytes (the file stays in the page cache).
void BM_OpenFile(benchmark::State& state) {
  const auto path = std::filesystem::temp_directory_path() / "korvane_compound_file_bench.cfb";
  MakeDocument(static_cast<size_t>(state.range(0)))->SaveToFile(path);
  const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
  for (auto _ : state) benchmark::DoNotOptimize(korvane::TCompoundFile::OpenFile(path));
  state.SetBytesProcessed(state.iterations() * size);
  std::filesystem::remove(path);
}
BENCHMARK(BM_OpenFile)->Arg(32 << 20);

}  // namespace

BENCHMARK_MAIN();
