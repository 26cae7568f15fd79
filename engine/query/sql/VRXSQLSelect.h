// The statements that produce a result: a SELECT (TVRXSQLSelect) and a
// query expression (TVRXSQLUnion: SELECTs combined by UNION, EXCEPT or
// MINUS and INTERSECT, with ORDER BY), parsed into the objects the
// relational operators are built from. TVRXSQLUnion is also what every
// parenthesised subquery of a FROM list parses into.
//
// Grammar (keywords by the lexer's keyword identity):
//   query expression: term { (UNION | EXCEPT | MINUS) [ALL]
//                     [CORRESPONDING [BY "(" names ")"]] term } [ORDER BY spec {"," spec}]
//   term:             primary { INTERSECT [ALL] [CORRESPONDING [BY (...)]] primary }
//   primary:          "(" query expression [")"] | SELECT body
//   SELECT body:      SELECT [ALL | DISTINCT] [TOP n ["," first]] list
//                     [INTO [MEMORY [IMMEDIATE]] name ["." name]] FROM references
//                     [WHERE condition] [GROUP BY fields] [HAVING condition]
// Joins nest to the left: a join that follows a reference moves the
// reference into its left child.
//
// Ownership: statements own their select lists, references, conditions and
// subqueries. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/algebra/VRXRelationalAlgebra.h"
#include "engine/query/sql/VRXSQLCommand.h"

namespace vrx {

// One ORDER BY entry: a column name, or a 1-based column number written as
// an integer, with an optional table qualifier.
struct TVRXSortSpecification {
  std::string tableName;
  std::string columnName;
  bool descending = false;
};

class TVRXSQLUnion;

enum TVRXTableReferenceKind : uint8_t { trkTable = 0, trkJoin = 1, trkSubquery = 2 };

struct TVRXTableReference {
  TVRXTableReference();
  ~TVRXTableReference();
  TVRXTableReference(TVRXTableReference&&) noexcept;
  TVRXTableReference& operator=(TVRXTableReference&&) noexcept;

  uint8_t kind = trkTable;
  std::string databaseName;  // the qualifier before a dot
  std::string tableName;
  std::string alias;
  std::string password;
  bool inMemory = false;
  bool natural = false;
  uint8_t joinKind = jkCross;
  std::unique_ptr<TVRXTableReference> left;
  std::unique_ptr<TVRXTableReference> right;
  std::vector<std::string> usingFields;
  std::unique_ptr<TVRXExpression> onCondition;
  std::unique_ptr<TVRXSQLUnion> subquery;
};

// A statement with a result: INTO target and ORDER BY.
class TVRXSQLCursorCommand : public TVRXSQLCommand {
 public:
  using TVRXSQLCommand::TVRXSQLCommand;

  const std::string& IntoTableName() const { return intoTableName_; }
  const std::string& IntoDatabaseName() const { return intoDatabaseName_; }
  bool IntoInMemory() const { return intoInMemory_; }
  bool IntoImmediate() const { return intoImmediate_; }
  const std::vector<TVRXSortSpecification>& SortSpecifications() const { return sortSpecs_; }

  ~TVRXSQLCursorCommand() override;

  // Builds the operator tree, hands it the INTO table, opens it with the
  // base tables read-locked, and keeps it: its result is the statement's.
  // With `requestLive` a result that is a base table itself is the table
  // (editable); any other result is read-only. A failure frees the tree,
  // its temporary tables and its locks.
  void Execute(bool produceResult, bool placement1, bool placement2, bool& readOnly,
               bool requestLive) override;
  TVRXCursor* GetResultCursor() override;
  TVRXAO* OperatorTree() const { return tree_.get(); }

  // Every WHERE and HAVING term of the last build found an operator.
  virtual bool AllConditionsPlaced() const = 0;
  // A new operator tree for the statement, owned by the caller. Parsed
  // expressions move into the tree: a statement builds once per parse.
  // Unless `allowUnplaced`, terms no operator evaluates raise "Search
  // condition is not applicable" (30144) or "Having condition is not
  // applicable" (20244). `outerOperator` and `outerCursor` are the
  // enclosing statement's rows for a subquery.
  virtual std::unique_ptr<TVRXAO> BuildOperatorTree(bool requestLive, bool allowUnplaced,
                                                    bool placement1, bool placement2,
                                                    TVRXExprRowSource* outerOperator,
                                                    TVRXExprRowSource* outerCursor) = 0;

 protected:
  // ORDER BY spec { "," spec }; the cursor stands on ORDER.
  void ParseOrderBy();
  // Hands the sort specifications to the root: "Invalid field number in
  // ORDER BY clause: %d" (20243), "Column '%s' from ORDER BY clause not
  // found" (30195).
  void ApplyOrderBy(TVRXAO& root) const;
  TVRXAOContext OperatorContext() const;

  std::string intoTableName_;
  std::string intoDatabaseName_;
  bool intoInMemory_ = false;
  bool intoImmediate_ = false;
  std::vector<TVRXSortSpecification> sortSpecs_;
  bool built_ = false;

 private:
  // Copies the result of a base-table root into the INTO table.
  void CopyIntoTable();

  std::unique_ptr<TVRXAO> tree_;
};

class TVRXSQLSelect : public TVRXSQLCursorCommand {
 public:
  // Parses from the lexer's cursor (on SELECT) and stops at the first
  // token after the body, leaving the rest to its caller.
  TVRXSQLSelect(TVRXLexer& lexer, TVRXSQLOwner& owner);
  ~TVRXSQLSelect() override;

  void Parse() override;
  bool AllConditionsPlaced() const override { return allPlaced_; }
  std::unique_ptr<TVRXAO> BuildOperatorTree(bool requestLive, bool allowUnplaced, bool placement1,
                                            bool placement2, TVRXExprRowSource* outerOperator,
                                            TVRXExprRowSource* outerCursor) override;

  const TVRXFields& SelectList() const { return selectList_; }
  TVRXFields& SelectList() { return selectList_; }
  bool SelectAll() const { return selectAll_; }
  bool Distinct() const { return distinct_; }
  int64_t TopCount() const { return topCount_; }
  int64_t TopFirstRow() const { return topFirstRow_; }
  const std::vector<std::unique_ptr<TVRXTableReference>>& TableReferences() const { return tables_; }
  TVRXExpression* Where() const { return where_.get(); }
  const TVRXFields& GroupBy() const { return groupBy_; }
  TVRXExpression* Having() const { return having_.get(); }
  bool UnplacedInSubquery() const { return unplacedInSubquery_; }
  // The lexer position of the WHERE condition's first token; -1 without
  // WHERE.
  int32_t WherePosition() const { return wherePosition_; }

  // Moves INTO settings to the query expression that holds this leaf.
  friend class TVRXSQLUnion;

 private:
  void ParseSelectList();
  void ParseInto();
  void ParseFromList();
  // One reference and the joins after it.
  std::unique_ptr<TVRXTableReference> ParseTableReference(int32_t failCode);
  // One reference without following joins.
  void ParseSingleReference(TVRXTableReference& reference, int32_t failCode);
  void ParseCondition(std::unique_ptr<TVRXExpression>& condition);
  // The operator of one FROM reference.
  std::unique_ptr<TVRXAO> BuildReference(TVRXTableReference& reference, bool allowUnplaced,
                                         TVRXExprRowSource* outerOperator,
                                         TVRXExprRowSource* outerCursor);
  // Places the terms of `condition` under `root`; false when some are left.
  static bool Place(TVRXExpression* condition, TVRXAO& root, TVRXExprRowSource* outerOperator,
                    TVRXExprRowSource* outerCursor);
  // A parsed condition refers to select-list aliases as to their fields.
  void ResolveAliases(TVRXExpression& condition) const;

  TVRXFields selectList_;
  bool selectAll_ = false;
  bool distinct_ = false;
  int64_t topCount_ = -1;
  int64_t topFirstRow_ = -1;
  std::vector<std::unique_ptr<TVRXTableReference>> tables_;
  std::unique_ptr<TVRXExpression> where_;
  TVRXFields groupBy_;
  std::unique_ptr<TVRXExpression> having_;
  bool unplacedInSubquery_ = false;
  bool allPlaced_ = true;
  int32_t wherePosition_ = -1;
};

enum TVRXQueryExprKind : uint8_t { qekLeaf = 0, qekUnion = 1, qekExcept = 2, qekIntersect = 3 };

struct TVRXQueryExprNode {
  uint8_t kind = qekLeaf;
  std::unique_ptr<TVRXQueryExprNode> left;
  std::unique_ptr<TVRXQueryExprNode> right;
  bool all = false;
  bool corresponding = false;
  // CORRESPONDING BY names; empty without BY.
  std::vector<std::string> correspondingBy;
  std::unique_ptr<TVRXSQLSelect> select;
};

class TVRXSQLUnion : public TVRXSQLCursorCommand {
 public:
  // `nested`: a subquery inside another statement, which ends where its
  // query expression ends; a top-level statement must end there.
  TVRXSQLUnion(TVRXLexer& lexer, TVRXSQLOwner& owner, bool nested = false);
  ~TVRXSQLUnion() override;

  void Parse() override;
  bool AllConditionsPlaced() const override { return allPlaced_; }
  std::unique_ptr<TVRXAO> BuildOperatorTree(bool requestLive, bool allowUnplaced, bool placement1,
                                            bool placement2, TVRXExprRowSource* outerOperator,
                                            TVRXExprRowSource* outerCursor) override;

  TVRXQueryExprNode* Root() const { return root_.get(); }

 private:
  std::unique_ptr<TVRXQueryExprNode> ParseQueryExpression();
  std::unique_ptr<TVRXQueryExprNode> ParseQueryTerm();
  std::unique_ptr<TVRXQueryExprNode> ParseQueryPrimary();
  // [ALL] [CORRESPONDING [BY "(" names ")"]] after the operator keyword.
  void ParseSetOptions(TVRXQueryExprNode& node, int32_t byCode);

  std::unique_ptr<TVRXAO> Build(TVRXQueryExprNode& node, bool requestLive, bool allowUnplaced,
                                bool placement1, bool placement2, TVRXExprRowSource* outerOperator,
                                TVRXExprRowSource* outerCursor);

  bool nested_;
  bool allPlaced_ = true;
  std::unique_ptr<TVRXQueryExprNode> root_;
};

}  // namespace vrx
