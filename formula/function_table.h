// The worksheet function table: one fixed entry per BIFF function id (0 to 380).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace korvane {

// Operand classes of function arguments.
constexpr uint8_t kArgClassRef = 0x20;
constexpr uint8_t kArgClassValue = 0x40;
constexpr uint8_t kArgClassArray = 0x60;

// MinArgs 255 (with MaxArgs 255) marks an id that is not a usable worksheet function.
// MaxArgs 99 means open-ended. ArgClasses are used left to right; 0 ends them.
struct TExcelFunctions {
  uint8_t MinArgs;
  uint8_t MaxArgs;
  std::u16string_view Name;
  std::array<uint8_t, 6> ArgClasses;
};

constexpr int kExcelFunctionCount = 381;
constexpr int kMaxFunctionId = kExcelFunctionCount - 1;
constexpr uint8_t kUnusableFunction = 255;
constexpr uint8_t kOpenEndedArgs = 99;
constexpr int kAddInFunctionId = 255;

// The process-wide table, indexed by function id.
const std::array<TExcelFunctions, kExcelFunctionCount>& ExcelFunctionTable();

// The entry of an id, or nullptr for an id outside 0..380.
const TExcelFunctions* FunctionEntry(int id);

// First id whose name equals `name` exactly (case-sensitive), -1 when none does.
// Unusable entries are found too; callers judge MinArgs.
int FunctionIndex(std::u16string_view name);

// MinArgs == MaxArgs; false for ids outside the table.
bool IsFixedArity(int id);

// True when `count` arguments lie between MinArgs and MaxArgs (never for unusable entries).
bool ArgCountValid(int id, int count);

// The operand class of argument `arg` (0-based): the class byte at that position, or the last
// non-zero class byte for arguments beyond them; 0 when the entry has none.
uint8_t ArgumentClass(int id, int arg);

}  // namespace korvane
