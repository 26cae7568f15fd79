// The operator base (columns, select lists, sort orders, materialisation),
// table access, and the table, table-expression and TOP operators.
#include "engine/query/algebra/VRXRelationalAlgebra.h"

#include <set>
#include <unordered_set>

#include "engine/base/VRXExcept.h"
#include "engine/base/VRXRandom.h"
#include "engine/query/algebra/VRXAOExprWalk.h"
#include "engine/query/algebra/VRXAORowKey.h"
#include "engine/query/cursor/VRXCursorResult.h"
#include "engine/query/expressions/VRXExprNode.h"
#include "engine/storage/records/VRXRecordManager.h"
#include "engine/values/VRXTypesRoutines.h"

namespace vrx {

using A = TVRXAdvancedFieldType;
using B = TVRXBaseFieldType;

namespace {

// Splits a ';'-separated list, trims spaces at both ends of each item and drops empty items. For
// example, " a; ;b" gives {"a","b"}. Because the loop runs while start <= size, a last item
// without a trailing ';' is still taken, and an empty text gives an empty list.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty()) out.push_back(item);
    start = end + 1;
  }
  return out;
}

// Membership ignoring ASCII case, as used for order options and for the uniqueness of generated
// names.
bool InList(const std::vector<std::string>& list, std::string_view name) {
  for (const std::string& item : list)
    if (SameName(item, name)) return true;
  return false;
}

// The name of a column as the operator delivers it.
const std::string& NameOf(const TVRXFieldLink& link) {
  return link.displayName.empty() ? link.fieldName : link.displayName;
}

// The result table's declared type of a column: autoincrement types become
// the plain integer type of their storage.
A ResultTypeOf(A type) {
  if (IsAutoIncAdvancedType(type)) return AdvancedTypeOf(BaseTypeOf(type));
  return type;
}

}  // namespace

// ---- table access ----

TVRXAOTableAccess::TVRXAOTableAccess(TVRXLocalSession& session, std::string tableName,
                                     bool inMemory) {
  // Only records where the table is; nothing is opened until Open or Create.
  cursor_.session = &session;
  cursor_.tableName = std::move(tableName);
  cursor_.inMemory = inMemory;
}

TVRXAOTableAccess::~TVRXAOTableAccess() {
  // The record buffer is released before the cursor it was made for closes its table.
  buffer_.reset();
  if (cursor_.opened) {
    try {
      cursor_.CloseTable();
    } catch (...) {
      // Closing is best effort here; the table data object goes with the
      // database.
    }
  }
}

// The buffer is made from the cursor only after OpenTable and is handed to the cursor as its
// record buffer; later reads and appends use it.
void TVRXAOTableAccess::Open() {
  cursor_.OpenTable();
  buffer_ = std::make_unique<TVRXRecordBuffer>(cursor_);
  cursor_.recordBuffer = *buffer_;
}

void TVRXAOTableAccess::Create(TVRXFieldDefs& fields, TVRXIndexDefs& indexes, bool temporary,
                               bool disableTempFiles) {
  // The table is created without constraints. CreateTable runs with temporary off, and the
  // requested temporary flag is set on the cursor afterwards, before Open.
  TVRXConstraintDefs constraints;
  cursor_.temporary = false;
  cursor_.disableTempFiles = disableTempFiles;
  cursor_.CreateTable(fields, indexes, constraints);
  cursor_.temporary = temporary;
  Open();
}

void TVRXAOTableAccess::First() {
  // The cursor's First only positions it; the following Next reads the first record, so Eof
  // straight after First tells whether the table is empty.
  cursor_.First();
  Next();
}

void TVRXAOTableAccess::Next() {
  // Any read result other than kFound, not only the end of the table, counts as end of rows.
  eof_ = cursor_.GetRecord(TVRXReadRequest::kNext) != TVRXReadRequest::kFound;
}

int64_t TVRXAOTableAccess::RecordCount() { return cursor_.GetRecordCount(); }

void TVRXAOTableAccess::GotoBookmark(const TVRXCursorPosition& position) {
  cursor_.RestorePosition(position);
  // After the position is restored, the current record is read again; a bookmark whose record
  // cannot be read leaves the access at eof.
  eof_ = cursor_.GetRecord(TVRXReadRequest::kCurrent) != TVRXReadRequest::kFound;
}

void TVRXAOTableAccess::Read(int32_t field, TVRXVariant& value) const {
  // A field the cursor does not deliver reads as NULL of that field's storage type instead of
  // failing.
  if (!cursor_.GetFieldValue(value, field, Buffer()))
    value.Clear(cursor_.fieldDefs.Field(field).StorageType());
}

// Same as Read, but over the physical field numbering, which is what TableField links store.
void TVRXAOTableAccess::ReadPhysical(int32_t field, TVRXVariant& value) const {
  if (!cursor_.GetFieldValue(value, field, true, Buffer()))
    value.Clear(cursor_.physicalFieldDefs.Field(field).StorageType());
}

// Values go to fields by position (value i to field i). NULL values are not set, so they keep the
// state InitRecord gave them. It returns false when the cursor reports crCheckFailed, so the
// caller does not count that row, and it throws on any other failure.
bool TVRXAOTableAccess::Append(std::span<const TVRXVariant> values) {
  const std::span<uint8_t> buffer = Buffer();
  cursor_.InitRecord(buffer, false);
  for (size_t i = 0; i < values.size(); ++i)
    if (!values[i].IsNull()) cursor_.SetFieldValue(values[i], static_cast<int32_t>(i), buffer);
  cursor_.Post(true);
  if (cursor_.lastResult == crOk) return true;
  if (cursor_.lastResult == crCheckFailed) return false;
  throw EVRXException(cursor_.LastResultMessage(), kErrAOInvalidLink);
}

void TVRXAOTableAccess::SortBy(const std::vector<std::string>& fields,
                               const std::vector<std::string>& directions,
                               const std::vector<std::string>& cases) {
  std::string name;
  // The cursor chooses the sort index's name and reports it through `name`, which is then made the
  // current index.
  cursor_.CreateSortIndex(fields, directions, name, cases);
  cursor_.SetIndex(name);
}

// ---- the operator base ----

TVRXAO::TVRXAO(const TVRXAOContext& context) : context_(context) {
  // Every operator needs the session of its context; table access and result tables are created
  // through it.
  if (context_.session == nullptr)
    throw EVRXException("Pointer is nil", kErrAOCannotOpenTable);
}

TVRXAO::~TVRXAO() = default;

void TVRXAO::First() {
  // A materialised operator reads its result table; otherwise it walks its inputs and, when
  // streaming, skips the rows its condition rejects.
  if (materialized_) {
    resultTable_->First();
    return;
  }
  InternalFirst();
  SkipRejectedRows();
}

void TVRXAO::Next() {
  if (materialized_) {
    resultTable_->Next();
    return;
  }
  InternalNext();
  SkipRejectedRows();
}

bool TVRXAO::Eof() { return materialized_ ? resultTable_->Eof() : InternalEof(); }

int64_t TVRXAO::RecordCount() {
  if (materialized_) return resultTable_->RecordCount();
  // A streaming operator with a condition counts by walking its rows, since InternalRecordCount
  // does not apply the condition. The walk moves the operator's position.
  if (streaming_ && condition_ && condition_->Root() != nullptr) {
    int64_t n = 0;
    for (First(); !Eof(); Next()) ++n;
    return n;
  }
  return InternalRecordCount();
}

void TVRXAO::SkipRejectedRows() {
  // Only a streaming operator filters here; a materialising one applies the condition while
  // writing its result. A NULL or false condition value rejects the row.
  if (!streaming_ || !condition_ || condition_->Root() == nullptr) return;
  while (!InternalEof()) {
    const TVRXVariant* ok = condition_->GetValue(false);
    if (ok != nullptr && !ok->IsNull() && ok->GetAsLogical()) return;
    InternalNext();
  }
}

void TVRXAO::CheckColumnCount(size_t count) const {
  // Every operator keeps its column count at or below kMaxAOColumns; the check runs each time
  // columns are added.
  if (count > static_cast<size_t>(kMaxAOColumns))
    throw EVRXException("Too many columns in the result: %d, at most %d",
                        {static_cast<int64_t>(count), kMaxAOColumns}, kErrAOTooManyColumns);
}

void TVRXAO::SetTableAlias(const std::string& alias) {
  tableAlias_ = alias;
  // An empty alias clears tableAlias_ but leaves the columns' table names as they were.
  if (alias.empty()) return;
  for (TVRXFieldLink& link : columns_) link.tableName = alias;
}

// Makes a hidden link that reads column i of the child. Its fieldName is the child's display name
// when that is set, so the parent sees the child's output name.
TVRXFieldLink TVRXAO::LinkTo(TVRXAO& child, int32_t i, bool fromRight) const {
  const TVRXFieldLink& c = child.Column(i);
  TVRXFieldLink link;
  link.fieldName = NameOf(c);
  link.dataType = c.dataType;
  link.size = c.size;
  link.precision = c.precision;
  link.tableName = c.tableName;
  link.kind = TVRXLinkSource::ChildColumn;
  link.source = &child;
  link.sourceColumn = i;
  link.hidden = true;
  link.fromRight = fromRight;
  return link;
}

// Example: with requiredColumns_ {3,1} and visible columns 0, 1 and 2, the result is {3,1,0,2};
// the select-list order is kept and no column appears twice.
std::vector<int32_t> TVRXAO::OutputColumns() const {
  // The select list first; then columns an operator above asked for.
  std::vector<int32_t> out;
  std::vector<bool> taken(columns_.size(), false);
  if (hasSelectList_) {
    out = requiredColumns_;
    for (int32_t i : requiredColumns_) taken[static_cast<size_t>(i)] = true;
  }
  for (int32_t i = 0; i < ColumnCount(); ++i)
    if (!columns_[static_cast<size_t>(i)].hidden && !taken[static_cast<size_t>(i)]) out.push_back(i);
  return out;
}

void TVRXAO::MarkVisible(int32_t i) {
  TVRXFieldLink& link = Column(i);
  link.hidden = false;
  // Visibility travels down ChildColumn links so that the child delivers the column too; once
  // materialised, the operator's children are released and nothing is passed on.
  if (link.kind == TVRXLinkSource::ChildColumn && link.source != nullptr && !materialized_)
    link.source->MarkVisible(link.sourceColumn);
}

void TVRXAO::GetColumnValue(TVRXVariant& value, int32_t column, bool allowHidden) {
  // An out-of-range column or, unless allowHidden, a hidden column throws. Result fields read the
  // materialised table, and every other kind of column reads through ReadStreamingColumn.
  if (column < 0 || column >= ColumnCount())
    throw EVRXException("Invalid field number - FieldNo = %d, FieldCount = %d",
                        {column, ColumnCount()}, kErrAOInvalidFieldNo);
  const TVRXFieldLink& link = columns_[static_cast<size_t>(column)];
  if (link.hidden && !allowHidden)
    throw EVRXException(
        "Cannot access hidden field: table name = %s, field name = %s, display name = %s, "
        "FieldNo = %d",
        {link.tableName, link.fieldName, link.displayName, column}, kErrAOHiddenField);
  if (link.kind == TVRXLinkSource::ResultField) {
    if (link.sourceColumn < 0 || resultTable_ == nullptr)
      throw EVRXException("Invalid field link: table name = %s, FieldNo = %d",
                          {link.tableName, column}, kErrAOInvalidLink);
    resultTable_->Read(link.sourceColumn, value);
    return;
  }
  ReadStreamingColumn(column, value);
}

void TVRXAO::ReadStreamingColumn(int32_t i, TVRXVariant& value) {
  const TVRXFieldLink& link = columns_[static_cast<size_t>(i)];
  switch (link.kind) {
    case TVRXLinkSource::TableField:
      // TableField columns hold physical field numbers of the opened table, which for a table
      // operator is resultTable_.
      resultTable_->ReadPhysical(link.sourceColumn, value);
      return;
    case TVRXLinkSource::ChildColumn:
      if (link.source == nullptr)
        throw EVRXException("Invalid field link: table name = %s, FieldNo = %d",
                            {link.tableName, i}, kErrAOInvalidLink);
      // On an outer join's unmatched side, the column reads as NULL of its type instead of reading
      // the child.
      if (SideIsNull(link.fromRight)) {
        value.Clear(BaseTypeOf(link.dataType));
        return;
      }
      link.source->GetColumnValue(value, link.sourceColumn);
      return;
    case TVRXLinkSource::Expression: {
      // An expression column is evaluated again on every read; no value gives NULL of the column's
      // base type.
      const TVRXVariant* v = link.expression ? link.expression->GetValue(true) : nullptr;
      if (v == nullptr)
        value.Clear(BaseTypeOf(link.dataType));
      else
        value.Assign(*v, true);
      return;
    }
    default:
      throw EVRXException("Invalid field link: table name = %s, FieldNo = %d",
                          {link.tableName, i}, kErrAOInvalidLink);
  }
}

TVRXAdvancedFieldType TVRXAO::GetColumnType(int32_t column) const {
  return Column(column).dataType;
}
int32_t TVRXAO::GetColumnSize(int32_t column) const { return Column(column).size; }
int32_t TVRXAO::GetColumnPrecision(int32_t column) const { return Column(column).precision; }

void TVRXAO::SetCondition(std::unique_ptr<TVRXExpression> condition) {
  // Replaces any earlier condition; AddCondition is the call that combines them.
  condition_ = std::move(condition);
}

void TVRXAO::AddCondition(std::unique_ptr<TVRXExpression> condition) {
  // A null condition adds nothing; otherwise the new condition is ANDed with any existing one.
  if (!condition) return;
  if (!condition_)
    condition_ = std::move(condition);
  else
    condition_->AndWith(std::move(condition));
}

void TVRXAO::SetTop(int64_t firstRow, int64_t count) {
  // A negative count means no limit, as every check of topCount_ tests >= 0. A first row below 1
  // becomes 1, so SetTop(0, 5) delivers rows 1 to 5.
  topCount_ = count;
  firstRow_ = firstRow < 1 ? 1 : firstRow;
}

void TVRXAO::SetIntoTable(bool inMemory, bool immediate, const std::string& databaseName,
                          const std::string& tableName) {
  // Only stored here; Materialize writes into the target table only when it produces the statement
  // result and immediate is set.
  targetInMemory_ = inMemory;
  targetImmediate_ = immediate;
  targetDatabase_ = databaseName;
  targetTable_ = tableName;
}

void TVRXAO::CollectBaseTables(std::vector<TVRXAOTable*>& tables) {
  // Depth first, each operator before its children and the left subtree before the right.
  if (auto* table = dynamic_cast<TVRXAOTable*>(this)) tables.push_back(table);
  if (left_) left_->CollectBaseTables(tables);
  if (right_) right_->CollectBaseTables(tables);
}

TVRXColumnLookup TVRXAO::FindColumn(std::string_view table, std::string_view field,
                                    TVRXExprColumn& column) const {
  // Display names first (they are what a user sees), then the names the
  // sources deliver.
  for (int pass = 0; pass < 2; ++pass) {
    // In each pass, more than one match (after the optional table filter) is ambiguous, and a
    // unique match in the display-name pass wins before field names are consulted. For example, a
    // column displayed as "x" over field "y" is found by "x" in the first pass and by "y" in the
    // second.
    int32_t found = -1;
    int32_t count = 0;
    for (int32_t i = 0; i < ColumnCount(); ++i) {
      const TVRXFieldLink& link = columns_[static_cast<size_t>(i)];
      const std::string& name = pass == 0 ? link.displayName : link.fieldName;
      if (name.empty() || !SameName(name, field)) continue;
      if (!table.empty() && !SameName(link.tableName, table)) continue;
      if (found < 0) found = i;
      ++count;
    }
    if (count > 1) return TVRXColumnLookup::Ambiguous;
    if (count == 1) {
      const TVRXFieldLink& link = columns_[static_cast<size_t>(found)];
      column.number = found;
      column.offset = 0;
      column.declaredType = link.dataType;
      // An Unknown declared type also yields an Unknown storage type instead of a base type
      // derived from it.
      column.storageType = link.dataType == A::Unknown ? B::Unknown : BaseTypeOf(link.dataType);
      column.size = link.size;
      return TVRXColumnLookup::Found;
    }
  }
  return TVRXColumnLookup::NotFound;
}

void TVRXAO::ReadColumn(const TVRXExprColumn& column, const void*, TVRXVariant& value) const {
  // The record pointer is ignored; the value comes from the operator's current row through
  // GetColumnValue, so a hidden column throws here.
  const_cast<TVRXAO*>(this)->GetColumnValue(value, column.number);
}

int32_t TVRXAO::FindResultField(std::string_view fieldName, std::string_view tableName,
                                bool keepHidden, std::vector<int32_t>* result, bool markVisible) {
  // "*" matches every column of the given table (or of all tables) on the fieldName pass only, and
  // it leaves out expression columns. Named fields match the display name first, and field names
  // only when no display name matched. The result is the number of columns matched.
  const bool all = fieldName == "*";
  int32_t count = 0;
  auto matches = [&](const TVRXFieldLink& link, bool byDisplay) {
    if (!tableName.empty() && !SameName(link.tableName, tableName)) return false;
    // "*" matches nothing by display name, so it always falls through to the second pass.
    if (all) return !byDisplay;
    const std::string& name = byDisplay ? link.displayName : link.fieldName;
    return !name.empty() && SameName(name, fieldName);
  };
  for (int pass = 0; pass < 2 && count == 0; ++pass) {
    for (int32_t i = 0; i < ColumnCount(); ++i) {
      if (!matches(columns_[static_cast<size_t>(i)], pass == 0)) continue;
      // "*" passes over the columns a select list computed.
      if (all && columns_[static_cast<size_t>(i)].kind == TVRXLinkSource::Expression) continue;
      ++count;
      if (result != nullptr) result->push_back(i);
      // keepHidden takes precedence over markVisible: matched columns stay hidden.
      if (markVisible && !keepHidden) MarkVisible(i);
    }
  }
  return count;
}

void TVRXAO::Bind(TVRXExpression& expression) {
  // With an outer operator, the expression sees this operator, then the outer operator, then the
  // outer cursor; without one, the outer cursor takes the second place.
  expression.BindToOperators(this, outerOperator_ != nullptr ? outerOperator_ : outerCursor_,
                             outerOperator_ != nullptr ? outerCursor_ : nullptr);
}

void TVRXAO::SetSelectList(TVRXFields& items, int32_t lastItem, bool distinct) {
  // A negative lastItem selects every non-expression column through "*". A lastItem past the list
  // is clamped to the last item, and only items 0 to lastItem are used.
  hasSelectList_ = true;
  requiredColumns_.clear();
  if (lastItem < 0) {
    FindResultField("*", "", false, &requiredColumns_, true);
  } else {
    if (lastItem >= static_cast<int32_t>(items.size()))
      lastItem = static_cast<int32_t>(items.size()) - 1;
    CheckColumnCount(static_cast<size_t>(lastItem) + 1);
    // Aggregates are computed by a grouping operator below (through TOP
    // and projections): it takes the list first, and the items then name
    // its columns.
    if (!IsGrouping()) {
      // When a non-grouping operator sees aggregates, it looks down a chain of single-input
      // operators for a grouping operator. The walk stops at a join, at a grouping operator, or at
      // an operator below this one that already has a select list.
      bool aggregates = false;
      for (int32_t n = 0; n <= lastItem; ++n) {
        const TVRXSelectListItem& item = items[static_cast<size_t>(n)];
        aggregates = aggregates || (item.isExpression && item.expression &&
                                    item.expression->IsAggregate());
      }
      std::vector<TVRXAO*> chain{this};
      while (aggregates && chain.back()->left_ && !chain.back()->IsGrouping() &&
             (chain.size() == 1 || !chain.back()->hasSelectList_) &&
             chain.back()->right_ == nullptr)
        chain.push_back(chain.back()->left_.get());
      // The grouping operator takes the list first and rewrites the items to name its new columns.
      // Each operator in between, from the bottom up, then links those columns, so a column exists
      // in the child before the parent links to it.
      if (aggregates && chain.size() > 1 && chain.back()->IsGrouping() &&
          !chain.back()->hasSelectList_) {
        chain.back()->SetSelectList(items, lastItem, false);
        for (size_t k = chain.size() - 1; k-- > 0;) chain[k]->AdoptNewChildColumns();
      }
    }
    for (int32_t n = 0; n <= lastItem; ++n) {
      TVRXSelectListItem& item = items[static_cast<size_t>(n)];
      // Expression items become Expression columns of this operator, except aggregates outside a
      // grouping operator.
      if (item.isExpression && item.expression &&
          (!item.expression->IsAggregate() || IsGrouping())) {
        TVRXFieldLink link;
        // Without an alias, the column gets a name made by RandomSuffixName with the prefix
        // "Expr".
        link.displayName = item.alias.empty() ? RandomSuffixName("Expr") : item.alias;
        link.fieldName = link.displayName;
        link.kind = TVRXLinkSource::Expression;
        link.isExpression = true;
        link.hidden = false;
        link.tableName = tableAlias_.empty() ? tableName_ : tableAlias_;
        // The expression is bound before its data type and size are asked for.
        Bind(*item.expression);
        link.dataType = item.expression->GetDataType();
        link.size = item.expression->GetDataSize();
        link.aggregate = item.expression->IsAggregate();
        link.expression = std::move(item.expression);
        columns_.push_back(std::move(link));
        CheckColumnCount(columns_.size());
        requiredColumns_.push_back(ColumnCount() - 1);
        // From now on the item names the new column.
        item.isExpression = false;
        item.fieldName = columns_.back().displayName;
        item.tableName.clear();
        item.alias.clear();
        continue;
      }
      const std::string name = item.allFields ? "*" : item.fieldName;
      std::vector<int32_t> found;
      FindResultField(name, item.tableName, false, &found, true);
      if (found.empty())
        throw EVRXException("Cannot find field %s",
                            {item.tableName.empty() ? name : item.tableName + "." + name},
                            kErrAOFieldNotFound);
      // A named field keeps only its first match, while "*" keeps every match.
      if (name != "*") found.erase(found.begin() + 1, found.end());  // the first match only
      for (int32_t column : found) {
        // A column selected twice gets a column of its own for its second
        // name.
        bool taken = false;
        for (int32_t r : requiredColumns_) taken = taken || r == column;
        // A column selected twice, as in "SELECT a, a AS b", gets a copy for its second name, so
        // each entry of requiredColumns_ has its own display name. An expression copy reads the
        // original column of this operator, so the expression is not evaluated through a second
        // column.
        if (taken) {
          const TVRXFieldLink& original = Column(column);
          TVRXFieldLink copy;
          copy.fieldName = original.fieldName;
          copy.dataType = original.dataType;
          copy.size = original.size;
          copy.precision = original.precision;
          copy.tableName = original.tableName;
          copy.kind = original.kind;
          copy.source = original.source;
          copy.sourceColumn = original.sourceColumn;
          copy.fromRight = original.fromRight;
          copy.hidden = false;
          if (original.kind == TVRXLinkSource::Expression) {
            // Read through the original column.
            copy.kind = TVRXLinkSource::ChildColumn;
            copy.source = this;
            copy.sourceColumn = column;
          }
          columns_.push_back(std::move(copy));
          CheckColumnCount(columns_.size());
          column = ColumnCount() - 1;
        }
        TVRXFieldLink& link = Column(column);
        // An alias renames the column, a named field shows the name as written, and "*" keeps
        // existing display names.
        if (!item.alias.empty())
          link.displayName = item.alias;
        else if (name != "*")
          link.displayName = item.fieldName;
        requiredColumns_.push_back(column);
      }
    }
  }
  // Every selected column ends with a display name; it falls back to the field name.
  for (int32_t column : requiredColumns_) {
    TVRXFieldLink& link = Column(column);
    if (link.displayName.empty()) link.displayName = link.fieldName;
  }
  if (distinct) {
    // DISTINCT compares exactly the selected columns, kept both as column numbers and as delivered
    // names.
    distinct_ = true;
    distinctColumns_.clear();
    distinctColumnNumbers_ = requiredColumns_;
    for (int32_t column : requiredColumns_) distinctColumns_.push_back(NameOf(Column(column)));
  }
}

void TVRXAO::AdoptNewChildColumns() {
  // Only a single-input operator adopts. It links the child's columns numbered from
  // childColumnsLinked_ on, with their display names, and records the new count, so a repeated
  // call adds nothing.
  if (!left_ || right_) return;
  for (int32_t i = childColumnsLinked_; i < left_->ColumnCount(); ++i) {
    columns_.push_back(LinkTo(*left_, i, false));
    columns_.back().displayName = left_->Column(i).displayName;
  }
  CheckColumnCount(columns_.size());
  childColumnsLinked_ = left_->ColumnCount();
}

void TVRXAO::SetSortOrder(const std::string& fields, const std::string& descending,
                          const std::string& caseInsensitive) {
  // Each order field is DESC when it is also in `descending` and NO_CASE when it is in
  // `caseInsensitive`, ignoring ASCII case. For example, fields "a;b" with descending "b" give a
  // ASC CASE and b DESC CASE.
  orderFields_ = SplitList(fields);
  const std::vector<std::string> desc = SplitList(descending);
  const std::vector<std::string> noCase = SplitList(caseInsensitive);
  orderDirections_.clear();
  orderCase_.clear();
  for (const std::string& name : orderFields_) {
    orderDirections_.push_back(InList(desc, name) ? "DESC" : "ASC");
    orderCase_.push_back(InList(noCase, name) ? "NO_CASE" : "CASE");
  }
}

void TVRXAO::AssignColumnNames() {
  for (TVRXFieldLink& link : columns_) {
    // Missing field names come from the source column or from a generated "Expr" name. Output
    // columns then get unique display names: three columns named a become a, a_1 and a_2, and
    // names differing only in ASCII case also collide.
    if (link.kind == TVRXLinkSource::ChildColumn && link.source != nullptr &&
        link.source != this && link.fieldName.empty())
      link.fieldName = NameOf(link.source->Column(link.sourceColumn));
    if (link.fieldName.empty()) link.fieldName = RandomSuffixName("Expr");
  }
  std::vector<std::string> names;
  for (int32_t i : OutputColumns()) {
    TVRXFieldLink& link = Column(i);
    std::string name = NameOf(link);
    std::string unique = name;
    for (int n = 1; InList(names, unique); ++n) unique = name + "_" + std::to_string(n);
    link.displayName = unique;
    names.push_back(unique);
  }
}

void TVRXAO::Expose(std::string_view table, std::string_view field) {
  TVRXExprColumn column;
  // Only a unique match is made visible; an ambiguous or unknown name is passed over without an
  // error.
  if (FindColumn(table, field, column) == TVRXColumnLookup::Found) MarkVisible(column.number);
}

void TVRXAO::ExposeFieldsOf(TVRXExpression* expression) {
  if (expression == nullptr) return;
  // Each field node is exposed, and the walk does not descend below it; other nodes are walked
  // into.
  WalkNodes(expression->Root(), [&](TVRXExprNode& node) {
    auto* field = dynamic_cast<TVRXExprNodeField*>(&node);
    if (field == nullptr) return true;
    Expose(field->TableName(), field->FieldName());
    return false;
  });
}

void TVRXAO::Open(bool produceResult, TVRXExprRowSource* outerOperator,
                  TVRXExprRowSource* outerCursor) {
  // Fields read by the condition and by expression columns are exposed before the children open,
  // so the children deliver them. Children are always opened as inputs, never as the statement
  // result.
  outerOperator_ = outerOperator;
  outerCursor_ = outerCursor;
  ExposeFieldsOf(condition_.get());
  for (TVRXFieldLink& link : columns_)
    if (link.kind == TVRXLinkSource::Expression) ExposeFieldsOf(link.expression.get());
  if (condition_) Bind(*condition_);
  if (left_) left_->Open(false, outerOperator, outerCursor);
  if (right_) right_->Open(false, outerOperator, outerCursor);
  ChildrenOpened();
  // Streaming needs a parent that asked for it, not being the statement result, CanStream, and no
  // DISTINCT, TOP or ORDER BY, since each of these needs the whole row set.
  if (streamed_ && !produceResult && CanStream() && !distinct_ && topCount_ < 0 &&
      orderFields_.empty()) {
    streaming_ = true;
    return;
  }
  Materialize(produceResult);
  ApplyOrderToResult();
}

void TVRXAO::Materialize(bool produceResult) {
  AssignColumnNames();
  // The statement's result is exactly its select list.
  const std::vector<int32_t> output =
      produceResult && hasSelectList_ ? requiredColumns_ : OutputColumns();
  if (produceResult && hasSelectList_)
    for (int32_t i : output) {
      const TVRXFieldLink& link = Column(i);
      if (link.hidden)
        throw EVRXException(
            "Cannot access hidden field: table name = %s, field name = %s, display name = %s, "
            "FieldNo = %d",
            {link.tableName, link.fieldName, link.displayName, i}, kErrAOHiddenField);
    }
  // ORDER BY columns that are not delivered travel along as hidden fields
  // of the result.
  std::vector<int32_t> extra;
  std::vector<std::string> orderNames;
  // An order field found among the output columns by delivered name (the last match wins) needs
  // nothing more. Otherwise it is looked up among all columns and, if found, added once to
  // `extra`. A name that cannot be resolved stays in orderNames as written.
  for (const std::string& name : orderFields_) {
    int32_t found = -1;
    for (int32_t i : output)
      if (SameName(NameOf(Column(i)), name)) found = i;
    if (found < 0) {
      TVRXExprColumn column;
      if (FindColumn("", name, column) == TVRXColumnLookup::Found) {
        found = column.number;
        bool already = false;
        for (int32_t e : extra) already = already || e == found;
        if (!already) extra.push_back(found);
      }
    }
    orderNames.push_back(found < 0 ? name : std::string());
  }

  TVRXFieldDefs fields;
  std::vector<std::string> names;
  // Field names are made unique like display names. Unknown types are stored as String, text and
  // byte fields get a size of at least 1, and every other type gets size 0. For example, String
  // size 0 becomes 1 and Integer size 8 becomes 0.
  auto addField = [&](int32_t i, const std::string& base) {
    const TVRXFieldLink& link = Column(i);
    std::string unique = base;
    for (int n = 1; InList(names, unique); ++n) unique = base + "_" + std::to_string(n);
    names.push_back(unique);
    A type = ResultTypeOf(link.dataType);
    if (type == A::Unknown) type = A::String;
    int32_t size = link.size;
    if (IsTextAdvancedType(type) && size <= 0) size = 1;
    if (type == A::Bytes || type == A::VarBytes) size = size <= 0 ? 1 : size;
    if (!IsTextAdvancedType(type) && type != A::Bytes && type != A::VarBytes) size = 0;
    fields.AddField(unique, type, size);
  };
  for (int32_t i : output) addField(i, NameOf(Column(i)));
  // Order-only columns are stored after the output under "ORDER_" names and are hidden again by
  // the projection below.
  for (int32_t i : extra) addField(i, "ORDER_" + NameOf(Column(i)));
  // Rows without columns still count (COUNT(*) over a join): they are
  // kept as rows of one NULL field.
  const bool placeholder = fields.Count() == 0;
  if (placeholder) fields.AddField("ROW_", A::Integer, 0);
  // The order names, as result fields.
  for (size_t k = 0; k < orderFields_.size(); ++k) {
    for (size_t j = 0; j < output.size(); ++j)
      if (SameName(NameOf(Column(output[j])), orderFields_[k])) orderNames[k] = names[j];
    if (orderNames[k].empty() || !InList(names, orderNames[k])) {
      TVRXExprColumn column;
      if (FindColumn("", orderFields_[k], column) == TVRXColumnLookup::Found)
        for (size_t e = 0; e < extra.size(); ++e)
          if (extra[e] == column.number) orderNames[k] = names[output.size() + e];
    }
  }

  TVRXIndexDefs indexes;
  // Only a statement result with an immediate target is written into the named table. Another
  // database or in-memory storage needs a session from sessionFor, with "MEMORY" standing for
  // in-memory without a database name.
  const bool intoTarget = produceResult && targetImmediate_ && !targetTable_.empty();
  TVRXLocalSession* session = context_.session;
  std::string tableName;
  if (intoTarget) {
    if ((!targetDatabase_.empty() && !SameName(targetDatabase_, context_.databaseName)) ||
        targetInMemory_) {
      TVRXLocalSession* other =
          context_.sessionFor
              ? context_.sessionFor(targetInMemory_ && targetDatabase_.empty() ? "MEMORY"
                                                                                : targetDatabase_,
                                    targetInMemory_)
              : nullptr;
      if (other == nullptr)
        throw EVRXException("Cannot open table %s, InMemory = %d",
                            {targetTable_, targetInMemory_ ? 1 : 0}, kErrAOCannotOpenTable);
      session = other;
    }
    tableName = targetTable_;
  } else {
    // Otherwise the result goes to a new table, in the temp session when there is one, under a
    // random name that is not yet taken.
    if (context_.tempSession != nullptr) session = context_.tempSession;
    do {
      tableName = RandomSuffixName("TEMPORARY_TABLE_");
    } while (session->TableExists(tableName));
  }
  auto result = std::make_unique<TVRXAOTableAccess>(*session, tableName, false);
  // A result that is not the target table is created temporary.
  result->Create(fields, indexes, !intoTarget, context_.disableTempFiles);

  // The rows. With an ORDER BY over fields of the result they are sorted
  // here and written in order: the result is read in the order it was
  // written, and needs no sort index.
  const size_t width = output.size() + extra.size() + (placeholder ? 1 : 0);
  // Each order name must resolve to a result field; one unresolved name clears the list, so the
  // rows are written unsorted and ordering falls to ApplyOrderToResult.
  std::vector<int32_t> sortFields;
  for (const std::string& name : orderNames) {
    int32_t field = -1;
    for (size_t f = 0; f < names.size(); ++f)
      if (!name.empty() && SameName(names[f], name)) field = static_cast<int32_t>(f);
    if (field < 0) {
      sortFields.clear();
      break;
    }
    sortFields.push_back(field);
  }
  const bool sortHere = !orderFields_.empty() && sortFields.size() == orderFields_.size();
  std::vector<TVRXVariant> values(width);
  std::vector<TVRXVariant> buffered;
  std::unordered_set<std::string> seen;
  std::string key;
  int64_t counter = 0;
  int64_t inserted = 0;
  const int64_t first = firstRow_ < 1 ? 1 : firstRow_;
  for (InternalFirst(); !InternalEof(); InternalNext()) {
    // Without sorting here, reading stops once TOP rows have been appended. When sorting here, TOP
    // is applied after the sort.
    if (!sortHere && topCount_ >= 0 && inserted >= topCount_) break;
    // The condition is tested here because a materialising operator never filters through
    // SkipRejectedRows.
    if (condition_ && condition_->Root() != nullptr) {
      const TVRXVariant* ok = condition_->GetValue(false);
      if (ok == nullptr || ok->IsNull() || !ok->GetAsLogical()) continue;
    }
    for (size_t j = 0; j < output.size(); ++j) GetColumnValue(values[j], output[j]);
    for (size_t e = 0; e < extra.size(); ++e) GetColumnValue(values[output.size() + e], extra[e]);
    // The DISTINCT key covers the output columns only, not the order-only ones, and uses the
    // result fields' declared types; the first row with a given key is kept.
    if (distinct_) {
      key.clear();
      for (size_t j = 0; j < output.size(); ++j)
        AppendRowKey(key, values[j], BaseTypeOf(fields.Field(static_cast<int32_t>(j)).DeclaredType()));
      if (!seen.insert(key).second) continue;
    }
    // Rows are buffered flat, width values per row, and sorted before any is written.
    if (sortHere) {
      for (TVRXVariant& v : values) buffered.push_back(std::move(v));
      continue;
    }
    // Rows before the first row are skipped after filtering and DISTINCT. With firstRow 3 and TOP
    // 2, accepted rows 3 and 4 are appended. A row the table rejects with crCheckFailed does not
    // count toward TOP.
    ++counter;
    if (counter < first) continue;
    if (result->Append(values)) ++inserted;
  }
  if (sortHere) {
    const size_t rows = width == 0 ? 0 : buffered.size() / width;
    std::vector<size_t> order(rows);
    for (size_t r = 0; r < rows; ++r) order[r] = r;
    std::vector<bool> descending, noCase;
    for (size_t k = 0; k < sortFields.size(); ++k) {
      descending.push_back(orderDirections_[k] == "DESC");
      noCase.push_back(orderCase_[k] == "NO_CASE");
    }
    // Numbers compare as plain numbers, taken out of their values once;
    // other values by the engine's comparison.
    struct NumberKey {
      bool null;
      int64_t integer;
      double real;
    };
    // Integer and float keys are read out of their variants once per row into `numbers` at index r
    // * keys + k, so the comparator does not convert them on every comparison.
    std::vector<int> kinds;  // 0 integer, 1 float, 2 other
    for (int32_t f : sortFields) {
      const B type = fields.Field(f).StorageType();
      kinds.push_back(IsIntegerType(type) ? 0 : IsFloatType(type) ? 1 : 2);
    }
    std::vector<NumberKey> numbers(rows * sortFields.size());
    for (size_t r = 0; r < rows; ++r)
      for (size_t k = 0; k < sortFields.size(); ++k) {
        if (kinds[k] == 2) continue;
        const TVRXVariant& v = buffered[r * width + static_cast<size_t>(sortFields[k])];
        NumberKey& n = numbers[r * sortFields.size() + k];
        n.null = v.IsNull();
        n.integer = n.null || kinds[k] != 0 ? 0 : v.GetAsLargeInt();
        n.real = n.null || kinds[k] != 1 ? 0 : v.GetAsFloat();
      }
    // As the sort index would order them: NULLs first (last descending),
    // equal keys in the order they came.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      for (size_t k = 0; k < sortFields.size(); ++k) {
        int c;
        if (kinds[k] != 2) {
          const NumberKey& x = numbers[a * sortFields.size() + k];
          const NumberKey& y = numbers[b * sortFields.size() + k];
          // NULL sorts before any value and equals NULL; under DESC the comparison is inverted,
          // which puts NULLs last.
          if (x.null || y.null)
            c = x.null == y.null ? 0 : x.null ? -1 : 1;
          else if (kinds[k] == 0)
            c = x.integer < y.integer ? -1 : x.integer > y.integer ? 1 : 0;
          else
            c = x.real < y.real ? -1 : x.real > y.real ? 1 : 0;
        } else {
          const TVRXVariant& x = buffered[a * width + static_cast<size_t>(sortFields[k])];
          const TVRXVariant& y = buffered[b * width + static_cast<size_t>(sortFields[k])];
          // Other values use the engine's comparison, ignoring case for NO_CASE keys.
          const int r = x.Compare(y, {.ignoreCase = noCase[k]});
          c = r == kCompareEqual ? 0 : r == kCompareLess ? -1 : 1;
        }
        if (c == 0) continue;
        // The first key that differs decides; rows equal on every key keep their input order
        // through stable_sort.
        return descending[k] ? c > 0 : c < 0;
      }
      return false;
    });
    for (size_t r : order) {
      if (topCount_ >= 0 && inserted >= topCount_) break;
      ++counter;
      if (counter < first) continue;
      if (result->Append(std::span<const TVRXVariant>(&buffered[r * width], width))) ++inserted;
    }
    // The rows were written in order, so no sort index is wanted; the empty list makes
    // ApplyOrderToResult do nothing.
    orderNames.clear();
  }
  // TOP and the first row have been applied while writing and are cleared so that they are not
  // applied again.
  topCount_ = -1;
  firstRow_ = -1;

  // The columns now read the result table.
  std::vector<bool> linked(columns_.size(), false);
  // From now on, a linked column reads its result field by number, under that field's unique name;
  // its expression and source are dropped.
  auto link = [&](int32_t i, int32_t field) {
    TVRXFieldLink& c = Column(i);
    c.kind = TVRXLinkSource::ResultField;
    c.sourceColumn = field;
    c.source = nullptr;
    c.expression.reset();
    c.fieldName = names[static_cast<size_t>(field)];
    linked[static_cast<size_t>(i)] = true;
  };
  for (size_t j = 0; j < output.size(); ++j) link(output[j], static_cast<int32_t>(j));
  // A column that already has an output field keeps it and is not linked to an ORDER_ field.
  for (size_t e = 0; e < extra.size(); ++e)
    if (!linked[static_cast<size_t>(extra[e])]) link(extra[e], static_cast<int32_t>(output.size() + e));
  // Columns not stored in the result become hidden and have sourceColumn -1, so reading one throws
  // an invalid link error.
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (linked[i]) continue;
    TVRXFieldLink& c = columns_[i];
    c.kind = TVRXLinkSource::ResultField;
    c.sourceColumn = -1;
    c.source = nullptr;
    c.expression.reset();
    c.hidden = true;
  }
  // With ORDER_ fields present, a projection restricts the result cursor to the output fields,
  // with no aliases.
  if (!extra.empty()) {
    std::vector<std::string> shown(names.begin(), names.begin() + static_cast<long>(output.size()));
    result->Cursor().SetProjection(shown, std::vector<std::string>(shown.size()));
  }
  // The order now names result fields; it is empty after an in-memory sort.
  orderFields_ = orderNames;
  resultTable_ = std::move(result);
  isBaseTable_ = false;
  materialized_ = true;
  // The children are released: every column reads the result table, and MarkVisible no longer
  // passes anything down.
  left_.reset();
  right_.reset();
}

bool TVRXAO::CountIsCheap() const {
  // A materialised result or a table operator that reports cheap counting can count without
  // walking rows.
  if (materialized_) return true;
  auto* table = dynamic_cast<const TVRXAOTable*>(this);
  return table != nullptr && table->CountIsCheapHere();
}

void TVRXAO::ApplyOrderToResult() {
  // One unresolved order name cancels the sort index; otherwise the result table is ordered
  // through SortBy.
  if (orderFields_.empty() || resultTable_ == nullptr) return;
  for (const std::string& name : orderFields_)
    if (name.empty()) return;
  resultTable_->SortBy(orderFields_, orderDirections_, orderCase_);
}

// ---- table operator ----

TVRXAOTable::TVRXAOTable(const TVRXAOContext& context, const std::string& tableName,
                         const std::string& databaseName, const std::string& alias,
                         const std::string& password, bool inMemory)
    : TVRXAO(context), databaseName_(databaseName), password_(password), inMemory_(inMemory) {
  isBaseTable_ = true;
  tableName_ = tableName;
  tableAlias_ = alias;
  // The table opens at construction, so its columns exist for name lookups and select lists before
  // Open.
  OpenTable();
}

void TVRXAOTable::OpenTable() {
  // The table opens only once; a later Open reuses it.
  if (resultTable_) return;
  TVRXLocalSession* session = context_.session;
  const bool otherDatabase =
      !databaseName_.empty() && !SameName(databaseName_, context_.databaseName);
  // A table of another database, or an in-memory one, needs a session from sessionFor; without
  // that callback the open fails.
  if (otherDatabase || inMemory_) {
    session = context_.sessionFor
                  ? context_.sessionFor(otherDatabase ? databaseName_ : "MEMORY", inMemory_)
                  : nullptr;
  }
  if (session == nullptr)
    throw EVRXException("Cannot open table %s, InMemory = %d", {tableName_, inMemory_ ? 1 : 0},
                        kErrAOCannotOpenTable);
  auto table = std::make_unique<TVRXAOTableAccess>(*session, tableName_, inMemory_);
  // Any engine error while opening is reported as the same "Cannot open table" error.
  try {
    table->Open();
  } catch (const EVRXException&) {
    throw EVRXException("Cannot open table %s, InMemory = %d", {tableName_, inMemory_ ? 1 : 0},
                        kErrAOCannotOpenTable);
  }
  resultTable_ = std::move(table);
  const TVRXFieldDefs& defs = resultTable_->Cursor().fieldDefs;
  CheckColumnCount(static_cast<size_t>(defs.Count()));
  // Each field becomes a hidden TableField column whose sourceColumn is the physical field number
  // read by ReadPhysical. Only text and byte fields keep a size.
  for (int32_t i = 0; i < defs.Count(); ++i) {
    TVRXFieldLink link;
    link.fieldName = defs.Field(i).Name();
    link.dataType = defs.Field(i).DeclaredType();
    link.size = IsTextAdvancedType(link.dataType) || link.dataType == A::Bytes ||
                        link.dataType == A::VarBytes
                    ? defs.Field(i).Size()
                    : 0;
    link.tableName = tableAlias_.empty() ? tableName_ : tableAlias_;
    link.kind = TVRXLinkSource::TableField;
    link.sourceColumn = resultTable_->Cursor().PhysicalFieldNo(i);
    link.hidden = true;
    columns_.push_back(std::move(link));
  }
}

namespace {

// "f BETWEEN a AND b" as a filter term is "f >= a AND f <= b" (a NULL
// anywhere rejects the row either way), and so two index conditions.
void SplitBetweens(TVRXExpression& condition) {
  // Takes out of the condition only the AND terms that are BETWEEN over a field and two constants;
  // every other term stays in the condition.
  std::unique_ptr<TVRXExpression> betweens = condition.TakeConjuncts([](TVRXExprNode& term) {
    return term.Operator() == eoBetween && dynamic_cast<TVRXExprNodeBoolean*>(&term) &&
           term.ChildCount() == 3 && dynamic_cast<TVRXExprNodeField*>(&term.Child(0)) &&
           dynamic_cast<TVRXExprNodeConst*>(&term.Child(1)) &&
           dynamic_cast<TVRXExprNodeConst*>(&term.Child(2));
  });
  if (!betweens) return;
  std::vector<std::unique_ptr<TVRXExprNode>> terms;
  // Several such terms come back as the children of an AND, a single one as the root itself.
  if (betweens->Root()->Operator() == eoAnd)
    terms = betweens->Root()->TakeChildren();
  else
    terms.push_back(betweens->TakeRoot());
  auto split = std::make_unique<TVRXExprNodeBoolean>(eoAnd);
  // Each term becomes two comparisons: x BETWEEN 1 AND 5 turns into x >= 1 and x <= 5. The first
  // comparison uses a new field node with the same names, and the second takes the original node.
  for (auto& term : terms) {
    auto* field = static_cast<TVRXExprNodeField*>(&term->Child(0));
    std::unique_ptr<TVRXExprNode> high = term->TakeChild(2);
    std::unique_ptr<TVRXExprNode> low = term->TakeChild(1);
    auto ge = std::make_unique<TVRXExprNodeComparison>(eoGreaterOrEqual, true);
    ge->AddChild(std::make_unique<TVRXExprNodeField>(field->TableName(), field->FieldName()));
    ge->AddChild(std::move(low));
    auto le = std::make_unique<TVRXExprNodeComparison>(eoLessOrEqual, true);
    le->AddChild(term->TakeChild(0));
    le->AddChild(std::move(high));
    split->AddChild(std::move(ge));
    split->AddChild(std::move(le));
  }
  auto expression = std::make_unique<TVRXExpression>();
  expression->SetRoot(std::move(split));
  // The comparisons are ANDed back, so the condition keeps its meaning.
  condition.AndWith(std::move(expression));
}

}  // namespace

// True unless the condition holds a subquery node or a field qualified by another table name;
// unqualified fields count as this table's.
bool TVRXAOTable::CursorCanEvaluate(const TVRXExpression& expression) const {
  // A cursor knows no table names, and a subquery must read the operator's
  // current row: such terms are tested by the operator.
  const std::string& name = tableAlias_.empty() ? tableName_ : tableAlias_;
  bool can = true;
  WalkNodes(expression.Root(), [&](const TVRXExprNode& node) {
    if (!can || dynamic_cast<const TVRXExprNodeSubquery*>(&node) != nullptr) {
      can = false;
      return false;
    }
    auto* field = dynamic_cast<const TVRXExprNodeField*>(&node);
    if (field == nullptr) return true;
    if (!field->TableName().empty() && !SameName(field->TableName(), name)) can = false;
    return false;
  });
  return can;
}

void TVRXAOTable::SkipFiltered() {
  // Active only for conditions the cursor could not take; a NULL or false value skips the row.
  while (filtering_ && !resultTable_->Eof()) {
    const TVRXVariant* ok = condition_->GetValue(false);
    if (ok != nullptr && !ok->IsNull() && ok->GetAsLogical()) return;
    resultTable_->Next();
  }
}

void TVRXAOTable::InternalFirst() {
  resultTable_->First();
  SkipFiltered();
}

void TVRXAOTable::InternalNext() {
  resultTable_->Next();
  SkipFiltered();
}

bool TVRXAOTable::InternalEof() { return resultTable_->Eof(); }

int64_t TVRXAOTable::InternalRecordCount() {
  // An unfiltered table reports the cursor's count; a filtered one is counted by walking its rows.
  if (!filtering_) return resultTable_->RecordCount();
  int64_t n = 0;
  for (InternalFirst(); !InternalEof(); InternalNext()) ++n;
  return n;
}

void TVRXAOTable::SetSortOrder(const std::string& fields, const std::string& descending,
                               const std::string& caseInsensitive) {
  TVRXAO::SetSortOrder(fields, descending, caseInsensitive);
  // A new order means the sort index must be built again at the next Open.
  sorted_ = false;
}

void TVRXAOTable::Open(bool produceResult, TVRXExprRowSource* outerOperator,
                       TVRXExprRowSource* outerCursor) {
  // Replaces the base Open: a table operator has no children and never materialises. It configures
  // its own cursor with order, DISTINCT, condition and projection.
  outerOperator_ = outerOperator;
  outerCursor_ = outerCursor;
  OpenTable();
  TVRXLocalCursor& cursor = resultTable_->Cursor();
  // Names of the order as the table knows them.
  std::vector<std::string> order;
  // Order names are resolved through the operator's columns to physical field names; an unknown
  // name throws.
  for (const std::string& name : orderFields_) {
    TVRXExprColumn column;
    if (FindColumn("", name, column) != TVRXColumnLookup::Found)
      throw EVRXException("Cannot find field %s", {name}, kErrAOFieldNotFound);
    order.push_back(cursor.physicalFieldDefs.Field(Column(column.number).sourceColumn).Name());
  }
  // DISTINCT is done by the cursor: the order fields come first, then each remaining distinct
  // column, ascending and case-sensitive. For example, order b DESC with distinct {a,b} gives b
  // DESC, then a ASC.
  if (distinct_) {
    // Distinct navigation: the order first, then the other distinct columns.
    std::vector<std::string> fields = order;
    std::vector<std::string> directions = orderDirections_;
    std::vector<std::string> cases = orderCase_;
    for (int32_t column : distinctColumnNumbers_) {
      const std::string& name = cursor.physicalFieldDefs.Field(Column(column).sourceColumn).Name();
      if (InList(fields, name)) continue;
      fields.push_back(name);
      directions.push_back("ASC");
      cases.push_back("CASE");
    }
    cursor.SetDistinct(fields, directions, cases);
  } else if (!order.empty() && !sorted_) {
    resultTable_->SortBy(order, orderDirections_, orderCase_);
    sorted_ = true;
  }
  filtering_ = false;
  // A condition the cursor can take moves into it as its extra filter, which leaves condition_
  // empty. Otherwise it stays, bound to the operator and the outer rows, and is applied row by row
  // through SkipFiltered.
  if (condition_ && condition_->Root() != nullptr) {
    // The terms become the cursor's extra filter, where they choose the
    // index path; terms that read the enclosing statement's row cannot, and
    // are tested row by row instead.
    bool bound = CursorCanEvaluate(*condition_);
    if (bound) {
      // BETWEEN terms are split only for the cursor path.
      SplitBetweens(*condition_);
      try {
        condition_->BindToCursor(&cursor);
      } catch (const EVRXException&) {
        // A bind failure does not fail the query; the condition falls back to the row-by-row test.
        bound = false;
      }
    }
    if (bound) {
      cursor.SetExtraFilter(std::move(condition_));
    } else {
      Bind(*condition_);
      filtering_ = true;
    }
  }
  // A projection is set only when every selected column is a plain table field. An alias is passed
  // only where the display name differs from the physical name, ignoring ASCII case.
  if (produceResult && hasSelectList_) {
    // The table itself is the result: it shows the selected fields under
    // their display names.
    AssignColumnNames();
    std::vector<std::string> physical;
    std::vector<std::string> aliases;
    for (int32_t column : requiredColumns_) {
      const TVRXFieldLink& link = Column(column);
      if (link.kind != TVRXLinkSource::TableField) continue;
      physical.push_back(cursor.physicalFieldDefs.Field(link.sourceColumn).Name());
      aliases.push_back(SameName(link.displayName, physical.back()) ? std::string() : link.displayName);
    }
    if (physical.size() == requiredColumns_.size()) cursor.SetProjection(physical, aliases);
  }
}

// ---- table expression ----

TVRXAOTableExpr::TVRXAOTableExpr(const TVRXAOContext& context, std::unique_ptr<TVRXAO> left)
    : TVRXAO(context) {
  left_ = std::move(left);
  tableName_ = left_->TableName();
  tableAlias_ = left_->TableAlias();
  CheckColumnCount(static_cast<size_t>(left_->ColumnCount()));
  // Each child column is linked hidden, and childColumnsLinked_ marks them as already adopted.
  for (int32_t i = 0; i < left_->ColumnCount(); ++i) columns_.push_back(LinkTo(*left_, i, false));
  childColumnsLinked_ = left_->ColumnCount();
}

void TVRXAOTableExpr::InternalFirst() { left_->First(); }
void TVRXAOTableExpr::InternalNext() { left_->Next(); }
bool TVRXAOTableExpr::InternalEof() { return left_->Eof(); }
int64_t TVRXAOTableExpr::InternalRecordCount() { return left_->RecordCount(); }

bool TVRXAOTableExpr::PassesConditionsDown() const {
  // A condition may move below only when it would see the same rows there, which DISTINCT, TOP or
  // an aggregate column would change.
  if (distinct_ || topCount_ >= 0) return false;
  // ROWNUM counts the rows the projection sees.
  for (const TVRXFieldLink& link : columns_)
    if (link.aggregate) return false;
  return true;
}

void TVRXAOTableExpr::SetSortOrder(const std::string& fields, const std::string& descending,
                                   const std::string& caseInsensitive) {
  TVRXAO::SetSortOrder(fields, descending, caseInsensitive);
  // A TOP below must take its rows in this order.
  auto* top = dynamic_cast<TVRXAOSQLTopRowCount*>(left_.get());
  // The order reaches a TOP below only when every order field is a direct column of that TOP, and
  // it is translated into the TOP's own column names; otherwise the TOP is left unordered.
  if (top == nullptr) return;
  std::string names, desc, noCase;
  for (size_t k = 0; k < orderFields_.size(); ++k) {
    TVRXExprColumn column;
    if (FindColumn("", orderFields_[k], column) != TVRXColumnLookup::Found) return;
    const TVRXFieldLink& link = Column(column.number);
    if (link.kind != TVRXLinkSource::ChildColumn || link.source != left_.get()) return;
    const std::string& name = NameOf(left_->Column(link.sourceColumn));
    names += (k ? ";" : "") + name;
    if (orderDirections_[k] == "DESC") desc += (desc.empty() ? "" : ";") + name;
    if (orderCase_[k] == "NO_CASE") noCase += (noCase.empty() ? "" : ";") + name;
  }
  top->SetSortOrder(names, desc, noCase);
}

void TVRXAOTableExpr::Open(bool produceResult, TVRXExprRowSource* outerOperator,
                           TVRXExprRowSource* outerCursor) {
  // The child may stream when its own Open allows it, since this operator only passes its rows on.
  left_->SetStreamed(true);
  TVRXAO::Open(produceResult, outerOperator, outerCursor);
}

// ---- TOP ----

TVRXAOSQLTopRowCount::TVRXAOSQLTopRowCount(const TVRXAOContext& context,
                                           std::unique_ptr<TVRXAO> left, int64_t count,
                                           int64_t firstRow)
    : TVRXAO(context) {
  left_ = std::move(left);
  tableName_ = left_->TableName();
  tableAlias_ = left_->TableAlias();
  CheckColumnCount(static_cast<size_t>(left_->ColumnCount()));
  for (int32_t i = 0; i < left_->ColumnCount(); ++i) {
    // Unlike a table expression, TOP copies the child's display names, so its columns are found
    // under the same names.
    columns_.push_back(LinkTo(*left_, i, false));
    columns_.back().displayName = left_->Column(i).displayName;
  }
  childColumnsLinked_ = left_->ColumnCount();
  SetTop(firstRow, count);
}

void TVRXAOSQLTopRowCount::InternalFirst() { left_->First(); }
void TVRXAOSQLTopRowCount::InternalNext() { left_->Next(); }
bool TVRXAOSQLTopRowCount::InternalEof() { return left_->Eof(); }
int64_t TVRXAOSQLTopRowCount::InternalRecordCount() {
  // Example: with 10 input rows, first row 4 and TOP 5, 10 - 3 = 7 rows remain and 5 are counted.
  // A negative remainder counts as 0.
  const int64_t n = left_->RecordCount() - (firstRow_ > 1 ? firstRow_ - 1 : 0);
  const int64_t rows = n < 0 ? 0 : n;
  return topCount_ >= 0 && topCount_ < rows ? topCount_ : rows;
}

void TVRXAOSQLTopRowCount::Open(bool produceResult, TVRXExprRowSource* outerOperator,
                                TVRXExprRowSource* outerCursor) {
  // The input delivers its rows in the order asked of the TOP.
  if (!orderFields_.empty()) {
    std::string names, desc, noCase;
    for (size_t k = 0; k < orderFields_.size(); ++k) {
      TVRXExprColumn column;
      if (FindColumn("", orderFields_[k], column) != TVRXColumnLookup::Found)
        throw EVRXException("Cannot find field %s", {orderFields_[k]}, kErrAOFieldNotFound);
      const std::string& name = Column(column.number).fieldName;
      // TOP's columns are ChildColumn links, so sourceColumn is the column's number in the input.
      left_->MarkVisible(Column(column.number).sourceColumn);
      names += (k ? ";" : "") + name;
      if (orderDirections_[k] == "DESC") desc += (desc.empty() ? "" : ";") + name;
      if (orderCase_[k] == "NO_CASE") noCase += (noCase.empty() ? "" : ";") + name;
    }
    left_->SetSortOrder(names, desc, noCase);
  }
  left_->SetStreamed(true);
  TVRXAO::Open(produceResult, outerOperator, outerCursor);
}

}  // namespace vrx
