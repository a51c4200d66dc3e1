// Encrypted corpus workbooks read through the component: the right password opens them, a
// wrong or missing one fails with the reader's message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/biff_reader.h"
#include "engine/biff_writer.h"
#include "engine/component.h"
#include "engine/sheet.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "tests/support/test_support.h"

namespace korvane {
namespace {

// Returns the reader's message, or an empty string when the read succeeds. An empty result can't
// end with an expected message, so a file that opens with a wrong password still fails the check.
// Only Exception is caught; any other type escapes to the test.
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

// The size test must come first: with a tail longer than s the unsigned subtraction would wrap and
// compare would throw.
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
  // An empty first_cell means the cell text is not compared, only that the workbook opens with at
  // least one sheet.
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
    // Fatal, because the next check indexes sheet 0.
    ASSERT_GT(book.Sheets().Count(), 0) << c.file;
    if (!c.first_cell.empty()) {
      EXPECT_EQ(book.Sheets()[0].CellText(0, 0), c.first_cell) << c.file;
    }
    // ReadFailure builds its own component, so nothing left from the successful read can help this
    // attempt.
    std::string wrong = ReadFailure(path, u"wrong");
    EXPECT_TRUE(EndsWith(wrong, "Invalid password")) << c.file << ": " << wrong;
    // No password must give its own message, even for the file locked with Excel's well-known
    // default password: the reader may not try that one by itself.
    std::string none = ReadFailure(path, u"");
    EXPECT_TRUE(EndsWith(none, "File is encrypted. Password required.")) << c.file << ": " << none;
  }
}

// A BIFF5 workbook has no encryption: a password there is refused before any file exists.
TEST(WorkbookEncryption, Biff5WriteWithPasswordIsRefused) {
  RegisterBiffReader();
  RegisterBiffWriter();
  test::TempDir dir;
  TBrambell2 book;
  book.SetFilename(FromUtf8((test::CorpusDir() / "peer" / "xlwt-features.xls").string()));
  book.ReadWorkbook();
  // Set after the read, which gives the book the version of the file it loaded.
  book.SetVersion(xvExcel50);
  book.SetPassword(u"pw");
  std::filesystem::path out = dir / "b5.xls";
  book.SetFilename(FromUtf8(out.string()));
  EXPECT_THROW(book.WriteWorkbook(), Exception);
  EXPECT_FALSE(std::filesystem::exists(out));
}

// A workbook written with a password: read back here, and decrypted by msoffcrypto-tool into a
// workbook that xlrd reads with the same cells.
TEST(WorkbookEncryptionPeer, WrittenWithPasswordDecryptsWithMsoffcrypto) {
  if (!test::HavePythonModule("msoffcrypto") || !test::HavePythonModule("xlrd"))
    GTEST_SKIP() << "python3-msoffcrypto-tool or python3-xlrd is not installed";
  RegisterBiffReader();
  RegisterBiffWriter();
  test::TempDir dir;
  std::filesystem::path out = dir / "encrypted.xls";
  {
    TBrambell2 book;
    book.SetFilename(FromUtf8((test::CorpusDir() / "peer" / "xlwt-features.xls").string()));
    book.ReadWorkbook();
    // The source is read without a password; this one applies to the write.
    book.SetPassword(u"Geheim");
    book.SetFilename(FromUtf8(out.string()));
    book.WriteWorkbook();
  }
  // Differs from the real password only in the case of its first letter, so passwords must be
  // case-sensitive.
  EXPECT_TRUE(EndsWith(ReadFailure(out, u"geheim"), "Invalid password"));
  TBrambell2 back;
  back.SetFilename(FromUtf8(out.string()));
  back.SetPassword(u"Geheim");
  ASSERT_NO_THROW(back.ReadWorkbook());
  ASSERT_GT(back.Sheets().Count(), 0);
  // CellText takes column then row, xlrd's cell_value row then column: (2, 1) here is the same
  // cell as (1, 2) in the script.
  std::string ours = ToUtf8(back.Sheets()[0].CellText(0, 0)) + "|" + ToUtf8(back.Sheets()[0].CellText(2, 1));
  auto r = test::RunCommand({"/usr/bin/python3", "-c",
                             "import sys, io, msoffcrypto, xlrd\n"
                             "f = msoffcrypto.OfficeFile(open(sys.argv[1], 'rb'))\n"
                             "f.load_key(password='Geheim')\n"
                             "b = io.BytesIO(); f.decrypt(b)\n"
                             "s = xlrd.open_workbook(file_contents=b.getvalue()).sheet_by_index(0)\n"
                             "sys.stdout.write(str(s.cell_value(0, 0)) + '|' + str(s.cell_value(1, 2)))\n",
                             out.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, ours);
  // Two blank cells would give "|" on both sides and match without proving anything.
  EXPECT_NE(ours, "|");
}

}  // namespace
}  // namespace korvane
