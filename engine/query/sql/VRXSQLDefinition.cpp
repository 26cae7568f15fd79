/*
 * Parses and runs the statements that define tables and indexes (CREATE, DROP, TRUNCATE, ALTER and
 * RENAME TABLE, CREATE and DROP INDEX), along with START TRANSACTION, COMMIT and ROLLBACK. Parsing
 * walks the lexer's tokens through the shared helpers of TVRXDDLTableManipulation, which collect
 * TSQLFieldDef and TSQLIndexEntry records in fields_ and indexes_. Run then turns these into
 * field, index and constraint definitions and hands them to a cursor of the owner's session. ALTER
 * TABLE copies the current definitions, applies the statement's changes and rebuilds the table
 * through Restructure: a temporary table is created and filled, the old table is dropped, and the
 * temporary one is renamed. Failures reach the caller as EVRXException with a numeric code, and
 * most Run methods wrap them in a message naming the statement.
 */
#include "engine/query/sql/VRXSQLDefinition.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "engine/base/VRXRandom.h"
#include "engine/query/cursor/VRXCursor.h"
#include "engine/query/cursor/VRXRestructureUnit.h"
#include "engine/query/cursor/VRXSession.h"
#include "engine/query/sql/VRXSQLTableAccess.h"
#include "engine/storage/catalog/VRXTableList.h"
#include "engine/storage/metadata/VRXConstraintDef.h"

namespace vrx {

namespace {

// Each constant holds the value Keyword computes at compile time for its word; IsKeyword compares
// the current token against it.
constexpr uint16_t kAdd = Keyword("ADD");
constexpr uint16_t kAsc = Keyword("ASC");
constexpr uint16_t kAutoinc = Keyword("AUTOINC");
constexpr uint16_t kBlobBlockSize = Keyword("BLOBBLOCKSIZE");
constexpr uint16_t kBlobCompressionAlgorithm = Keyword("BLOBCOMPRESSIONALGORITHM");
constexpr uint16_t kBlobCompressionMode = Keyword("BLOBCOMPRESSIONMODE");
constexpr uint16_t kCase = Keyword("CASE");
constexpr uint16_t kColumn = Keyword("COLUMN");
constexpr uint16_t kCycled = Keyword("CYCLED");
constexpr uint16_t kDefault = Keyword("DEFAULT");
constexpr uint16_t kDesc = Keyword("DESC");
constexpr uint16_t kDrop = Keyword("DROP");
constexpr uint16_t kExists = Keyword("EXISTS");
constexpr uint16_t kFlush = Keyword("FLUSH");
constexpr uint16_t kIf = Keyword("IF");
constexpr uint16_t kIncrement = Keyword("INCREMENT");
constexpr uint16_t kIndex = Keyword("INDEX");
constexpr uint16_t kInitialValue = Keyword("INITIALVALUE");
constexpr uint16_t kKey = Keyword("KEY");
constexpr uint16_t kMaxValue = Keyword("MAXVALUE");
constexpr uint16_t kMemory = Keyword("MEMORY");
constexpr uint16_t kMinValue = Keyword("MINVALUE");
constexpr uint16_t kModify = Keyword("MODIFY");
constexpr uint16_t kNoCase = Keyword("NOCASE");
constexpr uint16_t kNoCycled = Keyword("NOCYCLED");
constexpr uint16_t kNoMaxValue = Keyword("NOMAXVALUE");
constexpr uint16_t kNoMinValue = Keyword("NOMINVALUE");
constexpr uint16_t kNot = Keyword("NOT");
constexpr uint16_t kNull = Keyword("NULL");
constexpr uint16_t kOn = Keyword("ON");
constexpr uint16_t kPassword = Keyword("PASSWORD");
constexpr uint16_t kPrimary = Keyword("PRIMARY");
constexpr uint16_t kRename = Keyword("RENAME");
constexpr uint16_t kTable = Keyword("TABLE");
constexpr uint16_t kTo = Keyword("TO");
constexpr uint16_t kTransaction = Keyword("TRANSACTION");
constexpr uint16_t kUnique = Keyword("UNIQUE");

// Message formats take the offending token's text followed by its line and column.
constexpr const char* kMsgIndexExpected = "'INDEX' keyword expected, but '%s' found at line %d, column %d";
constexpr const char* kMsgParenthesisOrComma = "')' or ',' symbol expected, but '%s' found at line %d, column %d";

// The cast to unsigned char keeps std::toupper defined for bytes above 127. The result is used to
// compare compression algorithm and autoinc flavour names without regard to case.
std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

// True only when the whole text is a decimal integer that fits int64. "12a" fails because ptr
// stops before end, an empty text fails with invalid_argument, and an overflow fails with
// result_out_of_range.
bool ParseInt64(const std::string& text, int64_t& value) {
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// The cursor's table of the owner's session, closed.
struct TableHandle {
  // The table is in memory when the statement says MEMORY or the owner itself is in memory. Only
  // the session and name are set and no cursor is opened, so callers can check, create, delete or
  // rename a table that is not open.
  TableHandle(TVRXSQLOwner& owner, const std::string& name, bool inMemory) {
    cursor.inMemory = inMemory || owner.InMemory();
    cursor.session = &owner.SessionFor(cursor.inMemory);
    cursor.tableName = name;
  }
  bool Exists() { return cursor.session->TableExists(cursor.tableName); }
  TVRXLocalCursor cursor;
};

// Rethrows any std::exception as EVRXException with its text in the format's %s and the given
// code. Being [[noreturn]], it can end a catch block.
[[noreturn]] void Wrap(const char* format, const std::exception& e, int32_t code) {
  throw EVRXException(format, {std::string(e.what())}, code);
}

// A primary entry is also marked unique. Columns are passed as three parallel lists, so a field A
// declared DESC NOCASE yields "A", "DESC", "NO_CASE"; the name comes from EffectiveName.
std::unique_ptr<TVRXIndexDef> MakeIndexDef(const TSQLIndexEntry& entry) {
  auto index = std::make_unique<TVRXIndexDef>();
  index->SetName(entry.EffectiveName());
  index->SetUnique(entry.unique || entry.primary);
  index->SetPrimary(entry.primary);
  std::vector<std::string> names;
  std::vector<std::string> directions;
  std::vector<std::string> cases;
  for (const TSQLIndexField& field : entry.fields) {
    names.push_back(field.name);
    directions.push_back(field.descending ? "DESC" : "ASC");
    cases.push_back(field.caseInsensitive ? "NO_CASE" : "CASE");
  }
  index->SetColumns(names, directions, cases);
  return index;
}

// A copy of a stored index definition as a new table receives it; fields
// renamed by `rename` (old -> new name).
std::unique_ptr<TVRXIndexDef> CopyIndexDef(const TVRXIndexDef& old,
                                           const std::vector<std::pair<std::string, std::string>>& rename) {
  auto index = std::make_unique<TVRXIndexDef>();
  index->SetName(old.Name());
  index->SetUnique(old.Unique());
  index->SetPrimary(old.Primary());
  // Columns are copied whole and then renamed. For each column every pair is tried in order, so
  // pairs A->B and B->C turn a column A into C.
  index->Columns() = old.Columns();
  for (TVRXIndexColumn& column : index->Columns())
    for (const auto& [from, to] : rename)
      if (SameTableName(column.FieldName, from)) column.FieldName = to;
  return index;
}

// The key constraint a primary or unique index carries: C_PK$... or
// C_Unique$... over the index's fields, naming the index.
void AddKeyConstraint(const TVRXIndexDef& index, const std::string& tableName,
                      TVRXConstraintDefs& constraints) {
  // The pointer is typed as the unique constraint because a primary constraint is stored through
  // it as well.
  std::unique_ptr<TVRXConstraintDefUnique> constraint;
  std::string name;
  if (index.Primary()) {
    constraint = std::make_unique<TVRXConstraintDefPrimary>();
    name = "C_PK";
  } else if (index.Unique()) {
    constraint = std::make_unique<TVRXConstraintDefUnique>();
    name = "C_Unique";
  } else {
    // A plain index carries no key constraint.
    return;
  }
  for (const TVRXIndexColumn& column : index.Columns()) {
    // Names join the fields after the prefix, so a primary index over ID and Code gives
    // "C_PK$ID$Code"; Target names the index and Table names the table.
    name += "$" + column.FieldName;
    constraint->AddKeyField(column.FieldName);
  }
  constraint->SetName(name);
  constraint->Target().Name = index.Name();
  constraint->Table().Name = tableName;
  constraints.Add(std::move(constraint));
}

// Applies the given properties of `sql` to `field`.
void ApplyProperties(const TSQLFieldDef& sql, TVRXFieldDef& field) {
  // Only properties the statement set are applied, so a MODIFY that gives one option keeps every
  // other property of the current field.
  if (sql.type) field.SetDeclaredType(*sql.type);
  if (sql.size) field.SetSize(*sql.size);
  if (sql.defaultValue) field.SetDefaultValue(*sql.defaultValue);
  if (sql.increment) field.SetIncrement(*sql.increment);
  if (sql.initialValue) field.SetInitialValue(*sql.initialValue);
  if (sql.minimum) field.SetMinValue(*sql.minimum);
  if (sql.maximum) field.SetMaxValue(*sql.maximum);
  if (sql.cycled) field.SetCycled(*sql.cycled);
  if (sql.blobBlockSize) field.SetBlobBlockSize(*sql.blobBlockSize);
  if (sql.compressionAlgorithm) field.SetBlobCompressionAlgorithm(*sql.compressionAlgorithm);
  if (sql.compressionMode) field.SetBlobCompressionMode(*sql.compressionMode);
}

// Returns the position of the first constraint of `type` whose target matches `field` (by
// SameTableName), or -1.
int32_t FindConstraint(const TVRXConstraintDefs& constraints, uint8_t type, const std::string& field) {
  for (int32_t i = 0; i < constraints.Count(); ++i) {
    const TVRXConstraintDef& constraint = constraints.Constraint(i);
    if (constraint.Type() == type && SameTableName(constraint.Target().Name, field)) return i;
  }
  return -1;
}

// The NOT NULL and value-range constraints of `sql` over the list.
void ApplyConstraints(const TSQLFieldDef& sql, TVRXConstraintDefs& constraints) {
  // required has three states. Unset leaves things as they are, true adds a NOT NULL only when
  // none exists yet, and false removes an existing one.
  if (sql.required) {
    const int32_t at = FindConstraint(constraints, kConstraintNotNull, sql.name);
    if (*sql.required && at < 0) {
      auto notNull = std::make_unique<TVRXConstraintDefNotNull>();
      notNull->Target().Name = sql.name;
      constraints.Add(std::move(notNull));
    } else if (!*sql.required && at >= 0) {
      constraints.Delete(at);
    }
  }
  // A check constraint is created only when a bound is given, and it is appended so its position
  // is Count() - 1.
  if (!sql.minValue && !sql.maxValue) return;
  int32_t at = FindConstraint(constraints, kConstraintCheck, sql.name);
  if (at < 0) {
    auto check = std::make_unique<TVRXConstraintDefCheck>();
    check->Target().Name = sql.name;
    constraints.Add(std::move(check));
    at = constraints.Count() - 1;
  }
  auto& check = static_cast<TVRXConstraintDefCheck&>(constraints.Constraint(at));
  // NOMINVALUE and NOMAXVALUE store a null bound, so a check with min 0 and max 10 followed by
  // NOMINVALUE NOMAXVALUE ends with both bounds null and is deleted.
  if (sql.minValue) check.MinValue() = *sql.minValue;
  if (sql.maxValue) check.MaxValue() = *sql.maxValue;
  if (check.MinValue().IsNull() && check.MaxValue().IsNull()) constraints.Delete(at);
}

// Copies the NOT NULL and value-range constraints of `from` whose fields
// `fields` still holds, fields renamed by `rename`.
void CopyFieldConstraints(const TVRXConstraintDefs& from, const TVRXFieldDefs& fields,
                          const std::vector<std::pair<std::string, std::string>>& rename,
                          TVRXConstraintDefs& to) {
  // Only NOT NULL and check constraints are copied. Key constraints come from the indexes through
  // AddKeyConstraint, and a constraint whose renamed target is not among `fields` is skipped.
  for (int32_t i = 0; i < from.Count(); ++i) {
    const TVRXConstraintDef& old = from.Constraint(i);
    if (old.Type() != kConstraintNotNull && old.Type() != kConstraintCheck) continue;
    std::string target = old.Target().Name;
    for (const auto& [a, b] : rename)
      if (SameTableName(target, a)) target = b;
    if (fields.IndexOfName(target) < 0) continue;
    std::unique_ptr<TVRXConstraintDef> copy;
    if (old.Type() == kConstraintNotNull) {
      copy = std::make_unique<TVRXConstraintDefNotNull>();
    } else {
      auto check = std::make_unique<TVRXConstraintDefCheck>();
      check->MinValue() = static_cast<const TVRXConstraintDefCheck&>(old).MinValue();
      check->MaxValue() = static_cast<const TVRXConstraintDefCheck&>(old).MaxValue();
      copy = std::move(check);
    }
    copy->Target().Name = target;
    to.Add(std::move(copy));
  }
}

}  // namespace

// Unnamed entries take a name built from their fields: UNIQUE over A and B gives "C_Unique$A$B", a
// plain index over A gives "i$A". Two unnamed indexes over the same fields get the same name and
// fail the duplicate check with 30348.
std::string TSQLIndexEntry::EffectiveName() const {
  if (!name.empty()) return name;
  std::string made = primary ? "C_PK" : unique ? "C_Unique" : "i";
  for (const TSQLIndexField& field : fields) made += "$" + field.name;
  return made;
}

// --- table statements: parsing ---------------------------------------------------------------

void TVRXDDLTableManipulation::Execute(bool, bool, bool, bool&, bool) {
  // Definition statements report no affected rows.
  rowsAffected_ = 0;
  // Tables of another database file are not reached from here yet; a
  // table of the query's own database of that name is not the one meant.
  if (!databaseFileName_.empty())
    throw EVRXException("%s is not available in this engine yet",
                        {"A table of another database file (" + databaseFileName_ + ")"}, 30534);
  // The subclass's own work, reached only for a table without a database file prefix.
  Run();
}

// Reads [MEMORY] name [. name]. With a dot, the first part becomes databaseFileName_ and the
// second the table name. Errors right after MEMORY always use 30231, and the method returns with
// the token after the name current.
void TVRXDDLTableManipulation::ParseTableName(int32_t code) {
  if (AtEnd()) FailEnd(code);
  if (IsKeyword(kMemory)) {
    inMemory_ = true;
    if (!NextToken()) FailEnd(30231);
    if (!IsKind(kMaskNamesOrKeywords)) FailToken(kMsgTableNameExpected, 30231);
  }
  if (!IsKind(kMaskNamesOrKeywords)) FailToken(kMsgTableNameExpected, code);
  tableName_ = token_.text;
  // NextToken is false at the end of the text, so a bare name ends the statement without reading
  // further.
  if (NextToken() && token_.kind == tktDot) {
    if (!NextToken()) FailEnd(code);
    if (!IsKind(kMaskNamesOrKeywords)) FailToken(kMsgTableNameExpected, code);
    databaseFileName_ = tableName_;
    tableName_ = token_.text;
    NextToken();
  }
}

void TVRXDDLTableManipulation::ExpectStatementEnd() {
  if (!AtEnd()) FailToken(kMsgUnexpectedToken, 30246);
}

// Expects "(" to be current. Each element starts on the token after "(" or "," and must leave
// ParseElement on "," or ")". The final NextToken moves past the ")".
void TVRXDDLTableManipulation::ParseElements(int32_t parenthesisCode) {
  if (AtEnd()) FailEnd(parenthesisCode);
  if (token_.kind != tktLeftParenthesis) FailExpected("(", parenthesisCode);
  for (;;) {
    ExpectNext(kMaskNamesOrKeywords, 30227, kMsgFieldNameExpected);
    ParseElement();
    if (AtEnd()) FailEnd(30229);
    if (token_.kind == tktRightParenthesis) break;
    if (token_.kind != tktComma) FailToken(kMsgParenthesisOrComma, 30229);
  }
  NextToken();
}

// Chooses the element kind: PRIMARY [KEY] [name] (fields), UNIQUE INDEX [name] (fields), INDEX
// [name] (fields), or a column with optional IF NOT EXISTS before its name.
void TVRXDDLTableManipulation::ParseElement() {
  if (IsKeyword(kPrimary)) {
    TSQLIndexEntry entry;
    // Primary entries are unique too, so MakeIndexDef and AddKeyConstraint treat them as keys.
    entry.primary = true;
    entry.unique = true;
    ExpectNext(0, 0, nullptr);
    if (IsKeyword(kKey)) ExpectNext(0, 0, nullptr);
    if (token_.kind != tktLeftParenthesis) {
      if (!IsKind(kMaskNamesOrKeywords)) FailToken("index name expected, but '%s' found at line %d, column %d", 30269);
      entry.name = token_.text;
      ExpectNext(0, 0, nullptr);
    }
    if (token_.kind != tktLeftParenthesis) FailExpected("(", 30273);
    ParseIndexFields(entry.fields, nullptr);
    indexes_.push_back(std::move(entry));
    return;
  }
  if (IsKeyword(kUnique) || IsKeyword(kIndex)) {
    TSQLIndexEntry entry;
    // UNIQUE must be followed at once by INDEX; anything else fails with 30267 or 30268.
    if (IsKeyword(kUnique)) {
      entry.unique = true;
      ExpectNext(kMaskKeyword, 30267, kMsgIndexExpected);
      if (!IsKeyword(kIndex)) FailToken(kMsgIndexExpected, 30268);
    }
    ExpectNext(kMaskNamesOrKeywords | kMaskLeftParenthesis, 30269,
               "index name expected, but '%s' found at line %d, column %d");
    if (token_.kind != tktLeftParenthesis) {
      entry.name = token_.text;
      ExpectNext(kMaskLeftParenthesis, 30273, "'(' symbol expected, but '%s' found at line %d, column %d");
    }
    ParseIndexFields(entry.fields, nullptr);
    indexes_.push_back(std::move(entry));
    return;
  }
  TSQLFieldDef field;
  // IF NOT EXISTS lets CREATE TABLE or ADD skip a field whose name is already present instead of
  // raising 30351.
  if (IsKeyword(kIf)) {
    if (!NextToken() || !IsKeyword(kNot)) FailExpected("NOT", 30488);
    if (!NextToken() || !IsKeyword(kExists)) FailExpected("EXISTS", 30489);
    ExpectNext(kMaskNamesOrKeywords, 30227, kMsgFieldNameExpected);
    field.ifNotExists = true;
  }
  ParseColumn(field);
  fields_.push_back(std::move(field));
}

// Reads field [ASC|DESC] [CASE|NOCASE] items separated by commas up to ")", then steps past it.
// The modifiers may come in any order and the last one wins, so "A DESC ASC" is ascending. When
// `password` is given, a PASSWORD 'text' item may stand among the fields.
void TVRXDDLTableManipulation::ParseIndexFields(std::vector<TSQLIndexField>& fields,
                                                std::string* password) {
  // The cursor stands on "(".
  for (;;) {
    if (!NextToken()) FailEnd(30277);
    if (password != nullptr && IsKeyword(kPassword)) {
      if (!NextToken() || token_.kind != tktQuotedString) FailToken(kMsgQuotedPassword, 30275);
      *password = token_.text;
      if (!NextToken()) FailEnd(30277);
    } else {
      if (!IsKind(kMaskNamesOrKeywords)) FailToken(kMsgFieldNameExpected, 30274);
      TSQLIndexField field;
      field.name = token_.text;
      if (!NextToken()) FailEnd(30277);
      for (;;) {
        if (IsKeyword(kAsc) || IsKeyword(kDesc))
          field.descending = IsKeyword(kDesc);
        else if (IsKeyword(kCase) || IsKeyword(kNoCase))
          field.caseInsensitive = IsKeyword(kNoCase);
        else
          break;
        if (!NextToken()) FailEnd(30277);
      }
      fields.push_back(std::move(field));
    }
    if (token_.kind == tktRightParenthesis) break;
    // The code tells the CREATE INDEX list (30276) apart from a table element list (30229).
    if (token_.kind != tktComma) FailToken(kMsgParenthesisOrComma, password ? 30276 : 30229);
  }
  NextToken();
}

// Reads name, type, then options until "," or ")". A branch that leaves the cursor on its own last
// token lets the shared step at the end move on and check that a name, keyword, ")" or ","
// follows. The value options stand on the next token already and set advanced.
void TVRXDDLTableManipulation::ParseColumn(TSQLFieldDef& field) {
  field.name = token_.text;
  ExpectNext(TokenKindBit(tktString) | TokenKindBit(tktBracketedString) | kMaskKeyword, 30228,
             "Field type expected, but '%s' found at line %d, column %d");
  ParseColumnType(field);
  const uint32_t afterOption = kMaskNamesOrKeywords | kMaskRightParenthesisOrComma;
  // Options until "," or ")".
  while (!AtEnd() && token_.kind != tktComma && token_.kind != tktRightParenthesis) {
    bool advanced = false;
    if (IsKeyword(kNot)) {
      if (!NextToken()) FailEnd(30237);
      if (!IsKeyword(kNull))
        FailToken("'NULL' expected (for NOT NULL), but '%s' found at line %d, column %d", 2011);
      // NOT NULL sets required to true, while a bare NULL sets it to false, which lets MODIFY
      // remove an existing NOT NULL.
      field.required = true;
    } else if (IsKeyword(kNull)) {
      field.required = false;
    } else if (IsKeyword(kDefault) || IsKeyword(kMinValue) || IsKeyword(kMaxValue)) {
      const bool isDefault = IsKeyword(kDefault);
      const bool isMinimum = IsKeyword(kMinValue);
      // Only DEFAULT is checked for a repeat; a second MINVALUE or MAXVALUE overwrites the first.
      if (isDefault && field.defaultValue)
        throw EVRXException("default value for column '%s' declared twice", {field.name}, 30299);
      if (!NextToken()) FailEnd(kErrUnexpectedEndOfCommand);
      bool negative = false;
      // A minus sign arrives as its own "-" token, so "-5" is rebuilt as the text "-5" and then
      // becomes a LARGEINT.
      if (token_.kind == tktString && token_.text == "-") {
        negative = true;
        if (!NextToken()) FailEnd(kErrUnexpectedEndOfCommand);
      }
      TVRXVariant value;
      // NULL is accepted only without a minus sign before it.
      if (IsKeyword(kNull) && !negative) {
        value.SetNull();
      } else if (token_.kind == tktInt || token_.kind == tktFloat || token_.kind == tktQuotedString) {
        const std::string text = (negative ? "-" : "") + token_.text;
        value.SetAsString(text);
        // An integer literal gives a LARGEINT value, a float literal a
        // FLOAT; a text stays a text (and an empty one is NULL).
        if (token_.kind == tktInt) value.ChangeType(TVRXBaseFieldType::LargeInt);
        if (token_.kind == tktFloat) value.ChangeType(TVRXBaseFieldType::Float);
        // A minus sign before a quoted text is rejected only after the value is built.
        if (token_.kind == tktQuotedString && negative) FailToken(kMsgUnexpectedToken, 30294);
      } else {
        FailToken(kMsgUnexpectedToken, 30294);
      }
      if (isDefault)
        field.defaultValue = value;
      else if (isMinimum)
        field.minValue = value;
      else
        field.maxValue = value;
      // Steps past the value. The loop condition then checks the next token, and a stray one such
      // as the 2 in "DEFAULT 1 2" falls to the final branch and fails with 30229.
      NextToken();
      advanced = true;
    } else if (IsKeyword(kNoMinValue) || IsKeyword(kNoMaxValue)) {
      TVRXVariant none;
      none.SetNull();
      (IsKeyword(kNoMinValue) ? field.minValue : field.maxValue) = none;
    } else if (IsKeyword(kBlobBlockSize) || IsKeyword(kBlobCompressionMode)) {
      // The number must fit int32. A compression mode is clamped to 255, so 300 is stored as 255.
      const bool blockSize = IsKeyword(kBlobBlockSize);
      ExpectNext(kMaskInteger, 30292, kMsgIntegerExpected);
      int64_t n = 0;
      if (!ParseInt64(token_.text, n) || n > std::numeric_limits<int32_t>::max())
        FailToken(kMsgIntegerExpected, 30291);
      if (blockSize)
        field.blobBlockSize = static_cast<int32_t>(n);
      else
        field.compressionMode = static_cast<uint8_t>(std::min<int64_t>(n, 255));
    } else if (IsKeyword(kBlobCompressionAlgorithm)) {
      // The name is compared in upper case: ZLIB gives 1, BZIP 2, PPM 3, and any other name 0.
      ExpectNext(0, 0, nullptr);
      const std::string name = Upper(token_.text);
      field.compressionAlgorithm = name == "ZLIB" ? 1 : name == "BZIP" ? 2 : name == "PPM" ? 3 : 0;
    } else if (IsKeyword(kPrimary) || IsKeyword(kUnique)) {
      // A column-level PRIMARY [KEY] or UNIQUE adds an unnamed single-field entry, ascending and
      // case-sensitive, so column ID PRIMARY KEY becomes index "C_PK$ID".
      TSQLIndexEntry entry;
      entry.primary = IsKeyword(kPrimary);
      entry.unique = true;
      entry.fields.push_back({field.name, false, false});
      indexes_.push_back(std::move(entry));
      if (IsKeyword(kPrimary)) {
        TToken next;
        // KEY is taken only when peeking shows it, so the cursor stays on the option's last token
        // for the shared step below.
        if (lexer_.PeekToken(next) && TVRXLexer::IsKeyword(next, kKey)) NextToken();
      }
    } else {
      FailToken(kMsgUnexpectedToken, 30229);
    }
    // Shared step for options that end on their own last token.
    if (!advanced) {
      if (!NextToken()) FailEnd(30229);
      if (!IsKind(afterOption)) FailToken(kMsgParenthesisOrComma, 30229);
    }
  }
}

// The type is looked up by the token text. A sized type needs "(n)" with 0 < n <= int32 max; any
// other type gets size 0. An autoinc type may be followed by "(" options. The method returns on
// the token after the type.
void TVRXDDLTableManipulation::ParseColumnType(TSQLFieldDef& field) {
  const TSQLFieldType* type = FindSQLFieldType(token_.text);
  if (type == nullptr)
    throw EVRXException("Unknown field type '%s' at line %d, column %d",
                        {token_.text, token_.line, token_.column}, 30232);
  field.type = type->AdvancedType;
  field.size = 0;
  if (IsSizedAdvancedType(*field.type)) {
    if (!NextToken()) FailEnd(30233);
    if (token_.kind != tktLeftParenthesis)
      FailToken("'(' symbol expected, but '%s' found at line %d, column %d", 30233);
    ExpectNext(kMaskInteger, 30235, "Decimal constant expected, but '%s' found at line %d, column %d");
    int64_t size = 0;
    if (!ParseInt64(token_.text, size) || size <= 0 || size > std::numeric_limits<int32_t>::max())
      FailToken("Decimal constant expected, but '%s' found at line %d, column %d", 30235);
    field.size = static_cast<int32_t>(size);
    ExpectNext(kMaskRightParenthesis, 30236, kMsgParenthesisOrComma);
    NextToken();
    return;
  }
  NextToken();
  if (IsAutoIncAdvancedType(*field.type) && token_.kind == tktLeftParenthesis) ParseAutoincOptions(field);
}

// Expects "(" to be current. Commas are skipped, so options may also stand without them, and
// reading ends at ")". The lambda `number` reads the next token as an int64.
void TVRXDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& field) {
  static const std::pair<const char*, TVRXAdvancedFieldType> kFlavours[] = {
      {"SHORTINT", TVRXAdvancedFieldType::AutoIncShortInt},
      {"SMALLINT", TVRXAdvancedFieldType::AutoIncSmallInt},
      {"INTEGER", TVRXAdvancedFieldType::AutoInc},
      {"LARGEINT", TVRXAdvancedFieldType::AutoIncLargeInt},
      {"BYTE", TVRXAdvancedFieldType::AutoIncByte},
      {"WORD", TVRXAdvancedFieldType::AutoIncWord},
      {"CARDINAL", TVRXAdvancedFieldType::AutoIncCardinal}};
  const auto number = [&]() {
    ExpectNext(0, 0, nullptr, 30290);
    if (token_.kind != tktInt) FailToken(kMsgIntegerExpected, 30292);
    int64_t n = 0;
    if (!ParseInt64(token_.text, n)) FailToken(kMsgIntegerExpected, 30291);
    return n;
  };
  for (;;) {
    ExpectNext(0, 0, nullptr, 30290);
    if (token_.kind == tktRightParenthesis) break;
    if (token_.kind == tktComma) continue;
    if (IsKeyword(kIncrement)) {
      field.increment = number();
    } else if (IsKeyword(kInitialValue)) {
      field.initialValue = number();
    } else if (IsKeyword(kMinValue)) {
      field.minimum = number();
    } else if (IsKeyword(kMaxValue)) {
      field.maximum = number();
    } else if (IsKeyword(kNoMinValue)) {
      // Unlike column MINVALUE and MAXVALUE, these store fixed numbers here: 0 as the minimum and
      // int64 max as the maximum.
      field.minimum = 0;
    } else if (IsKeyword(kNoMaxValue)) {
      field.maximum = std::numeric_limits<int64_t>::max();
    } else if (IsKeyword(kCycled) || IsKeyword(kNoCycled)) {
      field.cycled = IsKeyword(kCycled);
    } else if (*field.type == TVRXAdvancedFieldType::AutoInc &&
               (token_.kind == tktString || token_.kind == tktReservedWord)) {
      const std::string name = Upper(token_.text);
      const TSQLFieldType* named = FindSQLFieldType(name);
      bool found = false;
      for (const auto& [flavour, type] : kFlavours) {
        if (name == flavour) {
          field.type = type;
          found = true;
        }
      }
      if (!found && named != nullptr && IsAutoIncAdvancedType(named->AdvancedType)) {
        field.type = named->AdvancedType;
        found = true;
      }
      if (!found)
        throw EVRXException("Unsupported Autoinc DataType (%s) found at line %d, column %d",
                            {token_.text, token_.line, token_.column}, 30295);
    } else {
      FailToken(kMsgUnexpectedToken, 30294);
    }
  }
  // Steps past the closing ")".
  NextToken();
}

// --- CREATE TABLE ---------------------------------------------------------------------------

void TVRXDDLCreateTable::Parse() {
  // CREATE TABLE
  NextToken();
  // The first NextToken moves from CREATE to TABLE, and this one reaches IF or the table name.
  if (!NextToken()) FailEnd(30230);
  if (IsKeyword(kIf)) {
    if (!NextToken() || !IsKeyword(kNot)) FailExpected("NOT", 30486);
    if (!NextToken() || !IsKeyword(kExists)) FailExpected("EXISTS", 30487);
    ifNotExists_ = true;
    if (!NextToken()) FailEnd(30230);
  }
  ParseTableName(30230);
  ParseElements(30226);
  ExpectStatementEnd();
}

// With IF NOT EXISTS an existing table is left untouched and no error is raised.
void TVRXDDLCreateTable::Run() {
  TableHandle table(owner_, tableName_, inMemory_);
  if (table.Exists()) {
    if (ifNotExists_) return;
    throw EVRXException("Cannot create table. Table '%s' already exists", {tableName_}, 30247);
  }
  try {
    TVRXFieldDefs fields;
    TVRXConstraintDefs constraints;
    for (const TSQLFieldDef& sql : fields_) {
      // A repeated field name is skipped when it says IF NOT EXISTS, and its constraints are then
      // never applied; otherwise it fails with 30351.
      if (fields.IndexOfName(sql.name) >= 0) {
        if (sql.ifNotExists) continue;
        throw EVRXException("Field by name '%s' already exists", {sql.name}, 30351);
      }
      TVRXFieldDef& field = fields.AddField(sql.name, *sql.type, sql.size.value_or(0));
      ApplyProperties(sql, field);
      ApplyConstraints(sql, constraints);
    }
    TVRXIndexDefs indexes;
    for (const TSQLIndexEntry& entry : indexes_) {
      // Each index must have a distinct effective name; a primary or unique one also adds its key
      // constraint naming this table.
      if (indexes.IndexOfName(entry.EffectiveName()) >= 0)
        throw EVRXException("Cannot create index '%s'. Index already exists",
                            {entry.EffectiveName()}, 30348);
      indexes.Add(MakeIndexDef(entry));
      AddKeyConstraint(indexes.Index(indexes.Count() - 1), tableName_, constraints);
    }
    // If CreateTable fails after leaving a table behind, it is deleted. Errors during that cleanup
    // are swallowed so the original error is the one rethrown and then wrapped with 30248.
    try {
      table.cursor.CreateTable(fields, indexes, constraints);
    } catch (...) {
      // Half a table is no table.
      try {
        if (table.Exists()) table.cursor.DeleteTable();
      } catch (...) {
      }
      throw;
    }
  } catch (const std::exception& e) {
    Wrap("Error creating table: '%s'", e, 30248);
  }
}

// --- DROP TABLE, TRUNCATE -------------------------------------------------------------------

void TVRXDDLDropTable::Parse() {
  // Reads DROP TABLE [IF EXISTS] name. Run returns without error for a missing table whether or
  // not IF EXISTS was given.
  NextToken();  // TABLE
  if (!NextToken()) FailEnd(30249);
  if (IsKeyword(kIf)) {
    if (!NextToken() || !IsKeyword(kExists)) FailExpected("EXISTS", 30485);
    if (!NextToken()) FailEnd(30249);
  }
  ParseTableName(30249);
  ExpectStatementEnd();
}

void TVRXDDLDropTable::Run() {
  try {
    TableHandle table(owner_, tableName_, inMemory_);
    if (!table.Exists()) return;
    table.cursor.DeleteTable();
  } catch (const std::exception& e) {
    Wrap("Error dropping table: '%s'", e, 30250);
  }
}

// Reads TRUNCATE [TABLE] name; the current token starts on TRUNCATE.
void TVRXDDLTruncateTable::Parse() {
  if (!NextToken()) FailEnd(30490);
  if (IsKeyword(kTable) && !NextToken()) FailEnd(30490);
  ParseTableName(30490);
  ExpectStatementEnd();
}

void TVRXDDLTruncateTable::Run() {
  try {
    TableHandle table(owner_, tableName_, inMemory_);
    if (!table.Exists()) return;
    // Removes every record and keeps the table's definition; a missing table is ignored.
    table.cursor.EmptyTable();
  } catch (const std::exception& e) {
    Wrap("Error truncating table: '%s'", e, 30491);
  }
}

// --- ALTER TABLE, RENAME --------------------------------------------------------------------

void TVRXDDLAlterTable::Parse() {
  NextToken();  // TABLE
  if (!NextToken()) FailEnd(30261);
  // Errors in the table name are reported with 30230, as in CREATE TABLE.
  ParseTableName(30230);
  if (AtEnd()) FailEnd(30261);
  // ADD and MODIFY take the same parenthesised element list as CREATE TABLE, so they can also
  // declare indexes.
  if (IsKeyword(kAdd) || IsKeyword(kModify)) {
    action_ = IsKeyword(kAdd) ? aaAdd : aaModify;
    NextToken();
    ParseElements(30226);
  } else if (IsKeyword(kDrop)) {
    action_ = aaDrop;
    // The token after DROP stands for the opening parenthesis.
    if (!NextToken()) FailEnd(30261);
    // Reads comma-separated field names; a closing ")" is consumed when present.
    do {
      ExpectNext(kMaskNamesOrKeywords, 30274, kMsgFieldNameExpected);
      dropFields_.push_back(token_.text);
      NextToken();
    } while (token_.kind == tktComma);
    if (token_.kind == tktRightParenthesis) NextToken();
  } else if (IsKeyword(kRename)) {
    ExpectNext(0, 0, nullptr, 30261);
    if (IsKeyword(kTo)) {
      action_ = aaRenameTo;
      ExpectNext(kMaskNamesOrKeywords, 30230, kMsgTableNameExpected);
      newTableName_ = token_.text;
      NextToken();
    } else {
      action_ = aaRenameColumn;
      if (IsKeyword(kColumn)) ExpectNext(0, 0, nullptr, 30261);
      if (!IsKind(kMaskNamesOrKeywords)) FailToken(kMsgFieldNameExpected, 30274);
      oldNames_.push_back(token_.text);
      if (!NextToken() || !IsKeyword(kTo)) FailExpected("TO", 30352);
      ExpectNext(kMaskNamesOrKeywords, 30274, kMsgFieldNameExpected);
      newNames_.push_back(token_.text);
      NextToken();
    }
  } else {
    // A reserved word here fails with 30252; any other token fails with 30253.
    FailToken("ADD, DROP or MODIFY keyword expected, but '%s' found at line %d, column %d",
              token_.kind == tktReservedWord ? 30252 : 30253);
  }
  ExpectStatementEnd();
}

void TVRXDDLRenameTable::Parse() {
  // Uses the same action as ALTER TABLE ... RENAME TO and reads RENAME [TABLE] name TO new.
  action_ = aaRenameTo;
  if (!NextToken()) FailEnd(30353);
  if (IsKeyword(kTable) && !NextToken()) FailEnd(30354);
  ParseTableName(30230);
  if (!IsKeyword(kTo)) FailExpected("TO", 30355);
  ExpectNext(kMaskNamesOrKeywords, 30230, kMsgTableNameExpected);
  newTableName_ = token_.text;
  NextToken();
  ExpectStatementEnd();
}

namespace {

// Rebuilds `tableName` with new definitions: a new table receives every
// record (field by field, by the name each new field had before), then
// replaces the old one. In a database file the whole of it is one commit
// (VRXRestructureUnit.h): a failure or a crash at any step leaves the old
// table as it was. Elsewhere a failure before the replacement drops the new
// table.
void Restructure(TVRXSQLOwner& owner, const std::string& tableName, bool inMemory,
                 TVRXFieldDefs& fields, const std::vector<std::string>& sourceNames,
                 TVRXIndexDefs& indexes, TVRXConstraintDefs& constraints) {
  // The session is chosen the same way TableHandle chooses it, so the unit and the temporary table
  // share it.
  TVRXLocalSession& session = owner.SessionFor(inMemory || owner.InMemory());
  TVRXRestructureUnit unit(session);
  std::string newName;
  // A random temporary name is drawn again while a table of that name exists.
  do {
    newName = RandomSuffixName("TmpRestructure");
  } while (session.TableExists(newName));
  TableHandle created(owner, newName, inMemory);
  // Each primary or unique index gets its key constraint, tied to the temporary table's name.
  for (int32_t i = 0; i < indexes.Count(); ++i)
    AddKeyConstraint(indexes.Index(i), newName, constraints);
  try {
    created.cursor.CreateTable(fields, indexes, constraints);
    {
      TVRXSQLTableCursor source(owner, tableName, inMemory);
      TVRXSQLTableCursor target(owner, newName, inMemory);
      std::vector<std::pair<int32_t, int32_t>> copies;  // source field, target field
      // Maps each target field to its source field by sourceNames. With old fields A, B, C, DROP B
      // and ADD D, sourceNames is {A, C, ""}, which gives copies {(0,0), (2,1)}; D keeps what
      // InitRecord gave it.
      for (int32_t i = 0; i < target.Cursor().fieldDefs.Count(); ++i) {
        const int32_t from = sourceNames[static_cast<size_t>(i)].empty()
                                 ? -1
                                 : source.Cursor().fieldDefs.IndexOfName(sourceNames[static_cast<size_t>(i)]);
        if (from >= 0) copies.emplace_back(from, i);
      }
      // Every posted record's ID is noted to the undo that RunAsUnit is given for the copy.
      TVRXStatementUndo undo(target);
      RunAsUnit(target, undo, 20223, [&] {
        TVRXLocalCursor& reader = source.Cursor();
        TVRXVariant value;
        reader.First();
        // Reads the source in sequence from First until GetRecord no longer finds a record.
        while (reader.GetRecord(TVRXReadRequest::kNext) == TVRXReadRequest::kFound) {
          target.Cursor().InitRecord(target.Buffer(), true);
          for (const auto& [from, to] : copies) {
            // A value that cannot be read is written as NULL.
            if (!reader.GetFieldValue(value, from, source.Buffer())) value.SetNull();
            target.Assign(to, &value);
          }
          target.Post(true);
          undo.Inserted(target.CurrentID());
        }
      });
    }
  } catch (const std::exception& e) {
    // On failure an atomic unit is discarded; otherwise the temporary table is dropped if it
    // exists. Errors during cleanup are swallowed, and the original error is rethrown as 30347.
    try {
      if (unit.Atomic())
        unit.Discard();
      else if (session.TableExists(newName))
        created.cursor.DeleteTable();
    } catch (...) {
    }
    throw EVRXException("Restructure table error: '%s'", {std::string(e.what())}, 30347);
  }
  // Only after every record is copied is the old table dropped, which frees its name for the
  // rename; the commit comes last.
  TableHandle old(owner, tableName, inMemory);
  old.cursor.DeleteTable();
  created.cursor.RenameTable(tableName);
  unit.Commit();
}

}  // namespace

void TVRXDDLAlterTable::Run() {
  try {
    TVRXLocalSession& session = owner_.SessionFor(inMemory_ || owner_.InMemory());
    // RENAME TO is passed to the closed table as it stands, without the existence check the other
    // actions make.
    if (action_ == aaRenameTo) {
      TableHandle table(owner_, tableName_, inMemory_);
      table.cursor.RenameTable(newTableName_);
      return;
    }
    // Every other action needs the table to exist and otherwise fails with 30542.
    if (!session.TableExists(tableName_))
      throw EVRXException("Table not found, table name = %s", {tableName_}, 30542);
    // Renaming a column changes the table in place without a restructure; the old name must exist
    // and the new one must not.
    if (action_ == aaRenameColumn) {
      TVRXSQLTableCursor table(owner_, tableName_, inMemory_);
      if (table.Cursor().physicalFieldDefs.IndexOfName(oldNames_.front()) < 0)
        throw EVRXException("Field '%s' not found", {oldNames_.front()}, 30259);
      if (table.Cursor().physicalFieldDefs.IndexOfName(newNames_.front()) >= 0)
        throw EVRXException("Field by name '%s' already exists", {newNames_.front()}, 30351);
      table.Cursor().RenameField(oldNames_.front(), newNames_.front());
      return;
    }
    // The current definitions, changed as the statement says.
    TVRXFieldDefs fields;
    TVRXIndexDefs indexes;
    TVRXConstraintDefs constraints;
    std::vector<std::string> sourceNames;
    {
      TVRXSQLTableCursor table(owner_, tableName_, inMemory_);
      TVRXLocalCursor& cursor = table.Cursor();
      // Copies every physical field not named in DROP, with all its properties. sourceNames stays
      // parallel to fields so Restructure can find each field's data.
      for (int32_t i = 0; i < cursor.physicalFieldDefs.Count(); ++i) {
        const TVRXFieldDef& old = cursor.physicalFieldDefs.Field(i);
        bool dropped = false;
        for (const std::string& name : dropFields_) dropped = dropped || SameTableName(name, old.Name());
        if (dropped) continue;
        TVRXFieldDef& field = fields.AddField(old.Name(), old.DeclaredType(), old.Size());
        field.SetDefaultValue(old.DefaultValue());
        field.SetIncrement(old.Increment());
        field.SetInitialValue(old.InitialValue());
        field.SetMinValue(old.MinValue());
        field.SetMaxValue(old.MaxValue());
        field.SetCycled(old.Cycled());
        field.SetBlobBlockSize(old.BlobBlockSize());
        field.SetBlobCompressionAlgorithm(old.BlobCompressionAlgorithm());
        field.SetBlobCompressionMode(old.BlobCompressionMode());
        sourceNames.push_back(old.Name());
      }
      // A DROP name that matches no field fails with 30259; this is checked before anything is
      // rebuilt.
      for (const std::string& name : dropFields_)
        if (cursor.physicalFieldDefs.IndexOfName(name) < 0)
          throw EVRXException("Field '%s' not found", {name}, 30259);
      CopyFieldConstraints(cursor.constraintDefs, fields, {}, constraints);
      const TVRXIndexDefs& oldIndexes = cursor.GetIndexDefs();
      for (int32_t i = 0; i < oldIndexes.Count(); ++i) {
        const TVRXIndexDef& index = oldIndexes.Index(i);
        // Temporary indexes are not carried over.
        if (index.Temporary()) continue;
        // An index over a dropped field goes with it.
        const bool intact = std::all_of(index.Columns().begin(), index.Columns().end(),
                                        [&](const TVRXIndexColumn& c) { return fields.IndexOfName(c.FieldName) >= 0; });
        if (intact) indexes.Add(CopyIndexDef(index, {}));
      }
    }
    // ADD skips or rejects existing names and gives each new field an empty source name, so it is
    // not filled from the old records. MODIFY requires the field to exist and changes only the
    // properties given.
    for (const TSQLFieldDef& sql : fields_) {
      const int32_t at = fields.IndexOfName(sql.name);
      if (action_ == aaAdd) {
        if (at >= 0) {
          if (sql.ifNotExists) continue;
          throw EVRXException("Field by name '%s' already exists", {sql.name}, 30351);
        }
        TVRXFieldDef& field = fields.AddField(sql.name, *sql.type, sql.size.value_or(0));
        ApplyProperties(sql, field);
        sourceNames.emplace_back();
      } else {
        if (at < 0) throw EVRXException("Field '%s' not found", {sql.name}, 30259);
        ApplyProperties(sql, fields.Field(at));
      }
      // NOT NULL and range constraints follow the statement for both ADD and MODIFY.
      ApplyConstraints(sql, constraints);
    }
    // New indexes are appended here; their key constraints are added inside Restructure along with
    // those of the kept indexes.
    for (const TSQLIndexEntry& entry : indexes_) {
      if (indexes.IndexOfName(entry.EffectiveName()) >= 0)
        throw EVRXException("Cannot create index '%s'. Index already exists", {entry.EffectiveName()}, 30348);
      indexes.Add(MakeIndexDef(entry));
    }
    Restructure(owner_, tableName_, inMemory_, fields, sourceNames, indexes, constraints);
  } catch (const std::exception& e) {
    Wrap("Error altering table: '%s'", e, 30265);
  }
}

// --- CREATE INDEX, DROP INDEX ---------------------------------------------------------------

void TVRXDDLCreateIndex::Parse() {
  // Reads CREATE [UNIQUE] INDEX name ON table (fields [PASSWORD 'p']).
  ExpectNext(0, 0, nullptr, 30266);  // UNIQUE or INDEX
  if (IsKeyword(kUnique)) {
    unique_ = true;
    ExpectNext(kMaskKeyword, 30267, kMsgIndexExpected, 30267);
    if (!IsKeyword(kIndex)) FailToken(kMsgIndexExpected, 30268);
  }
  ExpectNext(kMaskNamesOrKeywords, 30269, "index name expected, but '%s' found at line %d, column %d");
  indexName_ = token_.text;
  ExpectNext(kMaskKeyword, 30270, "'ON' keyword expected, but '%s' found at line %d, column %d");
  if (!IsKeyword(kOn)) FailToken("'ON' keyword expected, but '%s' found at line %d, column %d", 30271);
  ExpectNext(kMaskNamesOrKeywords, 30272, kMsgTableNameExpected);
  tableName_ = token_.text;
  ExpectNext(kMaskLeftParenthesis, 30273, "'(' symbol expected, but '%s' found at line %d, column %d");
  // The index fields, with the table's password among them.
  struct Fields : TVRXDDLTableManipulation {
    using TVRXDDLTableManipulation::TVRXDDLTableManipulation;
    void Parse() override {}
    void Run() override {}
    // The local subclass only exposes ParseIndexFields, with the password slot, and checks that
    // nothing follows the ")".
    void Read(std::vector<TSQLIndexField>& fields, std::string& password) {
      ParseIndexFields(fields, &password);
      if (!AtEnd()) FailToken(kMsgUnexpectedToken, 30246);
    }
  };
  // The reader shares this statement's lexer, so it continues from the "(" that is current.
  Fields reader(lexer_, owner_);
  reader.Read(fields_, password_);
  // At least one index field is required.
  if (fields_.empty()) FailEnd(30277);
}

// The entry is never primary, so MakeIndexDef builds a unique or plain index that is added through
// a cursor on the named table.
void TVRXDDLCreateIndex::Execute(bool, bool, bool, bool&, bool) {
  rowsAffected_ = 0;
  TVRXSQLTableCursor table(owner_, tableName_, false);
  TSQLIndexEntry entry;
  entry.name = indexName_;
  entry.unique = unique_;
  entry.fields = fields_;
  table.Cursor().AddIndex(*MakeIndexDef(entry));
}

// Reads DROP INDEX table.index [PASSWORD 'p']; the dot between the names is required and fails
// with 30280 otherwise.
void TVRXDDLDropIndex::Parse() {
  NextToken();  // INDEX
  if (!NextToken()) FailEnd(30278);
  if (!IsKind(kMaskNamesOrKeywords)) FailToken(kMsgTableNameExpected, 30278);
  tableName_ = token_.text;
  if (!NextToken()) FailEnd(30279);
  if (token_.kind != tktDot) FailExpected(".", 30280);
  if (!NextToken()) FailEnd(30281);
  if (!IsKind(kMaskNamesOrKeywords)) FailToken("index name expected, but '%s' found at line %d, column %d", 30281);
  indexName_ = token_.text;
  if (NextToken() && IsKeyword(kPassword)) {
    if (!NextToken() || token_.kind != tktQuotedString) FailToken(kMsgQuotedPassword, 30282);
    password_ = token_.text;
    NextToken();
  }
  if (!AtEnd()) FailToken(kMsgUnexpectedToken, 30246);
}

void TVRXDDLDropIndex::Execute(bool, bool, bool, bool&, bool) {
  rowsAffected_ = 0;
  TVRXSQLTableCursor table(owner_, tableName_, false);
  // Removes the index by name through a cursor on its table.
  table.Cursor().DeleteIndex(indexName_);
}

// --- transactions ---------------------------------------------------------------------------

void TVRXSQLStartTransaction::Parse() {
  // Only START TRANSACTION is accepted, and any token after it fails with 30461.
  if (!NextToken()) FailEnd(30459);
  if (!IsKeyword(kTransaction)) FailExpected("TRANSACTION", 30460);
  if (NextToken()) FailToken(kMsgUnexpectedToken, 30461);
}

void TVRXSQLStartTransaction::Execute(bool, bool, bool, bool&, bool) {
  rowsAffected_ = 0;
  TVRXLocalSession& session = owner_.Session();
  // Transactions do not nest: a second START would silently widen the
  // first one, and its COMMIT would end both.
  if (session.inTransaction)
    throw EVRXException("Database is already in transaction", 30605);
  // Marks the start of a transaction on the session that later COMMIT or ROLLBACK ends.
  session.StartTransaction();
}

// Every remaining token is read. FLUSH anywhere sets flush_ and other tokens are ignored, so
// "COMMIT WORK FLUSH" flushes.
void TVRXSQLCommit::Parse() {
  while (NextToken())
    if (IsKeyword(kFlush)) flush_ = true;
}

void TVRXSQLCommit::Execute(bool, bool, bool, bool&, bool) {
  rowsAffected_ = 0;
  // The flush flag is passed through to the session's commit.
  owner_.Session().Commit(flush_);
}

void TVRXSQLRollback::Parse() {
  // Every remaining token is skipped.
  while (NextToken()) {
  }
}

void TVRXSQLRollback::Execute(bool, bool, bool, bool&, bool) {
  rowsAffected_ = 0;
  // Undoes the session's open transaction.
  owner_.Session().Rollback();
}

}  // namespace vrx
