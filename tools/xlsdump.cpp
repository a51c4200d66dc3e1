// xlsdump: reads a workbook with the engine and prints its sheets and cells as JSON.
//   xlsdump [--password PW] FILE
//   xlsdump --write OUT [--version 4|5|8] [--password PW] FILE   (reads FILE, writes it to OUT)
// {"version": V, "sheets": [{"name": "...", "lastRow": R, "lastCol": C,
//   "cells": [[row, col, kind, "display text"], ...]}, ...]}
// On failure the engine's message goes to stderr and the exit status is 1.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "engine/biff_reader.h"
#include "engine/biff_writer.h"
#include "engine/cells.h"
#include "engine/component.h"
#include "engine/sheet.h"
#include "platform/codepage.h"
#include "platform/errors.h"

using namespace korvane;

namespace {

void AppendJsonString(std::string& out, const std::string& utf8) {
  out.push_back('"');
  // The bytes are taken as unsigned so that UTF-8 bytes from 0x80 up do not look like control
  // characters. They are copied unchanged, which JSON allows.
  for (unsigned char c : utf8) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

// Gives the BIFF number, the same numbering that --version takes. Any other value is shown as 0.
int VersionNumber(TExcelVersion v) {
  switch (v) {
    case xvExcel21:
      return 2;
    case xvExcel30:
      return 3;
    case xvExcel40:
      return 4;
    case xvExcel50:
      return 5;
    case xvExcel97:
      return 8;
    default:
      return 0;
  }
}

int Usage() {
  std::cerr << "usage: xlsdump [--password PW] FILE\n"
               "       xlsdump --write OUT [--version 4|5|8] [--password PW] FILE\n";
  // Status 2 sets a wrong command line apart from a failed run, which ends with 1.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file, password, write_to;
  int write_version = 0;
  bool have_file = false;
  // Options may come in any order, and a repeated one overrides the earlier value. Each option
  // with a value takes the next argument whatever it looks like, so a password may begin with a
  // dash.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--password") {
      if (++i >= argc) return Usage();
      password = argv[i];
    } else if (a == "--write") {
      if (++i >= argc) return Usage();
      write_to = argv[i];
    } else if (a == "--version") {
      if (++i >= argc) return Usage();
      std::string v = argv[i];
      if (v != "4" && v != "5" && v != "8") return Usage();
      // The check above leaves only one-digit strings, so "8" gives '8' - '0' = 8. Zero stays free
      // to mean that no version was asked for.
      write_version = v[0] - '0';
    } else if (a == "--help" || a == "-h") {
      Usage();
      // Asking for help prints the same text but counts as success, and arguments after it are not
      // looked at.
      return 0;
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      // A lone "-" does not end up here; it is taken as a file name.
      return Usage();
    } else {
      if (have_file) return Usage();
      file = a;
      have_file = true;
    }
  }
  if (!have_file) return Usage();
  // This has to wait until all arguments are read, because --version may stand before --write.
  if (write_version != 0 && write_to.empty()) return Usage();

  RegisterBiffReader();
  try {
    TBrambell2 book;
    book.SetFilename(FromUtf8(file));
    // Without the option this passes an empty password.
    book.SetPassword(FromUtf8(password));
    book.ReadWorkbook();
    if (!write_to.empty()) {
      RegisterBiffWriter();
      // An explicit version wins. Without one, a BIFF5 or BIFF8 workbook keeps the version it was
      // read with.
      if (write_version != 0)
        book.SetVersion(write_version == 4 ? xvExcel40 : write_version == 5 ? xvExcel50 : xvExcel97);
      else if (book.Version() < xvExcel50)
        book.SetVersion(xvExcel97);  // BIFF2-BIFF4 workbooks are written as BIFF8 by default
      // The password encrypts the output too (BIFF8 only).
      if (book.Version() < xvExcel97) book.SetPassword(u"");
      // The same object is used for input and output, so the name may change only after
      // ReadWorkbook has finished with the first one.
      book.SetFilename(FromUtf8(write_to));
      book.WriteWorkbook();
      // Writing replaces the dump: no JSON is printed in this mode.
      return 0;
    }

    // The whole text is gathered before anything is printed. If the engine raises an exception at
    // a later sheet, stdout stays empty instead of holding half a JSON document.
    std::string out;
    out += "{\"version\": " + std::to_string(VersionNumber(book.Version())) + ", \"sheets\": [";
    TSheets& sheets = book.Sheets();
    for (int s = 0; s < sheets.Count(); ++s) {
      TSheet& sheet = sheets.GetSheet(s);
      if (s > 0) out += ", ";
      out += "{\"name\": ";
      AppendJsonString(out, ToUtf8(sheet.Name()));
      out += ", \"lastRow\": " + std::to_string(sheet.LastRow());
      out += ", \"lastCol\": " + std::to_string(sheet.LastCol());
      out += ", \"cells\": [";
      TCellValues& cells = sheet.Cells();
      // Starts the walk that NextCell continues until it returns null, so it has to be called for
      // each sheet before the loop.
      cells.BeginIterate();
      bool first = true;
      while (TCell* cell = cells.NextCell()) {
        if (!first) out += ", ";
        first = false;
        out += "[" + std::to_string(cell->Row()) + ", " + std::to_string(cell->Col()) + ", " +
               std::to_string(cell->CellKind()) + ", ";
        // CellText takes the column first, while the JSON entry lists the row first.
        AppendJsonString(out, ToUtf8(sheet.CellText(cell->Col(), cell->Row())));
        out += "]";
      }
      out += "]}";
    }
    out += "]}\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
  } catch (const Exception& e) {
    std::cerr << e.Message() << "\n";
    return 1;
  }
  return 0;
}
