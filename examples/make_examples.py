#!/usr/bin/python3
"""Writes the two example workbooks of the README: an inventory and its revised copy.

Run with Debian's python3 (python3-xlwt): /usr/bin/python3 examples/make_examples.py
"""
import os
import xlwt

HERE = os.path.dirname(os.path.abspath(__file__))

HEADER = ["编号", "品名", "数量", "单价", "备注"]
ROWS = [
    [1, "螺丝 M3", 500, 0.05, ""],
    [2, "螺母 M3", 480, 0.04, ""],
    [3, "垫圈", 1000, 0.01, "散装"],
    [4, "Bracket L-40", 25, 2.5, ""],
    [5, "Hinge", 12, 4.75, "stainless"],
    [6, "Cable tie 200mm", 300, 0.02, ""],
    [7, "电源适配器", 8, 39.9, "12V 2A"],
    [8, "Fuse 5A", 40, 0.3, ""],
]


def write(path, rows):
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("库存")
    for c, text in enumerate(HEADER):
        sheet.write(0, c, text)
    for r, row in enumerate(rows, start=1):
        for c, value in enumerate(row):
            if value != "":
                sheet.write(r, c, value)
    book.save(path)


def main():
    write(os.path.join(HERE, "inventory-old.xls"), ROWS)
    new = [list(r) for r in ROWS]
    new[2][2] = 950                                  # row 4 modified: quantity
    new[4][4] = "brass"                              # row 6 modified: remark
    del new[5]                                       # row 7 deleted
    new.insert(1, [9, "Washer M4", 200, 0.02, ""])   # a row inserted after row 2
    new.append([10, "Spring", 60, 0.15, "新增"])      # a row appended
    write(os.path.join(HERE, "inventory-new.xls"), new)


if __name__ == "__main__":
    main()
