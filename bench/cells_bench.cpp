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
// Sixth round (cells made straight in their slots, rows announced by their ROW record, inline
// pool allocation and next cell), two interleaved runs of the old and new build:
//   IterateCells/1000                              233-274 M/s before, 360-676 M/s after
//   IterateCells/20000                             224-239 M/s before, 386-544 M/s after
//   StoreNewCells (new) /1000: 28-35 M/s unannounced, 35-48 M/s announced, against
//   StoreCells/1000 at 24-35 M/s; at 20000 rows 17-22 against 17-21 M/s (fresh memory again).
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

// As BM_StoreCells, the way the reader stores: each cell made straight in its slot, and each
// row's columns announced before its cells as a ROW record does (second argument 1) or not (0).
void BM_StoreNewCells(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const bool announced = state.range(1) != 0;
  for (auto _ : state) {
    Sheet s;
    for (int r = 0; r < rows; ++r) {
      if (announced) s.cells.ExpectRowColumns(r, 0, 20);
      for (int c = 0; c < 20; ++c)
        s.cells.StoreNewCell<TFloatCell>(static_cast<uint32_t>(r) * 256u + static_cast<uint32_t>(c),
                                         static_cast<double>(r + c), 15, s.formats);
    }
    benchmark::DoNotOptimize(s.cells.CellCount());
  }
  state.SetItemsProcessed(state.iterations() * rows * 20);
}
BENCHMARK(BM_StoreNewCells)->Args({1000, 0})->Args({1000, 1})->Args({20000, 0})->Args({20000, 1});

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
