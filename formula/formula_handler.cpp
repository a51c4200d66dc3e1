/*
 * Owns the cell-store list and the two name tables of a workbook, builds them with the handler and
 * clears them together, while both text conversions only raise.
 */
#include "formula/formula_handler.h"

#include "engine/cells.h"
#include "formula/names.h"
#include "platform/errors.h"

namespace korvane {

TFormulaHandler::TFormulaHandler(TBrambell2& owner, TSST2& strings)
    : owner_(owner),
      strings_(strings),
      stores_(std::make_unique<TCellValuesList>(&strings)),
      external_names_(std::make_unique<TExternalNames>()),
      internal_names_(std::make_unique<TInternalNames>()) {}

// Names go first and the cell stores last, the reverse of their construction.
TFormulaHandler::~TFormulaHandler() {
  internal_names_.reset();
  external_names_.reset();
  stores_.reset();
}

void TFormulaHandler::ClearNames() {
  external_names_->Clear();
  internal_names_->Clear();
  stores_->ClearStores();
}

// Raises before touching `text`, so the caller's string keeps its content.
void TFormulaHandler::CellFormulaToText(ByteSpan tokens, int sheet_index, int col, int row,
                                        std::u16string& text) {
  Raise("Formula text is not available");
}

void TFormulaHandler::FormulaToText(ByteSpan tokens, std::u16string& text) {
  Raise("Formula text is not available");
}

}  // namespace korvane
