// TVRXSQLCommand: the base of every statement object of the SQL processor
// (VRXSQLProcessor.h). A statement reads its own tokens from the lexer's
// current statement (Parse, called by the processor right after creating
// it) and runs against the query that owns the processor (Execute).
//
// TVRXSQLOwner is what a statement needs of that query: the session it
// runs in, the database name and whether its tables are in memory. The
// query component implements it; TVRXSQLSessionOwner is the plain one over
// a session, for programs without components (vrxsql) and for tests.
//
// Errors are EVRXException; parse errors end in "at line %d, column %d" of
// the offending token. Not thread-safe: one statement, one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/VRXExcept.h"
#include "engine/query/expressions/VRXExprRow.h"
#include "engine/query/expressions/VRXExpression.h"
#include "engine/query/lexer/VRXLexer.h"

namespace vrx {

class TVRXLocalSession;
class TVRXCursor;

// Token kind masks of the statement parsers (bit k = kind k).
inline constexpr uint32_t kMaskNames = 14;             // kinds 1, 2, 3
inline constexpr uint32_t kMaskNamesOrKeywords = 78;   // kinds 1, 2, 3, 6
inline constexpr uint32_t kMaskKeyword = 64;           // kind 6
inline constexpr uint32_t kMaskInteger = 16;           // kind 4
inline constexpr uint32_t kMaskQuotedString = 4;       // kind 2
inline constexpr uint32_t kMaskLeftParenthesis = 256;  // kind 8
inline constexpr uint32_t kMaskRightParenthesis = 512;
inline constexpr uint32_t kMaskRightParenthesisOrComma = 1536;

// Message formats shared by the statement parsers.
inline constexpr const char* kMsgUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
inline constexpr const char* kMsgUnexpectedToken = "Unexpected token '%s' found at line %d, column %d";
inline constexpr const char* kMsgTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
inline constexpr const char* kMsgFieldNameExpected = "Field name expected, but '%s' found at line %d, column %d";
inline constexpr const char* kMsgTableNameExpected = "Table name expected, but '%s' found at line %d, column %d";
inline constexpr const char* kMsgIntegerExpected = "Integer expected, but '%s' found at line %d, column %d";
inline constexpr const char* kMsgQuotedPassword =
    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d";
inline constexpr int32_t kErrUnexpectedEndOfCommand = 30161;

struct TVRXAOContext;

// What a statement needs of the query it runs for.
class TVRXSQLOwner : public TVRXExprQueryContext {
 public:
  virtual TVRXLocalSession& Session() = 0;
  // The session of the tables a statement names: the in-memory database's
  // for in-memory tables, else the query's.
  virtual TVRXLocalSession& SessionFor(bool inMemory);
  // The sessions the relational operators of a SELECT work with: by
  // default the query's session for every table, temporary results
  // included.
  virtual void FillOperatorContext(TVRXAOContext& context);
};

// The owner over a session of the local engine: tables of the session's
// database, not in memory.
class TVRXSQLSessionOwner : public TVRXSQLOwner {
 public:
  explicit TVRXSQLSessionOwner(TVRXLocalSession& session);
  ~TVRXSQLSessionOwner() override;
  TVRXLocalSession& Session() override { return *session_; }
  // In-memory tables live in the process's "MEMORY" database and
  // temporary results in "TEMP", through sessions of the owner's own,
  // connected when first needed.
  TVRXLocalSession& SessionFor(bool inMemory) override;
  void FillOperatorContext(TVRXAOContext& context) override;
  bool InMemory() const override { return false; }
  std::string DatabaseName() const override;
  // "Field '%s' not found" (30259) for a missing field.
  std::unique_ptr<TVRXLastAutoincSource> OpenLastAutoinc(std::string_view table, bool inMemory,
                                                         std::string_view field) override;

 protected:
  // For a subclass that finds its session when it runs (Session).
  TVRXSQLSessionOwner() : session_(nullptr) {}

 private:
  TVRXLocalSession& Special(std::unique_ptr<TVRXLocalSession>& session, const char* name);

  // A subclass that finds its session only when it runs passes nullptr
  // and overrides Session.
  TVRXLocalSession* session_;
  std::unique_ptr<TVRXLocalSession> memory_;
  std::unique_ptr<TVRXLocalSession> temp_;
};

// What the expression parser asks while a statement parses: the owner's
// answers, and the executors of the subqueries it meets (over a copy of
// their tokens, so they outlive the parse).
class TVRXSQLParseContext final : public TVRXExprQueryContext {
 public:
  TVRXSQLParseContext(TVRXSQLOwner& owner, TVRXLexer& lexer) : owner_(owner), lexer_(lexer) {}
  bool InMemory() const override { return owner_.InMemory(); }
  std::string DatabaseName() const override { return owner_.DatabaseName(); }
  std::unique_ptr<TVRXLastAutoincSource> OpenLastAutoinc(std::string_view table, bool inMemory,
                                                         std::string_view field) override {
    return owner_.OpenLastAutoinc(table, inMemory, field);
  }
  std::unique_ptr<TVRXSubqueryExecutor> CreateSubquery(int32_t statementIndex, int32_t firstToken,
                                                       int32_t endToken) override;

 private:
  TVRXSQLOwner& owner_;
  TVRXLexer& lexer_;
};

class TVRXSQLCommand {
 public:
  // The lexer's current statement is this statement's, its cursor on the
  // first token.
  TVRXSQLCommand(TVRXLexer& lexer, TVRXSQLOwner& owner);
  virtual ~TVRXSQLCommand();
  TVRXSQLCommand(const TVRXSQLCommand&) = delete;
  TVRXSQLCommand& operator=(const TVRXSQLCommand&) = delete;

  virtual void Parse() = 0;
  // Runs the statement. `readOnly` receives whether a produced result may
  // not be edited; `requestLive` asks for an editable result.
  virtual void Execute(bool produceResult, bool placement1, bool placement2, bool& readOnly,
                       bool requestLive) = 0;
  // The cursor of the statement's result, nullptr when it produces none.
  virtual TVRXCursor* GetResultCursor() { return nullptr; }

  int32_t RowsAffected() const { return rowsAffected_; }
  TVRXSQLOwner& Owner() const { return owner_; }
  TVRXLexer& Lexer() const { return lexer_; }
  // The lexer statement this object parsed.
  int32_t StatementIndex() const { return statementIndex_; }

 protected:
  // Reads the token at the lexer's cursor into token_; false at the end.
  bool CurrentToken();
  // Advances and reads; false (token_ kind tktNone) at the end.
  bool NextToken();
  bool AtEnd() const { return token_.kind == tktNone; }
  bool IsKeyword(uint16_t keywordNo) const { return TVRXLexer::IsKeyword(token_, keywordNo); }
  bool IsKind(uint32_t mask) const { return (TokenKindBit(token_.kind) & mask) != 0; }

  // Moves to the next token. At the end of the statement: false when
  // `endCode` is -1, else "Unexpected end of SQL command found at line %d,
  // column %d" (endCode; 0 means 30161) at the last token. A token whose
  // kind is not in `mask` (0: any) raises `message` (a format taking the
  // token text, line and column) with `code`.
  bool ExpectNext(uint32_t mask, int32_t code, const char* message, int32_t endCode = 0);

  // Parse errors at the current token (or at the last token when the
  // statement has ended).
  [[noreturn]] void FailToken(const char* format, int32_t code) const;
  [[noreturn]] void FailExpected(std::string_view expected, int32_t code) const;
  [[noreturn]] void FailEnd(int32_t code) const;
  // The last token of the statement (where errors at its end point).
  const TToken& LastToken() const;

  // AS name or a bare name token (kinds 1 and 3) as an alias; "" when
  // none. The cursor is left after the alias.
  std::string ParseAlias();
  // name { "," name } into `names`; the cursor on the token after the list.
  void ParseFieldNameList(std::vector<std::string>& names);

  TVRXLexer& lexer_;
  TToken token_;
  TVRXSQLOwner& owner_;
  TVRXSQLParseContext parseContext_;
  int32_t rowsAffected_ = 0;
  int32_t statementIndex_ = -1;
};

// Raised by every statement parser for a keyword number.
constexpr uint16_t kKwSelect = Keyword("SELECT");

}  // namespace vrx
