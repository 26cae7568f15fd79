// Table and index definitions and the transaction statements:
//   CREATE TABLE [IF NOT EXISTS] t (element, ...)
//   ALTER TABLE t ADD (elements) | MODIFY (elements) | DROP (fields)
//                 | RENAME TO u | RENAME [COLUMN] a TO b
//   RENAME [TABLE] t TO u;  DROP TABLE [IF EXISTS] t;  TRUNCATE [TABLE] t
//   CREATE [UNIQUE] INDEX ix ON t (field [ASC|DESC|CASE|NOCASE], ...)
//   DROP INDEX t.ix
//   START TRANSACTION;  COMMIT [WORK | FLUSH];  ROLLBACK [WORK]
// An element is a column (name, type, options), PRIMARY [KEY] [name]
// (fields) or [UNIQUE] INDEX [name] (fields). Columns are collected into
// TSQLFieldDef records that keep which properties the statement gave, so
// that MODIFY changes only those.
//
// The table statements work through cursors of the statement's session.
// ADD, DROP and MODIFY rebuild the table: a new table with the new
// definitions receives every record, then takes the old table's place; a
// failure before that leaves the old table as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/query/sql/VRXSQLCommand.h"
#include "engine/values/VRXTypes.h"
#include "engine/values/VRXVariant.h"

namespace vrx {

// One column of CREATE TABLE, ALTER TABLE ADD or MODIFY; an empty optional
// is a property the statement did not give.
struct TSQLFieldDef {
  std::string name;
  bool ifNotExists = false;
  std::optional<TVRXAdvancedFieldType> type;
  std::optional<int32_t> size;
  std::optional<bool> required;
  std::optional<int64_t> increment;
  std::optional<int64_t> initialValue;
  std::optional<int64_t> minimum;
  std::optional<int64_t> maximum;
  std::optional<bool> cycled;
  std::optional<int32_t> blobBlockSize;
  std::optional<uint8_t> compressionAlgorithm;
  std::optional<uint8_t> compressionMode;
  std::optional<TVRXVariant> defaultValue;
  // A given minimum or maximum value may be NULL (NOMINVALUE).
  std::optional<TVRXVariant> minValue;
  std::optional<TVRXVariant> maxValue;
};

struct TSQLIndexField {
  std::string name;
  bool descending = false;
  bool caseInsensitive = false;
};

struct TSQLIndexEntry {
  std::string name;  // empty: C_PK$..., C_Unique$... or i$...
  bool unique = false;
  bool primary = false;
  std::vector<TSQLIndexField> fields;
  // The given name, or the one made from the kind and the fields.
  std::string EffectiveName() const;
};

class TVRXDDLTableManipulation : public TVRXSQLCommand {
 public:
  using TVRXSQLCommand::TVRXSQLCommand;
  void Execute(bool produceResult, bool placement1, bool placement2, bool& readOnly,
               bool requestLive) override;

  const std::string& TableName() const { return tableName_; }
  const std::vector<TSQLFieldDef>& FieldDefs() const { return fields_; }
  const std::vector<TSQLIndexEntry>& Indexes() const { return indexes_; }

 protected:
  virtual void Run() = 0;
  // [MEMORY] name ["." name] at the current token; the cursor after it.
  void ParseTableName(int32_t code);
  // "(" element { "," element } ")" with the cursor on "(".
  void ParseElements(int32_t parenthesisCode);
  void ParseElement();
  void ParseColumn(TSQLFieldDef& field);
  void ParseColumnType(TSQLFieldDef& field);
  void ParseAutoincOptions(TSQLFieldDef& field);
  // The index fields after "("; the cursor after ")".
  void ParseIndexFields(std::vector<TSQLIndexField>& fields, std::string* password);
  // Nothing may follow (30246).
  void ExpectStatementEnd();

  bool inMemory_ = false;
  std::string databaseFileName_;
  std::string tableName_;
  std::vector<TSQLFieldDef> fields_;
  std::vector<TSQLIndexEntry> indexes_;
};

class TVRXDDLCreateTable : public TVRXDDLTableManipulation {
 public:
  using TVRXDDLTableManipulation::TVRXDDLTableManipulation;
  void Parse() override;

 private:
  void Run() override;
  bool ifNotExists_ = false;
};

enum TVRXAlterAction : uint8_t { aaAdd = 0, aaDrop = 1, aaModify = 2, aaRenameColumn = 3, aaRenameTo = 4 };

class TVRXDDLAlterTable : public TVRXDDLTableManipulation {
 public:
  using TVRXDDLTableManipulation::TVRXDDLTableManipulation;
  void Parse() override;

 protected:
  void Run() override;
  uint8_t action_ = aaAdd;
  std::vector<std::string> dropFields_;
  std::vector<std::string> oldNames_;
  std::vector<std::string> newNames_;
  std::string newTableName_;
};

class TVRXDDLRenameTable : public TVRXDDLAlterTable {
 public:
  using TVRXDDLAlterTable::TVRXDDLAlterTable;
  void Parse() override;
};

class TVRXDDLDropTable : public TVRXDDLTableManipulation {
 public:
  using TVRXDDLTableManipulation::TVRXDDLTableManipulation;
  void Parse() override;

 private:
  void Run() override;
};

class TVRXDDLTruncateTable : public TVRXDDLTableManipulation {
 public:
  using TVRXDDLTableManipulation::TVRXDDLTableManipulation;
  void Parse() override;

 private:
  void Run() override;
};

class TVRXDDLCreateIndex : public TVRXSQLCommand {
 public:
  using TVRXSQLCommand::TVRXSQLCommand;
  void Parse() override;
  void Execute(bool produceResult, bool placement1, bool placement2, bool& readOnly,
               bool requestLive) override;

 private:
  bool unique_ = false;
  std::string indexName_;
  std::string tableName_;
  std::string password_;
  std::vector<TSQLIndexField> fields_;
};

class TVRXDDLDropIndex : public TVRXSQLCommand {
 public:
  using TVRXSQLCommand::TVRXSQLCommand;
  void Parse() override;
  void Execute(bool produceResult, bool placement1, bool placement2, bool& readOnly,
               bool requestLive) override;

 private:
  std::string tableName_;
  std::string indexName_;
  std::string password_;
};

class TVRXSQLStartTransaction : public TVRXSQLCommand {
 public:
  using TVRXSQLCommand::TVRXSQLCommand;
  void Parse() override;
  void Execute(bool produceResult, bool placement1, bool placement2, bool& readOnly,
               bool requestLive) override;
};

class TVRXSQLCommit : public TVRXSQLCommand {
 public:
  using TVRXSQLCommand::TVRXSQLCommand;
  void Parse() override;
  void Execute(bool produceResult, bool placement1, bool placement2, bool& readOnly,
               bool requestLive) override;
  bool Flush() const { return flush_; }

 private:
  bool flush_ = false;
};

class TVRXSQLRollback : public TVRXSQLCommand {
 public:
  using TVRXSQLCommand::TVRXSQLCommand;
  void Parse() override;
  void Execute(bool produceResult, bool placement1, bool placement2, bool& readOnly,
               bool requestLive) override;
};

}  // namespace vrx
