// Grouping. The input's rows are ordered by their GROUP BY values (a list
// of the values and row positions sorted in memory, NULLs equal and first);
// for each run of equal values the aggregates of the select list and of
// HAVING are reset, the run's rows accumulated, and the group row produced
// on the run's first row, where the grouped columns are read. Without GROUP
// BY every row is one group, and an empty input still gives its one row.
// A DISTINCT aggregate accumulates each value of a group once.
#include <algorithm>
#include <unordered_set>

#include "engine/base/VRXExcept.h"
#include "engine/values/VRXTypesRoutines.h"
#include "engine/query/algebra/VRXAORowKey.h"
#include "engine/query/algebra/VRXRelationalAlgebra.h"
#include "engine/query/expressions/VRXExprNode.h"

namespace vrx {

struct TVRXAOGroupBy::State {
  struct Row {
    std::vector<TVRXVariant> key;
    TVRXCursorPosition position;
  };
  std::vector<Row> rows;  // sorted by key (stable: input order within a group)
  size_t groupBegin = 0;
  size_t groupEnd = 0;
  bool onGroup = false;
  bool emptyDone = false;
  std::vector<TVRXExprNodeAggregated*> aggregates;
  std::vector<std::unordered_set<std::string>> seen;  // per DISTINCT aggregate
};

namespace {

int CompareGroupKeys(const std::vector<TVRXVariant>& a, const std::vector<TVRXVariant>& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    const int c = a[i].Compare(b[i]);
    if (c != kCompareEqual) return c == kCompareLess ? -1 : 1;
  }
  return 0;
}

void CollectAggregates(TVRXExpression* expression, std::vector<TVRXExprNodeAggregated*>& out) {
  if (expression == nullptr || expression->Root() == nullptr) return;
  std::vector<TVRXExprNode*> stack{expression->Root()};
  while (!stack.empty()) {
    TVRXExprNode* node = stack.back();
    stack.pop_back();
    if (auto* aggregate = dynamic_cast<TVRXExprNodeAggregated*>(node)) {
      out.push_back(aggregate);
      continue;
    }
    if (dynamic_cast<TVRXExprNodeSubquery*>(node) != nullptr) continue;
    for (int32_t i = 0; i < node->ChildCount(); ++i) stack.push_back(&node->Child(i));
  }
}

}  // namespace

TVRXAOGroupBy::TVRXAOGroupBy(const TVRXAOContext& context, std::unique_ptr<TVRXAO> left,
                             const TVRXFields& groupBy)
    : TVRXAO(context) {
  left_ = std::move(left);
  tableName_ = left_->TableName();
  tableAlias_ = left_->TableAlias();
  CheckColumnCount(static_cast<size_t>(left_->ColumnCount()));
  for (int32_t i = 0; i < left_->ColumnCount(); ++i) columns_.push_back(LinkTo(*left_, i, false));
  for (size_t i = 0; i < groupBy.size(); ++i) {
    const TVRXSelectListItem& item = groupBy[i];
    std::string table = item.tableName;
    std::string field = item.fieldName;
    if (item.expression && item.expression->IsFieldReference())
      item.expression->GetFieldName(table, field);
    TVRXExprColumn column;
    const TVRXColumnLookup found = FindColumn(table, field, column);
    if (found != TVRXColumnLookup::Found) {
      if (!table.empty())
        throw EVRXException(
            "Invalid field for GROUP BY. Table name = '%s', FieldName = '%s', i = %d, "
            "FieldExists = %d",
            {table, field, static_cast<int64_t>(i), found == TVRXColumnLookup::Ambiguous ? 1 : 0},
            kErrAOGroupByField);
      throw EVRXException("Cannot find field %s in table %s", {field, tableName_},
                          kErrAOGroupByFieldTable);
    }
    groupColumns_.push_back(column.number);
  }
}

void TVRXAOGroupBy::SetSelectList(TVRXFields& items, int32_t lastItem, bool distinct) {
  const int32_t last = lastItem < 0 ? -1 : std::min<int32_t>(lastItem, static_cast<int32_t>(items.size()) - 1);
  auto checkGrouped = [&](int32_t column, const std::string& name) {
    for (int32_t g : groupColumns_)
      if (g == column) return;
    const TVRXFieldLink& link = Column(column);
    throw EVRXException(
        "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', FieldNo = "
        "%d, Found field name = '%s'",
        {link.tableName, name, column, link.fieldName}, kErrAONotInGroupBy);
  };
  if (last < 0) {
    for (int32_t i = 0; i < ColumnCount(); ++i)
      if (Column(i).kind != TVRXLinkSource::Expression) checkGrouped(i, Column(i).fieldName);
  } else {
    for (int32_t n = 0; n <= last; ++n) {
      const TVRXSelectListItem& item = items[static_cast<size_t>(n)];
      if (item.isExpression && item.expression) {
        // Fields read outside aggregates must be grouped.
        std::vector<TVRXExprNode*> stack{item.expression->Root()};
        while (!stack.empty()) {
          TVRXExprNode* node = stack.back();
          stack.pop_back();
          if (node == nullptr || dynamic_cast<TVRXExprNodeAggregated*>(node) ||
              dynamic_cast<TVRXExprNodeSubquery*>(node))
            continue;
          if (auto* field = dynamic_cast<TVRXExprNodeField*>(node)) {
            TVRXExprColumn column;
            if (FindColumn(field->TableName(), field->FieldName(), column) ==
                TVRXColumnLookup::Found)
              checkGrouped(column.number, field->FieldName());
            continue;
          }
          for (int32_t i = 0; i < node->ChildCount(); ++i) stack.push_back(&node->Child(i));
        }
        continue;
      }
      std::vector<int32_t> found;
      FindResultField(item.allFields ? "*" : item.fieldName, item.tableName, true, &found, false);
      for (int32_t column : found) checkGrouped(column, Column(column).fieldName);
    }
  }
  TVRXAO::SetSelectList(items, lastItem, distinct);
}

void TVRXAOGroupBy::Open(bool produceResult, TVRXExprRowSource* outerOperator,
                         TVRXExprRowSource* outerCursor) {
  for (int32_t g : groupColumns_) MarkVisible(g);
  state_.reset();
  TVRXAO::Open(produceResult, outerOperator, outerCursor);
}

void TVRXAOGroupBy::InternalFirst() {
  state_ = std::make_unique<State>();
  State& s = *state_;
  for (TVRXFieldLink& link : columns_)
    if (link.kind == TVRXLinkSource::Expression) CollectAggregates(link.expression.get(), s.aggregates);
  CollectAggregates(condition_.get(), s.aggregates);
  s.seen.resize(s.aggregates.size());
  TVRXAOTableAccess* input = left_->ResultTable();
  for (left_->First(); !left_->Eof(); left_->Next()) {
    State::Row row;
    row.position = input->Bookmark();
    row.key.resize(groupColumns_.size());
    for (size_t i = 0; i < groupColumns_.size(); ++i)
      left_->GetColumnValue(row.key[i], Column(groupColumns_[i]).sourceColumn);
    s.rows.push_back(std::move(row));
  }
  if (!groupColumns_.empty())
    std::stable_sort(s.rows.begin(), s.rows.end(), [](const State::Row& a, const State::Row& b) {
      return CompareGroupKeys(a.key, b.key) < 0;
    });
  s.groupBegin = s.groupEnd = 0;
  ComputeGroup();
}

void TVRXAOGroupBy::ComputeGroup() {
  State& s = *state_;
  s.onGroup = false;
  s.groupBegin = s.groupEnd;
  if (s.groupBegin >= s.rows.size()) {
    // Without GROUP BY an empty input is still one group.
    if (!groupColumns_.empty() || !s.rows.empty() || s.emptyDone) return;
    s.emptyDone = true;
    for (TVRXExprNodeAggregated* a : s.aggregates) a->ResetAggregate();
    s.onGroup = true;
    return;
  }
  s.emptyDone = true;
  size_t end = s.groupBegin + 1;
  if (groupColumns_.empty())
    end = s.rows.size();
  else
    while (end < s.rows.size() && CompareGroupKeys(s.rows[end].key, s.rows[s.groupBegin].key) == 0)
      ++end;
  s.groupEnd = end;
  for (size_t a = 0; a < s.aggregates.size(); ++a) {
    s.aggregates[a]->ResetAggregate();
    s.seen[a].clear();
  }
  TVRXAOTableAccess* input = left_->ResultTable();
  std::string key;
  // Rows of one group that lie one after the other are read in order.
  for (size_t r = s.groupBegin; r < s.groupEnd; ++r) {
    input->GotoBookmark(s.rows[r].position);
    for (size_t a = 0; a < s.aggregates.size(); ++a) {
      TVRXExprNodeAggregated* node = s.aggregates[a];
      if (node->Distinct() && node->ChildCount() > 0) {
        const TVRXVariant& v = node->Child(0).GetValue();
        if (v.IsNull()) continue;
        key.clear();
        AppendRowKey(key, v, TVRXBaseFieldType::Unknown);
        if (!s.seen[a].insert(key).second) continue;
      }
      node->Accumulate();
    }
  }
  // The grouped columns are read on the group's first row.
  input->GotoBookmark(s.rows[s.groupBegin].position);
  s.onGroup = true;
}

void TVRXAOGroupBy::InternalNext() {
  if (state_) ComputeGroup();
}

bool TVRXAOGroupBy::InternalEof() { return !state_ || !state_->onGroup; }

int64_t TVRXAOGroupBy::InternalRecordCount() {
  int64_t n = 0;
  for (InternalFirst(); !InternalEof(); InternalNext()) ++n;
  return n;
}

TVRXAOGroupBy::~TVRXAOGroupBy() = default;

}  // namespace vrx
