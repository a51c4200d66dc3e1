/*
 * Checks the built-in function table as a whole and by chosen rows, then the helpers that read it.
 * A row's position is its id, from 0 to kMaxFunctionId, so a row put in or taken out would shift
 * each later id and upset the totals or the named rows. The later tests reach the same rows
 * through name lookup, argument count checks and argument classes.
 */
#include "formula/function_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

TEST(FunctionTable, ShapeOfTheTable) {
  const auto& t = ExcelFunctionTable();
  int usable = 0, fixed = 0, unusable = 0;
  for (const auto& e : t) {
    // This has to stop the test, not just report: the digit check further down reads name[0],
    // which needs a name that is not empty.
    ASSERT_FALSE(e.Name.empty());
    if (e.MinArgs == kUnusableFunction) {
      EXPECT_EQ(e.MaxArgs, kUnusableFunction) << std::string(e.Name.begin(), e.Name.end());
      for (uint8_t c : e.ArgClasses) EXPECT_EQ(c, 0);
      ++unusable;
    } else {
      ++usable;
      EXPECT_LE(e.MinArgs, e.MaxArgs);
      // Unusable rows have equal bounds as well, so they are kept out of this branch; otherwise
      // the 137 of them would swell the fixed count.
      if (e.MinArgs == e.MaxArgs) ++fixed;
    }
  }
  EXPECT_EQ(usable, 244);
  EXPECT_EQ(unusable, 137);
  // MID is a fixed three-argument function in the format, so 162 fixed and 82 ranged.
  EXPECT_EQ(fixed, 162);
  // The late additions carry no class bytes, except the A-suffixed statistics (361..367),
  // whose arguments are references.
  for (int id = 359; id <= 380; ++id) {
    bool ref_args = id >= 361 && id <= 367;
    EXPECT_EQ(t[static_cast<size_t>(id)].ArgClasses[0], ref_args ? kArgClassRef : 0) << id;
    EXPECT_EQ(t[static_cast<size_t>(id)].ArgClasses[1], 0) << id;
  }
  // Exactly the ids without a function are named by a number, each by its own id.
  std::vector<int> numbered;
  for (int id = 0; id <= kMaxFunctionId; ++id) {
    const auto& name = t[static_cast<size_t>(id)].Name;
    if (name[0] >= u'0' && name[0] <= u'9') {
      numbered.push_back(id);
      std::string digits = std::to_string(id);
      EXPECT_EQ(name, std::u16string(digits.begin(), digits.end()));
    }
  }
  EXPECT_EQ(numbered, (std::vector<int>{202, 203, 217, 218, 249, 250, 255, 333}));
}

// A case lists just the leading class bytes and the language fills the rest with zero, so {R} also
// demands five zero bytes after the first.
struct EntryCase {
  int id;
  const char16_t* name;
  int min_args, max_args;
  std::array<uint8_t, 6> classes;
};

TEST(FunctionTable, SelectedEntries) {
  const uint8_t R = kArgClassRef, V = kArgClassValue, A = kArgClassArray;
  const EntryCase cases[] = {
      {0, u"COUNT", 1, 99, {R}},
      {1, u"IF", 2, 3, {V, V, V}},
      {10, u"NA", 0, 0, {}},
      {19, u"PI", 0, 0, {}},
      {29, u"INDEX", 1, 3, {R, V, V, V}},
      {31, u"MID", 3, 3, {V, V, V}},
      {34, u"TRUE", 0, 0, {}},
      {35, u"FALSE", 0, 0, {}},
      {53, u"GOTO", 255, 255, {}},
      {60, u"RATE", 3, 5, {V, V, V, V, V, V}},
      {83, u"TRANSPOSE", 1, 1, {A}},
      {202, u"202", 255, 255, {}},
      {255, u"255", 255, 255, {}},
      {309, u"FORECAST", 3, 3, {V, A, A}},
      {333, u"333", 255, 255, {}},
      {345, u"SUMIF", 3, 99, {R, V, R}},
      {358, u"GETPIVOTDATA", 255, 255, {}},
      {359, u"HYPERLINK", 1, 2, {}},
      {380, u"ISHYPERLINK", 1, 1, {}},
  };
  for (const auto& c : cases) {
    const TExcelFunctions* e = FunctionEntry(c.id);
    ASSERT_NE(e, nullptr) << c.id;
    EXPECT_EQ(e->Name, c.name) << c.id;
    EXPECT_EQ(e->MinArgs, c.min_args) << c.id;
    EXPECT_EQ(e->MaxArgs, c.max_args) << c.id;
    EXPECT_EQ(e->ArgClasses, c.classes) << c.id;
  }
  // The last id is 380, so -1 and 381 are the nearest ids on either side of the table; both give
  // null.
  EXPECT_EQ(FunctionEntry(-1), nullptr);
  EXPECT_EQ(FunctionEntry(381), nullptr);
}

TEST(FunctionTable, LookupsByName) {
  EXPECT_EQ(FunctionIndex(u"SUM"), 4);
  // Names match by exact case, and a miss gives -1, never a nearby entry.
  EXPECT_EQ(FunctionIndex(u"sum"), -1);
  EXPECT_EQ(FunctionIndex(u"ISHYPERLINK"), 380);
  EXPECT_EQ(FunctionIndex(u"NOSUCHFUNCTION"), -1);
  EXPECT_EQ(FunctionIndex(u""), -1);
  EXPECT_EQ(FunctionIndex(u"GOTO"), 53);
  // Number names are found like others, so a result other than -1 does not prove that the function
  // is usable.
  EXPECT_EQ(FunctionIndex(u"255"), 255);
  // Every name maps back to the first entry that carries it.
  const auto& t = ExcelFunctionTable();
  for (int id = 0; id <= kMaxFunctionId; ++id) {
    int found = FunctionIndex(t[static_cast<size_t>(id)].Name);
    EXPECT_LE(found, id);
    EXPECT_EQ(t[static_cast<size_t>(found)].Name, t[static_cast<size_t>(id)].Name);
  }
}

TEST(FunctionTable, ArityAndClasses) {
  EXPECT_TRUE(IsFixedArity(10));    // NA
  EXPECT_TRUE(IsFixedArity(19));    // PI
  EXPECT_TRUE(IsFixedArity(31));    // MID
  EXPECT_FALSE(IsFixedArity(1));    // IF
  EXPECT_FALSE(IsFixedArity(359));  // HYPERLINK
  EXPECT_FALSE(IsFixedArity(381));
  // GOTO stores 255 in both bounds, so a plain range check would accept 255 arguments; the
  // unusable marker must be tested before the range.
  for (int n : {0, 1, 2, 99, 255}) EXPECT_FALSE(ArgCountValid(53, n)) << n;
  EXPECT_TRUE(ArgCountValid(1, 2));
  EXPECT_TRUE(ArgCountValid(1, 3));
  EXPECT_FALSE(ArgCountValid(1, 4));
  EXPECT_FALSE(ArgCountValid(31, 2));
  EXPECT_TRUE(ArgCountValid(4, 99));
  EXPECT_FALSE(ArgCountValid(4, 100));
  // Arguments beyond the class bytes take the last one.
  EXPECT_EQ(ArgumentClass(11, 0), kArgClassValue);  // NPV: V R
  EXPECT_EQ(ArgumentClass(11, 1), kArgClassRef);
  // NPV has two class bytes, V then R, so argument 20 falls back to the R at index 1.
  EXPECT_EQ(ArgumentClass(11, 20), kArgClassRef);
  EXPECT_EQ(ArgumentClass(4, 7), kArgClassRef);
  // With no class bytes there is no last one to repeat: NA gives 0, and so does an id outside the
  // table.
  EXPECT_EQ(ArgumentClass(10, 0), 0);
  EXPECT_EQ(ArgumentClass(400, 0), 0);
}

}  // namespace
}  // namespace korvane
