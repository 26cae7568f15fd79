// Evaluation of parsed expressions over an in-memory row: SQL NULLs and
// Locate's NULLs, LIKE, the string functions, CAST, CASE, arithmetic,
// aggregates, ROWNUM, partial comparison and the index candidates.
#include <gtest/gtest.h>

#include <string>

#include "engine/base/VRXExcept.h"
#include "tests/engine/query/expressions/ExprTestRow.h"
#include "tests/support/TestSupport.h"

namespace vrx {
namespace {

using A = TVRXAdvancedFieldType;
using pelvaro::test::MessageOf;
using test::TestRow;

// Builds the shared test row: Name "John" (size 20), Age 42, and Big at the INTEGER maximum
// 2147483647. Nothing and Note are added with a trailing true, and the cases below read them as
// NULL.
TestRow People() {
  TestRow row;
  row.Add("Name", A::String, 20, "John")
      .Add("Age", A::Integer, 0, "42")
      .Add("Nothing", A::Integer, 0, "", true)
      .Add("Note", A::String, 10, "", true)
      .Add("Big", A::Integer, 0, "2147483647");
  return row;
}

// "NULL" for a NULL result, else the value as text.
std::string Value(TestRow& row, std::string_view text) {
  // The text is lexed as one statement and parsed as a value expression with no row. Fields are
  // tied to the row only by BindToCursor below, which must come before GetValue reads them.
  TVRXLexer lexer(text, nullptr);
  lexer.NextStatement();
  TVRXExpression e;
  e.ParseValue(nullptr, lexer);
  TToken rest;
  // A leftover token means the parser stopped early. Without this check, a case whose tail was
  // silently ignored could pass on its first part alone.
  EXPECT_FALSE(lexer.CurrentToken(rest)) << text << ": '" << rest.text << "' left over";
  e.BindToCursor(&row);
  const TVRXVariant* v = e.GetValue(true);
  // NULL is mapped to the word "NULL" so it cannot be confused with a text result.
  return v->IsNull() ? "NULL" : v->GetAsString();
}

// Parses a filter straight against the row and maps the three-valued result to "true", "false" or
// "NULL". The last false keeps partial comparison off (see PartialCompareInFilters).
std::string Condition(TestRow& row, std::string_view text) {
  TVRXExpression e;
  e.ParseFilter(&row, text, false, false);
  const TVRXVariant* v = e.GetValue(true);
  return v->IsNull() ? "NULL" : v->GetAsLogical() ? "true" : "false";
}

TEST(ExprEvalTest, Conditions) {
  TestRow row = People();
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      // SQL NULLs: comparisons never yield NULL; "<>" is the one true one.
      {"Nothing <> 5", "true"},
      {"Nothing = Nothing", "false"},
      {"Nothing < 5", "false"},
      {"NOT (Nothing > 5)", "true"},
      {"Nothing IS NULL", "true"},
      {"Age IS NOT NULL", "true"},
      {"Nothing IN (1, 2)", "NULL"},
      {"Age IN (1, 42)", "true"},
      {"Age NOT IN (1, 42)", "false"},
      {"Age BETWEEN 40 AND 42", "true"},
      {"Age NOT BETWEEN 40 AND 42", "false"},
      {"Age BETWEEN Nothing AND 50", "NULL"},
      // AND: a NULL goes on, a later false wins; OR likewise for true.
      {"Nothing IN (1) AND Age = 1", "false"},
      {"Nothing IN (1) AND Age = 42", "NULL"},
      {"Nothing IN (1) OR Age = 42", "true"},
      {"(Age = 42) IS TRUE", "true"},
      {"(Age = 42) IS NOT TRUE", "false"},
      {"(Nothing IN (1)) IS UNKNOWN", "true"},
      // Precedence: a = 1 OR b = 2 AND c = 3 is a = 1 OR (b = 2 AND c = 3).
      {"Age = 42 OR Age = 1 AND Age = 2", "true"},
      {"(Age = 42 OR Age = 1) AND Age = 2", "false"},
      // The LIKE table; no escape character, case matters.
      {"'abc' LIKE 'a%'", "true"},
      {"'abc' LIKE '%c'", "true"},
      // An empty text is NULL in this engine.
      {"'' LIKE '%'", "NULL"},
      {"'ab' LIKE 'a_'", "true"},
      {"'abc' LIKE 'a_'", "false"},
      {"'ABC' LIKE 'abc'", "false"},
      {"Name NOT LIKE 'J%'", "false"},
      {"Note LIKE '%'", "NULL"},
      // Arithmetic inside comparisons, the numbers at the INTEGER limit.
      {"Age * 2 + 1 = 85", "true"},
      {"2147483646 < 2147483647", "true"},
      {"Big - 1 = 2147483646", "true"},
      {"-Age = 0 - 42", "true"},
      {"(Age + 1) * 2 = 86", "true"},
      {"TRUE", "true"},
      {"Name = 'John' AND (Age > 40 OR Age < 10)", "true"},
  };
  // Streaming c.text names the failing expression, since all cases share one EXPECT line.
  for (const auto& c : cases) EXPECT_EQ(Condition(row, c.text), c.expected) << c.text;
}

// String positions are 1-based and counted per character. SUBSTRING('abcdef' FROM 2 FOR 3) takes
// b, c and d, and LENGTH('čaj') and POS('j' IN 'čaj') are both 3.
TEST(ExprEvalTest, Values) {
  TestRow row = People();
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"LENGTH(NULL)", "0"},
      {"LENGTH(Name)", "4"},
      {"LENGTH('čaj')", "3"},
      {"SUBSTRING('abcdef' FROM 3)", "cdef"},
      {"SUBSTRING('abcdef' FROM 2 FOR 3)", "bcd"},
      {"SUBSTRING('abcdef', 5, 10)", "ef"},
      {"SUBSTRING('abcdef' FROM 9)", "NULL"},  // the empty text
      {"SUBSTRING(Note FROM 1)", "NULL"},
      {"POS('c' IN 'abc')", "3"},
      {"POSITION('x', 'abc')", "0"},
      {"POS('j' IN 'čaj')", "3"},
      {"CAST('abcdef' AS VARCHAR(3))", "abc"},
      {"CAST(42 AS VARCHAR)", "42"},
      {"CAST('12' AS INTEGER) + 1", "13"},
      {"UPPER(Name) || '!'", "JOHN!"},
      {"LOWER('ŽLUŤ')", "žluť"},
      {"TRIM('  a b  ') || '|'", "a b|"},
      {"LTRIM('  a ') || '|'", "a |"},
      {"RTRIM('  a ') || '|'", "  a|"},
      {"'a' + 1 + 2", "a12"},
      {"1 + 2 + 'a'", "12a"},
      {"'x' || Age", "x42"},
      {"Note || 'x'", "x"},
      {"Age + Nothing", "NULL"},
      {"7 / 2", "3"},
      {"CASE Age WHEN 1 THEN 'one' WHEN 42 THEN 'many' ELSE 'other' END", "many"},
      {"CASE WHEN Age > 50 THEN 'old' END", "NULL"},
      {"CASE WHEN Age > 40 THEN 1 ELSE 2.5 END", "1"},
      {"CASE Name WHEN 'JOHN' THEN 'same ignoring case' END", "same ignoring case"},
      {"TOSTRING(TODATE('24.12.2023', 'DD.MM.YYYY'), 'YYYY-MM-DD')", "2023-12-24"},
  };
  for (const auto& c : cases) EXPECT_EQ(Value(row, c.text), c.expected) << c.text;

  // MIMETOBIN over a constant needs no row, so this expression is never bound.
  TVRXLexer lexer("MIMETOBIN('SgBobg==')", nullptr);
  lexer.NextStatement();
  TVRXExpression mime;
  mime.ParseValue(nullptr, lexer);
  // The expected blob is built with an explicit length of 4 because it holds a zero byte, where a
  // plain C string literal would end.
  EXPECT_EQ(mime.GetValue()->GetAsBlob(), std::string("J\0hn", 4));

  std::string large(5000, 'x');
  // A VARCHAR cast without a length caps the text: 5000 characters in, 4096 out. Only the size is
  // compared.
  EXPECT_EQ(Value(row, "CAST('" + large + "' AS VARCHAR)").size(), 4096u);
}

// Arithmetic operators give NULL when either side is NULL. Concatenation, including "+" between a
// text and another operand, drops a NULL operand instead, so "Name + Note" is "John".
TEST(ExprEvalTest, ArithmeticWithNullIsNull) {
  TestRow row = People();
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"NULL + 1", "NULL"},     {"1 + NULL", "NULL"},       {"NULL - 2", "NULL"},
      {"2 - NULL", "NULL"},     {"NULL * 2", "NULL"},       {"2 * NULL", "NULL"},
      {"NULL / 2", "NULL"},     {"2 / NULL", "NULL"},       {"-Nothing", "NULL"},
      {"Nothing + Age", "NULL"}, {"Age - Nothing - 1", "NULL"}, {"Age * Nothing", "NULL"},
      {"1 + 2 - 4", "-1"},
      // Concatenation keeps its rule: a NULL joins as nothing.
      {"'a' || NULL", "a"},     {"Note || 'x' || Note", "x"}, {"Name + Note", "John"},
  };
  for (const auto& c : cases) EXPECT_EQ(Value(row, c.text), c.expected) << c.text;
}

// Builds OR chains and IN lists of 10000 and 50000 terms over Age = 0 .. n-1. Age is 42, so each
// one contains a hit.
TEST(ExprEvalTest, LongOrChainsAndInListsAreFlat) {
  TestRow row = People();
  for (int n : {10000, 50000}) {
    std::string ors = "Age = 0";
    std::string in = "Age IN (0";
    for (int i = 1; i < n; ++i) {
      ors += " OR Age = " + std::to_string(i);
      in += ", " + std::to_string(i);
    }
    in += ")";
    EXPECT_EQ(Condition(row, ors), "true") << n;
    EXPECT_EQ(Condition(row, in), "true") << n;
    EXPECT_EQ(Condition(row, "NOT (" + ors + ")"), "false") << n;
    // "Nothing = 1" is false, not NULL, under the comparison rule of the Conditions test. The hit
    // later in the chain still makes the OR true.
    EXPECT_EQ(Condition(row, "Nothing = 1 OR " + ors), "true") << n;
  }
  // A chain that misses everywhere is false, and NULL when a term is.
  EXPECT_EQ(Condition(row, "Age = 1 OR Age = 2 OR Age = 3"), "false");
  // No term is true and the IN over NULL is NULL, so the OR is NULL rather than false.
  EXPECT_EQ(Condition(row, "Age = 1 OR Nothing IN (1) OR Age = 3"), "NULL");
}

// Each message carries its native error number: "+" and "-" share 30065, while "*" has 30066.
TEST(ExprEvalTest, ErrorsWhileEvaluating) {
  TestRow row = People();
  EXPECT_EQ(MessageOf([&] { Value(row, "Big + 1"); }),
            "Integer overflow in numeric operator '+' - Native error: 30065");
  // -Big is -2147483647, and subtracting 2 gives -2147483649. That is one below the INTEGER
  // minimum of -2147483648, so this covers the negative side.
  EXPECT_EQ(MessageOf([&] { Value(row, "-Big - 2"); }),
            "Integer overflow in numeric operator '-' - Native error: 30065");
  EXPECT_EQ(MessageOf([&] { Value(row, "Big * Big"); }),
            "Integer overflow in numeric operator '*' - Native error: 30066");
  EXPECT_EQ(MessageOf([&] { Condition(row, "Age LIKE 5"); }),
            "Not string argument in function 'LIKE' - Native error: 30074");
  EXPECT_EQ(MessageOf([&] { Condition(row, "Age IN (SELECT x FROM t)"); }),
            "Subquery cannot be executed without an SQL statement - Native error: 30077");
  // Whether the unknown field fails at parse or at evaluation, MessageOf catches it, because both
  // happen inside Condition.
  EXPECT_EQ(MessageOf([&] { Condition(row, "Missing = 1"); }),
            "Field 'Missing' not found - Native error: 30070");
  TVRXExpression empty;
  // An expression never parsed has nothing to evaluate, and IsTrue throws instead of returning
  // false.
  EXPECT_EQ(MessageOf([&] { empty.IsTrue(); }), "Value is Null - Native error: 30073");
}

TEST(ExprEvalTest, TwoNumbersAroundTheIntegerLimit) {
  TestRow row = People();
  // The literal 2147483646 stays Integer, while 2147483647 becomes LargeInt. Both print back
  // exactly as written.
  for (auto [text, type] : {std::pair{"2147483646", A::Integer}, {"2147483647", A::LargeInt}}) {
    TVRXLexer lexer(text, nullptr);
    lexer.NextStatement();
    TVRXExpression e;
    e.ParseValue(nullptr, lexer);
    EXPECT_EQ(e.GetDataType(), type) << text;
    EXPECT_EQ(e.GetValue()->GetAsString(), text);
  }
}

TEST(ExprEvalTest, LocateTreatsNullsAsValues) {
  TestRow row = People();
  TVRXExpression locate;
  // A variant built from a type alone is used here as a NULL INTEGER key.
  const TVRXVariant nullKey[] = {TVRXVariant(TVRXBaseFieldType::Integer)};
  // The name "nothing" finds the field "Nothing", so Locate names match regardless of case. Unlike
  // SQL comparisons, Locate counts a NULL field equal to a NULL key.
  locate.BuildLocate(&row, "nothing", nullKey, false, false);
  EXPECT_TRUE(locate.IsTrue());  // a NULL field locates a NULL key
  TVRXVariant john;
  john.SetAsString("JOHN");
  TVRXVariant age;
  age.SetAsInteger(42);
  const TVRXVariant two[] = {john, age};
  // Names are split at ";" and the spaces around them are dropped. With the last flag true, "JOHN"
  // matches "John"; with it false, as in the next call, the same key does not match.
  locate.BuildLocate(&row, " Name ; Age", two, false, true);
  EXPECT_TRUE(locate.IsTrue());
  locate.BuildLocate(&row, "Name;Age", two, false, false);
  EXPECT_FALSE(locate.IsTrue());
  // BuildLocate itself throws when two names come with one key.
  EXPECT_EQ(MessageOf([&] { locate.BuildLocate(&row, "Name;Age", nullKey, false, false); }),
            "Count of FieldNames (2) not equal counts of KeyValues (1) - Native error: 30081");
  // LocateValue: "<" with NULL first.
  locate.BuildLocateValue(&row, "Nothing", age, eoLess);
  // NULL orders before 42, so the NULL field is less than the key.
  EXPECT_TRUE(locate.IsTrue());
}

TEST(ExprEvalTest, PartialCompareInFilters) {
  // Each name gets a fresh one-field row, so each expression sees only that value.
  for (const char* name : {"John", "Joan", "Jo*", "Bob"}) {
    TestRow row;
    row.Add("Name", A::String, 20, name);
    TVRXExpression partial;
    partial.ParseFilter(&row, "Name = 'Jo*'", false, true);
    TVRXExpression exact;
    exact.ParseFilter(&row, "Name = 'Jo*'", false, false);
    const std::string n = name;
    // With partial comparison on, 'Jo*' acts as a prefix test: John, Joan and the literal Jo*
    // pass, and Bob does not. The exact form matches only the literal text.
    EXPECT_EQ(partial.IsTrue(), n != "Bob") << name;
    EXPECT_EQ(exact.IsTrue(), n == "Jo*") << name;
  }
}

// ROWNUM needs no row binding. Each GetValue call returns the next number, so three calls give 1,
// 2 and 3.
TEST(ExprEvalTest, RowNumCountsEvaluations) {
  TestRow row = People();
  TVRXLexer lexer("ROWNUM", nullptr);
  lexer.NextStatement();
  TVRXExpression e;
  e.ParseValue(nullptr, lexer);
  EXPECT_EQ(e.GetDataType(), A::Integer);
  for (int expected = 1; expected <= 3; ++expected) EXPECT_EQ(e.GetValue()->GetAsInteger(), expected);
}

// V starts NULL. For each aggregate, the same feed of NULL, 3 and 2147483647 runs twice, so the
// second group fails if ResetAggregates leaves any total behind.
TEST(ExprEvalTest, AggregatesResetAndAccumulate) {
  TestRow row;
  row.Add("V", A::Integer, 0, "", true);
  struct Case {
    const char* text;
    A type;
    const char* empty;
    const char* result;
  };
  // SUM is 3 + 2147483647 = 2147483650, past INTEGER and so LargeInt. AVG divides by the two
  // non-NULL values, giving 1073741825, and SUM + COUNT(*) is 2147483650 + 3.
  const Case cases[] = {
      {"SUM(V)", A::LargeInt, "NULL", "2147483650"},  // beyond INTEGER
      {"AVG(V)", A::Float, "NULL", "1073741825"},
      {"MIN(V)", A::Integer, "NULL", "3"},  // the NULL first row is passed over
      {"MAX(V)", A::Integer, "NULL", "2147483647"},
      {"COUNT(V)", A::Integer, "0", "2"},
      {"COUNT(*)", A::Integer, "0", "3"},
      // Arithmetic with the NULL sum of an empty group is NULL.
      {"SUM(V) + COUNT(*)", A::LargeInt, "NULL", "2147483653"},
  };
  for (const Case& c : cases) {
    TVRXLexer lexer(c.text, nullptr);
    lexer.NextStatement();
    TVRXExpression e;
    e.ParseValue(nullptr, lexer);
    e.BindToCursor(&row);
    EXPECT_TRUE(e.IsAggregate()) << c.text;
    EXPECT_EQ(e.GetDataType(), c.type) << c.text;
    for (int group = 0; group < 2; ++group) {
      e.ResetAggregates();
      const TVRXVariant* v = e.GetValue(true);
      // Before any Accumulate the group is empty: COUNT gives 0 and every other aggregate gives
      // NULL.
      EXPECT_EQ(v->IsNull() ? "NULL" : v->GetAsString(), c.empty) << c.text;
      for (const char* value : {"", "3", "2147483647"}) {
        // An empty entry in the feed clears the field to a NULL INTEGER instead of setting text.
        if (*value == 0)
          row.Value(0).Clear(TVRXBaseFieldType::Integer);
        else
          row.Value(0).SetAsString(value);
        // Accumulate reads the field's current value, so the row is updated before each call.
        e.Accumulate();
      }
      EXPECT_EQ(e.GetValue(true)->GetAsString(), c.result) << c.text;
    }
  }
}

// Sizes add up through concatenation: Name (20) || 'abc' (3) is 23. An INTEGER read as text takes
// 11, so Name || Age is 20 + 11 = 31, and 'a' || 2.5 is 1 plus 26 for a FLOAT. A CASE takes its
// widest branch: 11 for 5 against 'abc', and 14 for the fourteen-letter text.
TEST(ExprEvalTest, ResultTypesAndSizes) {
  TestRow row = People();
  const struct {
    const char* text;
    A type;
    int32_t size;
  } cases[] = {
      {"Name || 'abc'", A::String, 23},
      {"UPPER(Name)", A::String, 20},
      {"SUBSTRING(Name FROM 2)", A::String, 20},
      {"CAST(Age AS VARCHAR)", A::String, 11},
      {"CAST(Age AS CHAR(4))", A::Char, 4},
      {"Age + 1", A::Integer, 0},
      {"Age * 1.5", A::Float, 0},
      {"LENGTH(Name)", A::Integer, 0},
      {"CASE WHEN Age > 1 THEN Name ELSE 'x' END", A::String, 20},
      // Operands of another type are read through a CAST to text: a
      // result column sized from these holds every value.
      {"'a' || 5", A::String, 12},
      {"Name || Age", A::String, 31},
      {"'a' || 2.5", A::String, 27},
      {"'a' || NULL", A::String, 1},
      {"NULL + 1", A::Integer, 0},
      {"2 - NULL", A::Integer, 0},
      {"-NULL", A::Unknown, 0},
      {"CASE WHEN Age = 1 THEN 5 ELSE 'abc' END", A::String, 11},
      {"CASE WHEN Age = 1 THEN 'abcdefghijklmn' ELSE 5 END", A::String, 14},
      {"CURRENT_DATE", A::Date, 0},
      {"TODATE('10:00', 'HH24:NN')", A::Time, 0},
  };
  for (const auto& c : cases) {
    TVRXLexer lexer(c.text, nullptr);
    lexer.NextStatement();
    TVRXExpression e;
    e.ParseValue(nullptr, lexer);
    // Binding comes before the type and size are read, because sizes such as Name's 20 come from
    // the row.
    e.BindToCursor(&row);
    EXPECT_EQ(e.GetDataType(), c.type) << c.text;
    EXPECT_EQ(e.GetDataSize(), c.size) << c.text;
  }
}

// An index over Age of the row, ascending or descending.
class AgeIndex : public TVRXExprIndexInfo {
 public:
  // The index keeps a reference to the row, so the row must outlive it.
  AgeIndex(const TVRXExprRowSource& cursor, bool descending)
      : cursor_(cursor), descending_(descending) {}
  const TVRXExprRowSource& ScannedCursor() const override { return cursor_; }
  // There are two key fields, AGE first and NAME second. The row calls them Age and Name, and the
  // cases below still match them.
  int32_t KeyFieldCount() const override { return 2; }
  std::string KeyFieldName(int32_t position) const override {
    return position == 0 ? "AGE" : "NAME";
  }
  bool KeyCaseInsensitive(int32_t) const override { return false; }
  // One flag flips every key field, so the same cases check how each scan kind mirrors under
  // descending order.
  bool KeyDescending(int32_t) const override { return descending_; }
  bool IsTemporaryOfOtherSession(int32_t) const override { return false; }

 private:
  const TVRXExprRowSource& cursor_;
  bool descending_;
};

TEST(ExprEvalTest, IndexAnswerableConditions) {
  TestRow row = People();
  AgeIndex ascending(row, false);
  AgeIndex descending(row, true);
  const struct {
    const char* text;
    bool usable;
    TVRXScanKind kind;
    TVRXScanKind descendingKind;
  } cases[] = {
      {"Age > 5", true, TVRXScanKind::Greater, TVRXScanKind::Less},
      {"5 < Age", true, TVRXScanKind::Greater, TVRXScanKind::Less},
      {"5 >= Age", true, TVRXScanKind::LessOrEqual, TVRXScanKind::GreaterOrEqual},
      {"Age = 5", true, TVRXScanKind::Equal, TVRXScanKind::Equal},
      {"Age IS NULL", true, TVRXScanKind::Equal, TVRXScanKind::Equal},
      {"Age IS NOT NULL", true, TVRXScanKind::Greater, TVRXScanKind::Less},
      {"Age <> 5", false, {}, {}},
      {"Age > Big", false, {}, {}},
      {"Name = 'x'", false, {}, {}},
      {"Age + 1 > 5", false, {}, {}},
      {"NOT (Age > 5)", false, {}, {}},
      {"Age > 5 OR Age < 2", false, {}, {}},
  };
  for (const auto& c : cases) {
    TVRXExpression e;
    e.ParseFilter(&row, c.text, false, false);
    // A single condition gives exactly one candidate node, even when that node cannot use the
    // index.
    const std::vector<TVRXExprNode*> nodes = e.IndexCandidates();
    ASSERT_EQ(nodes.size(), 1u) << c.text;
    // Position 0 is the AGE key field, with no earlier term (None). Refused there are a Name
    // condition, a field on both sides, arithmetic on the field, NOT, OR and "<>".
    EXPECT_EQ(nodes[0]->CanUseIndex(0, TVRXScanKind::None, 1, ascending), c.usable) << c.text;
    if (!c.usable) continue;
    // On the descending index, Greater and Less swap while Equal stays. IS NULL gives an Equal
    // term, and IS NOT NULL gives a Greater term on the ascending index.
    EXPECT_EQ(nodes[0]->IndexTerm(0, ascending).kind, c.kind) << c.text;
    EXPECT_EQ(nodes[0]->IndexTerm(0, descending).kind, c.descendingKind) << c.text;
  }
  // Conjuncts of the top AND are candidates one by one; the second key
  // field follows an equality only, and only with "=".
  TVRXExpression e;
  // Splitting on the top AND gives one candidate per conjunct, in the order written.
  e.ParseFilter(&row, "Age = 42 AND Name = 'John' AND Name > 'A'", false, false);
  const std::vector<TVRXExprNode*> nodes = e.IndexCandidates();
  ASSERT_EQ(nodes.size(), 3u);
  // Name = 'John' can serve key position 1 after an Equal on AGE, but not after a Greater. Name >
  // 'A' cannot serve it even after an Equal.
  EXPECT_TRUE(nodes[1]->CanUseIndex(1, TVRXScanKind::Equal, 1, ascending));
  EXPECT_FALSE(nodes[1]->CanUseIndex(1, TVRXScanKind::Greater, 1, ascending));
  EXPECT_FALSE(nodes[2]->CanUseIndex(1, TVRXScanKind::Equal, 1, ascending));
  // The term carries the constant of the comparison as its key.
  EXPECT_EQ(nodes[0]->IndexTerm(0, ascending).key.GetAsInteger(), 42);
  // A partial comparison is never answered from the index.
  TVRXExpression partial;
  // With the last flag true, partial comparison is on, and Name = 'Jo*' is refused at position 1.
  // The same form is accepted without partial comparison.
  partial.ParseFilter(&row, "Age = 42 AND Name = 'Jo*'", false, true);
  EXPECT_FALSE(partial.IndexCandidates()[1]->CanUseIndex(1, TVRXScanKind::Equal, 1, ascending));
}

}  // namespace
}  // namespace vrx
