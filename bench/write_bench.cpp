// Writing benchmark: the 65,000 x 20 workbook of unique strings written by the engine (built in
// memory, and read from python3-xlwt's file and written back), its cell records alone, and the
// same data written by python3-xlwt in the same run.
// Figures (RelWithDebInfo, shared machine): new workbook 0.53-0.70 s and written back 0.68 s,
// then 0.40-0.53 s and 0.32-0.38 s once the shared-string walk prefetched its entries
// (sst_bench BM_WriteSST/1300000: 467 ms -> 221-322 ms). python3-xlwt: ~10.7 s.
// Cell and row records through one record buffer in 64 KiB blocks (BM_EngineWriteCells, side by
// side on a machine loaded to 30 runnable threads): 50-60 ms -> 31-35 ms, 18 ms when quieter;
// 303 M -> 188 M instructions, of which the cell store's walk is 88 M. The writer's own share
// of a whole write (what is left besides the shared strings, the cell store and the compound
// document) ~37 ms -> ~16 ms.
// With the shared-string write walk, the compound document assembled in one pass and the
// workbook stream given its room up front (same tree, load ~3): new workbook 144-177 ms,
// written back 121-164 ms. Budget: 250 ms.
// Since the string table of a workbook read is left without its trie until needed, writing it
// back walks the strings read in their waiting order (no trie is built): 143-227 ms, new
// workbook 137-207 ms, on a slower run of the machine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/bench_support.h"
#include "engine/biff_reader.h"
#include "engine/biff_writer.h"
#include "engine/cell_writer.h"
#include "engine/cells.h"
#include "engine/component.h"
#include "engine/sheet.h"
#include "engine/xls_stream.h"
#include "platform/codepage.h"
#include "platform/errors.h"

namespace {

namespace fs = std::filesystem;

using korvane::bench::HereDir;
using korvane::bench::kCols;
using korvane::bench::kRows;
using korvane::bench::Run;

std::u16string CellString(int r, int c) {
  return korvane::FromUtf8("r" + std::to_string(r) + "c" + std::to_string(c) + " text");
}

fs::path Script() { return korvane::bench::WriteXlwtScript(HereDir() / "write_bench_xlwt.py", true); }

void BuildWorkbook(korvane::TBrambell2& book) {
  korvane::TSheet& sheet = book.Sheets().GetSheet(0);
  sheet.SetName(u"Data");
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) sheet.StoreText(c, r, CellString(r, c), 15);
}

// The engine writes the workbook built in memory (the build is not timed).
void BM_EngineWriteNewWorkbook(benchmark::State& state) {
  korvane::RegisterBiffWriter();
  korvane::TBrambell2 book;
  BuildWorkbook(book);
  size_t size = 0;
  for (auto _ : state) {
    korvane::Bytes out;
    book.WriteWorkbookToStream(&out);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["file_MB"] = static_cast<double>(size) / (1024.0 * 1024.0);
}
BENCHMARK(BM_EngineWriteNewWorkbook)->Unit(benchmark::kMillisecond)->Iterations(3);

// The cell records alone (LABELSST per cell), into a record stream grown beforehand so that its
// growth is not timed: the writer's own loop and the cell store's walk.
void BM_EngineWriteCells(benchmark::State& state) {
  korvane::TBrambell2 book;
  BuildWorkbook(book);
  korvane::TSheet& sheet = book.Sheets().GetSheet(0);
  korvane::Bytes target;
  korvane::TXLSStream stream;
  stream.SetTargetStream(&target);
  stream.OpenWrite({}, korvane::xvExcel40);
  const korvane::Bytes room(static_cast<size_t>(kRows) * kCols * 14 + (1 << 20));
  stream.WriteRaw(room.data(), room.size());
  for (auto _ : state) {
    stream.Seek(0);
    korvane::WriteCells(sheet, korvane::xvExcel97, stream);
  }
  state.counters["cells"] = static_cast<double>(sheet.Cells().CellCount());
}
BENCHMARK(BM_EngineWriteCells)->Unit(benchmark::kMillisecond)->Iterations(10);

// A workbook read from python3-xlwt's file, written back to a file.
void BM_EngineWriteBackReadWorkbook(benchmark::State& state) {
  const fs::path file = HereDir() / "write_bench_xlwt.xls";
  if (!fs::exists(file)) {
    const std::string cmd = "/usr/bin/python3 '" + Script().string() + "' '" + file.string() + "' >/dev/null";
    if (std::system(cmd.c_str()) != 0 || !fs::exists(file)) {
      state.SkipWithError("python3-xlwt could not write the workbook");
      return;
    }
  }
  korvane::RegisterBiffReader();
  korvane::RegisterBiffWriter();
  korvane::TBrambell2 book;
  book.SetFilename(korvane::FromUtf8(file.string()));
  book.ReadWorkbook();
  const fs::path out = HereDir() / "write_bench_engine.xls";
  book.SetFilename(korvane::FromUtf8(out.string()));
  for (auto _ : state) book.WriteWorkbook();
  state.counters["file_MB"] = static_cast<double>(fs::file_size(out)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_EngineWriteBackReadWorkbook)->Unit(benchmark::kMillisecond)->Iterations(3);

// python3-xlwt writing the same data: its own time, measured inside the interpreter.
void BM_XlwtWrite(benchmark::State& state) {
  if (std::system("/usr/bin/python3 -c 'import xlwt' 2>/dev/null") != 0) {
    state.SkipWithError("python3-xlwt is missing");
    return;
  }
  const fs::path out = HereDir() / "write_bench_xlwt_run.xls";
  const std::string cmd = "/usr/bin/python3 '" + Script().string() + "' '" + out.string() + "'";
  for (auto _ : state) {
    const double seconds = std::atof(Run(cmd).c_str());
    state.SetIterationTime(seconds);
  }
  state.counters["file_MB"] = static_cast<double>(fs::file_size(out)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_XlwtWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
