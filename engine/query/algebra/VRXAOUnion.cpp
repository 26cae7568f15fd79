// Set operations. UNION ALL reads the left rows, then the right rows; UNION
// is that with DISTINCT on every column. INTERSECT and EXCEPT keep the left
// rows that have (have not) an equal right row, the right rows being
// known by their row keys; without ALL the result is DISTINCT too.
#include <unordered_set>

#include "engine/base/VRXExcept.h"
#include "engine/query/algebra/VRXAORowKey.h"
#include "engine/query/algebra/VRXRelationalAlgebra.h"

namespace vrx {

// Combines two child operators into one row stream. UNION walks every left row and then every
// right row. INTERSECT and EXCEPT first store a key string for each right row in rightRows, then
// walk only the left rows and keep those whose key is found (INTERSECT) or not found (EXCEPT). The
// constructor pairs the columns, by name with CORRESPONDING or else by position, and without ALL
// it turns on the base operator's DISTINCT over every output column. InternalFirst creates State
// anew and Open drops it, so until InternalFirst runs, InternalNext does nothing and InternalEof
// reports true.
struct TVRXAOUnion::State {
  bool onRight = false;
  std::unordered_set<std::string> rightRows;
};

TVRXAOUnion::TVRXAOUnion(const TVRXAOContext& context, std::unique_ptr<TVRXAO> left,
                         const std::vector<std::string>& correspondingBy, bool distinct,
                         bool corresponding, uint8_t kind, std::unique_ptr<TVRXAO> right)
    : TVRXAO(context), kind_(kind), all_(!distinct) {
  left_ = std::move(left);
  right_ = std::move(right);
  if (kind_ > ukExcept) throw EVRXException("Invalid union type = %d", {kind_}, kErrAOUnionType);
  const std::vector<int32_t> l = left_->OutputColumns();
  const std::vector<int32_t> r = right_->OutputColumns();
  auto nameOf = [](TVRXAO& op, int32_t i) {
    const TVRXFieldLink& c = op.Column(i);
    return c.displayName.empty() ? c.fieldName : c.displayName;
  };
  if (corresponding) {
    for (int32_t i : l) {
      const std::string name = nameOf(*left_, i);
      // With a non-empty CORRESPONDING BY list, a left column whose name is not in the list is
      // skipped; an empty list lets every left column take part.
      if (!correspondingBy.empty()) {
        bool listed = false;
        for (const std::string& n : correspondingBy) listed = listed || SameName(n, name);
        if (!listed) continue;
      }
      // Only the first right column with the same name (ASCII case ignored) is paired; a left
      // column with no such right column is left out of the result.
      for (int32_t j : r)
        if (SameName(nameOf(*right_, j), name)) {
          leftColumns_.push_back(i);
          rightColumns_.push_back(j);
          break;
        }
    }
    // An empty pairing is an error, not an operator with no columns.
    if (leftColumns_.empty())
      throw EVRXException("No corresponding columns in the inputs of the set operation",
                          kErrAOUnionColumns);
  } else {
    // Without CORRESPONDING, the k-th output column of the left side pairs with the k-th of the
    // right, so the counts must be equal.
    if (l.size() != r.size())
      throw EVRXException("The inputs of the set operation have %d and %d columns",
                          {static_cast<int64_t>(l.size()), static_cast<int64_t>(r.size())},
                          kErrAOUnionColumns);
    leftColumns_ = l;
    rightColumns_ = r;
  }
  CheckColumnCount(leftColumns_.size());
  for (size_t k = 0; k < leftColumns_.size(); ++k) {
    TVRXFieldLink link = LinkTo(*left_, leftColumns_[k], false);
    // Type and name come from the left column, but the size is the larger of the two. For example,
    // a left size of 10 and a right size of 25 give a result field of size 25 when materialised.
    link.size = std::max(link.size, right_->Column(rightColumns_[k]).size);
    // LinkTo creates hidden links; the set operation's columns must be visible so that
    // OutputColumns lists them.
    link.hidden = false;
    link.displayName = link.fieldName;
    columns_.push_back(std::move(link));
  }
  tableName_ = left_->TableName();
  // DISTINCT over every column also keeps the base Open from streaming this operator, so
  // duplicates are dropped while materialising.
  if (!all_) {
    distinct_ = true;
    for (size_t k = 0; k < columns_.size(); ++k) {
      distinctColumnNumbers_.push_back(static_cast<int32_t>(k));
      distinctColumns_.push_back(columns_[k].fieldName);
    }
  }
}

void TVRXAOUnion::ReadStreamingColumn(int32_t i, TVRXVariant& value) {
  // Only UNION ever stands on a right row; INTERSECT and EXCEPT deliver left rows throughout.
  if (state_ && state_->onRight && kind_ == ukUnion)
    right_->GetColumnValue(value, rightColumns_[static_cast<size_t>(i)]);
  else
    left_->GetColumnValue(value, leftColumns_[static_cast<size_t>(i)]);
}

void TVRXAOUnion::Open(bool produceResult, TVRXExprRowSource* outerOperator,
                       TVRXExprRowSource* outerCursor) {
  // Dropping the state forces a reopened operator to rebuild its right key set in InternalFirst.
  // Marking the children streamed lets each of them stream when its own Open finds that possible.
  state_.reset();
  left_->SetStreamed(true);
  right_->SetStreamed(true);
  TVRXAO::Open(produceResult, outerOperator, outerCursor);
}

void TVRXAOUnion::SkipRejected() {
  if (kind_ == ukUnion) {
    // For UNION, when the left side runs out, the operator switches to the right side once and
    // positions it on its first row; after that InternalNext moves only the right child.
    if (!state_->onRight && left_->Eof()) {
      state_->onRight = true;
      right_->First();
    }
    return;
  }
  // Advances the left child until the membership of the current row's key matches the kind. For
  // example, with right rows {1,2} and left rows 1,3, INTERSECT stops on 1 and EXCEPT on 3.
  std::string key;
  TVRXVariant value;
  for (; !left_->Eof(); left_->Next()) {
    key.clear();
    for (size_t k = 0; k < leftColumns_.size(); ++k) {
      left_->GetColumnValue(value, leftColumns_[k]);
      // Both sides build keys with the result column's base type, so equal values from the left
      // and right produce equal key strings.
      AppendRowKey(key, value, BaseTypeOf(columns_[k].dataType));
    }
    const bool inRight = state_->rightRows.count(key) != 0;
    if (inRight == (kind_ == ukIntersect)) return;
  }
}

void TVRXAOUnion::InternalFirst() {
  state_ = std::make_unique<State>();
  // The right input is read in full once per InternalFirst; duplicate right rows collapse in the
  // set, while each left row is still tested on its own.
  if (kind_ != ukUnion) {
    std::string key;
    TVRXVariant value;
    for (right_->First(); !right_->Eof(); right_->Next()) {
      key.clear();
      for (size_t k = 0; k < rightColumns_.size(); ++k) {
        right_->GetColumnValue(value, rightColumns_[k]);
        AppendRowKey(key, value, BaseTypeOf(columns_[k].dataType));
      }
      state_->rightRows.insert(key);
    }
  }
  left_->First();
  SkipRejected();
}

void TVRXAOUnion::InternalNext() {
  // Without state, InternalFirst has not run yet, so there is no position to move.
  if (!state_) return;
  if (state_->onRight) {
    right_->Next();
    return;
  }
  left_->Next();
  SkipRejected();
}

bool TVRXAOUnion::InternalEof() {
  if (!state_) return true;
  return state_->onRight ? right_->Eof() : left_->Eof();
}

int64_t TVRXAOUnion::InternalRecordCount() {
  int64_t n = 0;
  // The count comes from a full pass, which rebuilds the state and leaves the operator at its end.
  for (InternalFirst(); !InternalEof(); InternalNext()) ++n;
  return n;
}

TVRXAOUnion::~TVRXAOUnion() = default;

}  // namespace vrx
