// Subqueries as operator trees: executing, correlation, reading the rows.
#include "engine/query/algebra/VRXAOSubquery.h"

#include "engine/base/VRXExcept.h"
#include "engine/query/expressions/VRXExprNode.h"

namespace vrx {

TVRXAOSubqueryRows::TVRXAOSubqueryRows(std::unique_ptr<TVRXAO> root) : root_(std::move(root)) {}

int32_t TVRXAOSubqueryRows::FieldCount() const {
  TVRXAOTableAccess* result = root_->ResultTable();
  return result != nullptr ? result->FieldCount() : 0;
}

int64_t TVRXAOSubqueryRows::RowCount() {
  TVRXAOTableAccess* result = root_->ResultTable();
  return result != nullptr ? result->RecordCount() : 0;
}

void TVRXAOSubqueryRows::FirstRowValue(int32_t field, TVRXVariant& value) {
  TVRXAOTableAccess* result = root_->ResultTable();
  value.Clear();
  if (result == nullptr) return;
  result->First();
  if (!result->Eof()) result->Read(field, value);
}

bool TVRXAOSubqueryRows::AnySatisfies(uint8_t op, const TVRXVariant& value) {
  TVRXAOTableAccess* result = root_->ResultTable();
  if (result == nullptr) return false;
  TVRXVariant field;
  for (result->First(); !result->Eof(); result->Next()) {
    result->Read(0, field);
    const int compared = field.Compare(value, {.rawCodes = true});
    if (TVRXExprNodeComparison::Satisfies(op, compared, true)) return true;
  }
  return false;
}

TVRXAOSubquery::TVRXAOSubquery(TVRXSubqueryTreeBuilder builder) : builder_(std::move(builder)) {}

std::unique_ptr<TVRXSubqueryRows> TVRXAOSubquery::Execute(TVRXExprRowSource* outerOperator,
                                                          TVRXExprRowSource* outerCursor) {
  bool allPlaced = true;
  std::unique_ptr<TVRXAO> root = builder_(outerOperator, outerCursor, false, allPlaced);
  root->Open(true, outerOperator, outerCursor);
  return std::make_unique<TVRXAOSubqueryRows>(std::move(root));
}

bool TVRXAOSubquery::CanEvaluateOn(TVRXExprRowSource* outerOperator,
                                   TVRXExprRowSource* outerCursor) {
  bool allPlaced = false;
  try {
    builder_(outerOperator, outerCursor, true, allPlaced);
  } catch (const EVRXException&) {
    return false;
  }
  return allPlaced;
}

bool TVRXAOSubquery::Correlated(TVRXExprRowSource* outerOperator, TVRXExprRowSource* outerCursor) {
  if (outerOperator == nullptr && outerCursor == nullptr) return false;
  // Without the outer row some condition finds no operator.
  bool allPlaced = false;
  try {
    builder_(nullptr, nullptr, true, allPlaced);
  } catch (const EVRXException&) {
    return true;
  }
  return !allPlaced;
}

TVRXAdvancedFieldType TVRXAOSubquery::DataType() {
  bool allPlaced = false;
  std::unique_ptr<TVRXAO> root = builder_(nullptr, nullptr, true, allPlaced);
  const std::vector<int32_t>& required = root->RequiredColumns();
  const int32_t column = required.empty() ? 0 : required.front();
  if (column >= root->ColumnCount())
    throw EVRXException("Cannot determine expression type", kErrExprCannotDetermineType);
  return root->GetColumnType(column);
}

int32_t TVRXAOSubquery::DataSize() {
  bool allPlaced = false;
  std::unique_ptr<TVRXAO> root = builder_(nullptr, nullptr, true, allPlaced);
  const std::vector<int32_t>& required = root->RequiredColumns();
  const int32_t column = required.empty() ? 0 : required.front();
  if (column >= root->ColumnCount()) return 0;
  return root->GetColumnSize(column);
}

}  // namespace vrx
