// Encrypted corpus workbooks read through the component: the right password opens them, a
// wrong or missing one fails with the reader's message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/biff_reader.h"
#include "engine/component.h"
#include "engine/sheet.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

std::string ReadFailure(const std::filesystem::path& path, const std::u16string& password) {
  TBrambell2 book;
  book.SetFilename(FromUtf8(path.string()));
  book.SetPassword(password);
  try {
    book.ReadWorkbook();
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(WorkbookEncryption, CorpusWorkbooksOpenOnlyWithTheirPassword) {
  RegisterBiffReader();
  struct Case {
    const char* file;
    std::u16string password;
    std::u16string first_cell;
  };
  const Case cases[] = {
      {"50833.xls", u"VelvetSweatshop", u"test cell value"},
      {"password.xls", u"password", u""},
  };
  for (const auto& c : cases) {
    std::filesystem::path path = test::CorpusDir() / "real" / c.file;
    TBrambell2 book;
    book.SetFilename(FromUtf8(path.string()));
    book.SetPassword(c.password);
    ASSERT_NO_THROW(book.ReadWorkbook()) << c.file;
    ASSERT_GT(book.Sheets().Count(), 0) << c.file;
    if (!c.first_cell.empty()) EXPECT_EQ(book.Sheets()[0].CellText(0, 0), c.first_cell) << c.file;
    std::string wrong = ReadFailure(path, u"wrong");
    EXPECT_TRUE(EndsWith(wrong, "Invalid password")) << c.file << ": " << wrong;
    std::string none = ReadFailure(path, u"");
    EXPECT_TRUE(EndsWith(none, "File is encrypted. Password required.")) << c.file << ": " << none;
  }
}

}  // namespace
}  // namespace korvane
