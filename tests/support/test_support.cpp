/*
 * Gives the tests their folders, whole-file reading and writing, and a way to run other programs.
 * RunCommand sends the child's output to files in a TempDir and reads them back after it ends, so
 * it needs a writable build folder. HavePythonModule is built on it, while HaveProgram searches
 * PATH itself and starts nothing.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace korvane::test {

namespace fs = std::filesystem;

fs::path SourceDir() { return KORVANE_SOURCE_DIR; }
fs::path BinaryDir() { return KORVANE_BINARY_DIR; }
fs::path CorpusDir() { return fs::path(KORVANE_SHARED_DIR) / "corpus"; }

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  fs::path base = BinaryDir() / "tmp";
  fs::create_directories(base);
  // The process id keeps test programs running side by side apart, and the counter does so for
  // objects within one process. The first folder of process 4711 is t4711_0.
  path_ = base / ("t" + std::to_string(getpid()) + "_" + std::to_string(counter++));
  // Process ids are reused, so a run that was killed may have left a folder of this name behind.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form reports a failed removal without throwing, which a destructor must not do.
  fs::remove_all(path_, ec);
}

std::vector<uint8_t> ReadFileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + p.string());
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

static std::string ReadAll(int fd) {
  std::string s;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // End of file and a read error both stop the loop, and the caller gets whatever was collected
    // so far.
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

CommandResult RunCommand(const std::vector<std::string>& argv) {
  CommandResult r;
  if (argv.empty()) return r;
  TempDir tmp;
  fs::path out_path = tmp / "out", err_path = tmp / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // With files in place of pipes the child cannot block on a full pipe, and the two outputs can be
  // read one after the other.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  // The pointers refer to the strings in argv, which outlive the call. The list must end with a
  // null pointer.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself. On this path exit_code keeps its initial -1.
  if (rc != 0) {
    r.err = "cannot start " + argv[0];
    return r;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports 128 plus the signal number, as shells do, so signal 9 gives
  // 137.
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  int fo = open(out_path.c_str(), O_RDONLY), fe = open(err_path.c_str(), O_RDONLY);
  if (fo >= 0) { r.out = ReadAll(fo); close(fo); }
  if (fe >= 0) { r.err = ReadAll(fe); close(fe); }
  return r;
}

std::vector<std::string> SofficeCommand(const fs::path& folder) {
  return {"soffice", "-env:UserInstallation=file://" + (folder / "lo-profile").string(), "--headless", "--norestore"};
}

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  size_t start = 0;
  // The <= lets an empty entry after a trailing colon be looked at too; such an entry means the
  // current folder. Setting start to end + 1 after the last entry ends the loop.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    fs::path cand = fs::path(p.substr(start, end - start)) / name;
    if (access(cand.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

bool HavePythonModule(const std::string& module) {
  // A failed import and a Python that cannot be started both give a nonzero code, so both count as
  // not having the module.
  return RunCommand({"/usr/bin/python3", "-c", "import " + module}).exit_code == 0;
}

}  // namespace korvane::test
