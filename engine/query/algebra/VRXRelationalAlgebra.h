// Relational operators: the tree a SELECT executes as. The leaves are base
// tables (TVRXAOTable), the inner nodes joins (TVRXAOJoin), set operations
// (TVRXAOUnion), select-list projection (TVRXAOTableExpr), grouping
// (TVRXAOGroupBy) and TOP (TVRXAOSQLTopRowCount). The statement builds the
// tree, distributes its WHERE terms over it (DistributeToJoins), hands the
// select list, DISTINCT and ORDER BY to the root and opens it; the root's
// result table is then the statement's result.
//
// Every operator reads its inputs through tables: a table operator through
// a cursor on its base table (ordering by sort indexes, DISTINCT by
// distinct navigation, its WHERE terms as the cursor's extra filter, so
// that they choose the index path); every operator with children is
// materialised into a temporary table (TVRXAOTableAccess) and read back
// from it.
//
// Columns: each operator has one TVRXFieldLink per output column; a table
// operator's columns start hidden, FindResultField (mark visible) shows
// them and the children's columns behind them. Field references of
// conditions and select-list expressions bind to operators through
// TVRXExprRowSource: a name resolves to exactly one column ("Ambiguous
// field reference to '%s'" otherwise).
//
// Lifecycle: built for one execution, prepared once by Open (produce
// result at the root only), read, and freed with the statement. Freeing an
// operator closes its tables; a temporary result table is dropped with it.
// A failure during Open leaves partly filled temporary tables to the
// destructor.
//
// Ownership: an operator owns its children, its condition and its result
// table. The context (sessions) must outlive the tree.
// Not thread-safe: a tree belongs to one statement execution.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/query/algebra/VRXFieldLink.h"
#include "engine/query/cursor/VRXCursor.h"
#include "engine/query/cursor/VRXSession.h"
#include "engine/query/expressions/VRXExpression.h"

namespace vrx {

// Native errors of the operators.
inline constexpr int32_t kErrAOInvalidFieldNo = 20230;
inline constexpr int32_t kErrAOInvalidLink = 20231;
inline constexpr int32_t kErrAOHiddenField = 20232;
inline constexpr int32_t kErrAOCannotOpenTable = 20233;
inline constexpr int32_t kErrAOInvalidTableRef = 20234;
inline constexpr int32_t kErrAOFieldNotFound = 20235;
inline constexpr int32_t kErrAOJoinListLength = 20236;
inline constexpr int32_t kErrAOJoinListEmpty = 20237;
inline constexpr int32_t kErrAOJoinField = 20238;
inline constexpr int32_t kErrAOJoinSameTable = 20239;
inline constexpr int32_t kErrAOCannotCompare = 20240;
inline constexpr int32_t kErrAOUnionType = 20241;
inline constexpr int32_t kErrAONotInGroupBy = 20242;
inline constexpr int32_t kErrAOGroupByField = 20245;
inline constexpr int32_t kErrAOGroupByFieldTable = 20246;
inline constexpr int32_t kErrAOUnionColumns = 20247;
inline constexpr int32_t kErrAOTooManyColumns = 20248;

// Columns an operator may have; a select list or join beyond it is refused
// ("Too many columns in the result: %d, at most %d").
inline constexpr int32_t kMaxAOColumns = 4096;

// What the operators of one statement work with. Copied into every
// operator; the sessions must outlive the tree.
struct TVRXAOContext {
  // The query's session: base tables without database name, and the
  // fallback of the two hooks below.
  TVRXLocalSession* session = nullptr;
  // The query's database name (a qualifier equal to it names `session`).
  std::string databaseName;
  // The statement works on in-memory tables.
  bool inMemory = false;
  // The session of database `name` (a table reference's qualifier, or
  // "MEMORY" for an in-memory table); nullptr when there is none. Unset:
  // only the query's own database is known.
  std::function<TVRXLocalSession*(const std::string& name, bool inMemory)> sessionFor;
  // The session temporary result tables are created in (the temporary
  // database); nullptr: the query's session, as temporary tables.
  TVRXLocalSession* tempSession = nullptr;
  // Passed to temporary result tables.
  bool disableTempFiles = true;
};

// A table as the operators read and fill it: a cursor with its record
// buffer. Opening a base table, creating a result table, reading rows in
// the cursor's order, appending rows.
class TVRXAOTableAccess {
 public:
  TVRXAOTableAccess(TVRXLocalSession& session, std::string tableName, bool inMemory);
  // Closes the table; a temporary table is dropped.
  ~TVRXAOTableAccess();
  TVRXAOTableAccess(const TVRXAOTableAccess&) = delete;
  TVRXAOTableAccess& operator=(const TVRXAOTableAccess&) = delete;

  // Opens an existing table.
  void Open();
  // Creates the table (a temporary one when `temporary`) and opens it.
  void Create(TVRXFieldDefs& fields, TVRXIndexDefs& indexes, bool temporary,
              bool disableTempFiles);
  bool IsOpen() const { return cursor_.opened; }

  TVRXLocalCursor& Cursor() { return cursor_; }
  const TVRXLocalCursor& Cursor() const { return cursor_; }
  std::span<uint8_t> Buffer() const { return buffer_ ? buffer_->Span() : std::span<uint8_t>(); }
  const std::string& TableName() const { return cursor_.tableName; }
  int32_t FieldCount() const { return cursor_.fieldDefs.Count(); }

  // Reads the first row in the cursor's order; Eof when there is none.
  void First();
  void Next();
  bool Eof() const { return eof_; }
  int64_t RecordCount();
  // The current row's position, and going back to one.
  TVRXCursorPosition Bookmark() const { return cursor_.SavePosition(); }
  void GotoBookmark(const TVRXCursorPosition& position);

  // Field `field` (visible number) of the current row.
  void Read(int32_t field, TVRXVariant& value) const;
  // Physical field `field` of the current row (a projection does not move
  // it).
  void ReadPhysical(int32_t field, TVRXVariant& value) const;
  // Appends a row of `values` (one per visible field). False when the
  // table refused it (a unique index); other failures raise.
  bool Append(std::span<const TVRXVariant> values);

  // A sort index on `fields` made current.
  void SortBy(const std::vector<std::string>& fields, const std::vector<std::string>& directions,
              const std::vector<std::string>& cases);

 private:
  TVRXLocalCursor cursor_;
  std::unique_ptr<TVRXRecordBuffer> buffer_;
  bool eof_ = true;
};

class TVRXAO : public TVRXExprRowSource {
 public:
  explicit TVRXAO(const TVRXAOContext& context);
  ~TVRXAO() override;
  TVRXAO(const TVRXAO&) = delete;
  TVRXAO& operator=(const TVRXAO&) = delete;

  // --- virtual operations, in slot order ------------------------------------------------
  // Streaming: the operator computes its rows from its inputs.
  virtual void InternalFirst() = 0;
  virtual void InternalNext() = 0;
  virtual bool InternalEof() = 0;
  virtual int64_t InternalRecordCount() = 0;
  // The Internal operations, or the result table's when Materialized.
  virtual void First();
  virtual void Next();
  virtual bool Eof();
  virtual int64_t RecordCount();
  // Gives every column a unique display name: the source's name, "Expr" +
  // a number for unnamed expressions, then name_1, name_2 ... for names
  // already taken (ignoring case).
  virtual void AssignColumnNames();
  // Prepares the subtree and materialises it when needed. The statement
  // opens the root with `produceResult`; `outerOperator` and `outerCursor`
  // are the enclosing statement's row sources when the tree belongs to a
  // subquery (nullptr otherwise) and are handed to the children and to the
  // binding of the conditions.
  virtual void Open(bool produceResult, TVRXExprRowSource* outerOperator = nullptr,
                    TVRXExprRowSource* outerCursor = nullptr);
  // Defines the output: the items in order up to `lastItem` (below 0: every
  // column, "*"); DISTINCT when `distinct`. Expression items are moved into
  // new columns. "Cannot find field %s" for an unknown field.
  virtual void SetSelectList(TVRXFields& items, int32_t lastItem, bool distinct);
  // How many columns match "table.field" (empty table: any; "*" every
  // column, of the qualified table only when one is given); their numbers
  // are appended to `result` (may be nullptr). With `markVisible` and not
  // `keepHidden` the matches and the children's columns behind them become
  // visible.
  virtual int32_t FindResultField(std::string_view fieldName, std::string_view tableName,
                                  bool keepHidden, std::vector<int32_t>* result,
                                  bool markVisible);
  // Replaces the ORDER BY: ";"-separated field names, the descending ones
  // and the case-insensitive ones (names ignore case).
  virtual void SetSortOrder(const std::string& fields, const std::string& descending,
                            const std::string& caseInsensitive);
  // Whether the statement wraps the operator in a TVRXAOTableExpr for its
  // select list (joins, TOP); otherwise the operator takes it itself.
  virtual bool WantsProjection() const { return false; }

  // --- columns -------------------------------------------------------------------------
  int32_t ColumnCount() const { return static_cast<int32_t>(columns_.size()); }
  TVRXFieldLink& Column(int32_t i) { return columns_[static_cast<size_t>(i)]; }
  const TVRXFieldLink& Column(int32_t i) const { return columns_[static_cast<size_t>(i)]; }
  // The current row's value of `column`. "Invalid field number - FieldNo =
  // %d, FieldCount = %d"; "Cannot access hidden field: ..." for a hidden
  // column when `allowHidden` is clear.
  void GetColumnValue(TVRXVariant& value, int32_t column, bool allowHidden = true);
  TVRXAdvancedFieldType GetColumnType(int32_t column) const;
  int32_t GetColumnSize(int32_t column) const;
  int32_t GetColumnPrecision(int32_t column) const;
  // The numbers of the columns the statement uses, in select-list order.
  const std::vector<int32_t>& RequiredColumns() const { return requiredColumns_; }
  // The columns the operator delivers, in order: the select list's when it
  // has one, else every visible column.
  std::vector<int32_t> OutputColumns() const;
  // Column `i` and the children's columns behind it become visible.
  void MarkVisible(int32_t i);
  // The operator computes aggregates (its select list's expressions are
  // all its own).
  virtual bool IsGrouping() const { return false; }

  // --- settings ------------------------------------------------------------------------
  TVRXExpression* Condition() const { return condition_.get(); }
  // Replaces the Condition (nullptr clears it).
  void SetCondition(std::unique_ptr<TVRXExpression> condition);
  // ANDs `condition` to the Condition (condition placement).
  void AddCondition(std::unique_ptr<TVRXExpression> condition);
  // TopCount = `count` (-1 none), FirstRow = `firstRow` (below 1: 1).
  void SetTop(int64_t firstRow, int64_t count);
  int64_t TopCount() const { return topCount_; }
  int64_t FirstRow() const { return firstRow_; }
  // Names a target table for the result; used only at the root (produce
  // result) with `immediate` set, otherwise the result is temporary.
  void SetIntoTable(bool inMemory, bool immediate, const std::string& databaseName,
                    const std::string& tableName);
  bool Distinct() const { return distinct_; }
  const std::vector<std::string>& OrderFields() const { return orderFields_; }
  const std::string& TableName() const { return tableName_; }
  const std::string& TableAlias() const { return tableAlias_; }
  // The name the operator's columns are qualified by from now on (a FROM
  // subquery's alias).
  void SetTableAlias(const std::string& alias);

  // --- tree ----------------------------------------------------------------------------
  TVRXAO* Left() const { return left_.get(); }
  TVRXAO* Right() const { return right_.get(); }
  bool IsBaseTable() const { return isBaseTable_; }
  bool Materialized() const { return materialized_; }
  // The result table (the base table of a table operator, the materialised
  // result otherwise); nullptr before Open.
  TVRXAOTableAccess* ResultTable() const { return resultTable_.get(); }
  // The table operators of the subtree (whose tables the statement locks).
  void CollectBaseTables(std::vector<class TVRXAOTable*>& tables);
  // Whether RecordCount is known without reading the rows.
  bool CountIsCheap() const;
  // The parent reads this operator's rows once, in order, and never goes
  // back to one: an operator that can compute its rows as they are read
  // then skips materialising (no DISTINCT, TOP or ORDER BY of its own).
  void SetStreamed(bool on) { streamed_ = on; }
  bool Streaming() const { return streaming_; }
  // Whether WHERE terms may be placed below this operator (DistributeToJoins).
  virtual bool PassesConditionsDown() const { return false; }

  // --- TVRXExprRowSource -----------------------------------------------------------------
  // Every column, hidden or not, by field name or display name and by table
  // name or alias.
  TVRXColumnLookup FindColumn(std::string_view table, std::string_view field,
                              TVRXExprColumn& column) const override;
  void ReadColumn(const TVRXExprColumn& column, const void* record,
                  TVRXVariant& value) const override;

 protected:
  // Materialises the operator's rows (Condition, TOP, DISTINCT) into the
  // result table and links the columns to it.
  void Materialize(bool produceResult);
  // Columns the operator's own reading needs from its children (join keys,
  // conditions, group fields) become visible there.
  void ExposeFieldsOf(TVRXExpression* expression);
  void Expose(std::string_view table, std::string_view field);
  // A column reading column `i` of `child`.
  TVRXFieldLink LinkTo(TVRXAO& child, int32_t i, bool fromRight) const;
  // A join stands on an unmatched row: the other side's columns are NULL.
  virtual bool SideIsNull(bool /*fromRight*/) const { return false; }
  // The current row's value of column `i` while the operator streams.
  virtual void ReadStreamingColumn(int32_t i, TVRXVariant& value);
  // Binds an expression of this operator to its columns and the outer
  // context.
  void Bind(TVRXExpression& expression);
  // Builds the ORDER BY sort index on the result table (after Open).
  void ApplyOrderToResult();
  // Links the columns the (only) child gained since this operator linked
  // its columns (a grouping below took the select list).
  void AdoptNewChildColumns();
  // Called by Open once the children are open, before materialising.
  virtual void ChildrenOpened() {}
  // Whether the operator can deliver its rows without materialising.
  virtual bool CanStream() const { return false; }
  // While streaming: steps over the rows the Condition rejects.
  void SkipRejectedRows();

  void CheckColumnCount(size_t count) const;

  TVRXAOContext context_;
  std::unique_ptr<TVRXAOTableAccess> resultTable_;
  std::unique_ptr<TVRXAO> left_;
  std::unique_ptr<TVRXAO> right_;
  std::vector<TVRXFieldLink> columns_;
  std::unique_ptr<TVRXExpression> condition_;
  std::vector<int32_t> requiredColumns_;
  std::vector<std::string> orderFields_;
  std::vector<std::string> orderDirections_;
  std::vector<std::string> orderCase_;
  bool distinct_ = false;
  std::vector<std::string> distinctColumns_;
  std::vector<int32_t> distinctColumnNumbers_;
  int64_t topCount_ = -1;
  int64_t firstRow_ = -1;
  bool materialized_ = false;
  bool isBaseTable_ = false;
  bool hasSelectList_ = false;
  std::string targetTable_;
  std::string targetDatabase_;
  bool targetInMemory_ = false;
  bool targetImmediate_ = false;
  std::string tableName_;
  std::string tableAlias_;
  TVRXExprRowSource* outerOperator_ = nullptr;
  TVRXExprRowSource* outerCursor_ = nullptr;
  // Columns of the only child linked as columns of this operator.
  int32_t childColumnsLinked_ = 0;
  bool streamed_ = false;
  bool streaming_ = false;
};

// The rows of one table. Opened on Open (or earlier by the statement, to
// lock it); its WHERE terms become the cursor's extra filter.
class TVRXAOTable final : public TVRXAO {
 public:
  // `databaseName` empty: the query's database. "Cannot open table %s,
  // InMemory = %d" when the table cannot be opened.
  TVRXAOTable(const TVRXAOContext& context, const std::string& tableName,
              const std::string& databaseName, const std::string& alias,
              const std::string& password, bool inMemory);
  // Opens the table (once); the columns then exist, all hidden.
  void OpenTable();
  // No filter stands between the table and its record count.
  bool CountIsCheapHere() const {
    return resultTable_ && !filtering_ && resultTable_->Cursor().extraFilter == nullptr;
  }
  TVRXLocalCursor& Cursor() { return resultTable_->Cursor(); }

  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  int64_t InternalRecordCount() override;
  void Open(bool produceResult, TVRXExprRowSource* outerOperator = nullptr,
            TVRXExprRowSource* outerCursor = nullptr) override;
  void SetSortOrder(const std::string& fields, const std::string& descending,
                    const std::string& caseInsensitive) override;

 private:
  // Steps over the rows the condition rejects (when it reads an outer row).
  void SkipFiltered();
  // Whether the cursor can test `expression` as its extra filter.
  bool CursorCanEvaluate(const TVRXExpression& expression) const;

  std::string databaseName_;
  std::string password_;
  bool inMemory_;
  bool sorted_ = false;
  bool filtering_ = false;
};

// Join kinds.
enum TVRXJoinKind : uint8_t { jkCross = 0, jkInner = 1, jkLeft = 2, jkRight = 3, jkFull = 4 };

class TVRXAOJoin final : public TVRXAO {
 public:
  // `leftFields` and `rightFields` name the pairs of key columns
  // ("table.field" or "field"), compared for equality. The lists are
  // checked: "Error - different lists length. L1 = %d, L2 = %d", "Empty
  // field list, item count = %d" (a non-cross join without keys and without
  // join condition), "Invalid field for join operation. Table name = '%s',
  // FieldName = '%s', i = %d, FieldExists = %d", "Both join fields are from
  // the same table. Field1 = '%s', Field2 = '%s', No1 = %d, No2 = %d.".
  TVRXAOJoin(const TVRXAOContext& context, uint8_t kind, std::unique_ptr<TVRXAO> left,
             std::unique_ptr<TVRXAO> right, const std::vector<std::string>& leftFields,
             const std::vector<std::string>& rightFields);
  ~TVRXAOJoin() override;
  uint8_t Kind() const { return kind_; }
  // The ON condition of an outer join: a pair of rows matches only when it
  // holds.
  void SetJoinCondition(std::unique_ptr<TVRXExpression> condition);
  TVRXExpression* JoinCondition() const { return joinCondition_.get(); }

  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  int64_t InternalRecordCount() override;
  void Open(bool produceResult, TVRXExprRowSource* outerOperator = nullptr,
            TVRXExprRowSource* outerCursor = nullptr) override;
  bool WantsProjection() const override { return true; }
  bool PassesConditionsDown() const override { return kind_ == jkCross || kind_ == jkInner; }
  bool CanStream() const override { return true; }

 protected:
  bool SideIsNull(bool fromRight) const override;

 private:
  // An inner or full join indexes its smaller input.
  void ChildrenOpened() override;
  // Moves to the next joined row (or to the end).
  void Step();
  bool PairMatches();

  uint8_t kind_;
  std::vector<std::string> leftNames_;
  std::vector<std::string> rightNames_;
  std::vector<int32_t> leftKeys_;
  std::vector<int32_t> rightKeys_;
  std::unique_ptr<TVRXExpression> joinCondition_;
  // The state of the walk (VRXAOJoin.cpp).
  struct State;
  std::unique_ptr<State> state_;
  // The current row is an unmatched left row: the next step first moves
  // the left input on.
  bool pendingAdvance_ = false;
};

// Set operation kinds.
enum TVRXUnionKind : uint8_t { ukUnion = 0, ukIntersect = 1, ukExcept = 2 };

class TVRXAOUnion final : public TVRXAO {
 public:
  // Columns by position, or for `corresponding` by equal names (only the
  // names of `correspondingBy` when it is not empty). Each column takes the
  // left column's name and type and the larger size. `distinct` is "not
  // ALL". "Invalid union type = %d" for another kind.
  TVRXAOUnion(const TVRXAOContext& context, std::unique_ptr<TVRXAO> left,
              const std::vector<std::string>& correspondingBy, bool distinct,
              bool corresponding, uint8_t kind, std::unique_ptr<TVRXAO> right);
  ~TVRXAOUnion() override;

  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  int64_t InternalRecordCount() override;
  void Open(bool produceResult, TVRXExprRowSource* outerOperator = nullptr,
            TVRXExprRowSource* outerCursor = nullptr) override;

 protected:
  void ReadStreamingColumn(int32_t i, TVRXVariant& value) override;
  bool CanStream() const override { return true; }

 private:
  struct State;
  // Skips the left rows the operation drops.
  void SkipRejected();
  uint8_t kind_;
  bool all_;
  std::vector<int32_t> leftColumns_;
  std::vector<int32_t> rightColumns_;
  std::unique_ptr<State> state_;
};

// The select list over one input: the input's columns that are selected
// and the computed expressions.
class TVRXAOTableExpr final : public TVRXAO {
 public:
  TVRXAOTableExpr(const TVRXAOContext& context, std::unique_ptr<TVRXAO> left);

  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  int64_t InternalRecordCount() override;
  void Open(bool produceResult, TVRXExprRowSource* outerOperator = nullptr,
            TVRXExprRowSource* outerCursor = nullptr) override;
  void SetSortOrder(const std::string& fields, const std::string& descending,
                    const std::string& caseInsensitive) override;
  bool PassesConditionsDown() const override;

 protected:
  bool CanStream() const override { return true; }
};

// One row per group of equal GROUP BY values (one row for all rows without
// GROUP BY), with the aggregates of the select list and of HAVING (the
// Condition).
class TVRXAOGroupBy final : public TVRXAO {
 public:
  // `groupBy`: the GROUP BY fields (table qualifier and field name); "Invalid
  // field for GROUP BY. Table name = '%s', FieldName = '%s', i = %d,
  // FieldExists = %d" or "Cannot find field %s in table %s" when one does
  // not exist.
  TVRXAOGroupBy(const TVRXAOContext& context, std::unique_ptr<TVRXAO> left,
                const TVRXFields& groupBy);
  ~TVRXAOGroupBy() override;

  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  int64_t InternalRecordCount() override;
  void Open(bool produceResult, TVRXExprRowSource* outerOperator = nullptr,
            TVRXExprRowSource* outerCursor = nullptr) override;
  // Fields that are neither aggregated nor grouped raise "Field is not
  // included in GROUP BY list. Table name = '%s', Field name = '%s', FieldNo
  // = %d, Found field name = '%s'".
  void SetSelectList(TVRXFields& items, int32_t lastItem, bool distinct) override;
  bool IsGrouping() const override { return true; }

 protected:
  bool CanStream() const override { return true; }
  // A group row reads the grouped columns from the group's values.
  void ReadStreamingColumn(int32_t i, TVRXVariant& value) override;

 private:
  struct State;
  // Reads the whole input into groups.
  void Accumulate();
  // Makes group `g` the current one (its aggregates swapped in).
  void Activate(size_t g);
  std::vector<int32_t> groupColumns_;  // columns of Left
  std::unique_ptr<State> state_;
};

// The input's rows under a TOP limit, all columns passed through.
class TVRXAOSQLTopRowCount final : public TVRXAO {
 public:
  // `firstRow` below 1 means 1.
  TVRXAOSQLTopRowCount(const TVRXAOContext& context, std::unique_ptr<TVRXAO> left, int64_t count,
                       int64_t firstRow);

  void InternalFirst() override;
  void InternalNext() override;
  bool InternalEof() override;
  int64_t InternalRecordCount() override;
  void Open(bool produceResult, TVRXExprRowSource* outerOperator = nullptr,
            TVRXExprRowSource* outerCursor = nullptr) override;
  bool WantsProjection() const override { return true; }
};

// Condition placement: every AND term of `condition` goes to the deepest
// operator of the tree under `root` that can evaluate it (children before
// their parent; never below an outer join, a grouping, a set operation or
// TOP); the terms placed are removed from `condition`. Returns true when
// nothing is left.
bool DistributeToJoins(TVRXExpression& condition, TVRXAO& root,
                       TVRXExprRowSource* outerOperator = nullptr,
                       TVRXExprRowSource* outerCursor = nullptr);

}  // namespace vrx
