// Helpers the benchmarks share: where the program lives, running a peer, and the python3-xlwt
// script that writes the 65,000 x 20 workbook of unique strings.
#pragma once

#include <filesystem>
#include <string>

namespace korvane::bench {

constexpr int kRows = 65000;
constexpr int kCols = 20;

// The folder of the running benchmark program (its files are kept next to it).
std::filesystem::path HereDir();

// Runs a shell command and returns its standard output ("" when it could not start).
std::string Run(const std::string& command);

// Writes the python3-xlwt script that saves the kRows x kCols workbook (cell text
// "r<row>c<col> text") to its first argument; with print_seconds it also prints the seconds
// it took, measured inside the interpreter. Returns the script's path.
std::filesystem::path WriteXlwtScript(const std::filesystem::path& script, bool print_seconds);

}  // namespace korvane::bench
