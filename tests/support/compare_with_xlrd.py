"""Compares xlsdump's sheet names and cell display texts with python3-xlrd's, for every
workbook named on the command line that xlrd reads.

usage: compare_with_xlrd.py XLSDUMP EXCEPTIONS_FILE FILE...

EXCEPTIONS_FILE lines: "FILE" (the whole file is excused), "FILE names" (its sheet names) or
"FILE SHEET ROW COL" (one cell), each followed by "# reason". Prints one line per difference that is not excused, then a
summary line "compared N files, D differences".
"""
import json
import math
import os
import subprocess
import sys

import xlrd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def load_exceptions(path):
    files, names, cells = set(), set(), set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = line.split()
            if len(parts) == 1:
                files.add(parts[0])
            elif len(parts) == 2 and parts[1] == "names":
                names.add(parts[0])
            else:
                cells.add((parts[0], int(parts[1]), int(parts[2]), int(parts[3])))
    return files, names, cells


def xlrd_sheets(path):
    book = xlrd.open_workbook(path, logfile=open(os.devnull, "w"))
    out = []
    for sheet in book.sheets():
        cells = {}
        for r in range(sheet.nrows):
            for c, cell in enumerate(sheet.row(r)):
                t = cell.ctype
                if t in (xlrd.XL_CELL_EMPTY, xlrd.XL_CELL_BLANK):
                    continue
                v = cell.value
                if t == xlrd.XL_CELL_BOOLEAN:
                    v = "TRUE" if v else "FALSE"
                elif t == xlrd.XL_CELL_ERROR:
                    v = xlrd.error_text_from_code.get(v, "#???")
                elif t == xlrd.XL_CELL_TEXT and v == "":
                    continue
                cells[(r, c)] = (t, v)
        out.append((sheet.name, sheet.visibility, cells))
    return out


def same_number(text, value):
    try:
        ours = float(text)
    except ValueError:
        return False
    if math.isnan(value):
        return math.isnan(ours)
    if ours == value:
        return True
    return math.isclose(ours, value, rel_tol=1e-14, abs_tol=1e-300)


def main():
    dump, exceptions_path, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    excused_files, excused_names, excused_cells = load_exceptions(exceptions_path)
    compared = differences = 0
    for path in files:
        name = os.path.basename(path)
        try:
            theirs = xlrd_sheets(path)
        except Exception:
            continue  # xlrd does not read it: not compared
        if name in excused_files:
            continue
        compared += 1
        run = subprocess.run([dump, path], capture_output=True)
        if run.returncode != 0:
            print(f"{name}: xlsdump failed: {run.stderr.decode('utf-8', 'replace').strip()[:200]}")
            differences += 1
            continue
        ours = json.loads(run.stdout.decode("utf-8"))
        # xlrd lists worksheets only; the engine's sheets are the worksheets, macro sheets and
        # modules in file order.
        our_sheets = ours["sheets"]
        our_names = [s["name"] for s in our_sheets]
        if [s[0] for s in theirs] != our_names[: len(theirs)] and name not in excused_names:
            print(f"{name}: sheet names {our_names} != {[s[0] for s in theirs]}")
            differences += 1
        if len(our_sheets) < len(theirs):
            print(f"{name}: {len(our_sheets)} sheets, xlrd {len(theirs)}")
            differences += 1
            continue
        for si, (sheet_name, _, their_cells) in enumerate(theirs):
            our_cells = {}
            for row, col, kind, text in our_sheets[si]["cells"]:
                if text != "":
                    our_cells[(row, col)] = (kind, text)
            for key in sorted(set(their_cells) | set(our_cells)):
                if (name, si, key[0], key[1]) in excused_cells:
                    continue
                t = their_cells.get(key)
                o = our_cells.get(key)
                ok = False
                if t is not None and o is not None:
                    if t[0] in (xlrd.XL_CELL_NUMBER, xlrd.XL_CELL_DATE):
                        ok = same_number(o[1], t[1])
                    else:
                        ok = o[1] == t[1]
                if not ok:
                    differences += 1
                    print(f"{name} {si} {key[0]} {key[1]}: ours {o!r} xlrd {t!r}")
    print(f"compared {compared} files, {differences} differences")


main()
