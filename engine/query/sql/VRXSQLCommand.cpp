/*
 * Implements the statement base class and the owners a statement runs for: the token reading and
 * parse-error helpers that every statement parser shares, the sessions for in-memory and temporary
 * tables, and executors that parse a subquery's copied tokens again on every run.
 * TVRXSQLSessionOwner creates its MEMORY and TEMP sessions when they are first needed and keeps
 * them for its lifetime. The operator context reaches those sessions through a callback that
 * captures the owner. A statement reads tokens from the lexer's current statement into token_, and
 * every error raised at the end of the statement points at its last token.
 */
#include "engine/query/sql/VRXSQLCommand.h"

#include "engine/query/cursor/VRXCursor.h"
#include "engine/query/algebra/VRXAOSubquery.h"
#include "engine/query/cursor/VRXSession.h"
#include "engine/storage/catalog/VRXTableList.h"
#include "engine/query/sql/VRXSQLSelect.h"

namespace vrx {

namespace {

constexpr uint16_t kKwAs = Keyword("AS");

// LASTAUTOINC over a read-only cursor of the session.
class SessionLastAutoinc final : public TVRXLastAutoincSource {
 public:
  // Opens the table read-only at construction and keeps it open for the object's lifetime. The
  // field is looked up among the physical field definitions, and a missing field throws 30259.
  SessionLastAutoinc(TVRXLocalSession& session, std::string_view table, std::string_view field) {
    cursor_.session = &session;
    cursor_.tableName = std::string(table);
    cursor_.readOnly = true;
    cursor_.OpenTable();
    fieldNo_ = cursor_.physicalFieldDefs.IndexOfName(field);
    if (fieldNo_ < 0) throw EVRXException("Field '%s' not found", {std::string(field)}, 30259);
  }
  TVRXAdvancedFieldType FieldType() const override {
    return cursor_.physicalFieldDefs.Field(fieldNo_).DeclaredType();
  }
  void LastValue(TVRXVariant& value) const override {
    // The const_cast is needed because LastValue is const while GetLastAutoincValue is not. The
    // value is stored as a large integer whatever the field's declared type.
    value.SetAsLargeInt(const_cast<TVRXLocalCursor&>(cursor_).GetLastAutoincValue(fieldNo_));
  }

 private:
  TVRXLocalCursor cursor_;
  int32_t fieldNo_ = -1;
};

}  // namespace

// The base ignores inMemory and returns the query's session for every table.
TVRXLocalSession& TVRXSQLOwner::SessionFor(bool inMemory) {
  (void)inMemory;
  return Session();
}

TVRXSQLSessionOwner::TVRXSQLSessionOwner(TVRXLocalSession& session) : session_(&session) {}

TVRXSQLSessionOwner::~TVRXSQLSessionOwner() = default;

// Creates the session in the given slot on the first call, names its database and marks it
// connected. Every later call returns the same object, owned by the slot.
TVRXLocalSession& TVRXSQLSessionOwner::Special(std::unique_ptr<TVRXLocalSession>& session,
                                              const char* name) {
  if (session == nullptr) {
    auto made = std::make_unique<TVRXLocalSession>();
    made->databaseName = name;
    made->SetConnected(true);
    session = std::move(made);
  }
  return *session;
}

TVRXLocalSession& TVRXSQLSessionOwner::SessionFor(bool inMemory) {
  return inMemory ? Special(memory_, "MEMORY") : Session();
}

void TVRXSQLSessionOwner::FillOperatorContext(TVRXAOContext& context) {
  TVRXSQLOwner::FillOperatorContext(context);
  // The callback captures this, so the owner must outlive any use of the context. An in-memory
  // flag or the name MEMORY gives the memory session, and an empty name or the query's database
  // name gives the query's session. Any other name gives nullptr.
  context.sessionFor = [this](const std::string& name, bool inMemory) -> TVRXLocalSession* {
    if (inMemory || SameTableName(name, "MEMORY")) return &Special(memory_, "MEMORY");
    if (name.empty() || SameTableName(name, Session().databaseName)) return &Session();
    return nullptr;
  };
  // The TEMP session is created whenever a context is filled.
  context.tempSession = &Special(temp_, "TEMP");
}

std::string TVRXSQLSessionOwner::DatabaseName() const { return session_->databaseName; }

std::unique_ptr<TVRXLastAutoincSource> TVRXSQLSessionOwner::OpenLastAutoinc(std::string_view table,
                                                                            bool inMemory,
                                                                            std::string_view field) {
  return std::make_unique<SessionLastAutoinc>(SessionFor(inMemory), table, field);
}

void TVRXSQLOwner::FillOperatorContext(TVRXAOContext& context) {
  context.session = &Session();
  context.databaseName = DatabaseName();
  context.inMemory = InMemory();
}

std::unique_ptr<TVRXSubqueryExecutor> TVRXSQLParseContext::CreateSubquery(
    int32_t statementIndex, int32_t firstToken, int32_t endToken) {
  // Copies the half-open token range [firstToken, endToken), so the executor no longer reads the
  // lexer. The owner is held by pointer and must outlive the executor.
  const TSQLCommand& statement = lexer_.Statement(statementIndex);
  std::vector<TToken> tokens(statement.tokens.begin() + firstToken,
                             statement.tokens.begin() + endToken);
  TVRXSQLOwner* owner = &owner_;
  // Every execution parses the subquery afresh and builds a new tree: a
  // tree is read once, and a correlated subquery runs once per outer row.
  return std::make_unique<TVRXAOSubquery>(
      [owner, tokens = std::move(tokens)](TVRXExprRowSource* outerOperator,
                                          TVRXExprRowSource* outerCursor, bool allowUnplaced,
                                          bool& allPlaced) -> std::unique_ptr<TVRXAO> {
        // A private lexer with one statement of the copied tokens lets TVRXSQLUnion parse them as
        // a standalone query from position 0.
        TVRXLexer lexer("", nullptr);
        lexer.AddStatement();
        for (const TToken& token : tokens) lexer.AddToken(token);
        lexer.SetPosition(0);
        TVRXSQLUnion query(lexer, *owner, false);
        query.Parse();
        // The rows are read once from a result of their own (no live
        // result): the subquery's tables are not projected in place.
        std::unique_ptr<TVRXAO> root =
            query.BuildOperatorTree(false, allowUnplaced, false, false, outerOperator, outerCursor);
        allPlaced = query.AllConditionsPlaced();
        return root;
      });
}

TVRXSQLCommand::TVRXSQLCommand(TVRXLexer& lexer, TVRXSQLOwner& owner)
    : lexer_(lexer),
      owner_(owner),
      parseContext_(owner, lexer),
      statementIndex_(lexer.CurrentStatementIndex()) {
  // Loads token_ so that Parse starts on the statement's first token.
  CurrentToken();
}

TVRXSQLCommand::~TVRXSQLCommand() = default;

bool TVRXSQLCommand::CurrentToken() { return lexer_.CurrentToken(token_); }

bool TVRXSQLCommand::NextToken() { return lexer_.NextToken(token_); }

const TToken& TVRXSQLCommand::LastToken() const {
  // A statement with no tokens yields a default token, so FailEnd still has a line and column to
  // report.
  static const TToken none;
  const TSQLCommand& statement = lexer_.Statement(statementIndex_);
  return statement.tokens.empty() ? none : statement.tokens.back();
}

bool TVRXSQLCommand::ExpectNext(uint32_t mask, int32_t code, const char* message, int32_t endCode) {
  // Example: with endCode 30205 the end of the statement throws 30205 and with endCode 0 it throws
  // 30161. With endCode or code set to -1 it returns false and throws nothing.
  if (!NextToken()) {
    if (endCode == -1 || code == -1) return false;
    FailEnd(endCode == 0 ? kErrUnexpectedEndOfCommand : endCode);
  }
  if (mask != 0 && (TokenKindBit(token_.kind) & mask) == 0) FailToken(message, code);
  return true;
}

void TVRXSQLCommand::FailToken(const char* format, int32_t code) const {
  // At the end of the statement the given format is dropped, and the unexpected-end message is
  // raised with the same code.
  if (AtEnd()) FailEnd(code);
  throw EVRXException(format, {token_.text, token_.line, token_.column}, code);
}

void TVRXSQLCommand::FailExpected(std::string_view expected, int32_t code) const {
  if (AtEnd()) FailEnd(code);
  throw EVRXException(kMsgTokenExpected, {expected, token_.text, token_.line, token_.column}, code);
}

void TVRXSQLCommand::FailEnd(int32_t code) const {
  const TToken& last = LastToken();
  throw EVRXException(kMsgUnexpectedEnd, {last.line, last.column}, code);
}

std::string TVRXSQLCommand::ParseAlias() {
  if (IsKeyword(kKwAs)) {
    if (!NextToken() || !IsKind(kMaskNames)) FailToken("Field pseudonym expected, but '%s' found at line %d, column %d", 30177);
    std::string alias = token_.text;
    NextToken();
    return alias;
  }
  // An unquoted string that starts with an operator character is not an alias, so in 'T = 5' the
  // '=' is left for the caller.
  const bool symbol = token_.kind == tktString && !token_.text.empty() &&
                      std::string_view("=<>+-*/|").find(token_.text[0]) != std::string_view::npos;
  if ((token_.kind == tktString && !symbol) || token_.kind == tktBracketedString) {
    std::string alias = token_.text;
    NextToken();
    return alias;
  }
  return "";
}

void TVRXSQLCommand::ParseFieldNameList(std::vector<std::string>& names) {
  if (!IsKind(kMaskNames)) FailToken(kMsgFieldNameExpected, 10408);
  names.push_back(token_.text);
  // The list continues only while a comma follows a name. After a comma, an end throws 10406, a
  // reserved word or integer throws 10407, and any other non-name throws 10406.
  while (NextToken() && token_.kind == tktComma) {
    if (!NextToken()) FailEnd(10406);
    if (!IsKind(kMaskNames)) {
      if (token_.kind == tktReservedWord || token_.kind == tktInt)
        FailToken(kMsgFieldNameExpected, 10407);
      FailToken(kMsgUnexpectedToken, 10406);
    }
    names.push_back(token_.text);
  }
}

}  // namespace vrx
