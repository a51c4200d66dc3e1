/*
 * Finds a spreadsheet program on PATH and starts it on a finished workbook. The command is settled
 * when the object is created, so a missing program is reported before any path is opened;
 * WorkBooksOpen later adds the path to a copy of that command and spawns it.
 */
#include "platform/spreadsheet_app.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/codepage.h"
#include "platform/errors.h"

extern char** environ;

namespace korvane {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a program counts. The regular-file test is needed because a
  // directory can pass X_OK too.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> LookUp(std::string_view path_env, const std::string& name) {
  size_t start = 0;
  for (;;) {
    const size_t p = path_env.find(':', start);
    // The last entry has no colon after it and is still tried before the loop gives up: "/a::/b"
    // yields "/a", "" and "/b".
    std::string dir(path_env.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    // An empty or relative entry would start a program from the current folder: skipped.
    if (!dir.empty() && dir[0] == '/') {
      const std::string candidate = dir + "/" + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    if (p == std::string_view::npos) return std::nullopt;
    start = p + 1;
  }
}

class LinuxSpreadsheetApp : public ISpreadsheetApp {
 public:
  explicit LinuxSpreadsheetApp(std::vector<std::string> command) : command_(std::move(command)) {}

  void SetVisible(bool visible) override { visible_ = visible; }

  void WorkBooksOpen(const std::u16string& path) override {
    std::vector<std::string> args = command_;
    args.push_back(ToUtf8(path));
    // These pointers lead into the strings of args, so args must not grow or go away between here
    // and the spawn.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);  // detached from our session
    pid_t pid = 0;
    // posix_spawn does no PATH search; args[0] is already the absolute path that LookUp built.
    const int rc = posix_spawn(&pid, args[0].c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The error comes back as the return value, not in errno.
    if (rc != 0) Raise("Can not start %s: %s", {args[0], std::strerror(rc)});
    // Without a waitpid the ended child would stay a zombie. The pid is captured by value because
    // this method returns long before the thread ends.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }

  void RowsAutoFit() override {}
  void ColumnsAutoFit() override {}

 private:
  std::vector<std::string> command_;
  bool visible_ = false;
};

}  // namespace

std::optional<std::vector<std::string>> FindSpreadsheetProgram(std::string_view path_env) {
  struct Candidate {
    const char* name;
    const char* option;
  };
  static const Candidate candidates[] = {
      {"soffice", "--calc"}, {"libreoffice", "--calc"}, {"gnumeric", nullptr}, {"xdg-open", nullptr}};
  for (const Candidate& c : candidates) {
    // The program order outranks the PATH order: soffice in the last folder wins over gnumeric in
    // the first.
    if (auto found = LookUp(path_env, c.name)) {
      std::vector<std::string> command{*found};
      if (c.option != nullptr) command.emplace_back(c.option);
      return command;
    }
  }
  return std::nullopt;
}

std::unique_ptr<ISpreadsheetApp> CreateSpreadsheetApp(std::string_view prog_id) {
  if (prog_id != "Excel.Application") Raise("Invalid class string: %s", {prog_id});
  const char* path_env = std::getenv("PATH");
  // The fallback serves an unset PATH only; an empty one is passed on and finds nothing.
  auto command = FindSpreadsheetProgram(path_env != nullptr ? path_env : "/usr/bin:/bin");
  if (!command) Raise("No spreadsheet program found (soffice, libreoffice, gnumeric or xdg-open)");
  return std::make_unique<LinuxSpreadsheetApp>(std::move(*command));
}

}  // namespace korvane
