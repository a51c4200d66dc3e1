// Formula token utilities.
#include "formula/decoder.h"

namespace korvane {
namespace {

// ShiftFormulaReferences raises this for an id it cannot size, and the other two walks use the
// pattern below. Both take the id as two hex digits.
constexpr const char* kShiftUnknown = "未知数据类型[%.2X]";
constexpr const char* kOtherUnknown = "公式中的未知数据类型[%.2X]";

// Operand ids 0x20..0x7F share their layout with the reference class 0x20..0x3F.
uint8_t BaseId(uint8_t id) { return id >= 0x20 ? static_cast<uint8_t>((id & 0x1F) | 0x20) : id; }

// Reached only through the `need` check in FormulaTokenSize. `pos` is where the token starts, not
// where its data runs out.
[[noreturn]] void RaiseTruncated(uint8_t id, size_t pos, size_t length) {
  Raise("Formula token [%.2X] at %d runs past the formula length %d",
        {static_cast<unsigned>(id), pos, length});
}

// The three walks call this before their first token, because FormulaTokenSize takes
// `first(length)` without comparing the length to the buffer. A length equal to the buffer size
// passes.
void CheckLength(ByteSpan tokens, size_t length) {
  if (length > tokens.size())
    Raise("Formula length %d exceeds its data of %d bytes", {length, tokens.size()});
}

}  // namespace

// The size includes the id byte and is at least 1, so a walk that adds it to `pos` always
// advances. Tokens of variable size check their header with `need` before reading a count from it.
size_t FormulaTokenSize(bool is_biff8, ByteSpan tokens, size_t length, size_t pos,
                        const char* unknown_pattern) {
  ByteSpan s = tokens.first(length);
  uint8_t id = GetU8(s, pos);
  size_t size = 0;
  // Testing `pos` first keeps `length - pos` from wrapping below zero, and subtracting avoids an
  // overflow that `pos + n` could have.
  auto need = [&](size_t n) {
    if (pos > length || n > length - pos) RaiseTruncated(id, pos, length);
  };
  // BaseId would fold ids from 0x80 up onto known ones, for example 0x84 onto 0x24, so they must
  // be stopped here.
  if (id > 0x7D) Raise(unknown_pattern, {static_cast<unsigned>(id)});
  switch (BaseId(id)) {
    case 0x01:
    case 0x02:
      size = 5;
      break;
    case 0x17:
      need(2);
      if (is_biff8) {
        need(3);
        // A count of 5 gives 3 + 5 = 8 bytes, or 3 + 10 = 13 when the flag byte is nonzero and
        // characters take two bytes.
        size = 3 + static_cast<size_t>(s[pos + 1]) * (s[pos + 2] != 0 ? 2 : 1);
      } else {
        size = 2 + static_cast<size_t>(s[pos + 1]);
      }
      break;
    case 0x19:
      need(4);
      // The 0x04 form has 4 fixed bytes and then count + 1 two-byte entries: a count of 3 gives 6
      // + 6 = 12.
      size = s[pos + 1] == 0x04 ? 6 + 2 * static_cast<size_t>(GetU16(s, pos + 2)) : 4;
      break;
    case 0x1C:
    case 0x1D:
      size = 2;
      break;
    case 0x1E:
    case 0x21:
      size = 3;
      break;
    case 0x1F:
      size = 9;
      break;
    case 0x20:
      size = 8;
      break;
    case 0x22:
      size = 4;
      break;
    case 0x23:
      size = is_biff8 ? 5 : 15;
      break;
    case 0x24:
    case 0x2A:
    case 0x2C:
      size = is_biff8 ? 5 : 4;
      break;
    case 0x25:
    case 0x2B:
    case 0x2D:
      size = is_biff8 ? 9 : 7;
      break;
    case 0x26:
    case 0x27:
    case 0x28:
      size = 7;
      break;
    case 0x29:
      size = 3;
      break;
    case 0x2E:
    case 0x2F:
      need(3);
      // The bytes counted by the u16 belong to the token, so a walk steps over them and does not
      // read them as tokens.
      size = 3 + static_cast<size_t>(GetU16(s, pos + 1));
      break;
    case 0x39:
      size = is_biff8 ? 7 : 25;
      break;
    case 0x3A:
    case 0x3C:
      size = is_biff8 ? 7 : 18;
      break;
    case 0x3B:
    case 0x3D:
      size = is_biff8 ? 11 : 21;
      break;
    case 0x38:
      // Tests the raw id, since 0x38 itself shares this base but is not accepted.
      if (id == 0x58 || id == 0x78) {
        size = 3;
        break;
      }
      Raise(unknown_pattern, {static_cast<unsigned>(id)});
    default:
      if (id >= 0x03 && id <= 0x16) {
        size = 1;
        break;
      }
      if (id == 0x1A || id == 0x1B) {
        size = 1;
        break;
      }
      Raise(unknown_pattern, {static_cast<unsigned>(id)});
  }
  // For fixed-size tokens this is the only length check. A 9-byte token at position 10 of a
  // 15-byte stream raises, as only 5 bytes are left.
  need(size);
  return size;
}

namespace {

// One corner of a reference: where its row and column fields lie in the token.
struct Corner {
  // Offsets count from the token's id byte, and the row field is a u16 in both versions.
  size_t row_off;
  size_t col_off;  // BIFF8: u16 column field; BIFF5: column byte
};

// Corners of a reference token (by base id), empty for other tokens.
int Corners(bool is_biff8, uint8_t base, Corner out[2]) {
  switch (base) {
    case 0x24:
    case 0x2C:
      out[0] = {1, 3};
      return 1;
    case 0x25:
    case 0x2D:
      out[0] = {1, 5};
      // Both rows come before both columns. BIFF8 columns take two bytes (5 and 7), BIFF5 columns
      // one (5 and 6).
      out[1] = {3, is_biff8 ? 7u : 6u};
      return 2;
    case 0x3A:
      // The sheet part comes before the row: 2 bytes in BIFF8, 14 in BIFF5.
      out[0] = is_biff8 ? Corner{3, 5} : Corner{15, 17};
      return 1;
    case 0x3B:
      out[0] = is_biff8 ? Corner{3, 7} : Corner{15, 19};
      out[1] = is_biff8 ? Corner{5, 9} : Corner{17, 20};
      return 2;
  }
  return 0;
}

// The flags stay apart from the numbers so that arithmetic on `row` and `col` cannot disturb them.
struct Parts {
  int row;
  int col;
  bool row_rel;
  bool col_rel;
  uint16_t row_flags;  // bits kept in the row field (BIFF5)
  uint16_t col_flags;  // bits kept in the column field (BIFF8)
};

// The relative bits sit in the column field in BIFF8 and in the row field in BIFF5. A BIFF8 column
// field of 0xC003 is column 3 with both parts relative; a BIFF5 row field of 0x8005 is row 5, row
// relative.
Parts ReadCorner(bool is_biff8, ByteSpan t, const Corner& c) {
  Parts p{};
  if (is_biff8) {
    uint16_t rw = GetU16(t, c.row_off);
    uint16_t cf = GetU16(t, c.col_off);
    p.row = rw;
    p.col = cf & 0x3FFF;
    p.col_rel = (cf & 0x4000) != 0;
    p.row_rel = (cf & 0x8000) != 0;
    p.col_flags = cf & 0xC000;
  } else {
    uint16_t rw = GetU16(t, c.row_off);
    p.row = rw & 0x3FFF;
    p.col = GetU8(t, c.col_off);
    p.col_rel = (rw & 0x4000) != 0;
    p.row_rel = (rw & 0x8000) != 0;
    p.row_flags = rw & 0xC000;
  }
  return p;
}

// Puts the saved flags back, so a reference stays relative or absolute after a move. The caller
// has range-checked the numbers, so the masks cut nothing off.
void WriteCorner(bool is_biff8, MutableByteSpan t, const Corner& c, const Parts& p) {
  if (is_biff8) {
    PutU16(t, c.row_off, static_cast<uint16_t>(p.row));
    PutU16(t, c.col_off, static_cast<uint16_t>((p.col & 0x3FFF) | p.col_flags));
  } else {
    PutU16(t, c.row_off, static_cast<uint16_t>((p.row & 0x3FFF) | p.row_flags));
    PutU8(t, c.col_off, static_cast<uint8_t>(p.col));
  }
}

}  // namespace

// Moved and deleted tokens keep their size, so the stream never has to be repacked. An unknown or
// cut token raises in mid-walk, after earlier tokens have already been rewritten.
size_t ShiftFormulaReferences(bool is_biff8, MutableByteSpan tokens, size_t length, int col_delta,
                              int row_delta, bool keep_first_row, bool shift_all) {
  CheckLength(tokens, length);
  const int max_row = is_biff8 ? 65535 : 16383;
  size_t pos = 0;
  while (pos < length) {
    size_t size = FormulaTokenSize(is_biff8, tokens, length, pos, kShiftUnknown);
    uint8_t id = tokens[pos];
    uint8_t base = BaseId(id);
    Corner corners[2];
    int n = base >= 0x20 ? Corners(is_biff8, base, corners) : 0;
    if (n > 0) {
      MutableByteSpan t = tokens.subspan(pos, size);
      Parts parts[2];
      bool inside = true;
      for (int i = 0; i < n; ++i) {
        parts[i] = ReadCorner(is_biff8, t, corners[i]);
        Parts& p = parts[i];
        bool move_row = shift_all || p.row_rel;
        bool move_col = shift_all || p.col_rel;
        // This overrides shift_all, but the column still moves. An area over rows 0 to 9 with a
        // row delta of 3 becomes 0 to 12.
        if (keep_first_row && i == 0) move_row = false;
        if (move_row) p.row += row_delta;
        if (move_col) p.col += col_delta;
        // Checked as int before narrowing: row 2 moved by -3 is -1 and counts as outside, where a
        // u16 would wrap to 65535.
        if (p.row < 0 || p.row > max_row || p.col < 0 || p.col > 255) inside = false;
      }
      // Writing waits until both corners are known to fit, so an area is never left half moved.
      if (inside) {
        for (int i = 0; i < n; ++i) WriteCorner(is_biff8, t, corners[i], parts[i]);
      } else {
        uint8_t deleted = 0;
        switch (base) {
          case 0x24:
          case 0x2C:
            deleted = 0x0A;
            break;
          case 0x25:
          case 0x2D:
            deleted = 0x0B;
            break;
          case 0x3A:
            deleted = 0x0C;
            break;
          case 0x3B:
            deleted = 0x0D;
            break;
        }
        // The high nibble keeps the operand class: 0x44 becomes 0x4A, and 0x2C becomes 0x2A. The
        // old row and column bytes stay in place.
        t[0] = static_cast<uint8_t>((id & 0xF0) + deleted);
      }
    }
    pos += size;
  }
  return pos;
}

size_t SharedFormulaToCellTokens(bool is_biff8, MutableByteSpan tokens, size_t length, int col,
                                 int row) {
  CheckLength(tokens, length);
  size_t pos = 0;
  while (pos < length) {
    size_t size = FormulaTokenSize(is_biff8, tokens, length, pos, kOtherUnknown);
    uint8_t id = tokens[pos];
    uint8_t base = BaseId(id);
    if (base == 0x2C || base == 0x2D) {
      MutableByteSpan t = tokens.subspan(pos, size);
      Corner corners[2];
      int n = Corners(is_biff8, base, corners);
      for (int i = 0; i < n; ++i) {
        const Corner& c = corners[i];
        if (is_biff8) {
          uint16_t rw = GetU16(t, c.row_off);
          uint16_t cf = GetU16(t, c.col_off);
          // With the row flag set the field is a signed offset: 0xFFFE at row 10 gives 8. Without
          // it the field is already the row.
          int r = (cf & 0x8000) ? row + static_cast<int16_t>(rw) : rw;
          int cc = (cf & 0x4000) ? col + static_cast<int8_t>(cf & 0xFF) : (cf & 0xFF);
          PutU16(t, c.row_off, static_cast<uint16_t>(r & 0xFFFF));
          // The masks do the wrapping, so column 0 with offset -1 becomes 255. The relative flags
          // are kept for later shifts.
          PutU16(t, c.col_off, static_cast<uint16_t>((cc & 0xFF) | (cf & 0xC000)));
        } else {
          uint16_t rw = GetU16(t, c.row_off);
          uint8_t cb = GetU8(t, c.col_off);
          int off = rw & 0x3FFF;
          // 0x3FFF becomes -1, which at row 0 wraps to 16383 when masked below.
          if (off & 0x2000) off -= 0x4000;  // signed 14-bit
          int r = (rw & 0x8000) ? row + off : (rw & 0x3FFF);
          int cc = (rw & 0x4000) ? col + static_cast<int8_t>(cb) : cb;
          PutU16(t, c.row_off, static_cast<uint16_t>((r & 0x3FFF) | (rw & 0xC000)));
          PutU8(t, c.col_off, static_cast<uint8_t>(cc & 0xFF));
        }
      }
      // The size is the same for both forms, so the `size` read above still leads to the next
      // token.
      t[0] = static_cast<uint8_t>(id - 0x08);  // 0x2C -> 0x24, 0x2D -> 0x25, same class
    }
    pos += size;
  }
  return pos;
}

// Two cursors run together: `pos` over the tokens and `extra` over the blocks behind them, so
// blocks are matched to tokens purely by order.
size_t FormulaArrayDataLength(ByteSpan data, size_t length) {
  CheckLength(data, length);
  size_t pos = 0;
  size_t extra = length;  // where the next block starts
  while (pos < length) {
    size_t size = FormulaTokenSize(true, data, length, pos, kOtherUnknown);
    uint8_t base = BaseId(data[pos]);
    if (base == 0x20) {
      // Both dimensions are stored less one: a column byte of 2 and a row field of 1 mean 3 x 2 =
      // 6 values after the 3-byte header.
      size_t cols = static_cast<size_t>(GetU8(data, extra)) + 1;
      size_t rows = static_cast<size_t>(GetU16(data, extra + 1)) + 1;
      extra += 3;
      for (size_t i = 0; i < cols * rows; ++i) {
        uint8_t type = GetU8(data, extra);
        size_t v = 9;
        if (type == 0x02) {
          size_t count = GetU16(data, extra + 1);
          // Type, count and flag take 4 bytes before the characters: 3 characters with flag 1 give
          // 4 + 6 = 10. Other types count 9 bytes, type byte included.
          v = 4 + count * (GetU8(data, extra + 3) == 1 ? 2 : 1);
        }
        // Checked before the cursor moves, as the next value's type is read from the new position.
        CheckRange(data.size(), extra, v);
        extra += v;
      }
    } else if (base == 0x26) {
      // The mem-area token's list of areas: count u16, then 8 bytes per area.
      size_t count = GetU16(data, extra);
      CheckRange(data.size(), extra, 2 + 8 * count);
      extra += 2 + 8 * count;
    }
    pos += size;
  }
  return extra - length;
}

}  // namespace korvane
