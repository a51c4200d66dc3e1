// The whole comparison of two 65,000 x 20 workbooks of unique strings with about 1% of the rows
// changed (deleted, modified and inserted rows spread over the sheet): reading both workbooks,
// row texts, hashes, the differencer, the report and writing report.xls. The workbooks are
// written once by python3-xlwt next to this program. A second case times the run alone on
// workbooks already loaded (the start button pressed again).
// Figures (RelWithDebInfo, shared 15-core machine under load): the whole comparison took
// 3.7-4.7 s before the shared-string table was reworked and 1.26-1.37 s after it, nearly all of
// it the two reads; the run on loaded workbooks 207-260 ms. Budget: 1000 ms.
// Second round (CRC-32 eight bytes per step, SST writing without a cache miss per entry): the
// whole comparison 1.03-1.22 s, the run on loaded workbooks 101-159 ms (was 180 ms that day).
// Third round (row texts in blocks instead of a string per row, ASCII copied a word at a time),
// measured against the same engine in the same minutes: row texts of both sheets 150-155 ms ->
// 42-54 ms, the run on loaded workbooks 141-193 ms -> 78-120 ms, the whole comparison
// 1.19-1.46 s -> 1.07-1.26 s; hashes (20 ms, all CRC-32) and the report (9-11 ms) as before.
// What remains of the whole comparison is nearly all the two reads and freeing the workbooks.
// With the engine's reading reworked (pooled cells, a leaner SST build, the file read once,
// payload views in the record loop), load ~3: the whole comparison 664-963 ms, the run on
// loaded workbooks 84-109 ms.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/comparison_run.h"
#include "bench/bench_support.h"
#include "engine/biff_reader.h"
#include "engine/biff_writer.h"
#include "engine/component.h"
#include "engine/sheet.h"
#include "platform/codepage.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;

using korvane::bench::HereDir;

// The old and the new workbook; empty paths when xlwt is missing.
const std::pair<fs::path, fs::path>& Workbooks() {
  static const std::pair<fs::path, fs::path> paths = []() -> std::pair<fs::path, fs::path> {
    const fs::path old_file = HereDir() / "compare_bench_old.xls";
    const fs::path new_file = HereDir() / "compare_bench_new.xls";
    if (fs::exists(old_file) && fs::exists(new_file)) return {old_file, new_file};
    const fs::path script = HereDir() / "compare_bench_make.py";
    std::ofstream(script) <<
        "import sys, xlwt\n"
        "def save(path, rows):\n"
        "    book = xlwt.Workbook(encoding='utf-8')\n"
        "    sheet = book.add_sheet('Data')\n"
        "    for r, cells in enumerate(rows):\n"
        "        row = sheet.row(r)\n"
        "        for c, text in enumerate(cells):\n"
        "            row.write(c, text)\n"
        "        if r % 1000 == 0: sheet.flush_row_data()\n"
        "    book.save(path)\n"
        "old = [['r%dc%d text' % (r, c) for c in range(20)] for r in range(65000)]\n"
        "new = []\n"
        "for r, cells in enumerate(old):\n"
        "    k = r % 300\n"
        "    if k == 7: continue                        # deleted\n"
        "    if k == 207: new.append(['new%d c%d' % (r, c) for c in range(20)])  # inserted\n"
        "    if k == 107: cells = cells[:5] + ['changed %d' % r] + cells[6:]   # modified\n"
        "    new.append(cells)\n"
        "save(sys.argv[1], old)\n"
        "save(sys.argv[2], new)\n";
    fs::path old_tmp = old_file, new_tmp = new_file;
    old_tmp += ".tmp";
    new_tmp += ".tmp";
    const std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + old_tmp.string() + "' '" +
                            new_tmp.string() + "'";
    if (std::system(cmd.c_str()) != 0 || !fs::exists(old_tmp) || !fs::exists(new_tmp)) return {};
    fs::rename(old_tmp, old_file);
    fs::rename(new_tmp, new_file);
    return {old_file, new_file};
  }();
  return paths;
}

// The workbooks, or null (and the benchmark skipped) when they could not be written.
const std::pair<fs::path, fs::path>* WorkbooksOrSkip(benchmark::State& state) {
  const auto& files = Workbooks();
  if (!files.first.empty()) return &files;
  state.SkipWithError("python3-xlwt could not write the workbooks");
  return nullptr;
}

void Prepare() {
  korvane::RegisterBiffReader();
  korvane::RegisterBiffWriter();
  const fs::path out = HereDir() / "compare_bench_out";
  fs::create_directories(out);
  korvane::SetExecutableFolder(out);
}

void Report(benchmark::State& state, const korvane::TComparisonRun& run) {
  state.counters["changes"] = run.LastReport().Written;
  state.counters["reportRows"] = run.LastReport().Rows;
  state.counters["budget_ms"] = 1000;
}

void BM_WholeComparison(benchmark::State& state) {
  const auto* books = WorkbooksOrSkip(state);
  if (!books) return;
  const auto& [old_file, new_file] = *books;
  Prepare();
  for (auto _ : state) {
    korvane::TComparisonRun run(korvane::TRunServices{});
    run.SetHandOver(false);
    run.OpenWorkbook(1, korvane::FromUtf8(old_file.string()));
    run.OpenWorkbook(2, korvane::FromUtf8(new_file.string()));
    if (!run.Compare()) state.SkipWithError("the comparison did not run");
    Report(state, run);
  }
}
BENCHMARK(BM_WholeComparison)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RunOnLoadedWorkbooks(benchmark::State& state) {
  const auto* books = WorkbooksOrSkip(state);
  if (!books) return;
  const auto& [old_file, new_file] = *books;
  Prepare();
  korvane::TComparisonRun run(korvane::TRunServices{});
  run.SetHandOver(false);
  run.OpenWorkbook(1, korvane::FromUtf8(old_file.string()));
  run.OpenWorkbook(2, korvane::FromUtf8(new_file.string()));
  for (auto _ : state) {
    if (!run.Compare()) state.SkipWithError("the comparison did not run");
  }
  Report(state, run);
}
BENCHMARK(BM_RunOnLoadedWorkbooks)->Unit(benchmark::kMillisecond)->Iterations(5);

// The run's phases on its own, on the loaded workbooks: row texts of both sheets, their hashes,
// and the report written into a fresh report sheet (the differencer has its own benchmark).
struct TLoadedPair {
  korvane::TComparisonRun run{korvane::TRunServices{}};
  const korvane::TSheet* sheet1 = nullptr;
  const korvane::TSheet* sheet2 = nullptr;
  explicit TLoadedPair(const std::pair<fs::path, fs::path>& files) {
    Prepare();
    run.SetHandOver(false);
    run.OpenWorkbook(1, korvane::FromUtf8(files.first.string()));
    run.OpenWorkbook(2, korvane::FromUtf8(files.second.string()));
    run.Compare();
    sheet1 = &run.Workbook(1).Sheets().GetSheet(0);
    sheet2 = &run.Workbook(2).Sheets().GetSheet(0);
  }
};

void BM_RowTexts(benchmark::State& state) {
  const auto* books = WorkbooksOrSkip(state);
  if (!books) return;
  const auto& files = *books;
  TLoadedPair pair(files);
  korvane::TRowTexts texts1, texts2;
  for (auto _ : state) {
    korvane::ReadSheetRows(*pair.sheet1, pair.sheet1->LastRow(), pair.sheet1->LastCol(), 1, texts1, {});
    korvane::ReadSheetRows(*pair.sheet2, pair.sheet2->LastRow(), pair.sheet2->LastCol(), 2, texts2, {});
    benchmark::DoNotOptimize(texts1.size());
    benchmark::DoNotOptimize(texts2.size());
  }
}
BENCHMARK(BM_RowTexts)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RowHashes(benchmark::State& state) {
  const auto* books = WorkbooksOrSkip(state);
  if (!books) return;
  const auto& files = *books;
  TLoadedPair pair(files);
  korvane::TRowHashes hashes1, hashes2;
  for (auto _ : state) {
    korvane::BuildRowHashes(pair.run.RowTexts(1), hashes1);
    korvane::BuildRowHashes(pair.run.RowTexts(2), hashes2);
    benchmark::DoNotOptimize(hashes1.data());
    benchmark::DoNotOptimize(hashes2.data());
  }
}
BENCHMARK(BM_RowHashes)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Report(benchmark::State& state) {
  const auto* books = WorkbooksOrSkip(state);
  if (!books) return;
  const auto& files = *books;
  TLoadedPair pair(files);
  korvane::TReportSource source;
  source.Sheet1 = pair.sheet1;
  source.Sheet2 = pair.sheet2;
  source.LastRow1 = pair.sheet1->LastRow();
  source.LastCol1 = pair.sheet1->LastCol();
  source.LastRow2 = pair.sheet2->LastRow();
  source.LastCol2 = pair.sheet2->LastCol();
  source.Texts1 = &pair.run.RowTexts(1);
  source.Texts2 = &pair.run.RowTexts(2);
  source.Diff = &pair.run.Diff();
  std::unique_ptr<korvane::TBrambell2> report;
  for (auto _ : state) {
    state.PauseTiming();  // the fresh report workbook (and freeing the last one) is not timed
    report = std::make_unique<korvane::TBrambell2>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(korvane::WriteReport(report->Sheets().GetSheet(0), source, {}));
  }
}
BENCHMARK(BM_Report)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
