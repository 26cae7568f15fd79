// TVRXSQLProcessor: runs an SQL script for a query. The lexer splits the
// text into statements; each statement's first token decides its statement
// object, which parses its tokens at once; only when every statement has
// parsed are they executed, in order. A parse error therefore runs
// nothing; an execution error stops the run, and the statements before it
// keep their effects.
//
// The result of the run is the last statement's: its result cursor (or
// none) and the rows affected summed over every statement.
//
// Ownership: the processor owns its lexer, its parameter list and the last
// statement of the last run (whose result cursor belongs to it); the owner
// query must outlive it. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/lexer/VRXSQLParams.h"
#include "engine/query/sql/VRXSQLCommand.h"

namespace vrx {

class TVRXCursor;

class TVRXSQLProcessor {
 public:
  explicit TVRXSQLProcessor(TVRXSQLOwner& owner);
  virtual ~TVRXSQLProcessor();
  TVRXSQLProcessor(const TVRXSQLProcessor&) = delete;
  TVRXSQLProcessor& operator=(const TVRXSQLProcessor&) = delete;

  void SetSQL(std::string text) { sql_ = std::move(text); }
  const std::string& SQL() const { return sql_; }
  TVRXSQLParams& Params() { return params_; }

  // Runs the script; returns the last statement's result cursor
  // positioned before its first record, or nullptr. "Blank SQL command"
  // (30145) for a script without statements.
  TVRXCursor* Execute();

  int64_t RowsAffected() const { return rowsAffected_; }
  // The result of the last run may not be edited.
  bool ReadOnly() const { return readOnly_; }

  bool requestLive = false;
  bool inMemory = false;
  // Called after each statement ran, with it (for a shell that reports the
  // rows each statement changed).
  std::function<void(const TVRXSQLCommand&)> afterStatement;

  // The statement object for the lexer's current statement, by its first
  // token(s); not yet parsed.
  static std::unique_ptr<TVRXSQLCommand> CreateStatement(TVRXLexer& lexer, TVRXSQLOwner& owner);

 private:
  TVRXSQLOwner& owner_;
  std::string sql_;
  TVRXSQLParams params_;
  std::unique_ptr<TVRXLexer> lexer_;
  std::vector<std::unique_ptr<TVRXSQLCommand>> statements_;
  int64_t rowsAffected_ = 0;
  bool readOnly_ = true;
};

// The processor the query component of the local engine creates; it adds
// nothing of behaviour.
class TVRXLocalSQLProcessor : public TVRXSQLProcessor {
 public:
  using TVRXSQLProcessor::TVRXSQLProcessor;
};

}  // namespace vrx
