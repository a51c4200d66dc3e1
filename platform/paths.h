// The folder of the running program (where the report is written), settable by tests.
#pragma once

#include <filesystem>
#include <string>

namespace korvane {

// From /proc/self/exe, computed once; a folder set with SetExecutableFolder wins.
std::filesystem::path ExecutableFolder();
// The folder with its trailing separator, as UTF-16 text ("/opt/excelkorvane/").
std::u16string ExecutableFolderText();
void SetExecutableFolder(const std::filesystem::path& folder);  // empty: back to /proc/self/exe

}  // namespace korvane
