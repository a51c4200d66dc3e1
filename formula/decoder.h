// Formula token utilities: moving references, shared formulas to cell tokens, and the size of
// the extra data (array constants, mem-area lists) that follows a token stream.
// They walk BIFF5 and BIFF8 token streams; every token is checked against the stream length.
#pragma once

#include <cstdint>

#include "platform/bytes.h"

namespace korvane {

// Size in bytes of the token at `pos` of a BIFF5 or BIFF8 stream of `length` bytes, checked to
// lie inside the length. A mem-func token (0x29) counts 3 bytes: its sub-expression follows as
// ordinary tokens. `unknown_pattern` is raised with the id for ids the walk does not know.
size_t FormulaTokenSize(bool is_biff8, ByteSpan tokens, size_t length, size_t pos,
                        const char* unknown_pattern);

// Moves every cell reference and area (plain, relative, 3-D) by the deltas, in place.
// shift_all moves every part, otherwise only relative ones; keep_first_row keeps the first row
// of each reference. A result outside the sheet turns the token into its deleted form.
// Returns the number of bytes walked.
size_t ShiftFormulaReferences(bool is_biff8, MutableByteSpan tokens, size_t length, int col_delta,
                              int row_delta, bool keep_first_row, bool shift_all);

// Rewrites the relative tokens (0x2C, 0x2D and class variants) of a shared formula into the
// ordinary reference tokens of the cell at (col, row), in place. Offsets that leave the sheet
// wrap around it, as the format's modular offsets do. Returns the number of bytes walked.
size_t SharedFormulaToCellTokens(bool is_biff8, MutableByteSpan tokens, size_t length, int col,
                                 int row);

// Bytes of extra data after the `length` bytes of BIFF8 tokens in `data`: one block per array
// constant token and per mem-area token, in token order. Every block must lie inside `data`.
size_t FormulaArrayDataLength(ByteSpan data, size_t length);

}  // namespace korvane
