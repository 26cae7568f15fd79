/*
 * Parses SELECT statements and query expressions (UNION, EXCEPT or MINUS, INTERSECT, ORDER BY)
 * into parse trees, then builds a tree of TVRXAO operators from them and opens it.
 * TVRXSQLUnion::Parse builds a binary tree of query-expression nodes whose leaves are
 * TVRXSQLSelect objects. Each select parses its select list, INTO, FROM references with joins,
 * WHERE, GROUP BY and HAVING. At execution, TVRXSQLCursorCommand::Execute builds the operator
 * tree, read-locks its base tables while the tree opens, then either exposes the result cursor or
 * copies it into the INTO table. The recursive parse steps share a thread-local depth counter.
 */
#include "engine/query/sql/VRXSQLSelect.h"

#include <charconv>
#include <chrono>
#include <thread>

#include "engine/query/sql/VRXSQLTableAccess.h"
#include "engine/storage/records/VRXRecordManager.h"

namespace vrx {

namespace {

constexpr uint16_t kAll = Keyword("ALL");
constexpr uint16_t kAsc = Keyword("ASC");
constexpr uint16_t kBy = Keyword("BY");
constexpr uint16_t kCorresponding = Keyword("CORRESPONDING");
constexpr uint16_t kCross = Keyword("CROSS");
constexpr uint16_t kDesc = Keyword("DESC");
constexpr uint16_t kDistinct = Keyword("DISTINCT");
constexpr uint16_t kExcept = Keyword("EXCEPT");
constexpr uint16_t kFrom = Keyword("FROM");
constexpr uint16_t kFull = Keyword("FULL");
constexpr uint16_t kGroup = Keyword("GROUP");
constexpr uint16_t kHaving = Keyword("HAVING");
constexpr uint16_t kImmediate = Keyword("IMMEDIATE");
constexpr uint16_t kInner = Keyword("INNER");
constexpr uint16_t kIntersect = Keyword("INTERSECT");
constexpr uint16_t kInto = Keyword("INTO");
constexpr uint16_t kJoin = Keyword("JOIN");
constexpr uint16_t kLeft = Keyword("LEFT");
constexpr uint16_t kMemory = Keyword("MEMORY");
constexpr uint16_t kMinus = Keyword("MINUS");
constexpr uint16_t kNatural = Keyword("NATURAL");
constexpr uint16_t kOn = Keyword("ON");
constexpr uint16_t kOrder = Keyword("ORDER");
constexpr uint16_t kOuter = Keyword("OUTER");
constexpr uint16_t kPassword = Keyword("PASSWORD");
constexpr uint16_t kRight = Keyword("RIGHT");
constexpr uint16_t kTop = Keyword("TOP");
constexpr uint16_t kUnion = Keyword("UNION");
constexpr uint16_t kUsing = Keyword("USING");
constexpr uint16_t kWhere = Keyword("WHERE");

constexpr uint32_t kMaskSortName = 30 | kMaskKeyword;  // kinds 1 to 4 and keywords

bool IsStar(const TToken& token) { return token.kind == tktString && token.text == "*"; }

// The whole token text must parse as a decimal int64: "12" gives 12, while trailing characters or
// an out-of-range value fail with 30158.
int64_t IntegerOf(const TToken& token) {
  int64_t value = 0;
  const auto* end = token.text.data() + token.text.size();
  const auto [ptr, ec] = std::from_chars(token.text.data(), end, value);
  if (ec != std::errc() || ptr != end)
    throw EVRXException(kMsgIntegerExpected, {token.text, token.line, token.column}, 30158);
  return value;
}

// Parentheses and subqueries a statement may nest: the parser recurses
// once per level, so a deeper text is refused before the stack runs out.
constexpr int32_t kMaxStatementNesting = 200;
// Thread-local, so statements parsed on different threads are counted separately; each
// NestingLevel raises the counter while it lives.
thread_local int32_t nestingDepth = 0;

// Scoped depth guard. The constructor throws before incrementing, so the destructor only runs for
// a level that was counted, and the counter is restored even when parsing inside the level throws.
class NestingLevel {
 public:
  explicit NestingLevel(const TToken& at) {
    if (nestingDepth >= kMaxStatementNesting)
      throw EVRXException("Statement is nested too deeply at line %d, column %d",
                          {at.line, at.column}, 30607);
    ++nestingDepth;
  }
  ~NestingLevel() { --nestingDepth; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;
};

// The keywords that can begin a join clause after a table reference; ParseTableReference keeps
// joining while one of them follows.
bool IsJoinKeyword(const TToken& token) {
  for (uint16_t k : {kCross, kNatural, kInner, kLeft, kRight, kFull, kOuter, kJoin})
    if (TVRXLexer::IsKeyword(token, k)) return true;
  return false;
}

}  // namespace

TVRXTableReference::TVRXTableReference() = default;
TVRXTableReference::~TVRXTableReference() = default;
TVRXTableReference::TVRXTableReference(TVRXTableReference&&) noexcept = default;
TVRXTableReference& TVRXTableReference::operator=(TVRXTableReference&&) noexcept = default;

// --- TVRXSQLCursorCommand -------------------------------------------------------------------

void TVRXSQLCursorCommand::ParseOrderBy() {
  // Entered on ORDER, so BY has to be the next token.
  if (!NextToken() || !IsKeyword(kBy)) FailExpected("BY", 30188);
  bool first = true;
  for (;;) {
    // The first item and later items fail with different codes, which separates an empty list from
    // a list that ends in a comma.
    if (!NextToken()) FailEnd(first ? 30191 : 30190);
    if (!IsKind(kMaskSortName)) {
      if (first)
        FailToken("Sort specification expected, but '%s' found at line %d, column %d", 30191);
      FailToken(kMsgUnexpectedToken, 30189);
    }
    TVRXSortSpecification spec;
    spec.columnName = token_.text;
    // In the form "t.c" the name read first becomes the table qualifier.
    if (NextToken() && token_.kind == tktDot) {
      if (!NextToken() || !IsKind(kMaskNamesOrKeywords)) FailToken(kMsgUnexpectedToken, 30186);
      spec.tableName = spec.columnName;
      spec.columnName = token_.text;
      NextToken();
    }
    // ASC only skips the keyword; descending stays false.
    if (IsKeyword(kAsc) || IsKeyword(kDesc)) {
      spec.descending = IsKeyword(kDesc);
      NextToken();
    }
    sortSpecs_.push_back(std::move(spec));
    first = false;
    // Returns on the token after the last item; only a comma continues the list.
    if (token_.kind != tktComma) return;
  }
}

// --- TVRXSQLSelect --------------------------------------------------------------------------

TVRXSQLSelect::TVRXSQLSelect(TVRXLexer& lexer, TVRXSQLOwner& owner)
    : TVRXSQLCursorCommand(lexer, owner) {}

TVRXSQLSelect::~TVRXSQLSelect() = default;

void TVRXSQLSelect::Parse() {
  // Parse expects the current token to be SELECT.
  if (!IsKeyword(kKwSelect)) FailExpected("SELECT", 30194);
  ExpectNext(0, 0, nullptr);
  if (IsKeyword(kAll) || IsKeyword(kDistinct)) {
    distinct_ = IsKeyword(kDistinct);
    ExpectNext(0, 0, nullptr);
  }
  // TOP n [, m] stores n in topCount_ and m in topFirstRow_, so "TOP 10, 5" sets 10 and 5. The
  // second number must be an integer token.
  if (IsKeyword(kTop)) {
    ExpectNext(kMaskInteger, 30158, kMsgIntegerExpected);
    topCount_ = IntegerOf(token_);
    ExpectNext(0, 0, nullptr);
    if (token_.kind == tktComma) {
      if (!NextToken() || token_.kind != tktInt) FailToken(kMsgIntegerExpected, 30159);
      topFirstRow_ = IntegerOf(token_);
      ExpectNext(0, 0, nullptr);
    }
  }
  ParseSelectList();
  if (IsKeyword(kInto)) ParseInto();
  if (!IsKeyword(kFrom)) FailExpected("FROM", 30184);
  ParseFromList();
  if (IsKeyword(kWhere)) {
    NextToken();
    // Records the lexer position of the condition's first token, which is the token after WHERE.
    wherePosition_ = lexer_.GetPosition();
    ParseCondition(where_);
  }
  if (IsKeyword(kGroup)) {
    if (!NextToken() || !IsKeyword(kBy)) FailExpected("BY", 30185);
    bool first = true;
    // Every GROUP BY item must be a plain field reference; an expression fails with 10409 on the
    // first item and 10411 on later ones.
    do {
      if (!NextToken()) FailEnd(first ? 10409 : 10411);
      auto expression = std::make_unique<TVRXExpression>();
      const TToken start = token_;
      expression->ParseValue(&parseContext_, lexer_);
      if (!expression->IsFieldReference())
        throw EVRXException(kMsgFieldNameExpected, {start.text, start.line, start.column},
                            first ? 10409 : 10411);
      TVRXSelectListItem item;
      expression->GetFieldName(item.tableName, item.fieldName);
      groupBy_.push_back(std::move(item));
      // ParseValue advances the lexer past the expression, so token_ has to be refreshed before
      // the comma test.
      CurrentToken();
      first = false;
    } while (token_.kind == tktComma);
  }
  if (IsKeyword(kHaving)) {
    NextToken();
    ParseCondition(having_);
  }
}

void TVRXSQLSelect::ParseSelectList() {
  // A lone "*" ends the list at once; anything after it, a comma included, is left for the caller,
  // where the FROM check rejects it.
  if (IsStar(token_)) {
    selectAll_ = true;
    NextToken();
    return;
  }
  bool first = true;
  for (;;) {
    // Catches an empty slot: no item before FROM, a comma or a ")".
    if (AtEnd() || IsKeyword(kFrom) || token_.kind == tktComma || token_.kind == tktRightParenthesis)
      FailToken(first ? "Field list expected, but '%s' found at line %d, column %d" : kMsgFieldNameExpected,
                first ? 30164 : 30163);
    TVRXSelectListItem item;
    TToken dot;
    TToken star;
    // Looks two tokens ahead to detect "t.*". When the pattern does not match, the position is
    // restored before an expression is parsed.
    const int32_t position = lexer_.GetPosition();
    if (IsKind(kMaskNamesOrKeywords) && lexer_.SetPosition(position + 1, dot) &&
        dot.kind == tktDot && lexer_.SetPosition(position + 2, star) && IsStar(star)) {
      item.tableName = token_.text;
      item.fieldName = "*";
      item.allFields = true;
      // Skips past the name, the dot and the star.
      lexer_.SetPosition(position + 3);
      CurrentToken();
    } else {
      lexer_.SetPosition(position);
      auto expression = std::make_unique<TVRXExpression>();
      expression->ParseValue(&parseContext_, lexer_);
      CurrentToken();
      if (expression->IsEmpty())
        FailToken("Expression expected, but '%s' found at line %d, column %d", 30160);
      if (expression->IsFieldReference()) {
        expression->GetFieldName(item.tableName, item.fieldName);
      } else {
        item.isExpression = true;
        item.expression = std::move(expression);
      }
      if (IsKeyword(Keyword("AS"))) {
        if (!NextToken() || !IsKind(kMaskNames))
          FailToken("Field pseudonym expected, but '%s' found at line %d, column %d", 30162);
        item.alias = token_.text;
        NextToken();
      } else if ((token_.kind == tktString && !IsStar(token_) &&
                  std::string_view("=<>+-/|").find(token_.text[0]) == std::string_view::npos) ||
                 token_.kind == tktBracketedString) {
        item.alias = token_.text;
        NextToken();
      }
    }
    selectList_.push_back(std::move(item));
    first = false;
    if (token_.kind != tktComma) return;
    NextToken();
  }
}

// INTO [MEMORY] [IMMEDIATE] [db.]table; the two flags are recognised only in this order.
void TVRXSQLSelect::ParseInto() {
  ExpectNext(0, 0, nullptr);
  if (IsKeyword(kMemory)) {
    intoInMemory_ = true;
    ExpectNext(0, 0, nullptr);
  }
  if (IsKeyword(kImmediate)) {
    intoImmediate_ = true;
    ExpectNext(0, 0, nullptr);
  }
  if (!IsKind(kMaskNamesOrKeywords)) FailToken(kMsgTableNameExpected, 30165);
  intoTableName_ = token_.text;
  // In "db.t" the name read first becomes the database.
  if (NextToken() && token_.kind == tktDot) {
    if (!NextToken() || !IsKind(kMaskNamesOrKeywords)) FailToken(kMsgTableNameExpected, 30166);
    intoDatabaseName_ = intoTableName_;
    intoTableName_ = token_.text;
    NextToken();
  }
}

// Entered on FROM or on a comma. Comma-separated references are kept as separate entries and are
// joined only when the tree is built.
void TVRXSQLSelect::ParseFromList() {
  bool first = true;
  do {
    if (!NextToken()) FailEnd(first ? 30180 : 30181);
    if (!IsKind(kMaskNamesOrKeywords | kMaskLeftParenthesis))
      FailToken(kMsgTableNameExpected, first ? 30180 : 30181);
    tables_.push_back(ParseTableReference(first ? 30183 : 30182));
    first = false;
  } while (token_.kind == tktComma);
}

// Builds a left-deep tree: "a JOIN b JOIN c" becomes join(join(a, b), c).
std::unique_ptr<TVRXTableReference> TVRXSQLSelect::ParseTableReference(int32_t failCode) {
  auto reference = std::make_unique<TVRXTableReference>();
  ParseSingleReference(*reference, failCode);
  while (IsJoinKeyword(token_)) {
    // A bare JOIN, or NATURAL JOIN with no kind keyword, stays an inner join.
    uint8_t kind = jkInner;
    bool natural = false;
    if (IsKeyword(kCross)) {
      kind = jkCross;
      ExpectNext(kMaskKeyword, 30168, kMsgUnexpectedToken);
    } else {
      if (IsKeyword(kNatural)) {
        natural = true;
        ExpectNext(kMaskKeyword, 30169, kMsgUnexpectedToken);
      }
      const std::pair<uint16_t, std::pair<uint8_t, int32_t>> kinds[] = {
          {kInner, {jkInner, 30170}}, {kLeft, {jkLeft, 30171}}, {kRight, {jkRight, 30172}},
          {kFull, {jkFull, 30173}}};
      for (const auto& [keyword, what] : kinds) {
        if (IsKeyword(keyword)) {
          kind = what.first;
          ExpectNext(kMaskKeyword, what.second, kMsgUnexpectedToken);
          break;
        }
      }
      // OUTER is optional, and is accepted after LEFT, RIGHT or FULL or on its own.
      if (IsKeyword(kOuter)) ExpectNext(kMaskKeyword, 30174, kMsgUnexpectedToken);
    }
    if (!IsKeyword(kJoin)) FailExpected("JOIN", 30175);
    if (!NextToken() || !IsKind(kMaskNamesOrKeywords | kMaskLeftParenthesis))
      FailToken(kMsgTableNameExpected, 30176);
    // The reference so far becomes the join's left child.
    auto join = std::make_unique<TVRXTableReference>();
    join->kind = trkJoin;
    join->joinKind = kind;
    join->natural = natural;
    join->left = std::move(reference);
    join->right = std::make_unique<TVRXTableReference>();
    ParseSingleReference(*join->right, 30176);
    if (IsKeyword(kOn)) {
      NextToken();
      ParseCondition(join->onCondition);
    } else if (IsKeyword(kUsing)) {
      // USING must be followed by "("; the closing parenthesis is skipped if present.
      if (!NextToken() || token_.kind != tktLeftParenthesis) FailExpected("(", 30167);
      NextToken();
      ParseFieldNameList(join->usingFields);
      if (token_.kind == tktRightParenthesis) NextToken();
    }
    reference = std::move(join);
  }
  return reference;
}

void TVRXSQLSelect::ParseSingleReference(TVRXTableReference& reference, int32_t failCode) {
  // Each single reference counts as one nesting level, because parenthesised references and
  // subqueries recurse through here.
  const NestingLevel level(token_);
  if (IsKeyword(kKwSelect)) {
    reference.kind = trkSubquery;
    // A nested union does not demand the end of the text, so it stops at the first token it cannot
    // use and leaves that token here.
    reference.subquery = std::make_unique<TVRXSQLUnion>(lexer_, owner_, true);
    reference.subquery->Parse();
    CurrentToken();
    return;
  }
  if (token_.kind == tktLeftParenthesis) {
    if (!NextToken() || !IsKind(kMaskNamesOrKeywords | kMaskLeftParenthesis))
      FailToken(kMsgFieldNameExpected, 30179);
    std::unique_ptr<TVRXTableReference> inner = ParseTableReference(failCode);
    // Moves the inner reference's content into the caller's object, so the caller keeps ownership;
    // an alias after the parentheses replaces the inner one.
    reference = std::move(*inner);
    if (token_.kind == tktRightParenthesis) NextToken();
    std::string alias = ParseAlias();
    if (!alias.empty()) reference.alias = std::move(alias);
    return;
  }
  if (IsKeyword(kMemory)) {
    reference.inMemory = true;
    if (!NextToken() || !IsKind(kMaskNamesOrKeywords)) FailToken(kMsgTableNameExpected, failCode);
  }
  if (!IsKind(kMaskNamesOrKeywords)) FailToken(kMsgTableNameExpected, failCode);
  reference.tableName = token_.text;
  if (NextToken() && token_.kind == tktDot) {
    if (!NextToken() || !IsKind(kMaskNamesOrKeywords)) FailToken(kMsgTableNameExpected, failCode);
    reference.databaseName = reference.tableName;
    reference.tableName = token_.text;
    NextToken();
  }
  // A keyword that goes on the statement is no alias.
  if (token_.kind != tktReservedWord || IsKeyword(Keyword("AS"))) reference.alias = ParseAlias();
  // A table reference may carry PASSWORD followed by a quoted string.
  if (IsKeyword(kPassword)) {
    if (!NextToken() || token_.kind != tktQuotedString) FailToken(kMsgQuotedPassword, 30178);
    reference.password = token_.text;
    NextToken();
  }
}

void TVRXSQLSelect::ParseCondition(std::unique_ptr<TVRXExpression>& condition) {
  condition = std::make_unique<TVRXExpression>();
  condition->ParseCondition(&parseContext_, lexer_);
  CurrentToken();
  // Select-list aliases are resolved inside conditions unless the list is "*".
  if (!selectAll_) ResolveAliases(*condition);
}

// Only aliases of plain field items are collected; aliases of expressions and of "t.*" are not.
// For "SELECT price AS p ... WHERE p > 1", p resolves to price.
void TVRXSQLSelect::ResolveAliases(TVRXExpression& condition) const {
  std::vector<TVRXSelectAlias> aliases;
  for (const TVRXSelectListItem& item : selectList_)
    if (!item.alias.empty() && !item.isExpression && !item.allFields)
      aliases.push_back({item.alias, item.tableName, item.fieldName});
  if (!aliases.empty() && condition.Root() != nullptr) condition.Root()->ResolveSelectAliases(aliases);
}

// --- TVRXSQLUnion ---------------------------------------------------------------------------

TVRXSQLUnion::TVRXSQLUnion(TVRXLexer& lexer, TVRXSQLOwner& owner, bool nested)
    : TVRXSQLCursorCommand(lexer, owner), nested_(nested) {}

TVRXSQLUnion::~TVRXSQLUnion() = default;

void TVRXSQLUnion::Parse() {
  root_ = ParseQueryExpression();
  // ORDER BY is parsed once, for the whole expression, after all set operators.
  if (IsKeyword(kOrder)) ParseOrderBy();
  // INTO is taken over only when the expression is a single SELECT; otherwise the union's INTO
  // fields stay empty.
  if (root_->kind == qekLeaf) {
    TVRXSQLSelect& leaf = *root_->select;
    intoTableName_ = leaf.intoTableName_;
    intoDatabaseName_ = leaf.intoDatabaseName_;
    intoInMemory_ = leaf.intoInMemory_;
    intoImmediate_ = leaf.intoImmediate_;
  }
  // A nested union stops at any token it does not use; only a top-level one has to reach the end
  // of the text.
  if (!nested_ && !AtEnd())
    FailToken("End of SQL command expected, but '%s' found at line %d, column %d", 20260);
}

// UNION and EXCEPT/MINUS bind more loosely than INTERSECT, and all of them associate left: "a
// UNION b INTERSECT c" becomes union(a, intersect(b, c)). MINUS is stored as EXCEPT.
std::unique_ptr<TVRXQueryExprNode> TVRXSQLUnion::ParseQueryExpression() {
  std::unique_ptr<TVRXQueryExprNode> left = ParseQueryTerm();
  while (IsKeyword(kUnion) || IsKeyword(kExcept) || IsKeyword(kMinus)) {
    auto node = std::make_unique<TVRXQueryExprNode>();
    node->kind = IsKeyword(kUnion) ? qekUnion : qekExcept;
    ParseSetOptions(*node, 30193);
    node->left = std::move(left);
    node->right = ParseQueryTerm();
    left = std::move(node);
  }
  return left;
}

std::unique_ptr<TVRXQueryExprNode> TVRXSQLUnion::ParseQueryTerm() {
  std::unique_ptr<TVRXQueryExprNode> left = ParseQueryPrimary();
  while (IsKeyword(kIntersect)) {
    auto node = std::make_unique<TVRXQueryExprNode>();
    node->kind = qekIntersect;
    ParseSetOptions(*node, 30193);
    node->left = std::move(left);
    node->right = ParseQueryPrimary();
    left = std::move(node);
  }
  return left;
}

// Entered on the set-operator keyword. Reads ALL and CORRESPONDING [BY (fields)]; ALL is stored in
// node.all.
void TVRXSQLUnion::ParseSetOptions(TVRXQueryExprNode& node, int32_t byCode) {
  ExpectNext(0, 0, nullptr);
  if (IsKeyword(kAll)) {
    node.all = true;
    ExpectNext(0, 0, nullptr);
  }
  if (IsKeyword(kCorresponding)) {
    node.corresponding = true;
    ExpectNext(0, 0, nullptr);
    if (IsKeyword(kBy)) {
      if (!NextToken() || token_.kind != tktLeftParenthesis) FailExpected("(", byCode);
      NextToken();
      ParseFieldNameList(node.correspondingBy);
      if (token_.kind == tktRightParenthesis) ExpectNext(0, 0, nullptr);
    }
  }
}

std::unique_ptr<TVRXQueryExprNode> TVRXSQLUnion::ParseQueryPrimary() {
  const NestingLevel level(token_);
  if (token_.kind == tktLeftParenthesis) {
    ExpectNext(0, 0, nullptr);
    std::unique_ptr<TVRXQueryExprNode> inner = ParseQueryExpression();
    // A missing closing parenthesis is tolerated.
    if (token_.kind == tktRightParenthesis) NextToken();
    return inner;
  }
  if (!IsKeyword(kKwSelect)) FailExpected("SELECT", 30194);
  auto node = std::make_unique<TVRXQueryExprNode>();
  node->select = std::make_unique<TVRXSQLSelect>(lexer_, owner_);
  node->select->Parse();
  CurrentToken();
  return node;
}

}  // namespace vrx

namespace vrx {

namespace {

constexpr int32_t kReadLock = 1;

// A new operator held as a TVRXAO: the operators' own destructors are
// reached through the base only.
template <typename Operator, typename... Args>
std::unique_ptr<TVRXAO> MakeOperator(Args&&... args) {
  return std::unique_ptr<TVRXAO>(new Operator(std::forward<Args>(args)...));
}

// True only for a non-empty string of ASCII digits: "2" is true, "" and "a2" are false. ORDER BY
// uses it to recognise column positions.
bool IsColumnNumber(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The read locks of a SELECT's base tables, held while its tree opens.
// They are taken through cursors of their own: opening the tree frees the
// table operators it materialised.
class ReadLocks {
 public:
  // Opens each table operator so its cursor's session, table name and memory flag can be copied
  // into a separate cursor; no lock is taken yet.
  explicit ReadLocks(const std::vector<TVRXAOTable*>& tables) {
    for (TVRXAOTable* table : tables) {
      auto cursor = std::make_unique<TVRXLocalCursor>();
      table->OpenTable();
      const TVRXLocalCursor& source = table->Cursor();
      cursor->session = source.session;
      cursor->tableName = source.tableName;
      cursor->inMemory = source.inMemory;
      cursors_.push_back(std::move(cursor));
    }
  }
  // Releases whatever is still held and swallows a failure, so an exception already in flight is
  // not replaced.
  ~ReadLocks() {
    try {
      Release(20227);
    } catch (...) {
      // Releasing after a failure: the failure is the one reported.
    }
  }
  ReadLocks(const ReadLocks&) = delete;
  ReadLocks& operator=(const ReadLocks&) = delete;

  // Every table read-locked, or "Table is locked" (20225) after 900 rounds
  // 100 ms apart.
  void Take() {
    // Each round tries the tables in order. At the first table that cannot be locked, it releases
    // every lock taken in this round and waits 100 ms before trying again.
    for (int round = 0; round < 900; ++round) {
      bool all = true;
      for (auto& cursor : cursors_) {
        bool locked = false;
        try {
          cursor->OpenTable();
          locked = cursor->LockTable(kReadLock, 2, 20);
        } catch (const EVRXException&) {
          locked = false;
        }
        if (!locked) {
          all = false;
          break;
        }
        taken_.push_back(cursor.get());
      }
      if (all) return;
      Release(20226);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw EVRXException("Table is locked", 20225);
  }

  void Release(int32_t code) {
    bool failed = false;
    // The unlock call comes before "|| failed", so every taken lock is released even after an
    // earlier unlock failed.
    for (TVRXLocalCursor* cursor : taken_) failed = !cursor->UnlockTable(kReadLock, false) || failed;
    taken_.clear();
    // Closes every cursor, including those that never got a lock.
    for (auto& cursor : cursors_) cursor->CloseTable();
    if (failed) throw EVRXException("Cannot unlock table", code);
  }

 private:
  std::vector<std::unique_ptr<TVRXLocalCursor>> cursors_;
  std::vector<TVRXLocalCursor*> taken_;
};

}  // namespace

// --- execution ------------------------------------------------------------------------------

TVRXSQLCursorCommand::~TVRXSQLCursorCommand() = default;

TVRXAOContext TVRXSQLCursorCommand::OperatorContext() const {
  TVRXAOContext context;
  owner_.FillOperatorContext(context);
  return context;
}

TVRXCursor* TVRXSQLCursorCommand::GetResultCursor() {
  // Returns nullptr when there is no tree, for example after a failed run, or when the tree has no
  // result table.
  if (tree_ == nullptr || tree_->ResultTable() == nullptr) return nullptr;
  return &tree_->ResultTable()->Cursor();
}

void TVRXSQLCursorCommand::Execute(bool produceResult, bool placement1, bool placement2,
                                   bool& readOnly, bool requestLive) {
  rowsAffected_ = 0;
  tree_.reset();
  // A second Execute fails: the parsed expressions were moved into the first tree.
  if (built_) {
    // The parsed expressions went into the previous tree.
    throw EVRXException("The statement has been executed; parse it again to run it again", 30606);
  }
  // Set before the build, so a failed build also prevents another run.
  built_ = true;
  try {
    tree_ = BuildOperatorTree(requestLive, false, placement1, placement2, nullptr, nullptr);
    // When the tree is not a plain base table, its result table is made the INTO target itself.
    // The base-table case is copied after opening, further below.
    if (!intoTableName_.empty() && !tree_->IsBaseTable()) {
      std::string database = intoDatabaseName_;
      // Without a database name and outside memory, the owner's database is used.
      if (!intoInMemory_ && database.empty()) database = owner_.DatabaseName();
      // The result table is the target itself: a temporary result would
      // leave no table behind.
      tree_->SetIntoTable(intoInMemory_ || owner_.InMemory(), true, database, intoTableName_);
    }
    std::vector<TVRXAOTable*> tables;
    tree_->CollectBaseTables(tables);
    {
      ReadLocks locks(tables);
      locks.Take();
      tree_->Open(produceResult);
      // Released explicitly so that an unlock failure surfaces as 20227; the destructor then only
      // closes the cursors again.
      locks.Release(20227);
    }
    if (produceResult) {
      // Read-only unless a live result was requested, and even then only a base-table result or an
      // INTO target is editable. For example, a live join without INTO gives true.
      readOnly = !requestLive || (!tree_->IsBaseTable() && intoTableName_.empty());
      if (TVRXCursor* cursor = GetResultCursor()) cursor->readOnly = readOnly;
    }
    if (!intoTableName_.empty() && tree_->IsBaseTable()) CopyIntoTable();
  } catch (...) {
    tree_.reset();
    throw;
  }
}

// Creates the target with the source's field names, types and sizes, and with no indexes or
// constraints; an autoincrement type is replaced by its base type.
void TVRXSQLCursorCommand::CopyIntoTable() {
  try {
    TVRXCursor& source = *GetResultCursor();
    TVRXFieldDefs fields;
    for (int32_t i = 0; i < source.fieldDefs.Count(); ++i) {
      const TVRXFieldDef& field = source.fieldDefs.Field(i);
      TVRXAdvancedFieldType type = field.DeclaredType();
      if (IsAutoIncAdvancedType(type)) type = AdvancedTypeOf(BaseTypeOf(type));
      fields.AddField(field.Name(), type, field.Size());
    }
    TVRXIndexDefs indexes;
    TVRXConstraintDefs constraints;
    TVRXLocalCursor creator;
    creator.inMemory = intoInMemory_ || owner_.InMemory();
    creator.session = &owner_.SessionFor(creator.inMemory);
    creator.tableName = intoTableName_;
    creator.CreateTable(fields, indexes, constraints);
    TVRXSQLTableCursor target(owner_, intoTableName_, creator.inMemory);
    // Rows are read into a private buffer swapped in for the source's record buffer; the original
    // buffer is restored and the cursor rewound afterwards.
    TVRXRecordBuffer buffer(source);
    const std::span<uint8_t> saved = source.recordBuffer;
    source.recordBuffer = buffer.Span();
    TVRXStatementUndo undo(target);
    TVRXVariant value;
    // The copy loop runs through RunAsUnit together with a statement undo on the target, and fails
    // with 20224.
    RunAsUnit(target, undo, 20224, [&] {
      source.First();
      while (source.GetRecord(TVRXReadRequest::kNext) == TVRXReadRequest::kFound) {
        target.Cursor().InitRecord(target.Buffer(), false);
        for (int32_t i = 0; i < source.fieldDefs.Count(); ++i) {
          // A value the source cannot supply is stored as NULL.
          if (!source.GetFieldValue(value, i, buffer.Span())) value.SetNull();
          target.Assign(i, &value);
        }
        target.Post(true);
      }
    });
    source.recordBuffer = saved;
    source.First();
  } catch (const std::exception& e) {
    throw EVRXException("Error importing table. Cannot copy data due to error: %s\r\n",
                        {std::string(e.what())}, 10403);
  }
}

// Builds a ";"-separated list of result columns and a second list with the descending ones: "ORDER
// BY a DESC, b" gives "a;b" and "a".
void TVRXSQLCursorCommand::ApplyOrderBy(TVRXAO& root) const {
  if (sortSpecs_.empty()) return;
  std::string fields;
  std::string descending;
  for (const TVRXSortSpecification& spec : sortSpecs_) {
    std::string name = spec.columnName;
    // A bare number counts among the required result columns, or among the visible columns if none
    // are required. With visible columns x, y, z, "ORDER BY 2" sorts on y; 0 or 4 fails with
    // 20243.
    if (spec.tableName.empty() && IsColumnNumber(name)) {
      // A column of the result by its position.
      std::vector<int32_t> result = root.RequiredColumns();
      if (result.empty())
        for (int32_t i = 0; i < root.ColumnCount(); ++i)
          if (!root.Column(i).hidden) result.push_back(i);
      int64_t number = 0;
      std::from_chars(name.data(), name.data() + name.size(), number);
      if (number < 1 || number > static_cast<int64_t>(result.size()))
        throw EVRXException("Invalid field number in ORDER BY clause: %d", {number}, 20243);
      const TVRXFieldLink& column = root.Column(result[static_cast<size_t>(number - 1)]);
      name = column.displayName.empty() ? column.fieldName : column.displayName;
    }
    std::vector<int32_t> found;
    // The name, with its qualifier, must match a result column; otherwise 30195 names it as
    // written.
    if (root.FindResultField(name, spec.tableName, true, &found, false) == 0 || found.empty())
      throw EVRXException("Column '%s' from ORDER BY clause not found",
                          {spec.tableName.empty() ? name : spec.tableName + "." + name}, 30195);
    const TVRXFieldLink& column = root.Column(found.front());
    const std::string& columnName = column.displayName.empty() ? column.fieldName : column.displayName;
    fields += (fields.empty() ? "" : ";") + columnName;
    if (spec.descending) descending += (descending.empty() ? "" : ";") + columnName;
  }
  root.SetSortOrder(fields, descending, "");
}

// --- building a SELECT ------------------------------------------------------------------------

bool TVRXSQLSelect::Place(TVRXExpression* condition, TVRXAO& root, TVRXExprRowSource* outerOperator,
                          TVRXExprRowSource* outerCursor) {
  // True when there is nothing to place, when every term was distributed, or when distribution
  // emptied the condition.
  if (condition == nullptr || condition->IsEmpty()) return true;
  return DistributeToJoins(*condition, root, outerOperator, outerCursor) || condition->IsEmpty();
}

std::unique_ptr<TVRXAO> TVRXSQLSelect::BuildReference(TVRXTableReference& reference,
                                                      bool allowUnplaced,
                                                      TVRXExprRowSource* outerOperator,
                                                      TVRXExprRowSource* outerCursor) {
  const TVRXAOContext context = OperatorContext();
  // A table reference becomes a table operator that is opened at once.
  if (reference.kind == trkTable) {
    auto table = std::make_unique<TVRXAOTable>(context, reference.tableName, reference.databaseName,
                                               reference.alias, reference.password,
                                               reference.inMemory || context.inMemory);
    table->OpenTable();
    return table;
  }
  if (reference.kind == trkSubquery) {
    std::unique_ptr<TVRXAO> tree = reference.subquery->BuildOperatorTree(
        true, allowUnplaced, false, false, outerOperator, outerCursor);
    if (!reference.alias.empty()) tree->SetTableAlias(reference.alias);
    // Conditions a subquery could not place make this select count as not fully placed.
    if (!reference.subquery->AllConditionsPlaced()) unplacedInSubquery_ = true;
    return tree;
  }
  std::unique_ptr<TVRXAO> left = BuildReference(*reference.left, allowUnplaced, outerOperator, outerCursor);
  std::unique_ptr<TVRXAO> right = BuildReference(*reference.right, allowUnplaced, outerOperator, outerCursor);
  std::vector<std::string> leftFields;
  std::vector<std::string> rightFields;
  // A side is qualified by its alias, or by its table name when it has no alias.
  const auto qualifier = [](const TVRXAO& op) {
    return op.TableAlias().empty() ? op.TableName() : op.TableAlias();
  };
  uint8_t kind = reference.joinKind;
  if (kind != jkCross) {
    // USING names are qualified per side: "USING (id)" between a and b gives a.id and b.id.
    if (!reference.usingFields.empty()) {
      for (const std::string& field : reference.usingFields) {
        leftFields.push_back(qualifier(*left).empty() ? field : qualifier(*left) + "." + field);
        rightFields.push_back(qualifier(*right).empty() ? field : qualifier(*right) + "." + field);
      }
    } else if (reference.natural) {
      // The columns of the same name on both sides.
      for (int32_t i = 0; i < left->ColumnCount(); ++i)
        for (int32_t j = 0; j < right->ColumnCount(); ++j)
          if (SameName(left->Column(i).fieldName, right->Column(j).fieldName)) {
            leftFields.push_back(qualifier(*left) + "." + left->Column(i).fieldName);
            rightFields.push_back(qualifier(*right) + "." + right->Column(j).fieldName);
          }
    } else {
      // Equalities between the two sides come from ON, and for an inner join also from WHERE.
      if (reference.onCondition != nullptr)
        reference.onCondition->ExtractJoinConditions(left.get(), right.get(), leftFields, rightFields);
      if (kind == jkInner && where_ != nullptr)
        where_->ExtractJoinConditions(left.get(), right.get(), leftFields, rightFields);
    }
  }
  const bool hasOn = reference.onCondition != nullptr && !reference.onCondition->IsEmpty();
  // An inner join without equal keys pairs every row and keeps the pairs
  // its ON condition accepts.
  if (kind == jkInner && leftFields.empty()) kind = jkCross;
  std::unique_ptr<TVRXAO> joined = MakeOperator<TVRXAOJoin>(context, kind, std::move(left),
                                                            std::move(right), leftFields, rightFields);
  auto* join = static_cast<TVRXAOJoin*>(joined.get());
  if (hasOn) {
    // Outer joins keep their ON condition in the join operator; other kinds distribute it to the
    // operators below.
    if (kind == jkLeft || kind == jkRight || kind == jkFull) {
      join->SetJoinCondition(std::move(reference.onCondition));
    } else if (!Place(reference.onCondition.get(), *join, outerOperator, outerCursor)) {
      // A condition that cannot be placed fails unless unplaced conditions are allowed, in which
      // case only allPlaced_ records it.
      if (!allowUnplaced) throw EVRXException("Search condition is not applicable", 30144);
      allPlaced_ = false;
    }
  }
  return joined;
}

std::unique_ptr<TVRXAO> TVRXSQLSelect::BuildOperatorTree(bool requestLive, bool allowUnplaced,
                                                         bool, bool,
                                                         TVRXExprRowSource* outerOperator,
                                                         TVRXExprRowSource* outerCursor) {
  const TVRXAOContext context = OperatorContext();
  allPlaced_ = true;
  // 1. FROM: the references joined from the left; equalities of WHERE
  // between the two sides become the keys of an inner join.
  std::unique_ptr<TVRXAO> op = BuildReference(*tables_.front(), allowUnplaced, outerOperator, outerCursor);
  // References separated by commas are joined from the left, using equalities from WHERE as keys;
  // with none, the join is a cross join.
  for (size_t i = 1; i < tables_.size(); ++i) {
    std::unique_ptr<TVRXAO> right = BuildReference(*tables_[i], allowUnplaced, outerOperator, outerCursor);
    std::vector<std::string> leftFields;
    std::vector<std::string> rightFields;
    if (where_ != nullptr)
      where_->ExtractJoinConditions(op.get(), right.get(), leftFields, rightFields);
    const uint8_t kind = leftFields.empty() ? jkCross : jkInner;
    op = MakeOperator<TVRXAOJoin>(context, kind, std::move(op), std::move(right), leftFields,
                                      rightFields);
  }
  // 2. Grouping: GROUP BY, or an aggregate in the select list.
  bool grouping = !groupBy_.empty();
  bool plainExpressions = false;
  for (const TVRXSelectListItem& item : selectList_) {
    if (!item.isExpression || item.expression == nullptr) continue;
    // Flags an aggregate as grouping unless the list is "*"; any other expression sets
    // plainExpressions.
    if (item.expression->IsAggregate())
      grouping = !selectAll_ || grouping;
    else
      plainExpressions = true;
  }
  // 3. Expressions that are no aggregates are computed below the grouping
  // (a GROUP BY may name them by alias), or over a plain table.
  if (plainExpressions && grouping) {
    // The computed list starts with "*", followed by each aliased non-aggregate expression that
    // GROUP BY names by its alias. In "SELECT a+b AS s, COUNT(*) ... GROUP BY s", s is computed
    // below the grouping.
    TVRXFields computed;
    TVRXSelectListItem all;
    all.fieldName = "*";
    computed.push_back(std::move(all));
    for (TVRXSelectListItem& item : selectList_) {
      if (!item.isExpression || item.expression == nullptr || item.expression->IsAggregate() ||
          item.alias.empty())
        continue;
      const bool grouped = std::any_of(groupBy_.begin(), groupBy_.end(), [&](const TVRXSelectListItem& g) {
        return g.tableName.empty() && SameName(g.fieldName, item.alias);
      });
      if (!grouped) continue;
      TVRXSelectListItem moved;
      moved.isExpression = true;
      moved.expression = std::move(item.expression);
      moved.alias = item.alias;
      computed.push_back(std::move(moved));
      // The grouping reads the computed column by its name.
      item.isExpression = false;
      item.fieldName = item.alias;
      item.tableName.clear();
    }
    // The extra operator is added only when at least one expression moved; the count passed is the
    // last index, as for the select list.
    if (computed.size() > 1) {
      op = MakeOperator<TVRXAOTableExpr>(context, std::move(op));
      op->SetSelectList(computed, static_cast<int32_t>(computed.size()) - 1, false);
    }
  } else if (plainExpressions && op->IsBaseTable()) {
    op = MakeOperator<TVRXAOTableExpr>(context, std::move(op));
  }
  // 4. WHERE terms on the deepest operator that can evaluate them.
  Place(where_.get(), *op, outerOperator, outerCursor);
  // 5. Grouping, with HAVING on it.
  if (grouping) {
    op = MakeOperator<TVRXAOGroupBy>(context, std::move(op), groupBy_);
  }
  // 6. TOP.
  if (topCount_ >= 0)
    op = MakeOperator<TVRXAOSQLTopRowCount>(context, std::move(op), topCount_,
                                                topFirstRow_ < 0 ? 1 : topFirstRow_);
  // 7. The select list. Without a live result the rows are a copy, not
  // the table: a plain table gets a projection of its own. So does a
  // DISTINCT one: its rows are no longer the table's.
  if (op->WantsProjection() || ((!requestLive || distinct_) && op->IsBaseTable()))
    op = MakeOperator<TVRXAOTableExpr>(context, std::move(op));
  // Passes -1 for "*" and otherwise the index of the last item.
  op->SetSelectList(selectList_, selectAll_ ? -1 : static_cast<int32_t>(selectList_.size()) - 1,
                    distinct_);
  // 8. HAVING, once the aggregates are columns.
  if (having_ != nullptr && !Place(having_.get(), *op, outerOperator, outerCursor)) {
    if (!allowUnplaced) throw EVRXException("Having condition is not applicable", 20244);
    allPlaced_ = false;
  }
  // 9. ORDER BY (of a leaf that is the whole query expression).
  ApplyOrderBy(*op);
  // 10. What WHERE left goes to the final operator.
  if (!Place(where_.get(), *op, outerOperator, outerCursor)) {
    if (!allowUnplaced) throw EVRXException("Search condition is not applicable", 30144);
    allPlaced_ = false;
  }
  if (unplacedInSubquery_) allPlaced_ = false;
  return op;
}

// --- building a query expression ----------------------------------------------------------------

std::unique_ptr<TVRXAO> TVRXSQLUnion::Build(TVRXQueryExprNode& node, bool requestLive,
                                            bool allowUnplaced, bool placement1, bool placement2,
                                            TVRXExprRowSource* outerOperator,
                                            TVRXExprRowSource* outerCursor) {
  // A leaf builds its SELECT. An inner node builds both sides with live results requested and
  // combines them; when ALL is absent, the first flag passed is true.
  if (node.kind == qekLeaf) {
    std::unique_ptr<TVRXAO> tree = node.select->BuildOperatorTree(
        requestLive, allowUnplaced, placement1, placement2, outerOperator, outerCursor);
    if (!node.select->AllConditionsPlaced()) allPlaced_ = false;
    return tree;
  }
  std::unique_ptr<TVRXAO> left =
      Build(*node.left, true, allowUnplaced, placement1, placement2, outerOperator, outerCursor);
  std::unique_ptr<TVRXAO> right =
      Build(*node.right, true, allowUnplaced, placement1, placement2, outerOperator, outerCursor);
  const uint8_t kind = node.kind == qekUnion ? ukUnion : node.kind == qekIntersect ? ukIntersect : ukExcept;
  return MakeOperator<TVRXAOUnion>(OperatorContext(), std::move(left), node.correspondingBy,
                                       !node.all, node.corresponding, kind, std::move(right));
}

std::unique_ptr<TVRXAO> TVRXSQLUnion::BuildOperatorTree(bool requestLive, bool allowUnplaced,
                                                        bool placement1, bool placement2,
                                                        TVRXExprRowSource* outerOperator,
                                                        TVRXExprRowSource* outerCursor) {
  allPlaced_ = true;
  std::unique_ptr<TVRXAO> tree =
      Build(*root_, requestLive, allowUnplaced, placement1, placement2, outerOperator, outerCursor);
  // The union's own ORDER BY sorts the combined result.
  ApplyOrderBy(*tree);
  return tree;
}

}  // namespace vrx
