// Helpers shared by the tests: folders, files, peer programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvane::test {

std::filesystem::path SourceDir();   // the repository
std::filesystem::path BinaryDir();   // the build folder
std::filesystem::path CorpusDir();   // ../shared/corpus (real/ and peer/)

// A fresh empty folder under the build folder's tmp/, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& p);
void WriteFileBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);

struct CommandResult {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs argv (no shell) and collects its output; the first element is looked up on PATH.
CommandResult RunCommand(const std::vector<std::string>& argv);

// The start of a headless LibreOffice command line with a profile of its own under folder, so
// that conversions running at the same time never meet in one user profile.
std::vector<std::string> SofficeCommand(const std::filesystem::path& folder);

// True when a program is on PATH (for skipping peer tests with a message).
bool HaveProgram(const std::string& name);
// True when /usr/bin/python3 can import the module.
bool HavePythonModule(const std::string& module);

}  // namespace korvane::test
