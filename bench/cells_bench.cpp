// The cell store: storing, finding and walking a sheet's cells.
// Figures (RelWithDebInfo, shared machine, cells per second), before and after the fourth round
// on the cells (32-byte slots, iteration within the last cell block, inline slot lookup, big
// table chunks mapped with their pages present, stores freed with their formats):
//   StoreCells/20000 (fill, then free each cell)   11.7 M/s before, 16.6-19.0 M/s after
//   IterateCells/20000                             148 M/s before,  243 M/s after
//   StoreAndClearCells/20000                       16.4 M/s before, 28.4 M/s after
//   StoreCellsFreedWithFormats (new), against StoreCells in the same run: 43.2 against 21.7 M/s
//   for 1000 rows; 19.8 against 19.0 M/s for 20000 rows, where the fresh memory of the fill
//   costs most.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/cell_formats.h"
#include "engine/cells.h"
#include "engine/fonts.h"

namespace {

using namespace korvane;

struct Sheet {
  TXFonts fonts;
  TCellFormats formats{fonts};
  TCellStorage cells;

  // rows x cols numbers from A1.
  void Fill(int rows, int cols) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        uint32_t key = static_cast<uint32_t>(r) * 256u + static_cast<uint32_t>(c);
        cells.StoreCell(key, NewCell<TFloatCell>(key, r + c, 15, formats));
      }
  }
};

void BM_StoreCells(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Sheet s;
    s.Fill(rows, 20);
    benchmark::DoNotOptimize(s.cells.CellCount());
  }
  state.SetItemsProcessed(state.iterations() * rows * 20);
}
BENCHMARK(BM_StoreCells)->Arg(1000)->Arg(20000);

// As BM_StoreCells, but the store goes as a workbook's stores go, with its cell formats: the
// pooled cells are not destroyed one by one.
void BM_StoreCellsFreedWithFormats(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  for (auto _ : state) {
    Sheet s;
    s.Fill(rows, 20);
    s.cells.FreeWithFormats();
    benchmark::DoNotOptimize(s.cells.CellCount());
  }
  state.SetItemsProcessed(state.iterations() * rows * 20);
}
BENCHMARK(BM_StoreCellsFreedWithFormats)->Arg(1000)->Arg(20000);

void BM_FindCellsRowByRow(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Sheet s;
  s.Fill(rows, 20);
  for (auto _ : state) {
    double sum = 0;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < 20; ++c)
        if (TCell* cell = s.cells.FindCell(static_cast<uint32_t>(r) * 256u + static_cast<uint32_t>(c)))
          sum += static_cast<TFloatCell*>(cell)->Value();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * rows * 20);
}
BENCHMARK(BM_FindCellsRowByRow)->Arg(1000)->Arg(20000);

void BM_IterateCells(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Sheet s;
  s.Fill(rows, 20);
  for (auto _ : state) {
    size_t n = 0;
    s.cells.BeginIterate();
    while (s.cells.NextCell()) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * rows * 20);
}
BENCHMARK(BM_IterateCells)->Arg(1000)->Arg(20000);

// Filling and freeing a store: the cells' pool slots and the table's blocks.
void BM_StoreAndClearCells(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  Sheet s;
  for (auto _ : state) {
    s.Fill(rows, 20);
    s.cells.Clear();
  }
  state.SetItemsProcessed(state.iterations() * rows * 20);
}
BENCHMARK(BM_StoreAndClearCells)->Arg(1000)->Arg(20000);

void BM_UsedArea(benchmark::State& state) {
  Sheet s;
  s.Fill(static_cast<int>(state.range(0)), 20);
  for (auto _ : state) benchmark::DoNotOptimize(s.cells.UsedArea());
}
BENCHMARK(BM_UsedArea)->Arg(20000);

}  // namespace
BENCHMARK_MAIN();
