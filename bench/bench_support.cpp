/*
 * Locates the program through /proc, collects a child's output through a pipe, and generates a
 * Python script with kRows and kCols as its loop bounds.
 */
#include "bench/bench_support.h"

#include <cstdio>
#include <fstream>

namespace korvane::bench {

namespace fs = std::filesystem;

fs::path HereDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

std::string Run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The exit status is dropped, so callers must judge failure from the text.
  pclose(p);
  return out;
}

fs::path WriteXlwtScript(const fs::path& script, bool print_seconds) {
  std::ofstream f(script);
  // The clock starts after the imports, leaving xlwt's loading out of the seconds.
  f << (print_seconds ? "import sys, time, xlwt\nt = time.perf_counter()\n" : "import sys, xlwt\n")
    << "book = xlwt.Workbook(encoding='utf-8')\n"
       "sheet = book.add_sheet('Data')\n"
       "for r in range(" << kRows << "):\n"
       "    row = sheet.row(r)\n"
       "    for c in range(" << kCols << "):\n"
       "        row.write(c, 'r%dc%d text' % (r, c))\n"
       "    if r % 1000 == 0: sheet.flush_row_data()\n"
       "book.save(sys.argv[1])\n";
  if (print_seconds) f << "print(time.perf_counter() - t)\n";
  // Returning destroys f, which flushes and closes the script before the caller runs it.
  return script;
}

}  // namespace korvane::bench
