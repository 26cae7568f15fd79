// Recursive descent over the tokens of the current statement. Every parse
// function is entered with cur_ on the first token of its construct and
// leaves cur_ on the first token after it.
#include "engine/query/expressions/VRXExprParser.h"

#include <string>

#include "engine/base/VRXExcept.h"
#include "engine/values/VRXConverts.h"
#include "engine/values/VRXTypes.h"

namespace vrx {

namespace {

using B = TVRXBaseFieldType;
using A = TVRXAdvancedFieldType;

// Refusal of a nesting too deep; never taken for a failed alternative.
class ETooDeep : public EVRXException {
 public:
  using EVRXException::EVRXException;
};

// Keyword codes computed at compile time; tokens are matched against them only through
// TVRXLexer::IsKeyword, never by comparing text.
constexpr uint16_t kAll = Keyword("ALL");
constexpr uint16_t kAnd = Keyword("AND");
constexpr uint16_t kAny = Keyword("ANY");
constexpr uint16_t kAs = Keyword("AS");
constexpr uint16_t kAvg = Keyword("AVG");
constexpr uint16_t kBetween = Keyword("BETWEEN");
constexpr uint16_t kCase = Keyword("CASE");
constexpr uint16_t kCast = Keyword("CAST");
constexpr uint16_t kCount = Keyword("COUNT");
constexpr uint16_t kCurrentDate = Keyword("CURRENT_DATE");
constexpr uint16_t kCurrentTime = Keyword("CURRENT_TIME");
constexpr uint16_t kCurrentTimestamp = Keyword("CURRENT_TIMESTAMP");
constexpr uint16_t kDistinct = Keyword("DISTINCT");
constexpr uint16_t kElse = Keyword("ELSE");
constexpr uint16_t kEnd = Keyword("END");
constexpr uint16_t kExists = Keyword("EXISTS");
constexpr uint16_t kFalse = Keyword("FALSE");
constexpr uint16_t kFor = Keyword("FOR");
constexpr uint16_t kFrom = Keyword("FROM");
constexpr uint16_t kIn = Keyword("IN");
constexpr uint16_t kIs = Keyword("IS");
constexpr uint16_t kLastAutoinc = Keyword("LASTAUTOINC");
constexpr uint16_t kLength = Keyword("LENGTH");
constexpr uint16_t kLike = Keyword("LIKE");
constexpr uint16_t kLower = Keyword("LOWER");
constexpr uint16_t kLTrim = Keyword("LTRIM");
constexpr uint16_t kMax = Keyword("MAX");
constexpr uint16_t kMemory = Keyword("MEMORY");
constexpr uint16_t kMimeToBin = Keyword("MIMETOBIN");
constexpr uint16_t kMin = Keyword("MIN");
constexpr uint16_t kNot = Keyword("NOT");
constexpr uint16_t kNow = Keyword("NOW");
constexpr uint16_t kNull = Keyword("NULL");
constexpr uint16_t kOr = Keyword("OR");
constexpr uint16_t kPos = Keyword("POS");
constexpr uint16_t kPosition = Keyword("POSITION");
constexpr uint16_t kRowNum = Keyword("ROWNUM");
constexpr uint16_t kRTrim = Keyword("RTRIM");
constexpr uint16_t kSelect = Keyword("SELECT");
constexpr uint16_t kSome = Keyword("SOME");
constexpr uint16_t kSubstring = Keyword("SUBSTRING");
constexpr uint16_t kSum = Keyword("SUM");
constexpr uint16_t kSysDate = Keyword("SYSDATE");
constexpr uint16_t kThen = Keyword("THEN");
constexpr uint16_t kToDate = Keyword("TODATE");
constexpr uint16_t kToString = Keyword("TOSTRING");
constexpr uint16_t kTrim = Keyword("TRIM");
constexpr uint16_t kTrue = Keyword("TRUE");
constexpr uint16_t kUnknown = Keyword("UNKNOWN");
constexpr uint16_t kUpper = Keyword("UPPER");
constexpr uint16_t kWhen = Keyword("WHEN");

// Maps an operator token to its comparison code by exact text, so "=>" or "==" give eoNone and are
// not taken for comparisons; any token that is not tktString also gives eoNone.
uint8_t ComparisonOf(const TToken& t) {
  if (t.kind != tktString) return eoNone;
  if (t.text == "=") return eoEqual;
  if (t.text == "<>") return eoNotEqual;
  if (t.text == ">") return eoGreater;
  if (t.text == "<") return eoLess;
  if (t.text == ">=") return eoGreaterOrEqual;
  if (t.text == "<=") return eoLessOrEqual;
  return eoNone;
}

// Tests only the first character, so multi-character operators such as "<>", ">=" and "||" also
// count as symbols; an empty text never does.
bool IsSymbol(const TToken& t) {
  if (t.kind != tktString || t.text.empty()) return false;
  const char c = t.text[0];
  return c == '=' || c == '<' || c == '>' || c == '+' || c == '-' || c == '*' || c == '/' ||
         c == '|';
}

// Only a constant whose value is text counts as non-numeric; fields, functions and other nodes
// pass, since their types are not known while parsing.
bool IsNumericConst(const TVRXExprNode& node) {
  auto* c = dynamic_cast<const TVRXExprNodeConst*>(&node);
  return c == nullptr || !IsTextType(c->Value().DataType());
}

// Holds the lexer cursor for one parse; it is built and discarded by each public entry point
// below, so its nesting count and saved positions never outlive a single call.
class Parser {
 public:
  // The first token is read at once; an empty statement fails here, pointing at the statement's
  // last token because nothing has been consumed yet to supply lastLine_.
  Parser(TVRXLexer& lexer, TVRXExprQueryContext* query, const TVRXExprParseOptions& options)
      : lexer_(lexer), query_(query), options_(options) {
    lexer_.CurrentToken(cur_);
    if (AtEnd()) {
      // The position of the statement's last token, if any.
      const int32_t index = lexer_.CurrentStatementIndex();
      if (index >= 0 && index < lexer_.StatementCount()) {
        const TSQLCommand& s = lexer_.Statement(index);
        if (!s.tokens.empty()) {
          lastLine_ = s.tokens.back().line;
          lastColumn_ = s.tokens.back().column;
        }
      }
      Fail("Unexpected end of SQL command found at line %d, column %d", {}, kErrParseUnexpectedEnd);
    }
  }

  std::unique_ptr<TVRXExprNode> SearchCondition();
  std::unique_ptr<TVRXExprNode> ValueExpression();

 private:
  // Counts nesting on entry and releases it when the scope unwinds, exceptions included.
  // SearchCondition, ValueExpression and NumericPrimary hold one, and every recursive path in the
  // grammar passes through at least one of them.
  struct Guard {
    explicit Guard(Parser& p) : parser(p) {
      if (++parser.nesting_ > kMaxExprNesting) parser.TooDeep();
    }
    ~Guard() { --parser.nesting_; }
    Parser& parser;
  };

  // ---- tokens ----
  bool AtEnd() const { return cur_.kind == tktNone; }
  // Records where the token being left stood, so a failure at end of input can point at the last
  // real token instead of an empty one.
  void Next() {
    if (!AtEnd()) {
      lastLine_ = cur_.line;
      lastColumn_ = cur_.column;
    }
    lexer_.NextToken(cur_);
  }
  // Paired with Restore for backtracking: Primary saves a position before trying a parenthesised
  // condition and rewinds to it if that attempt does not hold.
  int32_t Position() const { return lexer_.GetPosition(); }
  void Restore(int32_t position) { lexer_.SetPosition(position, cur_); }
  bool Is(uint16_t keyword) const { return TVRXLexer::IsKeyword(cur_, keyword); }
  bool IsOp(std::string_view text) const { return cur_.kind == tktString && cur_.text == text; }
  bool IsLeft() const { return cur_.kind == tktLeftParenthesis; }
  bool IsRight() const { return cur_.kind == tktRightParenthesis; }
  bool IsComma() const { return cur_.kind == tktComma; }
  // Looks one token ahead without moving cur_ or the lexer position.
  TToken Peek() const {
    TToken t;
    lexer_.PeekToken(t);
    return t;
  }

  // ---- errors ----
  [[noreturn]] void Fail(std::string_view format, std::initializer_list<FormatArg> args,
                         int32_t code) const {
    // The message up to its position, then the position; a "%" of the
    // token's text must not be read as a conversion.
    std::string text;
    // Formats only the part before " at line", then doubles each "%" so the outer format reads it
    // literally; for example a token text "50%" becomes "50%%" before the position is appended.
    for (char c : FormatText(format.substr(0, format.rfind(" at line")), args)) {
      text.push_back(c);
      if (c == '%') text.push_back('%');
    }
    // At end of input cur_ carries no position, so the last consumed token's position is reported
    // instead.
    const int32_t line = AtEnd() ? lastLine_ : cur_.line;
    const int32_t column = AtEnd() ? lastColumn_ : cur_.column;
    throw EVRXException(text + " at line %d, column %d", {line, column}, code);
  }
  // Shared by every check that finds the statement exhausted, so all end-of-input failures report
  // the same code and message.
  [[noreturn]] void FailEnd() const {
    Fail("Unexpected end of SQL command found at line %d, column %d", {}, kErrParseUnexpectedEnd);
  }
  [[noreturn]] void FailUnexpected() const {
    if (AtEnd()) FailEnd();
    Fail("Unexpected token '%s' found at line %d, column %d", {cur_.text},
         kErrParseUnexpectedToken);
  }
  // At end of input the end-of-statement error is given instead, since there is no found token to
  // name.
  [[noreturn]] void FailExpected(std::string_view expected) const {
    if (AtEnd()) FailEnd();
    Fail("Token '%s' expected, but '%s' found at line %d, column %d", {expected, cur_.text},
         kErrParseTokenExpected);
  }
  // Thrown as ETooDeep so the backtracking catches in Primary and Case pass it through rather than
  // retrying another alternative.
  [[noreturn]] void TooDeep() const {
    const int32_t line = AtEnd() ? lastLine_ : cur_.line;
    const int32_t column = AtEnd() ? lastColumn_ : cur_.column;
    throw ETooDeep("Expression is nested too deeply at line %d, column %d", {line, column},
                   kErrParseTooDeep);
  }
  // Bounds the depth of the built tree, which call nesting does not cover: a long chain grows in
  // width, while a tree can still deepen through nodes built at one call level.
  std::unique_ptr<TVRXExprNode> Checked(std::unique_ptr<TVRXExprNode> node) const {
    if (node->Depth() > kMaxExprTreeDepth) TooDeep();
    return node;
  }
  void ExpectLeft() {
    if (!IsLeft()) FailExpected("(");
    Next();
  }
  void ExpectRight() {
    if (!IsRight()) FailExpected(")");
    Next();
  }
  void ExpectComma() {
    if (!IsComma()) FailExpected(",");
    Next();
  }
  // "(" of a function whose argument must follow.
  void OpenArguments(std::string_view function) {
    // Consumes the "(" and then rejects an empty list such as "UPPER()" with an error naming the
    // function.
    ExpectLeft();
    if (IsRight())
      Fail("Argument expected for function '%s' at line %d, column %d", {function},
           kErrParseArgumentExpected);
    if (AtEnd()) FailEnd();
  }

  // ---- grammar ----
  std::unique_ptr<TVRXExprNode> Term();
  std::unique_ptr<TVRXExprNode> Factor();
  std::unique_ptr<TVRXExprNode> Test();
  std::unique_ptr<TVRXExprNode> Primary();
  std::unique_ptr<TVRXExprNode> Predicate();
  std::unique_ptr<TVRXExprNode> Comparison(uint8_t op, std::unique_ptr<TVRXExprNode> left,
                                           std::unique_ptr<TVRXExprNode> right);
  std::unique_ptr<TVRXExprNode> Concatenation();
  std::unique_ptr<TVRXExprNode> Arithmetic();
  std::unique_ptr<TVRXExprNode> Product();
  std::unique_ptr<TVRXExprNode> Signed();
  std::unique_ptr<TVRXExprNode> NumericPrimary();
  std::unique_ptr<TVRXExprNode> Constant();
  std::unique_ptr<TVRXExprNode> FieldReference();
  std::unique_ptr<TVRXExprNode> Subquery(bool singleColumn, bool singleRow);
  std::unique_ptr<TVRXExprNode> Aggregate();
  std::unique_ptr<TVRXExprNode> Case();
  std::unique_ptr<TVRXExprNode> Cast();
  std::unique_ptr<TVRXExprNode> Function();
  std::string StringConstant(bool dateFormat);
  // A ")" that closes a parenthesised condition is followed by something
  // that continues a value: the parenthesis held a value, not a condition.
  bool ContinuesValue() const;

  // Referenced, not owned; the caller's lexer is left on the first token after the parsed
  // expression.
  TVRXLexer& lexer_;
  // May be null for a parse without a query; subqueries then get no executor, and LASTAUTOINC
  // fails.
  TVRXExprQueryContext* query_;
  // Held by value, so later changes to the caller's options do not affect a running parse.
  TVRXExprParseOptions options_;
  // The current token; every grammar function starts on its first token and leaves it on the first
  // token after its construct.
  TToken cur_;
  // Line and column of the last consumed token, used for errors at end of input.
  int32_t lastLine_ = 0;
  int32_t lastColumn_ = 0;
  // Current depth of guarded calls, compared with kMaxExprNesting by Guard.
  int32_t nesting_ = 0;
};

// Lowest precedence: OR binds more loosely than AND, so "a AND b OR c" becomes OR(AND(a, b), c).
std::unique_ptr<TVRXExprNode> Parser::SearchCondition() {
  Guard guard(*this);
  std::unique_ptr<TVRXExprNode> first = Term();
  // A single term is returned unwrapped, so a condition without OR adds no Boolean node.
  if (!Is(kOr)) return first;
  // A chain of ORs is one node with every term as a child: its length
  // costs no nesting.
  auto node = std::make_unique<TVRXExprNodeBoolean>(eoOr);
  node->AddChild(std::move(first));
  while (Is(kOr)) {
    Next();
    node->AddChild(Term());
  }
  return Checked(std::move(node));
}

// Same flat-chain shape as OR one level down: "a AND b AND c" is one AND node with three children.
std::unique_ptr<TVRXExprNode> Parser::Term() {
  std::unique_ptr<TVRXExprNode> first = Factor();
  if (!Is(kAnd)) return first;
  auto node = std::make_unique<TVRXExprNodeBoolean>(eoAnd);
  node->AddChild(std::move(first));
  while (Is(kAnd)) {
    Next();
    node->AddChild(Factor());
  }
  return Checked(std::move(node));
}

// Only one NOT is taken here, and its operand is a Test, not another Factor.
std::unique_ptr<TVRXExprNode> Parser::Factor() {
  if (!Is(kNot)) return Test();
  Next();
  auto node = std::make_unique<TVRXExprNodeBoolean>(eoNot);
  node->AddChild(Test());
  return Checked(std::move(node));
}

// Maps the IS tests onto existing nodes: IS TRUE and IS NOT FALSE return the operand unchanged, IS
// FALSE and IS NOT TRUE wrap it in NOT, and IS UNKNOWN and IS NOT UNKNOWN become IS NULL and IS
// NOT NULL.
std::unique_ptr<TVRXExprNode> Parser::Test() {
  std::unique_ptr<TVRXExprNode> primary = Primary();
  if (!Is(kIs)) return primary;
  Next();
  bool negated = false;
  if (Is(kNot)) {
    negated = true;
    Next();
  }
  uint8_t wrap = eoNone;
  if (Is(kTrue))
    wrap = negated ? eoNot : eoNone;
  else if (Is(kFalse))
    wrap = negated ? eoNone : eoNot;
  else if (Is(kUnknown))
    wrap = negated ? eoIsNotNull : eoIsNull;
  else
    FailExpected("TRUE, FALSE or UNKNOWN");
  // Consumes TRUE, FALSE or UNKNOWN; any other word has already failed above.
  Next();
  if (wrap == eoNone) return primary;
  auto node = std::make_unique<TVRXExprNodeBoolean>(wrap);
  node->AddChild(std::move(primary));
  return Checked(std::move(node));
}

// Decides, after a parenthesis that parsed as a condition, whether the following tokens treat it
// as a value, such as a comparison or arithmetic operator, LIKE, BETWEEN, IN (also after NOT) or
// IS [NOT] NULL.
bool Parser::ContinuesValue() const {
  if (ComparisonOf(cur_) != eoNone || IsSymbol(cur_)) return true;
  if (Is(kLike) || Is(kBetween) || Is(kIn)) return true;
  if (Is(kNot)) {
    const TToken next = Peek();
    return TVRXLexer::IsKeyword(next, kLike) || TVRXLexer::IsKeyword(next, kBetween) ||
           TVRXLexer::IsKeyword(next, kIn);
  }
  if (Is(kIs)) {
    // IS [NOT] NULL tests a value; IS [NOT] TRUE, FALSE, UNKNOWN a condition.
    TVRXLexer& lexer = const_cast<TVRXLexer&>(lexer_);
    const int32_t position = lexer.GetPosition();
    TToken t;
    lexer.NextToken(t);
    if (TVRXLexer::IsKeyword(t, kNot)) lexer.NextToken(t);
    const bool isNull = TVRXLexer::IsKeyword(t, kNull);
    // Rewinds the lexer to where it stood before the lookahead, so the next Next() reads the same
    // token as before.
    lexer.SetPosition(position);
    return isNull;
  }
  return false;
}

// A "(" that does not open a subquery may enclose a condition or a value. The condition is tried
// first; a failed parse, a missing ")" or a continuing value rewinds to the "(" and parses
// everything again as a predicate.
std::unique_ptr<TVRXExprNode> Parser::Primary() {
  if (IsLeft() && !TVRXLexer::IsKeyword(Peek(), kSelect)) {
    const int32_t position = Position();
    try {
      Next();
      std::unique_ptr<TVRXExprNode> condition = SearchCondition();
      if (IsRight()) {
        Next();
        if (!ContinuesValue()) return condition;
      }
    } catch (const ETooDeep&) {
      throw;
    } catch (const EVRXException&) {
      // Not a condition in parentheses: retried as a predicate.
    }
    // Reached on every path that did not return the condition, including a missing ")" after it.
    Restore(position);
  }
  return Predicate();
}

// Builds a comparison node and applies the case and NULL options from the parse options.
std::unique_ptr<TVRXExprNode> Parser::Comparison(uint8_t op, std::unique_ptr<TVRXExprNode> left,
                                                 std::unique_ptr<TVRXExprNode> right) {
  auto node = std::make_unique<TVRXExprNodeComparison>(op, options_.sqlNulls);
  node->SetCaseInsensitive(options_.caseInsensitive);
  // With partialCompare, a text constant ending in "*" becomes a prefix: 'abc*' becomes 'abc' and
  // the node is marked partial. NULL, empty or star-less constants and non-constant sides are left
  // alone.
  if (options_.partialCompare) {
    for (TVRXExprNode* side : {left.get(), right.get()}) {
      auto* constant = dynamic_cast<TVRXExprNodeConst*>(side);
      if (constant == nullptr || !IsTextType(constant->Value().DataType()) ||
          constant->Value().IsNull())
        continue;
      const std::string text = constant->Value().GetAsString();
      if (text.empty() || text.back() != '*') continue;
      TVRXVariant prefix;
      prefix.SetAsString(std::string_view(text).substr(0, text.size() - 1));
      // The prefix is built as a string, so a wide-text constant is converted back to keep its
      // wide type.
      if (IsWideTextType(constant->Value().DataType())) prefix.ChangeType(B::WideString);
      constant->SetValue(std::move(prefix));
      node->SetPartial(true);
    }
  }
  node->AddChild(std::move(left));
  node->AddChild(std::move(right));
  return Checked(std::move(node));
}

// Parses one predicate: a logical constant, EXISTS, or a value followed by a comparison,
// quantified comparison, [NOT] LIKE, [NOT] BETWEEN, [NOT] IN or IS [NOT] NULL.
std::unique_ptr<TVRXExprNode> Parser::Predicate() {
  if (AtEnd()) FailEnd();
  // A logical constant, or a parameter bound to a logical value, is a complete predicate with no
  // operator after it.
  if (Is(kTrue) || Is(kFalse) ||
      (cur_.kind == tktParameter && cur_.value && cur_.value->DataType() == B::Logical)) {
    return Constant();
  }
  if (Is(kExists)) {
    Next();
    // EXISTS accepts only a parenthesised SELECT; any other operand is reported as a missing "(".
    if (!IsLeft() || !TVRXLexer::IsKeyword(Peek(), kSelect)) FailExpected("(");
    auto node = std::make_unique<TVRXExprNodeBoolean>(eoExists);
    node->AddChild(Subquery(false, false));
    return node;
  }
  std::unique_ptr<TVRXExprNode> operand = ValueExpression();
  const uint8_t op = ComparisonOf(cur_);
  if (op != eoNone) {
    Next();
    if (Is(kAll) || Is(kAny) || Is(kSome)) {
      // SOME and ANY both map to eqAny; the subquery must give one column but may give many rows.
      const uint8_t quantifier = Is(kAll) ? eqAll : eqAny;
      Next();
      if (!IsLeft() || !TVRXLexer::IsKeyword(Peek(), kSelect)) FailExpected("(");
      auto node = std::make_unique<TVRXExprNodeComparison>(op, options_.sqlNulls, quantifier);
      node->AddChild(std::move(operand));
      node->AddChild(Subquery(true, false));
      return node;
    }
    return Comparison(op, std::move(operand), ValueExpression());
  }
  bool negated = false;
  // Here NOT may only precede LIKE, BETWEEN or IN; a NOT before the whole predicate is taken
  // earlier, by Factor.
  if (Is(kNot)) {
    negated = true;
    Next();
    if (!Is(kLike) && !Is(kBetween) && !Is(kIn)) FailUnexpected();
  }
  if (Is(kLike)) {
    Next();
    auto node = std::make_unique<TVRXExprNodeBoolean>(negated ? eoNotLike : eoLike);
    node->AddChild(std::move(operand));
    node->AddChild(ValueExpression());
    return Checked(std::move(node));
  }
  if (Is(kBetween)) {
    Next();
    auto node = std::make_unique<TVRXExprNodeBoolean>(negated ? eoNotBetween : eoBetween);
    node->AddChild(std::move(operand));
    node->AddChild(ValueExpression());
    // The lower bound stops at AND because AND does not continue a value, so in "a BETWEEN 1 AND 2
    // AND b" this consumes the first AND and Term takes the second.
    if (!Is(kAnd)) FailExpected("AND");
    Next();
    node->AddChild(ValueExpression());
    return Checked(std::move(node));
  }
  if (Is(kIn)) {
    Next();
    auto node = std::make_unique<TVRXExprNodeBoolean>(negated ? eoNotIn : eoIn);
    node->AddChild(std::move(operand));
    // IN followed by a parenthesised SELECT takes the subquery as its list; otherwise the list is
    // one or more comma-separated values.
    if (IsLeft() && TVRXLexer::IsKeyword(Peek(), kSelect)) {
      node->AddChild(Subquery(true, false));
      return node;
    }
    ExpectLeft();
    node->AddChild(ValueExpression());
    while (IsComma()) {
      Next();
      node->AddChild(ValueExpression());
    }
    ExpectRight();
    return Checked(std::move(node));
  }
  if (Is(kIs)) {
    Next();
    bool not_ = false;
    if (Is(kNot)) {
      not_ = true;
      Next();
    }
    if (!Is(kNull)) FailExpected("NULL");
    Next();
    auto node = std::make_unique<TVRXExprNodeBoolean>(not_ ? eoIsNotNull : eoIsNull);
    node->AddChild(std::move(operand));
    return Checked(std::move(node));
  }
  // A value followed by no predicate operator: "a" alone in a condition fails here, naming the
  // token that follows it.
  if (AtEnd()) FailEnd();
  Fail("Boolean expression expected, but '%s' found at line %d, column %d", {cur_.text},
       kErrParseBooleanExpected);
}

// Entry for value expressions; it takes TRUE, FALSE and MIMETOBIN before the concatenation
// grammar.
std::unique_ptr<TVRXExprNode> Parser::ValueExpression() {
  Guard guard(*this);
  if (Is(kTrue) || Is(kFalse)) return Constant();
  // NULL stands alone unless an operator continues it (NULL + 1).
  if (Is(kNull) && !IsSymbol(Peek())) return Constant();
  if (Is(kMimeToBin)) {
    Next();
    OpenArguments("MimeToBin()");
    // Saved so an argument error points at where the argument starts, not at the token after it.
    const TToken start = cur_;
    std::unique_ptr<TVRXExprNode> argument = Concatenation();
    // Only a non-null constant can be checked while parsing; a NULL constant or a field passes,
    // and its type is left to evaluation.
    if (auto* c = dynamic_cast<TVRXExprNodeConst*>(argument.get());
        c != nullptr && !c->Value().IsNull() && !IsTextType(c->Value().DataType())) {
      throw EVRXException(
          "String argument expected for function '%s', but '%s' found at line %d, column %d",
          {"MimeToBin()", start.text, start.line, start.column}, kErrParseStringArgument);
    }
    ExpectRight();
    auto node = std::make_unique<TVRXExprNodeBlob>(eoMimeToBin);
    node->AddChild(std::move(argument));
    return Checked(std::move(node));
  }
  return Concatenation();
}

// The lowest value operator; once a "||" is seen, each further "||" or "+" appends one more
// operand.
std::unique_ptr<TVRXExprNode> Parser::Concatenation() {
  std::unique_ptr<TVRXExprNode> first = Arithmetic();
  if (!IsOp("||")) return first;
  auto node = std::make_unique<TVRXExprNodeStringFunction>(eoConcat);
  // A plain list of sums joins the concatenation operand by operand.
  if (first->Operator() == eoConcat && dynamic_cast<TVRXExprNodeStringFunction*>(first.get())) {
    for (auto& child : first->TakeChildren()) node->AddChild(std::move(child));
  } else {
    node->AddChild(std::move(first));
  }
  while (IsOp("||") || IsOp("+")) {
    Next();
    // Each operand after "||" is a single NumericPrimary, not a sum, so in a || b + c the "+" also
    // appends: CONCAT(a, b, c).
    node->AddChild(NumericPrimary());
  }
  return Checked(std::move(node));
}

// Collects a run of "+" and "-" into one flat node; each subtracted term is wrapped in a negation,
// so a - b becomes SUM(a, NEGATE(b)).
std::unique_ptr<TVRXExprNode> Parser::Arithmetic() {
  std::unique_ptr<TVRXExprNode> first = Product();
  if (!IsOp("+") && !IsOp("-")) return first;
  std::vector<std::unique_ptr<TVRXExprNode>> terms;
  // Tracks whether any term is a text constant, which decides below between sum and concatenation.
  bool texts = !IsNumericConst(*first);
  bool subtracted = false;
  terms.push_back(std::move(first));
  while (IsOp("+") || IsOp("-")) {
    const bool minus = IsOp("-");
    Next();
    std::unique_ptr<TVRXExprNode> term = Product();
    texts = texts || !IsNumericConst(*term);
    if (minus) {
      subtracted = true;
      auto negation = std::make_unique<TVRXExprNodeArithmetic>(eoNegate);
      negation->AddChild(std::move(term));
      term = std::move(negation);
    }
    terms.push_back(std::move(term));
  }
  // A string constant among the terms makes the "+" a concatenation.
  std::unique_ptr<TVRXExprNode> node;
  // Only "+" with a text constant concatenates: 'x' + 1 gives CONCAT('x', 1), while 'x' - 1 stays
  // SUM('x', NEGATE(1)) and 1 + 2 gives SUM(1, 2).
  if (texts && !subtracted)
    node = std::make_unique<TVRXExprNodeStringFunction>(eoConcat);
  else
    node = std::make_unique<TVRXExprNodeArithmetic>(eoSum);
  for (auto& term : terms) node->AddChild(std::move(term));
  return Checked(std::move(node));
}

// Multiplication and division associate to the left: a * b / c becomes DIVIDE(MULTIPLY(a, b), c).
// A text constant on either side is refused.
std::unique_ptr<TVRXExprNode> Parser::Product() {
  std::unique_ptr<TVRXExprNode> left = Signed();
  while (IsOp("*") || IsOp("/")) {
    const uint8_t op = IsOp("*") ? eoMultiply : eoDivide;
    // The left operand is checked before the operator is consumed, so the error names the "*" or
    // "/" itself.
    if (!IsNumericConst(*left)) FailUnexpected();
    Next();
    auto node = std::make_unique<TVRXExprNodeArithmetic>(op);
    node->AddChild(std::move(left));
    // Saved so a text operand on the right is reported at its own first token.
    const TToken start = cur_;
    std::unique_ptr<TVRXExprNode> right = Signed();
    if (!IsNumericConst(*right))
      throw EVRXException("Unexpected token '%s' found at line %d, column %d",
                          {start.text, start.line, start.column}, kErrParseUnexpectedToken);
    node->AddChild(std::move(right));
    left = Checked(std::move(node));
  }
  return left;
}

// A leading sign applies to one NumericPrimary; a unary "+" adds no node, and "-" wraps the
// operand in a negation.
std::unique_ptr<TVRXExprNode> Parser::Signed() {
  bool negate = false;
  if (IsOp("+") || IsOp("-")) {
    negate = IsOp("-");
    Next();
    const TToken start = cur_;
    std::unique_ptr<TVRXExprNode> operand = NumericPrimary();
    if (!IsNumericConst(*operand))
      throw EVRXException("Unexpected token '%s' found at line %d, column %d",
                          {start.text, start.line, start.column}, kErrParseUnexpectedToken);
    if (!negate) return operand;
    auto node = std::make_unique<TVRXExprNodeArithmetic>(eoNegate);
    node->AddChild(std::move(operand));
    return Checked(std::move(node));
  }
  return NumericPrimary();
}

// Turns the current literal, parameter or TRUE/FALSE/NULL word into a constant node and consumes
// it; a parameter without a value and the word NULL both leave the variant empty.
std::unique_ptr<TVRXExprNode> Parser::Constant() {
  TVRXVariant value;
  switch (cur_.kind) {
    case tktInt: {
      int64_t n = 0;
      // Integers become Integer when small and LargeInt otherwise, so "12" gives Integer 12 and
      // "3000000000" gives LargeInt.
      if (TextToInteger(cur_.text, n)) {
        if (n < 2147483647)
          value.SetAsInteger(static_cast<int32_t>(n));
        else
          value.SetAsLargeInt(n);
        break;
      }
      [[fallthrough]];  // beyond 64 bits: a float
    }
    case tktFloat: {
      long double f = 0;
      if (!TextToFloat(cur_.text, f)) FailUnexpected();
      value.SetAsFloat(static_cast<double>(f));
      break;
    }
    case tktQuotedString:
      value.SetAsString(cur_.text);
      break;
    case tktParameter:
      // The parameter's bound value is copied into the node when there is one.
      if (cur_.value) value = *cur_.value;
      break;
    default:
      if (Is(kTrue) || Is(kFalse))
        value.SetAsLogical(Is(kTrue));
      else if (!Is(kNull))
        FailUnexpected();
      break;
  }
  Next();
  return std::make_unique<TVRXExprNodeConst>(std::move(value));
}

// Parses name or qualifier.name; the first part becomes the qualifier only when a dot follows,
// otherwise it is empty.
std::unique_ptr<TVRXExprNode> Parser::FieldReference() {
  std::string first = cur_.text;
  Next();
  // A name followed by "(" is refused, since every function this parser knows is a reserved word
  // and is handled in Function.
  if (IsLeft()) {
    const int32_t position = Position();
    // A name followed by "(" is a function this engine does not have.
    Restore(position - 1);
    FailUnexpected();
  }
  if (cur_.kind != tktDot) return std::make_unique<TVRXExprNodeField>("", std::move(first));
  Next();
  if (cur_.kind != tktString && cur_.kind != tktBracketedString &&
      cur_.kind != tktQuotedString && cur_.kind != tktReservedWord)
    FailUnexpected();
  // The part after the dot may be quoted, bracketed or reserved, but not an operator symbol.
  if (IsSymbol(cur_)) FailUnexpected();
  std::string second = cur_.text;
  Next();
  return std::make_unique<TVRXExprNodeField>(std::move(first), std::move(second));
}

std::unique_ptr<TVRXExprNode> Parser::Subquery(bool singleColumn, bool singleRow) {
  // cur_ is the "(" before SELECT; the tokens up to the matching ")" are
  // the subquery's, parsed with the SQL statements.
  const int32_t first = Position() + 1;
  int depth = 0;
  // Counts parentheses to find the matching ")": for "(SELECT (1))" depth goes 1, 2, back to 1,
  // then 0 on the last ")", where the loop stops without stepping past it.
  do {
    if (IsLeft()) ++depth;
    if (IsRight()) --depth;
    if (depth > 0) Next();
    if (AtEnd()) FailExpected(")");
  } while (depth > 0);
  // Taken while cur_ stands on the closing ")", before Next() steps past it.
  const int32_t end = Position();
  Next();
  auto node = std::make_unique<TVRXExprNodeSubquery>(lexer_.CurrentStatementIndex(), first, end,
                                                     singleColumn, singleRow);
  // Without a query context the node is built with no executor, for a parse that is never run.
  if (query_ != nullptr)
    node->SetExecutor(query_->CreateSubquery(lexer_.CurrentStatementIndex(), first, end));
  return node;
}

// Dispatches by token kind to the smallest value constructs; operator words arrive as tktString,
// so symbols are refused here.
std::unique_ptr<TVRXExprNode> Parser::NumericPrimary() {
  Guard guard(*this);
  switch (cur_.kind) {
    case tktNone:
      FailEnd();
    case tktInt:
    case tktFloat:
    case tktQuotedString:
    case tktParameter:
      return Constant();
    case tktString:
      if (IsSymbol(cur_)) FailUnexpected();
      return FieldReference();
    case tktBracketedString:
      return FieldReference();
    case tktLeftParenthesis: {
      // A parenthesised SELECT used as a value must give a single column and a single row.
      if (TVRXLexer::IsKeyword(Peek(), kSelect)) return Subquery(true, true);
      Next();
      std::unique_ptr<TVRXExprNode> inner = ValueExpression();
      ExpectRight();
      return inner;
    }
    case tktReservedWord:
      if (Is(kNull) || Is(kTrue) || Is(kFalse)) return Constant();
      if (Is(kCount) || Is(kAvg) || Is(kMax) || Is(kMin) || Is(kSum)) return Aggregate();
      if (Is(kCase)) return Case();
      if (Is(kCast)) return Cast();
      // Any other reserved word is tried as a function; Function fails with an unexpected-token
      // error if it is not one.
      return Function();
    default:
      FailUnexpected();
  }
}

// Parses COUNT, AVG, MAX, MIN or SUM with an optional DISTINCT and one value argument.
std::unique_ptr<TVRXExprNode> Parser::Aggregate() {
  const uint8_t op = Is(kCount) ? eoAggCount
                     : Is(kAvg) ? eoAggAvg
                     : Is(kMax) ? eoAggMax
                     : Is(kMin) ? eoAggMin
                                : eoAggSum;
  Next();
  OpenArguments(OperatorName(op));
  // COUNT(*) takes no argument node and ignores DISTINCT.
  if (op == eoAggCount && IsOp("*")) {
    Next();
    ExpectRight();
    return std::make_unique<TVRXExprNodeAggregated>(eoAggCountAll, false);
  }
  bool distinct = false;
  if (Is(kDistinct)) {
    distinct = true;
    Next();
  }
  auto node = std::make_unique<TVRXExprNodeAggregated>(op, distinct);
  node->AddChild(ValueExpression());
  ExpectRight();
  return Checked(std::move(node));
}

// A CASE whose first token is WHEN is searched, with conditions after WHEN; otherwise an input
// value comes first and each WHEN holds a value compared with it.
std::unique_ptr<TVRXExprNode> Parser::Case() {
  Next();
  auto node = std::make_unique<TVRXExprNodeCase>();
  // Runs one part of the CASE, turning its failure into `message`.
  auto part = [&](auto parse, std::string_view message, int32_t code) {
    const TToken start = cur_;
    try {
      return parse();
    } catch (const ETooDeep&) {
      throw;
    } catch (const EVRXException&) {
      // A part starting at end of input gives the end-of-statement error, since there is no token
      // text to quote.
      if (start.kind == tktNone) FailEnd();
      throw EVRXException(std::string(message) + " at line %d, column %d",
                          {start.text, start.line, start.column}, code);
    }
  };
  auto value = [&] { return ValueExpression(); };
  auto condition = [&] { return SearchCondition(); };
  const bool searched = Is(kWhen);
  if (!searched)
    node->SetInput(part(value, "Input expression for CASE function expected, but '%s' found",
                        kErrParseCaseInput));
  if (!Is(kWhen)) FailExpected("WHEN");
  while (Is(kWhen)) {
    Next();
    std::unique_ptr<TVRXExprNode> when =
        searched ? part(condition, "Search Condition for CASE function expected, but '%s' found",
                        kErrParseCaseCondition)
                 : part(value, "When Expression for CASE function expected, but '%s' found",
                        kErrParseCaseWhen);
    if (!Is(kThen)) FailExpected("THEN");
    Next();
    // The THEN result is parsed directly, so its errors keep their own message.
    node->AddWhen(std::move(when), ValueExpression());
  }
  if (Is(kElse)) {
    Next();
    node->SetElse(part(value, "'Else Result Expression' for CASE function expected, but '%s' found",
                       kErrParseCaseElse));
  }
  if (!Is(kEnd)) FailExpected("END");
  Next();
  return Checked(std::move(node));
}

// Parses CAST(value AS type [(size)]); a comma is accepted in place of AS.
std::unique_ptr<TVRXExprNode> Parser::Cast() {
  Next();
  OpenArguments("CAST");
  std::unique_ptr<TVRXExprNode> operand = ValueExpression();
  if (!Is(kAs) && !IsComma()) FailExpected("AS");
  Next();
  if (AtEnd()) FailEnd();
  std::string name = cur_.text;
  const TSQLFieldType* type = FindSQLFieldType(name);
  Next();
  // Type names of two words ("DOUBLE PRECISION", "CHARACTER VARYING").
  if (!AtEnd() && (cur_.kind == tktString || cur_.kind == tktReservedWord) && !IsSymbol(cur_)) {
    if (const TSQLFieldType* two = FindSQLFieldType(name + " " + cur_.text)) {
      type = two;
      name += " " + cur_.text;
      Next();
    }
  }
  // An unknown name, or a type whose advanced type is one of the byte, blob, graphic or GUID types
  // listed, cannot be a cast target.
  if (type == nullptr || type->AdvancedType == A::Bytes || type->AdvancedType == A::VarBytes ||
      type->AdvancedType == A::Blob || type->AdvancedType == A::Graphic ||
      type->AdvancedType == A::Guid)
    throw EVRXException("Cannot convert an expression to specified type: '%s'", {name},
                        kErrParseCastType);
  std::unique_ptr<TVRXExprNode> size;
  // An optional size in parentheses, as in CAST(x AS VARCHAR(10)); the second ")" then closes the
  // CAST.
  if (IsLeft()) {
    Next();
    size = ValueExpression();
    ExpectRight();
  }
  ExpectRight();
  return Checked(
      std::make_unique<TVRXExprNodeCast>(type->AdvancedType, std::move(operand), std::move(size)));
}

// Requires a quoted literal and consumes it; dateFormat only selects the error message used when
// one is missing.
std::string Parser::StringConstant(bool dateFormat) {
  if (AtEnd()) FailEnd();
  if (cur_.kind != tktQuotedString) {
    if (dateFormat)
      Fail("Const DateFormat string expected, but '%s' found at line %d, column %d", {cur_.text},
           kErrParseDateFormat);
    FailUnexpected();
  }
  std::string text = cur_.text;
  Next();
  return text;
}

std::unique_ptr<TVRXExprNode> Parser::Function() {
  // Consumes the function word and "(" and parses the first argument as a concatenation; each
  // caller then reads its other arguments and the ")".
  auto unary = [&](uint8_t op, std::string_view name) {
    Next();
    OpenArguments(name);
    auto node = std::make_unique<TVRXExprNodeStringFunction>(op);
    node->AddChild(Concatenation());
    return node;
  };
  if (Is(kUpper) || Is(kLower) || Is(kTrim) || Is(kLTrim) || Is(kRTrim)) {
    const uint8_t op = Is(kUpper)   ? eoUpper
                       : Is(kLower) ? eoLower
                       : Is(kTrim)  ? eoTrim
                       : Is(kLTrim) ? eoLTrim
                                    : eoRTrim;
    auto node = unary(op, OperatorName(op));
    ExpectRight();
    return Checked(std::move(node));
  }
  if (Is(kLength)) {
    auto node = unary(eoLength, "LENGTH");
    ExpectRight();
    return Checked(std::move(node));
  }
  // POS and POSITION take the same node: POS(a, b) or POSITION(a IN b).
  if (Is(kPos) || Is(kPosition)) {
    auto node = unary(eoPos, "POS");
    if (!Is(kIn) && !IsComma()) FailExpected(",' or 'IN");
    Next();
    node->AddChild(Concatenation());
    ExpectRight();
    return Checked(std::move(node));
  }
  if (Is(kSubstring)) {
    auto node = unary(eoSubstring, "SUBSTRING");
    if (!Is(kFrom) && !IsComma()) FailExpected(",' or 'from");
    Next();
    // The start and length are sums, not concatenations: SUBSTRING(s FROM 2 FOR 3) or SUBSTRING(s,
    // 2, 3), with the length optional.
    node->AddChild(Arithmetic());
    if (Is(kFor) || IsComma()) {
      Next();
      node->AddChild(Arithmetic());
    }
    if (!IsRight()) FailExpected(")' or ',' or 'FOR");
    Next();
    return Checked(std::move(node));
  }
  if (Is(kToString)) {
    Next();
    OpenArguments("TOSTRING");
    std::unique_ptr<TVRXExprNode> operand = ValueExpression();
    if (!IsComma() && !Is(kFrom)) FailExpected(",' or 'from");
    Next();
    // The format must be a quoted literal, stored in the node rather than parsed as a child
    // expression.
    auto node = std::make_unique<TVRXExprNodeDateFunction>(eoToString, StringConstant(true));
    node->AddChild(std::move(operand));
    ExpectRight();
    return Checked(std::move(node));
  }
  if (Is(kToDate)) {
    Next();
    OpenArguments("ToDate");
    std::unique_ptr<TVRXExprNode> operand = Concatenation();
    ExpectComma();
    auto node = std::make_unique<TVRXExprNodeDateFunction>(eoToDate, StringConstant(true));
    node->AddChild(std::move(operand));
    ExpectRight();
    return Checked(std::move(node));
  }
  if (Is(kSysDate) || Is(kNow) || Is(kCurrentTimestamp) || Is(kCurrentDate) || Is(kCurrentTime)) {
    // SYSDATE, NOW and CURRENT_TIMESTAMP all map to eoSysDate; none of these takes parentheses.
    const uint8_t op = Is(kCurrentDate) ? eoCurrentDate : Is(kCurrentTime) ? eoCurrentTime : eoSysDate;
    Next();
    return std::make_unique<TVRXExprNodeDateFunction>(op);
  }
  if (Is(kRowNum)) {
    Next();
    return std::make_unique<TVRXExprNodeSystem>(eoRowNum);
  }
  // Parses LASTAUTOINC(table [MEMORY], field), resolving its source while parsing, which is why a
  // query context is required.
  if (Is(kLastAutoinc)) {
    Next();
    OpenArguments("LASTAUTOINC");
    if (cur_.kind != tktString && cur_.kind != tktBracketedString && cur_.kind != tktQuotedString)
      FailUnexpected();
    std::string table = cur_.text;
    Next();
    // MEMORY forces in-memory; otherwise the parse options decide.
    bool inMemory = options_.inMemory;
    if (Is(kMemory)) {
      inMemory = true;
      Next();
    }
    ExpectComma();
    if (cur_.kind != tktString && cur_.kind != tktBracketedString && cur_.kind != tktQuotedString)
      FailUnexpected();
    std::string field = cur_.text;
    Next();
    ExpectRight();
    if (query_ == nullptr)
      throw EVRXException("Field '%s' not found", {field}, kErrExprFieldNotFound);
    std::unique_ptr<TVRXLastAutoincSource> source =
        query_->OpenLastAutoinc(table, inMemory || query_->InMemory(), field);
    return std::make_unique<TVRXExprNodeSystem>(std::move(table), std::move(field), inMemory,
                                                std::move(source));
  }
  // A reserved word that names no known function.
  FailUnexpected();
}

}  // namespace

// Parses one search condition from the lexer's current token and leaves the lexer on the first
// token after it.
std::unique_ptr<TVRXExprNode> ParseSearchCondition(TVRXLexer& lexer, TVRXExprQueryContext* query,
                                                   const TVRXExprParseOptions& options) {
  Parser parser(lexer, query, options);
  return parser.SearchCondition();
}

// Same as ParseSearchCondition but for a value expression; both fail when the statement has no
// tokens left.
std::unique_ptr<TVRXExprNode> ParseValueExpression(TVRXLexer& lexer, TVRXExprQueryContext* query,
                                                   const TVRXExprParseOptions& options) {
  Parser parser(lexer, query, options);
  return parser.ValueExpression();
}

}  // namespace vrx
