// The statements that change table data: INSERT, UPDATE and DELETE. They
// never write records themselves: they insert, edit and delete through
// cursors of the statement's session, so defaults, constraints, indexes
// and autoincrement values are handled as for any other writer.
//
//   INSERT INTO [MEMORY] table [PASSWORD 'p'] [(field, ...)]
//          VALUES (value, ...) | [(] SELECT body [)]
//   UPDATE [MEMORY] table [alias] [PASSWORD 'p'] SET field = value {, field = value}
//          [WHERE ...]
//   DELETE FROM table [alias] [WHERE ...]
//
// UPDATE and DELETE choose their rows with a SELECT * over the target
// table built from their own tokens (so WHERE accepts whatever a SELECT
// accepts there); the rows are chosen before the first one changes, so an
// UPDATE that changes the columns of its own WHERE visits each chosen row
// exactly once. Every assignment of an UPDATE reads the row as it was
// before the UPDATE changed it.
//
// A statement changes all its rows or none: outside a transaction it runs
// in an implicit transaction that a failure rolls back; inside one its own
// changes are put back (VRXSQLTableAccess.h) and the transaction goes on.
// Rows affected counts the records inserted, changed or deleted.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/query/sql/VRXSQLSelect.h"
#include "engine/storage/metadata/VRXMetadataServices.h"

namespace vrx {

class TVRXSQLInsert : public TVRXSQLCommand {
 public:
  using TVRXSQLCommand::TVRXSQLCommand;
  ~TVRXSQLInsert() override;
  void Parse() override;
  void Execute(bool produceResult, bool placement1, bool placement2, bool& readOnly,
               bool requestLive) override;

  const std::string& TableName() const { return tableName_; }
  const std::vector<std::string>& FieldNames() const { return fieldNames_; }

 private:
  void ParseValues();
  void ExecuteValues();
  void ExecuteSelect();

  std::string tableName_;
  bool inMemory_ = false;
  std::string password_;
  std::vector<std::string> fieldNames_;
  std::vector<std::unique_ptr<TVRXExpression>> values_;
  std::unique_ptr<TVRXSQLSelect> select_;
};

// The row choice shared by UPDATE and DELETE: a SELECT * over the target,
// parsed from a private lexer.
class TVRXSQLRowSelection {
 public:
  TVRXSQLRowSelection();
  ~TVRXSQLRowSelection();
  TVRXLexer& Lexer() { return *lexer_; }
  // Parses the assembled statement; `end` is where an error at the end of
  // the text points.
  void Parse(TVRXSQLOwner& owner);
  // The target table of the selection; a join, a subquery, grouping or
  // DISTINCT raise "Only one table can be changed by UPDATE or DELETE"
  // (30604).
  const TVRXTableReference& Target() const;
  // The record IDs of the chosen rows, in the table's order.
  std::vector<TVRXRecordID> ChooseRows(TVRXSQLOwner& owner);

 private:
  std::unique_ptr<TVRXLexer> lexer_;
  std::unique_ptr<TVRXSQLSelect> select_;
};

class TVRXSQLUpdate : public TVRXSQLCommand {
 public:
  using TVRXSQLCommand::TVRXSQLCommand;
  ~TVRXSQLUpdate() override;
  void Parse() override;
  void Execute(bool produceResult, bool placement1, bool placement2, bool& readOnly,
               bool requestLive) override;

 private:
  std::string tableName_;
  bool inMemory_ = false;
  std::string alias_;
  std::string password_;
  std::vector<std::string> fieldNames_;
  std::vector<std::unique_ptr<TVRXExpression>> values_;
  TVRXSQLRowSelection selection_;
};

class TVRXSQLDelete : public TVRXSQLCommand {
 public:
  using TVRXSQLCommand::TVRXSQLCommand;
  ~TVRXSQLDelete() override;
  void Parse() override;
  void Execute(bool produceResult, bool placement1, bool placement2, bool& readOnly,
               bool requestLive) override;

 private:
  TVRXSQLRowSelection selection_;
};

}  // namespace vrx
