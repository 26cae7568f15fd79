// Joins. The right input's rows are indexed once by their key values (a
// hash of the keys, each brought to the type both sides share, to the
// positions of the rows); each left row then finds the rows of equal keys
// and visits them by position. A NULL key never matches. Unmatched rows of
// an outer join come with NULLs on the other side: left ones right after
// their left row, right ones after the last left row. The left input is
// read once, in order.
#include <algorithm>
#include <unordered_map>

#include "engine/base/VRXExcept.h"
#include "engine/values/VRXTypesRoutines.h"
#include "engine/query/algebra/VRXAORowKey.h"
#include "engine/query/algebra/VRXRelationalAlgebra.h"

namespace vrx {

namespace {

// Splits at the last dot, so "a.b.c" gives table "a.b" and field "c". A name with no dot gives an
// empty table and the whole name as the field.
void SplitName(const std::string& name, std::string& table, std::string& field) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) {
    table.clear();
    field = name;
  } else {
    table = name.substr(0, dot);
    field = name.substr(dot + 1);
  }
}

// Gives the column number of a possibly qualified name in `op`. It gives -1 both when the name is
// missing and when it is ambiguous, because only Found counts.
int32_t ColumnIn(const TVRXAO& op, const std::string& name) {
  std::string table, field;
  SplitName(name, table, field);
  TVRXExprColumn column;
  return op.FindColumn(table, field, column) == TVRXColumnLookup::Found ? column.number : -1;
}

}  // namespace

// Rebuilt by each InternalFirst. `index` and `all` hold indexes into `positions`, and `matched`
// runs parallel to `positions`, so each right row is identified by its read order.
struct TVRXAOJoin::State {
  std::vector<TVRXCursorPosition> positions;                  // the right rows, as read
  std::unordered_map<std::string, std::vector<size_t>> index;  // key -> right rows
  std::vector<size_t> all;                                    // a cross join's run
  std::vector<bool> matched;                                  // per right row
  std::vector<TVRXBaseFieldType> keyTypes;
  std::string key;
  TVRXVariant value;
  // Walk: 0 left rows, 1 unmatched right rows, 2 done.
  int phase = 0;
  // Points into `index`, into `all`, or at the shared empty run, and Step resumes it at `next`.
  const std::vector<size_t>* run = nullptr;  // nullptr: no run found yet
  size_t next = 0;
  bool leftMatched = false;
  bool nullLeft = false;
  bool nullRight = false;
  bool onRow = false;
};

TVRXAOJoin::TVRXAOJoin(const TVRXAOContext& context, uint8_t kind, std::unique_ptr<TVRXAO> left,
                       std::unique_ptr<TVRXAO> right, const std::vector<std::string>& leftFields,
                       const std::vector<std::string>& rightFields)
    : TVRXAO(context), kind_(kind) {
  left_ = std::move(left);
  right_ = std::move(right);
  if (kind_ > jkFull) throw EVRXException("Invalid join type = %d", {kind_}, kErrAOJoinField);
  if (leftFields.size() != rightFields.size())
    throw EVRXException("Error - different lists length. L1 = %d, L2 = %d",
                        {static_cast<int64_t>(leftFields.size()),
                         static_cast<int64_t>(rightFields.size())},
                        kErrAOJoinListLength);
  for (size_t i = 0; i < leftFields.size(); ++i) {
    std::string l = leftFields[i];
    std::string r = rightFields[i];
    int32_t inLeft = ColumnIn(*left_, l);
    int32_t inRight = ColumnIn(*right_, r);
    // The swapped reading is taken only when both names resolve that way, so a half-resolving swap
    // leaves the original pair and its error.
    if (inLeft < 0 || inRight < 0) {
      // The pair may be written the other way round.
      const int32_t swappedLeft = ColumnIn(*left_, r);
      const int32_t swappedRight = ColumnIn(*right_, l);
      if (swappedLeft >= 0 && swappedRight >= 0) {
        std::swap(l, r);
        inLeft = swappedLeft;
        inRight = swappedRight;
      }
    }
    // Still unresolved: if both names resolve in one and the same input, the pair compares that
    // input with itself and gets its own error.
    if (inLeft < 0 || inRight < 0) {
      for (TVRXAO* side : {left_.get(), right_.get()}) {
        const int32_t a = ColumnIn(*side, l);
        const int32_t b = ColumnIn(*side, r);
        if (a >= 0 && b >= 0)
          throw EVRXException(
              "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = "
              "%d, No2 = %d.",
              {l, r, a, b}, kErrAOJoinSameTable);
      }
    }
    // The left name is blamed first when both fail.
    if (inLeft < 0 || inRight < 0) {
      const bool leftBad = inLeft < 0;
      std::string table, field;
      SplitName(leftBad ? l : r, table, field);
      throw EVRXException(
          "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, "
          "FieldExists = %d",
          {leftBad ? left_->TableName() : right_->TableName(), field, static_cast<int64_t>(i), 0},
          kErrAOJoinField);
    }
    leftNames_.push_back(l);
    rightNames_.push_back(r);
    leftKeys_.push_back(inLeft);
    rightKeys_.push_back(inRight);
  }
  // Output columns are all left columns, then all right ones, each flagged by the input it reads
  // from.
  CheckColumnCount(static_cast<size_t>(left_->ColumnCount()) +
                   static_cast<size_t>(right_->ColumnCount()));
  for (int32_t i = 0; i < left_->ColumnCount(); ++i) columns_.push_back(LinkTo(*left_, i, false));
  for (int32_t i = 0; i < right_->ColumnCount(); ++i) columns_.push_back(LinkTo(*right_, i, true));
}

void TVRXAOJoin::SetJoinCondition(std::unique_ptr<TVRXExpression> condition) {
  joinCondition_ = std::move(condition);
}

bool TVRXAOJoin::SideIsNull(bool fromRight) const {
  if (!state_) return false;
  return fromRight ? state_->nullRight : state_->nullLeft;
}

void TVRXAOJoin::Open(bool produceResult, TVRXExprRowSource* outerOperator,
                      TVRXExprRowSource* outerCursor) {
  // Refuses a join with no key pairs and no condition unless it is cross or inner. An inner join
  // without keys then runs as a cross join, because InternalFirst and Step treat empty `leftKeys_`
  // as cross.
  if (kind_ != jkCross && leftKeys_.empty() &&
      (!joinCondition_ || joinCondition_->Root() == nullptr) && kind_ != jkInner)
    throw EVRXException("Empty field list, item count = %d", {0}, kErrAOJoinListEmpty);
  // The inputs deliver the key columns.
  for (int32_t k : leftKeys_) left_->MarkVisible(k);
  for (int32_t k : rightKeys_) right_->MarkVisible(k);
  ExposeFieldsOf(joinCondition_.get());
  outerOperator_ = outerOperator;
  outerCursor_ = outerCursor;
  if (joinCondition_ && joinCondition_->Root() != nullptr) Bind(*joinCondition_);
  left_->SetStreamed(true);
  TVRXAO::Open(produceResult, outerOperator, outerCursor);
  // Until InternalFirst runs, InternalEof reports true and SideIsNull reports false.
  state_.reset();
}

// Only inner and full joins may trade sides, since both keep or drop unmatched rows on either side
// alike. With left 10 rows and right 1000, the sides are swapped so the 10-row input is the one
// indexed. Flipping `fromRight` keeps every column reading its own input.
void TVRXAOJoin::ChildrenOpened() {
  if (kind_ != jkInner && kind_ != jkFull) return;
  if (!left_->CountIsCheap() || !right_->CountIsCheap()) return;
  if (right_->RecordCount() <= left_->RecordCount()) return;
  // The right input is the one indexed: the smaller one goes there. The
  // columns keep their order and follow their input.
  std::swap(left_, right_);
  std::swap(leftKeys_, rightKeys_);
  std::swap(leftNames_, rightNames_);
  for (TVRXFieldLink& link : columns_) link.fromRight = !link.fromRight;
}

// Without a condition every key-equal pair matches. A missing or NULL result counts as no match.
bool TVRXAOJoin::PairMatches() {
  if (!joinCondition_ || joinCondition_->Root() == nullptr) return true;
  const TVRXVariant* ok = joinCondition_->GetValue(false);
  return ok != nullptr && !ok->IsNull() && ok->GetAsLogical();
}

void TVRXAOJoin::InternalFirst() {
  state_ = std::make_unique<State>();
  State& s = *state_;
  const bool cross = kind_ == jkCross || leftKeys_.empty();
  for (size_t i = 0; i < leftKeys_.size(); ++i) {
    const TVRXAdvancedFieldType l = left_->GetColumnType(leftKeys_[i]);
    const TVRXAdvancedFieldType r = right_->GetColumnType(rightKeys_[i]);
    TVRXBaseFieldType type = TVRXBaseFieldType::Unknown;
    // Keys of both sides are encoded in the type CommonBaseType gives for the pair. If either
    // side's type is unknown, each value encodes as its own type.
    if (l != TVRXAdvancedFieldType::Unknown && r != TVRXAdvancedFieldType::Unknown)
      type = CommonBaseType(BaseTypeOf(l), BaseTypeOf(r), false);
    s.keyTypes.push_back(type);
  }
  TVRXAOTableAccess* rightTable = right_->ResultTable();
  // The whole right input is read here, once per InternalFirst, keeping only bookmarks so that
  // rows can be revisited in any order later.
  for (right_->First(); !right_->Eof(); right_->Next()) {
    const size_t entry = s.positions.size();
    s.positions.push_back(rightTable->Bookmark());
    if (cross) {
      s.all.push_back(entry);
      continue;
    }
    s.key.clear();
    bool nullKey = false;
    // Encoding stops at the first NULL key column. Such a row stays out of the index and never
    // matches, but keeps its position, so a right or full join still emits it in phase 1.
    for (size_t i = 0; i < rightKeys_.size() && !nullKey; ++i) {
      right_->GetColumnValue(s.value, rightKeys_[i]);
      nullKey = s.value.IsNull();
      AppendRowKey(s.key, s.value, s.keyTypes[i]);
    }
    // Rows with equal keys share one run, in read order.
    if (!nullKey) s.index[s.key].push_back(entry);
  }
  s.matched.assign(s.positions.size(), false);
  pendingAdvance_ = false;
  left_->First();
  s.phase = 0;
  s.run = nullptr;
  Step();
}

void TVRXAOJoin::Step() {
  State& s = *state_;
  const bool cross = kind_ == jkCross || leftKeys_.empty();
  const bool keepLeft = kind_ == jkLeft || kind_ == jkFull;
  const bool keepRight = kind_ == jkRight || kind_ == jkFull;
  // The run of a left row whose key is NULL or absent from the index.
  static const std::vector<size_t> kNoRows;
  TVRXAOTableAccess* rightTable = right_->ResultTable();
  s.onRow = false;
  s.nullLeft = s.nullRight = false;
  while (s.phase == 0) {
    if (left_->Eof()) {
      // After the last left row, only right and full joins go on to list unmatched right rows.
      s.phase = keepRight ? 1 : 2;
      s.next = 0;
      break;
    }
    if (s.run == nullptr) {
      // A new left row: find its run.
      s.leftMatched = false;
      s.next = 0;
      if (cross) {
        s.run = &s.all;
      } else {
        s.key.clear();
        bool nullKey = false;
        for (size_t i = 0; i < leftKeys_.size() && !nullKey; ++i) {
          left_->GetColumnValue(s.value, leftKeys_[i]);
          nullKey = s.value.IsNull();
          AppendRowKey(s.key, s.value, s.keyTypes[i]);
        }
        const auto found = nullKey ? s.index.end() : s.index.find(s.key);
        s.run = found == s.index.end() ? &kNoRows : &found->second;
      }
    }
    // Yields one pair per call: `next` is advanced before returning, so the following Step resumes
    // after this right row. The bookmark is moved first so the condition reads the candidate pair.
    while (s.next < s.run->size()) {
      const size_t entry = (*s.run)[s.next++];
      rightTable->GotoBookmark(s.positions[entry]);
      if (!PairMatches()) continue;
      s.leftMatched = true;
      s.matched[entry] = true;
      s.onRow = true;
      return;
    }
    // The run is done.
    s.run = nullptr;
    // A left or full join emits an unmatched left row once with NULLs on the right. Setting
    // `leftMatched` stops it being emitted again, and `pendingAdvance_` lets the caller still read
    // this left row before InternalNext moves past it.
    if (keepLeft && !s.leftMatched) {
      s.leftMatched = true;
      s.nullRight = true;
      s.onRow = true;
      // The left row stays current; the next step moves on.
      pendingAdvance_ = true;
      return;
    }
    // Inner or right join, or a left row already matched: move straight to the next left row.
    left_->Next();
  }
  while (s.phase == 1) {
    // Right rows no left row matched, in read order, each with NULLs on the left.
    while (s.next < s.positions.size()) {
      const size_t entry = s.next++;
      if (s.matched[entry]) continue;
      rightTable->GotoBookmark(s.positions[entry]);
      s.nullLeft = true;
      s.onRow = true;
      return;
    }
    s.phase = 2;
  }
}

void TVRXAOJoin::InternalNext() {
  if (!state_) return;
  // Applies the move deferred after an unmatched left row was emitted.
  if (pendingAdvance_) {
    pendingAdvance_ = false;
    left_->Next();
  }
  Step();
}

bool TVRXAOJoin::InternalEof() { return !state_ || !state_->onRow; }

int64_t TVRXAOJoin::InternalRecordCount() {
  // A cross join with no join condition counts as the product, so 3 left rows and 4 right rows
  // give 12. Any other join is counted by walking it, which rebuilds the index.
  if (kind_ == jkCross && !joinCondition_) return left_->RecordCount() * right_->RecordCount();
  int64_t n = 0;
  for (InternalFirst(); !InternalEof(); InternalNext()) ++n;
  return n;
}

TVRXAOJoin::~TVRXAOJoin() = default;

}  // namespace vrx
