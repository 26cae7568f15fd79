// Joins. The right input's rows are indexed once by their key values (a
// sorted list of keys and row positions); each left row then finds its run
// of equal keys by binary search and visits those rows by position. Keys
// compare column by column with the engine's comparison; a NULL key never
// matches. Unmatched rows of an outer join come with NULLs on the other
// side: left ones right after their left row, right ones after the last
// left row.
#include <algorithm>

#include "engine/base/VRXExcept.h"
#include "engine/values/VRXTypesRoutines.h"
#include "engine/query/algebra/VRXRelationalAlgebra.h"

namespace vrx {

namespace {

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

int32_t ColumnIn(const TVRXAO& op, const std::string& name) {
  std::string table, field;
  SplitName(name, table, field);
  TVRXExprColumn column;
  return op.FindColumn(table, field, column) == TVRXColumnLookup::Found ? column.number : -1;
}

}  // namespace

struct TVRXAOJoin::State {
  struct Entry {
    std::vector<TVRXVariant> key;
    TVRXCursorPosition position;
    bool hasNull = false;
  };
  std::vector<Entry> entries;       // the right rows, sorted by key (cross join: as read)
  std::vector<size_t> order;        // entries of non-NULL keys, by key
  std::vector<bool> matched;        // per entry: met a left row
  std::vector<TVRXVariant> leftKey;
  // Walk: 0 left rows, 1 unmatched right rows, 2 done.
  int phase = 0;
  size_t runBegin = 0;
  size_t runEnd = 0;
  size_t next = 0;  // the next candidate in the run (index into order / entries)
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
  TVRXAO::Open(produceResult, outerOperator, outerCursor);
  state_.reset();
}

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

bool TVRXAOJoin::PairMatches() {
  if (!joinCondition_ || joinCondition_->Root() == nullptr) return true;
  const TVRXVariant* ok = joinCondition_->GetValue(false);
  return ok != nullptr && !ok->IsNull() && ok->GetAsLogical();
}

namespace {

int CompareKeys(const std::vector<TVRXVariant>& a, const std::vector<TVRXVariant>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    const int c = a[i].Compare(b[i]);
    if (c != kCompareEqual) return c == kCompareLess ? -1 : 1;
  }
  return 0;
}

}  // namespace

void TVRXAOJoin::InternalFirst() {
  state_ = std::make_unique<State>();
  State& s = *state_;
  const bool cross = kind_ == jkCross || leftKeys_.empty();
  TVRXAOTableAccess* rightTable = right_->ResultTable();
  for (right_->First(); !right_->Eof(); right_->Next()) {
    State::Entry entry;
    entry.position = rightTable->Bookmark();
    entry.key.resize(rightKeys_.size());
    for (size_t i = 0; i < rightKeys_.size(); ++i) {
      right_->GetColumnValue(entry.key[i], rightKeys_[i]);
      entry.hasNull = entry.hasNull || entry.key[i].IsNull();
    }
    s.entries.push_back(std::move(entry));
  }
  s.matched.assign(s.entries.size(), false);
  for (size_t i = 0; i < s.entries.size(); ++i)
    if (cross || !s.entries[i].hasNull) s.order.push_back(i);
  if (!cross)
    std::stable_sort(s.order.begin(), s.order.end(), [&](size_t a, size_t b) {
      return CompareKeys(s.entries[a].key, s.entries[b].key) < 0;
    });
  s.leftKey.resize(leftKeys_.size());
  pendingAdvance_ = false;
  left_->First();
  s.phase = 0;
  // No run yet: the first step finds the first left row's.
  s.runBegin = s.runEnd = 0;
  s.next = 1;
  Step();
}

void TVRXAOJoin::Step() {
  State& s = *state_;
  const bool cross = kind_ == jkCross || leftKeys_.empty();
  const bool keepLeft = kind_ == jkLeft || kind_ == jkFull;
  const bool keepRight = kind_ == jkRight || kind_ == jkFull;
  TVRXAOTableAccess* rightTable = right_->ResultTable();
  s.onRow = false;
  s.nullLeft = s.nullRight = false;
  while (s.phase == 0) {
    if (left_->Eof()) {
      s.phase = keepRight ? 1 : 2;
      s.next = 0;
      break;
    }
    if (s.next > s.runEnd) {
      // A new left row: find its run.
      s.leftMatched = false;
      bool nullKey = false;
      for (size_t i = 0; i < leftKeys_.size(); ++i) {
        left_->GetColumnValue(s.leftKey[i], leftKeys_[i]);
        nullKey = nullKey || s.leftKey[i].IsNull();
      }
      if (cross) {
        s.runBegin = 0;
        s.runEnd = s.order.size();
      } else if (nullKey) {
        s.runBegin = s.runEnd = 0;
      } else {
        auto less = [&](size_t e, const std::vector<TVRXVariant>& key) {
          return CompareKeys(s.entries[e].key, key) < 0;
        };
        auto greater = [&](const std::vector<TVRXVariant>& key, size_t e) {
          return CompareKeys(key, s.entries[e].key) < 0;
        };
        s.runBegin = static_cast<size_t>(
            std::lower_bound(s.order.begin(), s.order.end(), s.leftKey, less) - s.order.begin());
        s.runEnd = static_cast<size_t>(
            std::upper_bound(s.order.begin(), s.order.end(), s.leftKey, greater) -
            s.order.begin());
      }
      s.next = s.runBegin;
    }
    while (s.next < s.runEnd) {
      const size_t entry = s.order[s.next++];
      rightTable->GotoBookmark(s.entries[entry].position);
      if (!PairMatches()) continue;
      s.leftMatched = true;
      s.matched[entry] = true;
      s.onRow = true;
      return;
    }
    // The run is done.
    const bool emitUnmatched = keepLeft && !s.leftMatched;
    s.next = s.runEnd + 1;
    if (emitUnmatched) {
      s.leftMatched = true;
      s.nullRight = true;
      s.onRow = true;
      // The left row stays current; the next step moves on.
      s.next = s.runEnd + 1;
      pendingAdvance_ = true;
      return;
    }
    left_->Next();
  }
  while (s.phase == 1) {
    while (s.next < s.entries.size()) {
      const size_t entry = s.next++;
      if (s.matched[entry]) continue;
      rightTable->GotoBookmark(s.entries[entry].position);
      s.nullLeft = true;
      s.onRow = true;
      return;
    }
    s.phase = 2;
  }
}

void TVRXAOJoin::InternalNext() {
  if (!state_) return;
  if (pendingAdvance_) {
    pendingAdvance_ = false;
    left_->Next();
  }
  Step();
}

bool TVRXAOJoin::InternalEof() { return !state_ || !state_->onRow; }

int64_t TVRXAOJoin::InternalRecordCount() {
  if (kind_ == jkCross && !joinCondition_) return left_->RecordCount() * right_->RecordCount();
  int64_t n = 0;
  for (InternalFirst(); !InternalEof(); InternalNext()) ++n;
  return n;
}

TVRXAOJoin::~TVRXAOJoin() = default;

}  // namespace vrx
