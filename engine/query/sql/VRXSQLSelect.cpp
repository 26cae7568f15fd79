#include "engine/query/sql/VRXSQLSelect.h"

#include <charconv>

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

int64_t IntegerOf(const TToken& token) {
  int64_t value = 0;
  const auto* end = token.text.data() + token.text.size();
  const auto [ptr, ec] = std::from_chars(token.text.data(), end, value);
  if (ec != std::errc() || ptr != end)
    throw EVRXException(kMsgIntegerExpected, {token.text, token.line, token.column}, 30158);
  return value;
}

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

void TVRXSQLCursorCommand::Execute(bool, bool, bool, bool&, bool) {
  rowsAffected_ = 0;
  throw EVRXException("%s is not available in this engine yet", {"SELECT"}, 30534);
}

void TVRXSQLCursorCommand::ParseOrderBy() {
  if (!NextToken() || !IsKeyword(kBy)) FailExpected("BY", 30188);
  bool first = true;
  for (;;) {
    if (!NextToken()) FailEnd(first ? 30191 : 30190);
    if (!IsKind(kMaskSortName)) {
      if (first)
        FailToken("Sort specification expected, but '%s' found at line %d, column %d", 30191);
      FailToken(kMsgUnexpectedToken, 30189);
    }
    TVRXSortSpecification spec;
    spec.columnName = token_.text;
    if (NextToken() && token_.kind == tktDot) {
      if (!NextToken() || !IsKind(kMaskNamesOrKeywords)) FailToken(kMsgUnexpectedToken, 30186);
      spec.tableName = spec.columnName;
      spec.columnName = token_.text;
      NextToken();
    }
    if (IsKeyword(kAsc) || IsKeyword(kDesc)) {
      spec.descending = IsKeyword(kDesc);
      NextToken();
    }
    sortSpecs_.push_back(std::move(spec));
    first = false;
    if (token_.kind != tktComma) return;
  }
}

// --- TVRXSQLSelect --------------------------------------------------------------------------

TVRXSQLSelect::TVRXSQLSelect(TVRXLexer& lexer, TVRXSQLOwner& owner)
    : TVRXSQLCursorCommand(lexer, owner) {}

TVRXSQLSelect::~TVRXSQLSelect() = default;

void TVRXSQLSelect::Parse() {
  if (!IsKeyword(kKwSelect)) FailExpected("SELECT", 30194);
  ExpectNext(0, 0, nullptr);
  if (IsKeyword(kAll) || IsKeyword(kDistinct)) {
    distinct_ = IsKeyword(kDistinct);
    ExpectNext(0, 0, nullptr);
  }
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
    wherePosition_ = lexer_.GetPosition();
    ParseCondition(where_);
  }
  if (IsKeyword(kGroup)) {
    if (!NextToken() || !IsKeyword(kBy)) FailExpected("BY", 30185);
    bool first = true;
    do {
      if (!NextToken()) FailEnd(first ? 10409 : 10411);
      auto expression = std::make_unique<TVRXExpression>();
      const TToken start = token_;
      expression->ParseValue(&owner_, lexer_);
      if (!expression->IsFieldReference())
        throw EVRXException(kMsgFieldNameExpected, {start.text, start.line, start.column},
                            first ? 10409 : 10411);
      TVRXSelectListItem item;
      expression->GetFieldName(item.tableName, item.fieldName);
      groupBy_.push_back(std::move(item));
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
  if (IsStar(token_)) {
    selectAll_ = true;
    NextToken();
    return;
  }
  bool first = true;
  for (;;) {
    if (AtEnd() || IsKeyword(kFrom) || token_.kind == tktComma || token_.kind == tktRightParenthesis)
      FailToken(first ? "Field list expected, but '%s' found at line %d, column %d" : kMsgFieldNameExpected,
                first ? 30164 : 30163);
    TVRXSelectListItem item;
    TToken dot;
    TToken star;
    const int32_t position = lexer_.GetPosition();
    if (IsKind(kMaskNamesOrKeywords) && lexer_.SetPosition(position + 1, dot) &&
        dot.kind == tktDot && lexer_.SetPosition(position + 2, star) && IsStar(star)) {
      item.tableName = token_.text;
      item.fieldName = "*";
      item.allFields = true;
      lexer_.SetPosition(position + 3);
      CurrentToken();
    } else {
      lexer_.SetPosition(position);
      auto expression = std::make_unique<TVRXExpression>();
      expression->ParseValue(&owner_, lexer_);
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
  if (NextToken() && token_.kind == tktDot) {
    if (!NextToken() || !IsKind(kMaskNamesOrKeywords)) FailToken(kMsgTableNameExpected, 30166);
    intoDatabaseName_ = intoTableName_;
    intoTableName_ = token_.text;
    NextToken();
  }
}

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

std::unique_ptr<TVRXTableReference> TVRXSQLSelect::ParseTableReference(int32_t failCode) {
  auto reference = std::make_unique<TVRXTableReference>();
  ParseSingleReference(*reference, failCode);
  while (IsJoinKeyword(token_)) {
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
  if (IsKeyword(kKwSelect)) {
    reference.kind = trkSubquery;
    reference.subquery = std::make_unique<TVRXSQLUnion>(lexer_, owner_, true);
    reference.subquery->Parse();
    CurrentToken();
    return;
  }
  if (token_.kind == tktLeftParenthesis) {
    if (!NextToken() || !IsKind(kMaskNamesOrKeywords | kMaskLeftParenthesis))
      FailToken(kMsgFieldNameExpected, 30179);
    std::unique_ptr<TVRXTableReference> inner = ParseTableReference(failCode);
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
  if (IsKeyword(kPassword)) {
    if (!NextToken() || token_.kind != tktQuotedString) FailToken(kMsgQuotedPassword, 30178);
    reference.password = token_.text;
    NextToken();
  }
}

void TVRXSQLSelect::ParseCondition(std::unique_ptr<TVRXExpression>& condition) {
  condition = std::make_unique<TVRXExpression>();
  condition->ParseCondition(&owner_, lexer_);
  CurrentToken();
  if (!selectAll_) ResolveAliases(*condition);
}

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
  if (IsKeyword(kOrder)) ParseOrderBy();
  if (root_->kind == qekLeaf) {
    TVRXSQLSelect& leaf = *root_->select;
    intoTableName_ = leaf.intoTableName_;
    intoDatabaseName_ = leaf.intoDatabaseName_;
    intoInMemory_ = leaf.intoInMemory_;
    intoImmediate_ = leaf.intoImmediate_;
  }
  if (!nested_ && !AtEnd())
    FailToken("End of SQL command expected, but '%s' found at line %d, column %d", 20260);
}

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
