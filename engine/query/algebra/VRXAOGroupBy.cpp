// Grouping. The input is read once, in order: each row's GROUP BY values
// (brought to one encoding, NULLs equal) find its group, whose aggregate
// states are swapped into the aggregate nodes of the select list and of
// HAVING, and the row is accumulated. The groups are then produced in the
// order of their values, each with its aggregates swapped in and its
// grouped columns read from the values kept. Without GROUP BY every row is
// one group, and an empty input still gives its one row. A DISTINCT
// aggregate accumulates each value of a group once.
#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "engine/base/VRXExcept.h"
#include "engine/values/VRXTypesRoutines.h"
#include "engine/query/algebra/VRXAOExprWalk.h"
#include "engine/query/algebra/VRXAORowKey.h"
#include "engine/query/algebra/VRXRelationalAlgebra.h"
#include "engine/query/expressions/VRXExprNode.h"

namespace vrx {

struct TVRXAOGroupBy::State {
  struct Group {
    std::vector<TVRXVariant> values;  // the GROUP BY values
    std::vector<TVRXAggregateState> states;
    std::vector<std::unordered_set<std::string>> seen;  // per DISTINCT aggregate
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, size_t> index;
  std::vector<size_t> order;  // groups by their values
  size_t position = 0;        // in order
  bool onGroup = false;
  bool accumulating = false;
  size_t active = SIZE_MAX;  // the group whose states are in the nodes
  std::vector<TVRXExprNodeAggregated*> aggregates;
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
  if (expression == nullptr) return;
  WalkNodes(expression->Root(), [&](TVRXExprNode& node) {
    if (auto* aggregate = dynamic_cast<TVRXExprNodeAggregated*>(&node)) {
      out.push_back(aggregate);
      return false;
    }
    return dynamic_cast<TVRXExprNodeSubquery*>(&node) == nullptr;
  });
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
        WalkNodes(item.expression->Root(), [&](TVRXExprNode& node) {
          if (dynamic_cast<TVRXExprNodeAggregated*>(&node) ||
              dynamic_cast<TVRXExprNodeSubquery*>(&node))
            return false;
          auto* field = dynamic_cast<TVRXExprNodeField*>(&node);
          if (field == nullptr) return true;
          TVRXExprColumn column;
          if (FindColumn(field->TableName(), field->FieldName(), column) == TVRXColumnLookup::Found)
            checkGrouped(column.number, field->FieldName());
          return false;
        });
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
  left_->SetStreamed(true);
  TVRXAO::Open(produceResult, outerOperator, outerCursor);
}

void TVRXAOGroupBy::Activate(size_t g) {
  State& s = *state_;
  if (s.active == g) return;
  if (s.active != SIZE_MAX)
    for (size_t a = 0; a < s.aggregates.size(); ++a)
      s.aggregates[a]->SwapState(s.groups[s.active].states[a]);
  s.active = g;
  if (g != SIZE_MAX)
    for (size_t a = 0; a < s.aggregates.size(); ++a)
      s.aggregates[a]->SwapState(s.groups[g].states[a]);
}

void TVRXAOGroupBy::Accumulate() {
  State& s = *state_;
  std::string key;
  TVRXVariant value;
  std::vector<TVRXVariant> values(groupColumns_.size());
  s.accumulating = true;
  for (left_->First(); !left_->Eof(); left_->Next()) {
    key.clear();
    for (size_t i = 0; i < groupColumns_.size(); ++i) {
      left_->GetColumnValue(values[i], Column(groupColumns_[i]).sourceColumn);
      AppendRowKey(key, values[i], TVRXBaseFieldType::Unknown);
    }
    auto [found, added] = s.index.try_emplace(key, s.groups.size());
    if (added) {
      // A new group starts from reset aggregates.
      Activate(SIZE_MAX);
      State::Group group;
      group.values = values;
      group.states.resize(s.aggregates.size());
      group.seen.resize(s.aggregates.size());
      for (TVRXExprNodeAggregated* a : s.aggregates) a->ResetAggregate();
      s.groups.push_back(std::move(group));
      s.active = s.groups.size() - 1;
      // The reset states are the nodes' own now; the group's slots hold
      // what the nodes had, which the next swap overwrites.
    } else {
      Activate(found->second);
    }
    State::Group& group = s.groups[s.active];
    for (size_t a = 0; a < s.aggregates.size(); ++a) {
      TVRXExprNodeAggregated* node = s.aggregates[a];
      if (node->Distinct() && node->ChildCount() > 0) {
        const TVRXVariant& v = node->Child(0).GetValue();
        if (v.IsNull()) continue;
        key.clear();
        AppendRowKey(key, v, TVRXBaseFieldType::Unknown);
        if (!group.seen[a].insert(key).second) continue;
      }
      node->Accumulate();
    }
  }
  s.accumulating = false;
  // Without GROUP BY an empty input is still one group.
  if (s.groups.empty() && groupColumns_.empty()) {
    Activate(SIZE_MAX);
    for (TVRXExprNodeAggregated* a : s.aggregates) a->ResetAggregate();
    State::Group group;
    group.states.resize(s.aggregates.size());
    s.groups.push_back(std::move(group));
    s.active = 0;
  }
  s.order.resize(s.groups.size());
  for (size_t g = 0; g < s.order.size(); ++g) s.order[g] = g;
  std::stable_sort(s.order.begin(), s.order.end(), [&](size_t a, size_t b) {
    return CompareGroupKeys(s.groups[a].values, s.groups[b].values) < 0;
  });
}

void TVRXAOGroupBy::InternalFirst() {
  state_ = std::make_unique<State>();
  State& s = *state_;
  for (TVRXFieldLink& link : columns_)
    if (link.kind == TVRXLinkSource::Expression) CollectAggregates(link.expression.get(), s.aggregates);
  CollectAggregates(condition_.get(), s.aggregates);
  Accumulate();
  s.position = 0;
  s.onGroup = !s.order.empty();
  if (s.onGroup) Activate(s.order[0]);
}

void TVRXAOGroupBy::InternalNext() {
  if (!state_ || !state_->onGroup) return;
  State& s = *state_;
  ++s.position;
  s.onGroup = s.position < s.order.size();
  if (s.onGroup) Activate(s.order[s.position]);
}

bool TVRXAOGroupBy::InternalEof() { return !state_ || !state_->onGroup; }

void TVRXAOGroupBy::ReadStreamingColumn(int32_t i, TVRXVariant& value) {
  const TVRXFieldLink& link = Column(i);
  if (link.kind != TVRXLinkSource::ChildColumn || !state_ || state_->accumulating) {
    TVRXAO::ReadStreamingColumn(i, value);
    return;
  }
  // A group row: the grouped columns are the group's values; the input
  // stands on no row of it.
  for (size_t k = 0; k < groupColumns_.size(); ++k) {
    if (groupColumns_[k] == i ||
        (Column(groupColumns_[k]).source == link.source &&
         Column(groupColumns_[k]).sourceColumn == link.sourceColumn)) {
      const State& s = *state_;
      if (s.onGroup && k < s.groups[s.order[s.position]].values.size()) {
        value = s.groups[s.order[s.position]].values[k];
        return;
      }
    }
  }
  value.Clear(BaseTypeOf(link.dataType));
}

int64_t TVRXAOGroupBy::InternalRecordCount() {
  int64_t n = 0;
  for (InternalFirst(); !InternalEof(); InternalNext()) ++n;
  return n;
}

TVRXAOGroupBy::~TVRXAOGroupBy() = default;

}  // namespace vrx
