/*
 * Turns an SQL script into statement objects and runs them. CreateStatement picks a statement
 * class from the first token of the lexer's current statement, and for CREATE, DROP and ALTER also
 * from the peeked second token. Execute builds a new lexer over the script and creates and parses
 * every statement before it runs any of them. It then runs them in order, adds up their rows
 * affected, and keeps only the last statement, whose result cursor it returns positioned on its
 * first record.
 */
#include "engine/query/sql/VRXSQLProcessor.h"

#include "engine/query/cursor/VRXBaseCursor.h"
#include "engine/query/sql/VRXSQLDataChange.h"
#include "engine/query/sql/VRXSQLDefinition.h"
#include "engine/query/sql/VRXSQLSelect.h"

namespace vrx {

namespace {

constexpr uint16_t kAlter = Keyword("ALTER");
constexpr uint16_t kCommit = Keyword("COMMIT");
constexpr uint16_t kCreate = Keyword("CREATE");
constexpr uint16_t kDelete = Keyword("DELETE");
constexpr uint16_t kDrop = Keyword("DROP");
constexpr uint16_t kIndex = Keyword("INDEX");
constexpr uint16_t kInsert = Keyword("INSERT");
constexpr uint16_t kRename = Keyword("RENAME");
constexpr uint16_t kRollback = Keyword("ROLLBACK");
constexpr uint16_t kStart = Keyword("START");
constexpr uint16_t kTable = Keyword("TABLE");
constexpr uint16_t kTruncate = Keyword("TRUNCATE");
constexpr uint16_t kUnique = Keyword("UNIQUE");
constexpr uint16_t kUpdate = Keyword("UPDATE");

constexpr const char* kMsgObjectType = "Object type keyword expected, but '%s' found at line %d, column %d";

[[noreturn]] void FailAt(const char* format, const TToken& token, int32_t code) {
  throw EVRXException(format, {token.text, token.line, token.column}, code);
}

[[noreturn]] void FailEndAt(const TToken& token, int32_t code) {
  throw EVRXException(kMsgUnexpectedEnd, {token.line, token.column}, code);
}

}  // namespace

TVRXSQLProcessor::TVRXSQLProcessor(TVRXSQLOwner& owner) : owner_(owner) {}

TVRXSQLProcessor::~TVRXSQLProcessor() {
  // Statements read the lexer: they go first.
  statements_.clear();
}

std::unique_ptr<TVRXSQLCommand> TVRXSQLProcessor::CreateStatement(TVRXLexer& lexer,
                                                                  TVRXSQLOwner& owner) {
  TToken first;
  if (!lexer.CurrentToken(first)) throw EVRXException("Blank SQL command", 30146);
  TToken second;
  // The second token is only peeked, not consumed, so the new statement's Parse still starts on
  // the first token.
  const bool hasSecond = lexer.PeekToken(second);
  // A leading "(" and a leading SELECT both go to TVRXSQLUnion, which parses a whole query
  // expression with its set operators and ORDER BY.
  if (first.kind == tktLeftParenthesis || TVRXLexer::IsKeyword(first, kKwSelect))
    return std::make_unique<TVRXSQLUnion>(lexer, owner);
  if (first.kind != tktReservedWord)
    FailAt("SQL token expected, but '%s' found at line %d, column %d", first, 30154);
  // Checks that an object keyword follows. "DROP" alone fails with the end code (30150) at DROP's
  // position, and "DROP foo" fails with the object code (30149) at foo.
  const auto object = [&](int32_t objectCode, int32_t endCode) {
    if (!hasSecond) FailEndAt(first, endCode);
    if (second.kind != tktReservedWord) FailAt(kMsgObjectType, second, objectCode);
  };
  switch (first.keywordNo) {
    case kInsert:
      return std::make_unique<TVRXSQLInsert>(lexer, owner);
    case kUpdate:
      return std::make_unique<TVRXSQLUpdate>(lexer, owner);
    case kDelete:
      return std::make_unique<TVRXSQLDelete>(lexer, owner);
    case kCreate:
      object(30147, 30148);
      if (second.keywordNo == kTable) return std::make_unique<TVRXDDLCreateTable>(lexer, owner);
      if (second.keywordNo == kUnique || second.keywordNo == kIndex)
        return std::make_unique<TVRXDDLCreateIndex>(lexer, owner);
      // FailAt never returns, so no case falls through into the next one.
      FailAt(kMsgObjectType, second, 30147);
    case kDrop:
      object(30149, 30150);
      if (second.keywordNo == kTable) return std::make_unique<TVRXDDLDropTable>(lexer, owner);
      if (second.keywordNo == kIndex) return std::make_unique<TVRXDDLDropIndex>(lexer, owner);
      FailAt(kMsgObjectType, second, 30149);
    case kAlter:
      object(30151, 30152);
      if (second.keywordNo == kTable) return std::make_unique<TVRXDDLAlterTable>(lexer, owner);
      FailAt(kMsgObjectType, second, 30151);
    case kRename:
      // RENAME only requires that some token follows; which token it is is left to the statement's
      // own Parse.
      if (!hasSecond) FailEndAt(first, 30353);
      return std::make_unique<TVRXDDLRenameTable>(lexer, owner);
    case kTruncate:
      // TRUNCATE, START, COMMIT and ROLLBACK are chosen on the first token alone.
      return std::make_unique<TVRXDDLTruncateTable>(lexer, owner);
    case kStart:
      return std::make_unique<TVRXSQLStartTransaction>(lexer, owner);
    case kCommit:
      return std::make_unique<TVRXSQLCommit>(lexer, owner);
    case kRollback:
      return std::make_unique<TVRXSQLRollback>(lexer, owner);
    default:
      FailAt("SQL token expected, but '%s' found at line %d, column %d", first, 30153);
  }
}

TVRXCursor* TVRXSQLProcessor::Execute() {
  rowsAffected_ = 0;
  // The previous run's last statement is dropped before the lexer it reads from is replaced.
  statements_.clear();
  lexer_.reset();
  lexer_ = std::make_unique<TVRXLexer>(sql_, &params_);
  if (lexer_->StatementCount() == 0) throw EVRXException("Blank SQL command", 30145);
  std::vector<std::unique_ptr<TVRXSQLCommand>> parsed;
  // A parse error thrown here destroys the statements parsed so far and runs nothing; statements_
  // stays empty because of the clear above.
  while (lexer_->NextStatement()) {
    std::unique_ptr<TVRXSQLCommand> statement = CreateStatement(*lexer_, owner_);
    statement->Parse();
    parsed.push_back(std::move(statement));
  }
  for (size_t i = 0; i < parsed.size(); ++i) {
    std::unique_ptr<TVRXSQLCommand>& statement = parsed[i];
    // Each statement starts with readOnly true, and only the last statement's value survives in
    // readOnly_.
    bool readOnly = true;
    statement->Execute(true, false, false, readOnly, requestLive);
    readOnly_ = readOnly;
    rowsAffected_ += statement->RowsAffected();
    if (afterStatement) afterStatement(*statement);
    // Every statement but the last is destroyed right after it runs. The last one stays alive so
    // that the cursor returned below, which it owns, remains valid.
    if (i + 1 < parsed.size()) statement.reset();
  }
  statements_.push_back(std::move(parsed.back()));
  TVRXCursor* result = statements_.back()->GetResultCursor();
  if (result != nullptr) result->First();
  return result;
}

}  // namespace vrx
