// Subqueries as operator trees: executing, correlation, reading the rows.
#include "engine/query/algebra/VRXAOSubquery.h"

#include "engine/base/VRXExcept.h"
#include "engine/values/VRXTypesRoutines.h"
#include "engine/query/expressions/VRXExprNode.h"

namespace vrx {

// Holds the root, which Execute has already opened.
TVRXAOSubqueryRows::TVRXAOSubqueryRows(std::unique_ptr<TVRXAO> root) : root_(std::move(root)) {}

int32_t TVRXAOSubqueryRows::FieldCount() const {
  return static_cast<int32_t>(root_->OutputColumns().size());
}

int64_t TVRXAOSubqueryRows::RowCount() { return root_->RecordCount(); }

// Cleared first, so an out-of-range field or an empty result leaves `value` cleared. Only the
// first row is read, after moving to it.
void TVRXAOSubqueryRows::FirstRowValue(int32_t field, TVRXVariant& value) {
  value.Clear();
  const std::vector<int32_t> output = root_->OutputColumns();
  if (field < 0 || field >= static_cast<int32_t>(output.size())) return;
  root_->First();
  if (!root_->Eof()) root_->GetColumnValue(value, output[static_cast<size_t>(field)]);
}

// Only the first output column is compared. The scan stops at the first row satisfying `op`, and
// an empty result gives false.
bool TVRXAOSubqueryRows::AnySatisfies(uint8_t op, const TVRXVariant& value) {
  const std::vector<int32_t> output = root_->OutputColumns();
  if (output.empty()) return false;
  TVRXVariant field;
  for (root_->First(); !root_->Eof(); root_->Next()) {
    root_->GetColumnValue(field, output.front());
    const int compared = field.Compare(value, {.rawCodes = true});
    if (TVRXExprNodeComparison::Satisfies(op, compared, true)) return true;
  }
  return false;
}

namespace {

// Subqueries being built or run on this thread, one inside the other.
thread_local int32_t nesting = 0;

// The refusal of too deep a nesting; never read as "cannot be placed".
class ETooDeep : public EVRXException {
 public:
  using EVRXException::EVRXException;
};

// Counts nesting per thread. A refused level throws before incrementing, so no destructor runs for
// it and the counter stays balanced.
struct NestingGuard {
  NestingGuard() {
    if (nesting >= kMaxSubqueryNesting)
      throw ETooDeep("Subqueries are nested too deeply (more than %d levels)",
                          {kMaxSubqueryNesting}, kErrExprSubquery);
    ++nesting;
  }
  ~NestingGuard() { --nesting; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

}  // namespace

// Every build, including the type and size probes and the placement checks, counts as one nesting
// level.
TVRXAOSubquery::TVRXAOSubquery(TVRXSubqueryTreeBuilder builder)
    : builder_([inner = std::move(builder)](TVRXExprRowSource* outerOperator,
                                            TVRXExprRowSource* outerCursor, bool allowUnplaced,
                                            bool& allPlaced) {
        NestingGuard guard;
        return inner(outerOperator, outerCursor, allowUnplaced, allPlaced);
      }) {}

std::unique_ptr<TVRXSubqueryRows> TVRXAOSubquery::Execute(TVRXExprRowSource* outerOperator,
                                                          TVRXExprRowSource* outerCursor) {
  bool allPlaced = true;
  // Execute adds its own level around the build, so building here counts two levels and opening
  // counts one.
  NestingGuard guard;
  std::unique_ptr<TVRXAO> root = builder_(outerOperator, outerCursor, false, allPlaced);
  // Opened with the outer row sources, so correlated conditions read the current outer row.
  root->Open(true, outerOperator, outerCursor);
  return std::make_unique<TVRXAOSubqueryRows>(std::move(root));
}

// A trial build that may leave conditions unplaced. Any engine error means the subquery cannot be
// evaluated here. The depth refusal is rethrown instead, so it is not mistaken for that.
bool TVRXAOSubquery::CanEvaluateOn(TVRXExprRowSource* outerOperator,
                                   TVRXExprRowSource* outerCursor) {
  bool allPlaced = false;
  try {
    builder_(outerOperator, outerCursor, true, allPlaced);
  } catch (const ETooDeep&) {
    throw;
  } catch (const EVRXException&) {
    return false;
  }
  return allPlaced;
}

// With no outer sources the subquery cannot depend on them. Otherwise it is built with no outer
// sources: a failed build, or a condition left unplaced, means it needs the outer row.
bool TVRXAOSubquery::Correlated(TVRXExprRowSource* outerOperator, TVRXExprRowSource* outerCursor) {
  if (outerOperator == nullptr && outerCursor == nullptr) return false;
  // Without the outer row some condition finds no operator.
  bool allPlaced = false;
  try {
    builder_(nullptr, nullptr, true, allPlaced);
  } catch (const ETooDeep&) {
    throw;
  } catch (const EVRXException&) {
    return true;
  }
  return !allPlaced;
}

// Built without opening, only to read the type of the first output column. A result with no
// columns is an error.
TVRXAdvancedFieldType TVRXAOSubquery::DataType() {
  bool allPlaced = false;
  std::unique_ptr<TVRXAO> root = builder_(nullptr, nullptr, true, allPlaced);
  const std::vector<int32_t> output = root->OutputColumns();
  if (output.empty())
    throw EVRXException("Cannot determine expression type", kErrExprCannotDetermineType);
  return root->GetColumnType(output.front());
}

// A result with no output columns gives size 0.
int32_t TVRXAOSubquery::DataSize() {
  bool allPlaced = false;
  std::unique_ptr<TVRXAO> root = builder_(nullptr, nullptr, true, allPlaced);
  const std::vector<int32_t> output = root->OutputColumns();
  return output.empty() ? 0 : root->GetColumnSize(output.front());
}

}  // namespace vrx
