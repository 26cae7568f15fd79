/*
 * Parses and runs INSERT, UPDATE and DELETE against one table. INSERT fills a single record from a
 * VALUES list or copies every row of a SELECT result. UPDATE and DELETE rewrite their own tokens
 * as a SELECT * statement in the private lexer of a TVRXSQLRowSelection. The parsed table
 * reference and WHERE clause of that SELECT pick the IDs of the rows to change before any change
 * is made. Each change then works through its own TVRXSQLTableCursor. Multi-row changes record
 * what they did in a TVRXStatementUndo and run through RunAsUnit. Parse must run before Execute.
 */
#include "engine/query/sql/VRXSQLDataChange.h"

#include <optional>

#include "engine/query/cursor/VRXSession.h"
#include "engine/query/sql/VRXSQLTableAccess.h"
#include "engine/values/VRXTypes.h"

namespace vrx {

namespace {

constexpr uint16_t kFrom = Keyword("FROM");
constexpr uint16_t kInto = Keyword("INTO");
constexpr uint16_t kMemory = Keyword("MEMORY");
constexpr uint16_t kPassword = Keyword("PASSWORD");
constexpr uint16_t kSet = Keyword("SET");
constexpr uint16_t kValues = Keyword("VALUES");
constexpr uint16_t kWhere = Keyword("WHERE");

constexpr const char* kMsgEndExpected = "End of SQL command expected, but '%s' found at line %d, column %d";
constexpr const char* kMsgCountMismatch =
    "Number of field names doesn't equal to the number of field values: %d <> %d. Found at line "
    "%d, column %d";

// Builds a reserved-word token whose text comes from kKeywords. It is placed at the line and
// column of `at`, so errors in the rewritten SELECT point into the original statement.
TToken KeywordToken(uint16_t keyword, const TToken& at) {
  TToken token;
  token.kind = tktReservedWord;
  token.keywordNo = keyword;
  token.text = std::string(kKeywords[keyword]);
  token.line = at.line;
  token.column = at.column;
  return token;
}

TToken StarToken(const TToken& at) {
  TToken token;
  token.kind = tktString;
  token.text = "*";
  token.line = at.line;
  token.column = at.column;
  return token;
}

// The visible field of `cursor` named `name`; "Field '%s' not found".
int32_t FieldNumber(const TVRXCursor& cursor, const std::string& name) {
  // Searches the visible field definitions rather than the physical ones.
  const int32_t fieldNo = cursor.fieldDefs.IndexOfName(name);
  if (fieldNo < 0) throw EVRXException("Field '%s' not found", {name}, 30603);
  return fieldNo;
}

}  // namespace

// --- INSERT ---------------------------------------------------------------------------------

TVRXSQLInsert::~TVRXSQLInsert() = default;

// Accepts INSERT INTO [MEMORY] table [PASSWORD "quoted"], then either an optional (field, ...)
// list with VALUES (...), or a SELECT that may be parenthesised. Each ExpectNext names the code
// thrown if the statement ends at that point.
void TVRXSQLInsert::Parse() {
  if (!CurrentToken()) throw EVRXException("Blank SQL command", 30204);
  ExpectNext(0, 0, nullptr, 30205);
  if (!IsKeyword(kInto)) FailExpected("INTO", 30206);
  ExpectNext(0, 0, nullptr, 30207);
  if (IsKeyword(kMemory)) {
    inMemory_ = true;
    // After MEMORY, both a token that is not a table name and the end of the statement throw
    // 30208.
    ExpectNext(kMaskNamesOrKeywords, 30208, kMsgTableNameExpected, 30208);
  }
  if (!IsKind(kMaskNamesOrKeywords)) FailToken(kMsgTableNameExpected, 30207);
  tableName_ = token_.text;
  ExpectNext(0, 0, nullptr, 30209);
  if (IsKeyword(kPassword)) {
    ExpectNext(kMaskQuotedString, 30210, kMsgQuotedPassword);
    password_ = token_.text;
    ExpectNext(0, 0, nullptr, 30211);
  }
  bool parenthesisedSelect = false;
  // A '(' opens either a field list or a parenthesised SELECT. Peeking at the next token without
  // moving decides which, so 'INSERT INTO T (SELECT ...)' is not read as a field list.
  if (token_.kind == tktLeftParenthesis) {
    TToken next;
    lexer_.PeekToken(next);
    if (TVRXLexer::IsKeyword(next, kKwSelect)) {
      parenthesisedSelect = true;
      NextToken();
    } else {
      for (;;) {
        // Each name is followed by ',' or ')'. For example, '(A, B)' gives fieldNames_ A and B and
        // leaves the cursor after ')'.
        ExpectNext(kMaskNamesOrKeywords, 2156, kMsgFieldNameExpected);
        fieldNames_.push_back(token_.text);
        ExpectNext(kMaskRightParenthesisOrComma, 30212,
                   "')' or ',' symbol expected, but '%s' found at line %d, column %d");
        if (token_.kind == tktRightParenthesis) break;
      }
      ExpectNext(0, 0, nullptr, 30213);
    }
  }
  if (IsKeyword(kValues)) {
    ParseValues();
  } else {
    // Reached for a '(' that follows a field list, as in 'INSERT INTO T (A) (SELECT ...)'.
    if (token_.kind == tktLeftParenthesis) {
      parenthesisedSelect = true;
      ExpectNext(0, 0, nullptr);
    }
    if (!IsKeyword(kKwSelect)) FailExpected("VALUES", 30214);
    // The SELECT parses from the shared lexer and moves its cursor, so token_ is reloaded
    // afterwards.
    select_ = std::make_unique<TVRXSQLSelect>(lexer_, owner_);
    select_->Parse();
    CurrentToken();
    if (parenthesisedSelect) {
      if (token_.kind != tktRightParenthesis) {
        const TToken& at = AtEnd() ? LastToken() : token_;
        throw EVRXException("Missing symbol ')' at line %d, column %d", {at.line, at.column}, 20256);
      }
      NextToken();
    }
  }
  if (!AtEnd()) FailToken(kMsgEndExpected, 20260);
}

void TVRXSQLInsert::ParseValues() {
  ExpectNext(kMaskLeftParenthesis, 30214, "'(' symbol expected, but '%s' found at line %d, column %d");
  for (;;) {
    // Each value starts after '(' or ','. The end of the statement here throws 30203, and a ',' or
    // ')' in a value's place, as in 'VALUES (1,,2)', throws 30357.
    if (!NextToken()) FailEnd(30203);
    auto value = std::make_unique<TVRXExpression>();
    const TToken start = token_;
    if (token_.kind == tktComma || token_.kind == tktRightParenthesis)
      throw EVRXException("Error parsing parameter '%s' at line %d, column %d",
                          {start.text, start.line, start.column}, 30357);
    // The expression parser advances the lexer itself, so CurrentToken below reads where it
    // stopped.
    value->ParseValue(&parseContext_, lexer_);
    if (value->IsEmpty())
      throw EVRXException("Error parsing parameter '%s' at line %d, column %d",
                          {start.text, start.line, start.column}, 30357);
    values_.push_back(std::move(value));
    if (!CurrentToken()) FailEnd(30203);
    if (token_.kind == tktRightParenthesis) break;
    if (token_.kind != tktComma)
      FailToken("')' or ',' symbol expected, but '%s' found at line %d, column %d", 30212);
  }
  // The counts are compared here only when field names were given. For example, '(A, B) VALUES (1,
  // 2, 3)' throws 20259 with '2 <> 3'. Without names, Execute checks the count against the table.
  if (!fieldNames_.empty() && fieldNames_.size() != values_.size())
    throw EVRXException(kMsgCountMismatch,
                        {static_cast<int32_t>(fieldNames_.size()),
                         static_cast<int32_t>(values_.size()), token_.line, token_.column},
                        20259);
  NextToken();
}

// The result flags are ignored. rowsAffected_ is reset first, so a failed run reports 0.
void TVRXSQLInsert::Execute(bool, bool, bool, bool&, bool) {
  rowsAffected_ = 0;
  if (select_ != nullptr)
    ExecuteSelect();
  else
    ExecuteValues();
}

void TVRXSQLInsert::ExecuteValues() {
  TVRXSQLTableCursor table(owner_, tableName_, inMemory_);
  TVRXLocalCursor& cursor = table.Cursor();
  const auto count = static_cast<int32_t>(values_.size());
  // Without field names, value i goes to field i. Fewer values than fields leave the rest as
  // InitRecord set them, and more values than fields throw 20259.
  if (fieldNames_.empty() && count > cursor.fieldDefs.Count())
    throw EVRXException(kMsgCountMismatch,
                        {cursor.fieldDefs.Count(), count, LastToken().line, LastToken().column},
                        20259);
  cursor.InitRecord(table.Buffer(), true);
  try {
    for (int32_t i = 0; i < count; ++i) {
      const int32_t fieldNo = fieldNames_.empty() ? i : FieldNumber(cursor, fieldNames_[i]);
      // A value that evaluates to nothing throws 30356, naming the target field and its declared
      // type.
      const TVRXVariant* value = values_[i]->GetValue(true);
      if (value == nullptr) {
        const TVRXFieldDef& field = cursor.fieldDefs.Field(fieldNo);
        throw EVRXException("Parameter Value undefined (FieldName='%s', Type='%s')",
                            {field.Name(), AdvancedTypeName(field.DeclaredType())}, 30356);
      }
      table.Assign(fieldNo, value);
    }
    table.Post(true);
  } catch (...) {
    // The unposted record is cancelled before the rethrow, so the cursor does not keep a
    // half-filled insert.
    cursor.Cancel(true);
    throw;
  }
  rowsAffected_ = 1;
}

void TVRXSQLInsert::ExecuteSelect() {
  // The SELECT's result is a copy of its rows (no live result), so a
  // SELECT over the target itself reads none of the rows inserted here.
  bool readOnly = true;
  select_->Execute(true, false, false, readOnly, false);
  TVRXCursor* source = select_->GetResultCursor();
  // No result cursor means there are no rows to insert, and rowsAffected_ stays 0.
  if (source == nullptr) return;
  TVRXRecordBuffer sourceBuffer(*source);
  source->recordBuffer = sourceBuffer.Span();
  TVRXSQLTableCursor table(owner_, tableName_, inMemory_);
  TVRXLocalCursor& cursor = table.Cursor();
  std::vector<int32_t> targets;
  // Maps source column i to a target field: by name when a field list was given, stopping at the
  // end of that list, or else by position. Only the positional case can run past the target's
  // fields. For example, a 4-column SELECT into a 3-field table throws 20259.
  for (int32_t i = 0; i < source->fieldDefs.Count(); ++i) {
    if (!fieldNames_.empty() && i >= static_cast<int32_t>(fieldNames_.size())) break;
    const int32_t fieldNo = fieldNames_.empty() ? i : FieldNumber(cursor, fieldNames_[i]);
    if (fieldNo >= cursor.fieldDefs.Count())
      throw EVRXException(kMsgCountMismatch, {cursor.fieldDefs.Count(), source->fieldDefs.Count(),
                                              LastToken().line, LastToken().column},
                          20259);
    targets.push_back(fieldNo);
  }
  // The undo records the ID of each posted row, and RunAsUnit runs the copy loop with that undo
  // and code 20224.
  TVRXStatementUndo undo(table);
  int32_t inserted = 0;
  RunAsUnit(table, undo, 20224, [&] {
    source->First();
    TVRXVariant value;
    while (source->GetRecord(TVRXReadRequest::kNext) == TVRXReadRequest::kFound) {
      cursor.InitRecord(table.Buffer(), true);
      try {
        for (size_t i = 0; i < targets.size(); ++i) {
          // A source field whose value cannot be read is inserted as null.
          if (!source->GetFieldValue(value, static_cast<int32_t>(i), sourceBuffer.Span()))
            value.SetNull();
          table.Assign(targets[i], &value);
        }
        table.Post(true);
      } catch (...) {
        cursor.Cancel(true);
        throw;
      }
      undo.Inserted(table.CurrentID());
      ++inserted;
    }
  });
  // Set only after the whole unit completes, so a failed copy leaves 0.
  rowsAffected_ = inserted;
}

// --- row selection of UPDATE and DELETE ---------------------------------------------------------

TVRXSQLRowSelection::TVRXSQLRowSelection() : lexer_(std::make_unique<TVRXLexer>("", nullptr)) {
  // The private lexer holds one statement, which UPDATE or DELETE fill with tokens before Parse.
  lexer_->AddStatement();
}

TVRXSQLRowSelection::~TVRXSQLRowSelection() = default;

void TVRXSQLRowSelection::Parse(TVRXSQLOwner& owner) {
  // The whole rewritten statement must parse as one SELECT, and any tokens left unread throw
  // 20260.
  lexer_->SetPosition(0);
  select_ = std::make_unique<TVRXSQLSelect>(*lexer_, owner);
  select_->Parse();
  TToken rest;
  if (lexer_->CurrentToken(rest))
    throw EVRXException(kMsgEndExpected, {rest.text, rest.line, rest.column}, 20260);
}

const TVRXTableReference& TVRXSQLRowSelection::Target() const {
  const auto& tables = select_->TableReferences();
  // The SELECT must name a single reference of kind trkTable and have no GROUP BY, HAVING or
  // DISTINCT. Anything else, such as a join, throws 30604.
  if (tables.size() != 1 || tables.front()->kind != trkTable || !select_->GroupBy().empty() ||
      select_->Having() != nullptr || select_->Distinct())
    throw EVRXException("Only one table can be changed by UPDATE or DELETE", 30604);
  return *tables.front();
}

std::vector<TVRXRecordID> TVRXSQLRowSelection::ChooseRows(TVRXSQLOwner& owner) {
  const TVRXTableReference& target = Target();
  TVRXSQLTableCursor view(owner, target.tableName, target.inMemory);
  // The WHERE clause is parsed again from its saved position into a new condition and set as the
  // cursor's extra filter. Without WHERE, every row is chosen.
  if (select_->WherePosition() >= 0) {
    lexer_->SetPosition(select_->WherePosition());
    auto condition = std::make_unique<TVRXExpression>();
    TVRXSQLParseContext context(owner, *lexer_);
    condition->ParseCondition(&context, *lexer_);
    view.Cursor().SetExtraFilter(std::move(condition));
  }
  // All matching IDs are collected before any change is made, so the changes cannot alter which
  // rows are visited.
  std::vector<TVRXRecordID> rows;
  TVRXLocalCursor& cursor = view.Cursor();
  cursor.First();
  while (cursor.GetRecord(TVRXReadRequest::kNext) == TVRXReadRequest::kFound)
    rows.push_back(view.CurrentID());
  return rows;
}

// --- UPDATE ---------------------------------------------------------------------------------

TVRXSQLUpdate::~TVRXSQLUpdate() = default;

// Accepts UPDATE [MEMORY] table [alias] [PASSWORD "quoted"] SET field = value {, field = value}
// and an optional WHERE clause with whatever follows it.
void TVRXSQLUpdate::Parse() {
  if (!CurrentToken()) throw EVRXException("Blank SQL command", 30216);
  const TToken first = token_;
  ExpectNext(0, 0, nullptr, 30217);
  if (IsKeyword(kMemory)) {
    inMemory_ = true;
    ExpectNext(kMaskNamesOrKeywords, 30218, kMsgTableNameExpected, 30218);
  }
  if (!IsKind(kMaskNamesOrKeywords)) FailToken(kMsgTableNameExpected, 30217);
  tableName_ = token_.text;
  NextToken();
  alias_ = ParseAlias();
  if (IsKeyword(kPassword)) {
    if (!NextToken() || token_.kind != tktQuotedString) FailToken(kMsgQuotedPassword, 30219);
    password_ = token_.text;
    NextToken();
  }
  if (!IsKeyword(kSet)) FailExpected("SET", 30220);
  // Compares byte by byte, ignoring ASCII case, to spot a field qualified by the table name or
  // alias.
  const auto sameName = [](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  };
  for (;;) {
    if (!NextToken()) FailEnd(30223);
    std::string field = token_.text;
    TToken next;
    // A qualifier followed by a dot is dropped: in 'UPDATE T X SET X.A = 1' the field is A.
    // Without the dot, the token is the field name itself.
    if ((sameName(field, tableName_) || (!alias_.empty() && sameName(field, alias_))) &&
        lexer_.PeekToken(next) && next.kind == tktDot) {
      NextToken();
      if (!NextToken()) FailEnd(30223);
      field = token_.text;
    }
    // The '=' arrives as an unquoted string token whose text is '='.
    if (!NextToken() || token_.kind != tktString || token_.text != "=") FailExpected("=", 30221);
    if (!NextToken()) FailEnd(30223);
    auto value = std::make_unique<TVRXExpression>();
    const TToken start = token_;
    value->ParseValue(&parseContext_, lexer_);
    if (value->IsEmpty())
      throw EVRXException("Error parsing parameter '%s' at line %d, column %d",
                          {start.text, start.line, start.column}, 30357);
    fieldNames_.push_back(std::move(field));
    values_.push_back(std::move(value));
    // The assignments end at the end of the statement or at WHERE. Any other token there must be a
    // comma, or 30222 is thrown.
    if (!CurrentToken() || IsKeyword(kWhere)) break;
    if (token_.kind != tktComma) FailExpected(",", 30222);
  }
  // SELECT * FROM [MEMORY] table [alias] and the rest of the UPDATE.
  TVRXLexer& selection = selection_.Lexer();
  // Example: 'UPDATE T X SET A = 1 WHERE B > 2' becomes 'SELECT * FROM T X WHERE B > 2', with
  // every added token at the first token's position. The password is not carried over.
  selection.AddToken(KeywordToken(kKwSelect, first));
  selection.AddToken(StarToken(first));
  selection.AddToken(KeywordToken(kFrom, first));
  if (inMemory_) selection.AddToken(KeywordToken(kMemory, first));
  TToken name = first;
  // The table name and alias are added as bracketed-string tokens with no keyword number. That is
  // a kind ParseAlias accepts as an alias even when its text is a keyword.
  name.kind = tktBracketedString;
  name.keywordNo = kNoKeyword;
  name.text = tableName_;
  selection.AddToken(name);
  if (!alias_.empty()) {
    name.text = alias_;
    selection.AddToken(name);
  }
  const TSQLCommand& statement = lexer_.Statement(statementIndex_);
  // Copies every token from the lexer's current position, which is WHERE and after or nothing.
  for (int32_t i = lexer_.GetPosition(); i < statement.TokenCount(); ++i)
    selection.AddToken(statement.tokens[static_cast<size_t>(i)]);
  selection_.Parse(owner_);
}

void TVRXSQLUpdate::Execute(bool, bool, bool, bool&, bool) {
  rowsAffected_ = 0;
  // Rows are chosen first through the selection's own cursor, and a second cursor then moves to
  // each row by ID.
  const std::vector<TVRXRecordID> rows = selection_.ChooseRows(owner_);
  TVRXSQLTableCursor table(owner_, tableName_, inMemory_);
  TVRXLocalCursor& cursor = table.Cursor();
  std::vector<int32_t> fields;
  for (const std::string& name : fieldNames_) fields.push_back(FieldNumber(cursor, name));
  for (auto& value : values_) value->BindToCursor(&cursor);
  TVRXStatementUndo undo(table);
  int32_t changed = 0;
  RunAsUnit(table, undo, 20223, [&] {
    std::vector<std::optional<TVRXVariant>> newValues(values_.size());
    for (const TVRXRecordID& id : rows) {
      // A chosen row that can no longer be reached is skipped and not counted.
      if (!table.MoveTo(id)) continue;
      // The row's bytes before the edit are kept and handed to the undo.
      std::vector<uint8_t> old(table.Data().begin(), table.Data().end());
      table.Edit();
      // Every assignment reads the row as it was.
      for (size_t i = 0; i < values_.size(); ++i) {
        // For example, 'SET A = B, B = A' swaps the two fields, since both values are taken before
        // either is assigned. A value that evaluates to nothing is assigned as a null pointer.
        const TVRXVariant* value = values_[i]->GetValue(true);
        newValues[i].reset();
        if (value != nullptr) newValues[i] = *value;
      }
      try {
        for (size_t i = 0; i < values_.size(); ++i)
          table.Assign(fields[i], newValues[i] ? &*newValues[i] : nullptr);
        table.Post(false);
      } catch (...) {
        // The edit is cancelled before the rethrow, so the row is not left in edit state.
        cursor.Cancel(false);
        throw;
      }
      undo.Updated(table.CurrentID(), std::move(old));
      ++changed;
    }
  });
  rowsAffected_ = changed;
}

// --- DELETE ---------------------------------------------------------------------------------

TVRXSQLDelete::~TVRXSQLDelete() = default;

void TVRXSQLDelete::Parse() {
  // Example: 'DELETE FROM T WHERE A = 1' keeps every token after the first and becomes 'SELECT *
  // FROM T WHERE A = 1', so the SELECT parser handles FROM, MEMORY and WHERE. A blank statement
  // throws 30216.
  if (!CurrentToken()) throw EVRXException("Blank SQL command", 30216);
  // SELECT * and the tokens after DELETE.
  TVRXLexer& selection = selection_.Lexer();
  selection.AddToken(KeywordToken(kKwSelect, token_));
  selection.AddToken(StarToken(token_));
  const TSQLCommand& statement = lexer_.Statement(statementIndex_);
  for (int32_t i = 1; i < statement.TokenCount(); ++i)
    selection.AddToken(statement.tokens[static_cast<size_t>(i)]);
  selection_.Parse(owner_);
}

void TVRXSQLDelete::Execute(bool, bool, bool, bool&, bool) {
  rowsAffected_ = 0;
  const std::vector<TVRXRecordID> rows = selection_.ChooseRows(owner_);
  // The table and its in-memory flag come from the parsed SELECT, not from fields of this
  // statement.
  const TVRXTableReference& target = selection_.Target();
  TVRXSQLTableCursor table(owner_, target.tableName, target.inMemory);
  TVRXStatementUndo undo(table);
  int32_t deleted = 0;
  RunAsUnit(table, undo, 20223, [&] {
    for (const TVRXRecordID& id : rows) {
      if (!table.MoveTo(id)) continue;
      // The deleted row's bytes are handed to the undo before the row goes.
      std::vector<uint8_t> old(table.Data().begin(), table.Data().end());
      table.Delete();
      undo.Deleted(std::move(old));
      ++deleted;
    }
  });
  rowsAffected_ = deleted;
}

}  // namespace vrx
