/*
 * Finds the program's folder: the override if one is set, otherwise the parent of the
 * /proc/self/exe target. One mutex guards the override and the first lookup.
 */
#include "platform/paths.h"

#include <mutex>
#include <system_error>

#include "platform/codepage.h"
#include "platform/errors.h"

namespace korvane {

namespace {
std::mutex g_mutex;
std::filesystem::path g_override;

std::filesystem::path FromProc() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) Raise("Can not find the program's folder: %s", {ec.message()});
  return exe.parent_path();
}
}  // namespace

// Returns a copy, so the caller holds no reference to g_override after the lock is released.
std::filesystem::path ExecutableFolder() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_override.empty()) return g_override;
  // If FromProc raises, the static stays uninitialised and the next call tries again.
  static const std::filesystem::path folder = FromProc();
  return folder;
}

std::u16string ExecutableFolderText() {
  std::string text = ExecutableFolder().string();
  // The root folder already ends in '/', so it is not doubled.
  if (text.empty() || text.back() != '/') text.push_back('/');
  return FromUtf8(text);
}

void SetExecutableFolder(const std::filesystem::path& folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_override = folder;
}

}  // namespace korvane
