"""Compares, through python3-xlrd with formatting_info, each workbook with the one the engine
wrote from it: sheet names, cell values, merged cells, column widths, row heights, and each
cell's font and fill.

usage: xlrd_compare_written.py EXCEPTIONS_FILE ORIGINAL=WRITTEN...

EXCEPTIONS_FILE lines: "FILE WHAT" (WHAT one of names, values, merged, columns, rows, fonts,
fills; "FILE all" excuses the file), each followed by "# reason". Originals that xlrd can not
read are passed over. Prints one line per difference that is not excused, then
"compared N files, D differences".
"""
import math
import os
import sys

import xlrd


def load_exceptions(path):
    out = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                name, what = line.split()
                out.add((name, what))
    return out


def font_key(book, xf):
    f = book.font_list[xf.font_index]
    return (f.name, f.height, f.weight, f.italic, f.underline_type, f.struck_out,
            f.colour_index, f.escapement)


def fill_key(xf):
    b = xf.background
    return (b.fill_pattern, b.pattern_colour_index, b.background_colour_index)


def summary(path):
    book = xlrd.open_workbook(path, formatting_info=True, logfile=open(os.devnull, "w"))
    sheets = []
    for sheet in book.sheets():
        values, fonts, fills = {}, {}, {}
        for r in range(sheet.nrows):
            for c in range(sheet.row_len(r)):
                cell = sheet.cell(r, c)
                if cell.ctype != xlrd.XL_CELL_EMPTY:
                    v = cell.value
                    if isinstance(v, float) and math.isnan(v):
                        v = "nan"  # compares equal to itself
                    values[(r, c)] = (cell.ctype, v)
                xf = book.xf_list[cell.xf_index] if cell.xf_index is not None else None
                if xf is not None and cell.ctype != xlrd.XL_CELL_EMPTY:
                    fonts[(r, c)] = font_key(book, xf)
                    fills[(r, c)] = fill_key(xf)
        columns = {c: (i.width, i.hidden) for c, i in sheet.colinfo_map.items()}
        rows = {r: (i.height, i.hidden) for r, i in sheet.rowinfo_map.items()}
        sheets.append({
            "names": sheet.name,
            "values": values,
            "merged": sorted(sheet.merged_cells),
            "columns": columns,
            "rows": rows,
            "fonts": fonts,
            "fills": fills,
        })
    return sheets


def first_difference(a, b):
    if isinstance(a, dict) and isinstance(b, dict):
        for k in sorted(set(a) | set(b), key=repr):
            if a.get(k) != b.get(k):
                return "%r: %r vs %r" % (k, a.get(k), b.get(k))
    return "%r vs %r" % (a, b)


def main():
    exceptions = load_exceptions(sys.argv[1])
    compared = differences = 0
    for pair in sys.argv[2:]:
        original, written = pair.split("=", 1)
        name = os.path.basename(original)
        if (name, "all") in exceptions:
            continue
        try:
            before = summary(original)
        except Exception:
            continue
        try:
            after = summary(written)
        except Exception as e:
            print("%s: the written file does not open: %s" % (name, e))
            differences += 1
            continue
        compared += 1
        if len(before) != len(after):
            print("%s: %d sheets vs %d" % (name, len(before), len(after)))
            differences += 1
            continue
        for i, (sa, sb) in enumerate(zip(before, after)):
            for what in ("names", "values", "merged", "columns", "rows", "fonts", "fills"):
                if (name, what) in exceptions or sa[what] == sb[what]:
                    continue
                print("%s sheet %d %s: %s" % (name, i, what, first_difference(sa[what], sb[what])))
                differences += 1
    print("compared %d files, %d differences" % (compared, differences))


if __name__ == "__main__":
    main()
