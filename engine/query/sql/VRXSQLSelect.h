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

#include "engine/query/sql/VRXSQLCommand.h"

namespace vrx {

// One item of a select list. A plain field reference keeps only its table
// and field names (no expression); "t.*" sets allFields.
struct TVRXSelectListItem {
  std::string tableName;
  bool allFields = false;
  std::string fieldName;
  bool isExpression = false;
  std::unique_ptr<TVRXExpression> expression;
  std::string alias;
};

// An ordered list of select-list items (also a GROUP BY list).
using TVRXFields = std::vector<TVRXSelectListItem>;

// One ORDER BY entry: a column name, or a 1-based column number written as
// an integer, with an optional table qualifier.
struct TVRXSortSpecification {
  std::string tableName;
  std::string columnName;
  bool descending = false;
};

class TVRXSQLUnion;

enum TVRXTableReferenceKind : uint8_t { trkTable = 0, trkJoin = 1, trkSubquery = 2 };
enum TVRXJoinKind : uint8_t { jkCross = 0, jkInner = 1, jkLeft = 2, jkRight = 3, jkFull = 4 };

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

  // Relational operators do not exist in this engine yet: "SELECT is not
  // available in this engine yet" (30534).
  void Execute(bool produceResult, bool placement1, bool placement2, bool& readOnly,
               bool requestLive) override;

 protected:
  // ORDER BY spec { "," spec }; the cursor stands on ORDER.
  void ParseOrderBy();

  std::string intoTableName_;
  std::string intoDatabaseName_;
  bool intoInMemory_ = false;
  bool intoImmediate_ = false;
  std::vector<TVRXSortSpecification> sortSpecs_;
};

class TVRXSQLSelect : public TVRXSQLCursorCommand {
 public:
  // Parses from the lexer's cursor (on SELECT) and stops at the first
  // token after the body, leaving the rest to its caller.
  TVRXSQLSelect(TVRXLexer& lexer, TVRXSQLOwner& owner);
  ~TVRXSQLSelect() override;

  void Parse() override;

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

  TVRXQueryExprNode* Root() const { return root_.get(); }

 private:
  std::unique_ptr<TVRXQueryExprNode> ParseQueryExpression();
  std::unique_ptr<TVRXQueryExprNode> ParseQueryTerm();
  std::unique_ptr<TVRXQueryExprNode> ParseQueryPrimary();
  // [ALL] [CORRESPONDING [BY "(" names ")"]] after the operator keyword.
  void ParseSetOptions(TVRXQueryExprNode& node, int32_t byCode);

  bool nested_;
  std::unique_ptr<TVRXQueryExprNode> root_;
};

}  // namespace vrx
