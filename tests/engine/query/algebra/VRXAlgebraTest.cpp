// The operators over small tables: column names, select lists, joins of
// every kind (NULL keys, empty inputs), set operations with ALL and
// CORRESPONDING, grouping with every aggregate, TOP and ORDER BY, DISTINCT,
// condition placement and subqueries, each read through the root's result.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/VRXExcept.h"
#include "engine/query/algebra/VRXAOSubquery.h"
#include "engine/query/algebra/VRXRelationalAlgebra.h"
#include "engine/query/expressions/VRXExprNode.h"
#include "tests/support/TableTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vrx {
namespace {

using A = TVRXAdvancedFieldType;
using pelvaro::test::MessageOf;

using Rows = std::vector<std::string>;

// Parses text as a value expression; the lexer must be moved to its first statement before
// ParseValue reads from it, and the optional query context lets subqueries resolve through
// SubqueryContext.
std::unique_ptr<TVRXExpression> Value(const std::string& text,
                                      TVRXExprQueryContext* query = nullptr) {
  TVRXLexer lexer(text, nullptr);
  lexer.NextStatement();
  auto e = std::make_unique<TVRXExpression>();
  e->ParseValue(query, lexer);
  return e;
}

// Same as Value but for search conditions, and is used for WHERE and HAVING terms and for the
// filters inside subqueries.
std::unique_ptr<TVRXExpression> Condition(const std::string& text,
                                          TVRXExprQueryContext* query = nullptr) {
  TVRXLexer lexer(text, nullptr);
  lexer.NextStatement();
  auto e = std::make_unique<TVRXExpression>();
  e->ParseCondition(query, lexer);
  return e;
}

// Builds a select-list item for a plain field; empty table and alias strings leave those parts
// unset.
TVRXSelectListItem Field(const std::string& name, const std::string& table = "",
                         const std::string& alias = "") {
  TVRXSelectListItem item;
  item.fieldName = name;
  item.tableName = table;
  item.alias = alias;
  return item;
}

// Builds a computed select-list item; its text is parsed at once, so a parse error shows up while
// the list is being built.
TVRXSelectListItem Expr(const std::string& text, const std::string& alias = "",
                        TVRXExprQueryContext* query = nullptr) {
  TVRXSelectListItem item;
  item.isExpression = true;
  item.expression = Value(text, query);
  item.alias = alias;
  return item;
}

// Moves each item into TVRXFields, so the vector passed in is left with moved-from items.
TVRXFields List(std::vector<TVRXSelectListItem> items) {
  TVRXFields out;
  for (auto& item : items) out.push_back(std::move(item));
  return out;
}

// The rows of an opened operator, fields TAB-separated, NULL as \N.
Rows Read(TVRXAO& op) {
  Rows out;
  const std::vector<int32_t> columns = op.OutputColumns();
  TVRXVariant v;
  // Read always starts from First, so reading the same operator twice gives the same rows from the
  // start.
  for (op.First(); !op.Eof(); op.Next()) {
    std::string line;
    for (size_t i = 0; i < columns.size(); ++i) {
      op.GetColumnValue(v, columns[i]);
      if (i) line += "\t";
      // The NULL check comes before GetAsString, so a NULL reads as \N and stays distinct from an
      // empty string.
      line += v.IsNull() ? "\\N" : v.GetAsString();
    }
    out.push_back(line);
  }
  return out;
}

// In byte order "\N" sorts after digits, which is why expected lists of numbers end with it.
Rows Sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Gives the displayName of each output column in output order.
std::vector<std::string> Names(TVRXAO& op) {
  std::vector<std::string> out;
  for (int32_t i : op.OutputColumns()) out.push_back(op.Column(i).displayName);
  return out;
}

class AlgebraTest : public ::testing::Test {
 protected:
  // Each test gets a fresh a.vrx database plus a separate TEMP session in which the operators
  // place their result tables.
  void SetUp() override {
    pelvaro::test::CreateDatabaseFile("a.vrx");
    pelvaro::test::ConnectSession(session_, "a.vrx");
    context_.session = &session_;
    // Results go to the temporary database.
    temp_.databaseName = "TEMP";
    temp_.SetConnected(true);
    context_.tempSession = &temp_;
    // T1 (K, V, S); T2 (K, W); E (K) empty.
    Create("T1", {{"K", A::Integer, 0}, {"V", A::Integer, 0}, {"S", A::String, 10}},
           {{"1", "10", "a"}, {"2", "20", "b"}, {"3", "20", "a"}, {"", "30", "c"}});
    // T2 has two K=1 rows, a NULL key and a K=5 with no partner, while T1 has K=2 and a NULL with
    // no partner, so every join kind gives a different set of rows.
    Create("T2", {{"K", A::Integer, 0}, {"W", A::Integer, 0}},
           {{"1", "100"}, {"1", "101"}, {"3", "300"}, {"", "999"}, {"5", "500"}});
    Create("E", {{"K", A::Integer, 0}}, {});
  }

  // Holds a field name, its type and its size; only the strings here use a nonzero size.
  struct Def {
    std::string name;
    A type;
    int32_t size;
  };
  // Writes each row through a local cursor; an empty string skips the field and leaves it NULL, so
  // "" in the rows means NULL.
  void Create(const std::string& table, const std::vector<Def>& defs,
              const std::vector<std::vector<std::string>>& rows) {
    TVRXFieldDefs fields;
    for (const Def& d : defs) fields.AddField(d.name, d.type, d.size);
    TVRXIndexDefs indexes;
    TVRXConstraintDefs constraints;
    TVRXLocalCursor cursor;
    cursor.session = &session_;
    cursor.tableName = table;
    cursor.CreateTable(fields, indexes, constraints);
    cursor.OpenTable();
    TVRXRecordBuffer buffer(cursor);
    cursor.recordBuffer = buffer;
    for (const auto& row : rows) {
      cursor.InitRecord(buffer, true);
      for (size_t i = 0; i < row.size(); ++i) {
        if (row[i].empty()) continue;
        TVRXVariant v;
        v.SetAsString(row[i]);
        cursor.SetFieldValue(v, static_cast<int32_t>(i), buffer);
      }
      // Every row must post with lastResult 0, and ASSERT_EQ leaves Create at the first failure.
      cursor.Post(true);
      ASSERT_EQ(cursor.lastResult, 0);
    }
    cursor.CloseTable();
  }

  std::unique_ptr<TVRXAO> Table(const std::string& name, const std::string& alias = "") {
    return std::make_unique<TVRXAOTable>(context_, name, "", alias, "", false);
  }
  // Wraps op in a TVRXAOTableExpr root carrying the select list, passing the index of the last
  // item (size - 1).
  std::unique_ptr<TVRXAO> Project(std::unique_ptr<TVRXAO> op, TVRXFields items,
                                  bool distinct = false) {
    auto root = std::make_unique<TVRXAOTableExpr>(context_, std::move(op));
    root->SetSelectList(items, static_cast<int32_t>(items.size()) - 1, distinct);
    return root;
  }
  // Joins T1 and T2 on T1.<on> = T2.<on>; a cross join gets empty key lists.
  std::unique_ptr<TVRXAO> Join(uint8_t kind, const std::string& on = "K") {
    std::vector<std::string> l, r;
    if (kind != jkCross) {
      l = {"T1." + on};
      r = {"T2." + on};
    }
    return std::make_unique<TVRXAOJoin>(context_, kind, Table("T1"), Table("T2"), l, r);
  }
  // The temporary tables of the database (none must be left behind).
  int32_t TemporaryTables() {
    std::vector<std::string> names;
    temp_.GetTableNames(names);
    int32_t n = 0;
    // Counts temp-session tables whose names start with TEMPORARY_TABLE_, and tests expect 0 once
    // a tree is destroyed.
    for (const auto& name : names) n += name.rfind("TEMPORARY_TABLE_", 0) == 0;
    return n;
  }

  TVRXLocalSession session_;
  TVRXLocalSession temp_;
  TVRXAOContext context_;
};

// Names that clash regardless of case get suffixes by position: K, then k_1, then the alias K
// becomes K_2; computed items without an alias get distinct names beginning with Expr.
TEST_F(AlgebraTest, SelectListNamesEveryColumnUniquely) {
  auto root = Project(Table("T1"), List([] {
                        std::vector<TVRXSelectListItem> v;
                        v.push_back(Field("K"));
                        v.push_back(Field("k"));
                        v.push_back(Field("V", "", "K"));
                        v.push_back(Expr("V + 1"));
                        v.push_back(Expr("V * 2"));
                        v.push_back(Expr("S || '!'", "X"));
                        return v;
                      }()));
  root->Open(true);
  const std::vector<std::string> names = Names(*root);
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names[0], "K");
  EXPECT_EQ(names[1], "k_1");
  EXPECT_EQ(names[2], "K_2");
  EXPECT_EQ(names[3].rfind("Expr", 0), 0u);
  EXPECT_EQ(names[4].rfind("Expr", 0), 0u);
  EXPECT_NE(names[3], names[4]);
  EXPECT_EQ(names[5], "X");
  // Example: the row K=1, V=10, S=a yields 1, 1, 10, 11, 20 and "a!".
  EXPECT_EQ(Sorted(Read(*root)), (Rows{"1\t1\t10\t11\t20\ta!", "2\t2\t20\t21\t40\tb!",
                                       "3\t3\t20\t21\t40\ta!", "\\N\t\\N\t30\t31\t60\tc!"}));
  // The result is a temporary table of its own, dropped with the tree.
  EXPECT_EQ(TemporaryTables(), 1);
  // Destroying the tree drops its temporary table.
  root.reset();
  EXPECT_EQ(TemporaryTables(), 0);
}

TEST_F(AlgebraTest, SelectListErrors) {
  auto root = std::make_unique<TVRXAOTableExpr>(context_, Table("T1"));
  TVRXFields items = List([] {
    std::vector<TVRXSelectListItem> v;
    v.push_back(Field("Nope", "T1"));
    return v;
  }());
  // An unknown qualified field is refused by SetSelectList, and a missing table is refused already
  // by the table operator's constructor.
  EXPECT_EQ(MessageOf([&] { root->SetSelectList(items, 0, false); }),
            "Cannot find field T1.Nope - Native error: 20235");
  EXPECT_EQ(MessageOf([&] { Table("Missing"); }),
            "Cannot open table Missing, InMemory = 0 - Native error: 20233");
}

// Each join kind is projected to T1.K, T1.V, T2.K and W; NULL keys on either side show up only as
// NULL-padded rows in outer joins and drop out of inner ones.
TEST_F(AlgebraTest, JoinsOfEveryKind) {
  // NULL keys never match, not even each other.
  const struct {
    uint8_t kind;
    Rows rows;
  } cases[] = {
      {jkInner, {"1\t10\t1\t100", "1\t10\t1\t101", "3\t20\t3\t300"}},
      {jkLeft, {"1\t10\t1\t100", "1\t10\t1\t101", "2\t20\t\\N\t\\N", "3\t20\t3\t300",
                "\\N\t30\t\\N\t\\N"}},
      {jkRight, {"1\t10\t1\t100", "1\t10\t1\t101", "3\t20\t3\t300", "\\N\t\\N\t5\t500",
                 "\\N\t\\N\t\\N\t999"}},
      {jkFull, {"1\t10\t1\t100", "1\t10\t1\t101", "2\t20\t\\N\t\\N", "3\t20\t3\t300",
                "\\N\t30\t\\N\t\\N", "\\N\t\\N\t5\t500", "\\N\t\\N\t\\N\t999"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    auto root = Project(Join(c.kind), List([] {
                          std::vector<TVRXSelectListItem> v;
                          v.push_back(Field("K", "T1"));
                          v.push_back(Field("V", "T1"));
                          v.push_back(Field("K", "T2"));
                          v.push_back(Field("W"));
                          return v;
                        }()));
    root->Open(true);
    EXPECT_EQ(Sorted(Read(*root)), Sorted(c.rows));
    // T2.K becomes K_1 because T1.K already took the name K.
    EXPECT_EQ(Names(*root), (std::vector<std::string>{"K", "V", "K_1", "W"}));
  }
}

TEST_F(AlgebraTest, CrossJoinsAndEmptyInputs) {
  auto all = [](std::vector<TVRXSelectListItem> v) { return List(std::move(v)); };
  {
    auto root = Project(Join(jkCross), all([] {
                          std::vector<TVRXSelectListItem> v;
                          v.push_back(Field("*"));
                          return v;
                        }()));
    root->Open(true);
    // 4 rows of T1 times 5 rows of T2 gives 20, and "*" expands to the columns of both tables.
    EXPECT_EQ(Read(*root).size(), 20u);
    EXPECT_EQ(Names(*root), (std::vector<std::string>{"K", "V", "S", "K_1", "W"}));
  }
  // A LEFT JOIN with an empty table keeps every left row; a cross join with
  // it is empty.
  for (uint8_t kind : {jkLeft, jkCross, jkInner}) {
    std::vector<std::string> l, r;
    if (kind != jkCross) l = {"T1.K"}, r = {"E.K"};
    auto join = std::make_unique<TVRXAOJoin>(context_, kind, Table("T1"), Table("E"), l, r);
    auto root = Project(std::move(join), all([] {
                          std::vector<TVRXSelectListItem> v;
                          v.push_back(Field("V"));
                          v.push_back(Field("K", "E"));
                          return v;
                        }()));
    root->Open(true);
    // LEFT keeps all four V values of T1 with E.K NULL, while cross and inner joins with the empty
    // E give no rows.
    EXPECT_EQ(Sorted(Read(*root)),
              kind == jkLeft ? (Rows{"10\t\\N", "20\t\\N", "20\t\\N", "30\t\\N"}) : Rows{});
  }
}

// The TVRXAOJoin constructor checks the key lists: unequal lengths, an unknown field, and both
// fields from the same table.
TEST_F(AlgebraTest, JoinFieldErrors) {
  auto make = [&](std::vector<std::string> l, std::vector<std::string> r) {
    TVRXAOJoin(context_, jkInner, Table("T1"), Table("T2"), l, r);
  };
  EXPECT_EQ(MessageOf([&] { make({"T1.K"}, {}); }),
            "Error - different lists length. L1 = 1, L2 = 0 - Native error: 20236");
  EXPECT_EQ(MessageOf([&] { make({"T1.Nope"}, {"T2.K"}); }),
            "Invalid field for join operation. Table name = 'T1', FieldName = 'Nope', i = 0, "
            "FieldExists = 0 - Native error: 20238");
  EXPECT_EQ(MessageOf([&] { make({"T1.K"}, {"T1.V"}); }),
            "Both join fields are from the same table. Field1 = 'T1.K', Field2 = 'T1.V', No1 = 0, "
            "No2 = 1. - Native error: 20239");
  // The pair may name the right field first.
  auto join = std::make_unique<TVRXAOJoin>(context_, jkInner, Table("T1"), Table("T2"),
                                           std::vector<std::string>{"T2.K"},
                                           std::vector<std::string>{"T1.K"});
  // With T2.K given as the left key and T1.K as the right key, the join still matches T1 to T2 and
  // yields W values 100, 101 and 300.
  auto root = Project(std::move(join), List([] {
                        std::vector<TVRXSelectListItem> v;
                        v.push_back(Field("W"));
                        return v;
                      }()));
  root->Open(true);
  EXPECT_EQ(Sorted(Read(*root)), (Rows{"100", "101", "300"}));
}

// T1's keys are {1,2,3,NULL} and T2's are {1,1,3,NULL,5}; unlike joins, NULLs count as equal here,
// so UNION and INTERSECT each keep one NULL, while UNION ALL keeps all 9 rows.
TEST_F(AlgebraTest, SetOperations) {
  const struct {
    uint8_t kind;
    bool all;
    Rows rows;
  } cases[] = {
      {ukUnion, false, {"1", "2", "3", "5", "\\N"}},
      {ukUnion, true, {"1", "1", "1", "2", "3", "3", "5", "\\N", "\\N"}},
      {ukIntersect, false, {"1", "3", "\\N"}},
      {ukIntersect, true, {"1", "3", "\\N"}},
      {ukExcept, false, {"2"}},
      {ukExcept, true, {"2"}},
  };
  auto keys = [&](const std::string& table) {
    return Project(Table(table), List([] {
                     std::vector<TVRXSelectListItem> v;
                     v.push_back(Field("K"));
                     return v;
                   }()));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + (c.all ? " ALL" : ""));
    // The third argument gets !all, so true removes duplicates; with ALL, INTERSECT and EXCEPT
    // give the same rows because T1 holds each key once.
    TVRXAOUnion root(context_, keys("T1"), {}, !c.all, false, c.kind, keys("T2"));
    root.Open(true);
    EXPECT_EQ(Sorted(Read(root)), Sorted(c.rows));
  }
  // EXCEPT of an empty right input is the left input; INTERSECT with it is
  // empty.
  TVRXAOUnion except(context_, keys("T1"), {}, false, false, ukExcept, keys("E"));
  except.Open(true);
  EXPECT_EQ(Read(except).size(), 4u);
  TVRXAOUnion intersect(context_, keys("T1"), {}, false, false, ukIntersect, keys("E"));
  intersect.Open(true);
  EXPECT_TRUE(Read(intersect).empty());
  // Kind 7 is outside the known kinds and is refused by the constructor.
  EXPECT_EQ(MessageOf([&] { TVRXAOUnion(context_, keys("T1"), {}, false, false, 7, keys("T2")); }),
            "Invalid union type = 7 - Native error: 20241");
}

TEST_F(AlgebraTest, CorrespondingMatchesColumnsByName) {
  auto left = Project(Table("T1"), List([] {
                        std::vector<TVRXSelectListItem> v;
                        v.push_back(Field("V"));
                        v.push_back(Field("K"));
                        return v;
                      }()));
  auto right = Project(Table("T2"), List([] {
                         std::vector<TVRXSelectListItem> v;
                         v.push_back(Field("W", "", "V"));
                         v.push_back(Field("K"));
                         return v;
                       }()));
  // CORRESPONDING BY K keeps only the columns named in the list, matched by name, so left V and
  // right W renamed to V are dropped, and the distinct union of the K values remains.
  TVRXAOUnion root(context_, std::move(left), {"K"}, true, true, ukUnion, std::move(right));
  root.Open(true);
  EXPECT_EQ(Names(root), std::vector<std::string>{"K"});
  EXPECT_EQ(Sorted(Read(root)), (Rows{"1", "2", "3", "5", "\\N"}));
  // Positional columns must agree in number.
  auto one = Project(Table("T1"), List([] {
                       std::vector<TVRXSelectListItem> v;
                       v.push_back(Field("V"));
                       return v;
                     }()));
  // Without CORRESPONDING, the one-column left input and T2's two columns do not match; only the
  // start of the message is compared.
  EXPECT_EQ(MessageOf([&] {
              TVRXAOUnion(context_, std::move(one), {}, false, false, ukUnion, Table("T2"));
            }).substr(0, 35),
            "The inputs of the set operation hav");
}

// Grouping T1 by V gives 10 {K=1}, 20 {K=2,3} and 30 {K=NULL}; for group 20, COUNT(*)=2, SUM=5,
// COUNT(DISTINCT S)=2, MIN(S)=a, MAX=3, AVG=2.5 and COUNT(K)+1=3, while for group 30 SUM, MAX and
// AVG over only NULL are NULL and C1=0+1=1.
TEST_F(AlgebraTest, GroupingWithEveryAggregate) {
  TVRXFields groupBy = List([] {
    std::vector<TVRXSelectListItem> v;
    v.push_back(Field("V"));
    return v;
  }());
  auto group = std::make_unique<TVRXAOGroupBy>(context_, Table("T1"), groupBy);
  TVRXFields items = List([] {
    std::vector<TVRXSelectListItem> v;
    v.push_back(Field("V"));
    v.push_back(Expr("COUNT(*)"));
    v.push_back(Expr("SUM(K)"));
    v.push_back(Expr("COUNT(DISTINCT S)"));
    v.push_back(Expr("MIN(S)"));
    v.push_back(Expr("MAX(K)"));
    v.push_back(Expr("AVG(K)"));
    v.push_back(Expr("COUNT(K) + 1", "C1"));
    return v;
  }());
  group->SetSelectList(items, static_cast<int32_t>(items.size()) - 1, false);
  group->Open(true);
  EXPECT_EQ(Sorted(Read(*group)), (Rows{"10\t1\t1\t1\ta\t1\t1\t2", "20\t2\t5\t2\ta\t3\t2.5\t3",
                                        "30\t1\t\\N\t1\tc\t\\N\t\\N\t1"}));

  // HAVING is the operator's condition.
  auto having = std::make_unique<TVRXAOGroupBy>(context_, Table("T1"), groupBy);
  TVRXFields two = List([] {
    std::vector<TVRXSelectListItem> v;
    v.push_back(Field("V"));
    v.push_back(Expr("COUNT(*)", "N"));
    return v;
  }());
  // Only group 20 has more than one row, so only it passes the HAVING condition.
  having->SetSelectList(two, 1, false);
  having->SetCondition(Condition("COUNT(*) > 1"));
  having->Open(true);
  EXPECT_EQ(Read(*having), (Rows{"20\t2"}));

  // A field neither grouped nor aggregated.
  auto bad = std::make_unique<TVRXAOGroupBy>(context_, Table("T1"), groupBy);
  TVRXFields badItems = List([] {
    std::vector<TVRXSelectListItem> v;
    v.push_back(Field("S"));
    return v;
  }());
  // S is neither grouped nor aggregated, so SetSelectList refuses it, while an unknown group field
  // (Q) is refused already by the constructor.
  EXPECT_EQ(MessageOf([&] { bad->SetSelectList(badItems, 0, false); }),
            "Field is not included in GROUP BY list. Table name = 'T1', Field name = 'S', FieldNo "
            "= 2, Found field name = 'S' - Native error: 20242");
  TVRXFields unknown = List([] {
    std::vector<TVRXSelectListItem> v;
    v.push_back(Field("Q"));
    return v;
  }());
  EXPECT_EQ(MessageOf([&] { TVRXAOGroupBy(context_, Table("T1"), unknown); }),
            "Cannot find field Q in table T1 - Native error: 20246");
}

TEST_F(AlgebraTest, TopOverGroupingTakesTheSelectListThroughItsProjection) {
  TVRXFields groupBy = List([] {
    std::vector<TVRXSelectListItem> v;
    v.push_back(Field("V"));
    return v;
  }());
  auto group = std::make_unique<TVRXAOGroupBy>(context_, Table("T1"), groupBy);
  // TOP 2 with first=1 sits below the root, and the root's select list and sort order reach
  // through it to the grouping.
  auto top = std::make_unique<TVRXAOSQLTopRowCount>(context_, std::move(group), 2, 1);
  auto root = std::make_unique<TVRXAOTableExpr>(context_, std::move(top));
  TVRXFields items = List([] {
    std::vector<TVRXSelectListItem> v;
    v.push_back(Field("V"));
    v.push_back(Expr("COUNT(*)", "N"));
    v.push_back(Expr("SUM(K) + 1"));
    return v;
  }());
  root->SetSelectList(items, 2, false);
  // Both N and V are listed as descending, so the groups order as (20,2), (30,1), (10,1); the top
  // two are 20 with SUM(K)+1=6, and 30, where NULL+1 is NULL.
  root->SetSortOrder("N;V", "N;V", "");
  root->Open(true);
  EXPECT_EQ(Read(*root), (Rows{"20\t2\t6", "30\t1\t\\N"}));
  EXPECT_EQ(Names(*root)[1], "N");
}

// Without GROUP BY there is always exactly one row: for T1, COUNT 4, SUM 1+2+3=6 with the NULL
// skipped, and MAX 3; for the empty E, COUNT 0 with SUM and MAX NULL.
TEST_F(AlgebraTest, AggregatesWithoutGroupByGiveOneRow) {
  for (const char* table : {"T1", "E"}) {
    SCOPED_TRACE(table);
    auto group = std::make_unique<TVRXAOGroupBy>(context_, Table(table), TVRXFields{});
    TVRXFields items = List([] {
      std::vector<TVRXSelectListItem> v;
      v.push_back(Expr("COUNT(*)"));
      v.push_back(Expr("SUM(K)"));
      v.push_back(Expr("MAX(K)"));
      return v;
    }());
    group->SetSelectList(items, 2, false);
    group->Open(true);
    EXPECT_EQ(Read(*group), std::string(table) == "E" ? Rows{"0\t\\N\t\\N"} : Rows{"4\t6\t3"});
  }
}

TEST_F(AlgebraTest, CountOverAJoinOfNoColumns) {
  for (uint8_t kind : {jkCross, jkInner}) {
    auto group = std::make_unique<TVRXAOGroupBy>(context_, Join(kind), TVRXFields{});
    TVRXFields items = List([] {
      std::vector<TVRXSelectListItem> v;
      v.push_back(Expr("COUNT(*)"));
      return v;
    }());
    group->SetSelectList(items, 0, false);
    group->Open(true);
    // COUNT(*) over a join that selects no columns gives 4×5=20 for the cross join and the 3 key
    // matches for the inner join.
    EXPECT_EQ(Read(*group), kind == jkCross ? Rows{"20"} : Rows{"3"});
  }
}

TEST_F(AlgebraTest, StreamedInputsApplyTheirConditions) {
  // A projection whose condition reads its computed column, read once by
  // the operator above instead of being materialised.
  auto doubled = [&] {
    auto op = Project(Table("T1"), List([] {
                        std::vector<TVRXSelectListItem> v;
                        v.push_back(Expr("V * 2", "D"));
                        v.push_back(Field("S"));
                        return v;
                      }()));
    auto where = Condition("D > 20");
    // D > 20 is placed on the projection itself, keeping V=20 (D=40) twice and V=30 (D=60), while
    // V=10 gives D=20 and is dropped.
    EXPECT_TRUE(DistributeToJoins(*where, *op));
    EXPECT_NE(op->Condition(), nullptr);
    return op;
  };
  TVRXFields groupBy = List([] {
    std::vector<TVRXSelectListItem> v;
    v.push_back(Field("S"));
    return v;
  }());
  auto group = std::make_unique<TVRXAOGroupBy>(context_, doubled(), groupBy);
  TVRXFields items = List([] {
    std::vector<TVRXSelectListItem> v;
    v.push_back(Field("S"));
    v.push_back(Expr("SUM(D)"));
    return v;
  }());
  group->SetSelectList(items, 1, false);
  group->Open(true);
  // Grouped by S: a has only K=3 left, giving 40, b gives 40, and c gives 60.
  EXPECT_EQ(Read(*group), (Rows{"a\t40", "b\t40", "c\t60"}));

  TVRXAOUnion both(context_, doubled(), {}, true, false, ukUnion, doubled());
  both.Open(true);
  EXPECT_EQ(Sorted(Read(both)), (Rows{"40\ta", "40\tb", "60\tc"}));
  // The distinct UNION of the two identical inputs gives three rows and reports that it is not
  // streaming.
  EXPECT_FALSE(both.Streaming());
}

// Each case holds the count, the first row (1-based, with -1 meaning from the start), the order
// fields, and the fields sorted descending.
TEST_F(AlgebraTest, TopAndOrder) {
  const struct {
    int64_t count;
    int64_t first;
    const char* order;
    const char* descending;
    Rows rows;
  } cases[] = {
      {2, -1, "V;K", "V", {"30\t\\N", "20\t2"}},
      {2, 2, "V;K", "V", {"20\t2", "20\t3"}},
      {9, -1, "K", "", {"30\t\\N", "10\t1", "20\t2", "20\t3"}},
      {0, -1, "K", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    // Example: V;K with V descending orders 30/NULL, 20/2, 20/3, 10/1; first=2 with count 2 then
    // takes 20/2 and 20/3, a count of 9 takes all four rows, and 0 takes none.
    auto top = std::make_unique<TVRXAOSQLTopRowCount>(context_, Table("T1"), c.count, c.first);
    auto root = Project(std::move(top), List([] {
                          std::vector<TVRXSelectListItem> v;
                          v.push_back(Field("V"));
                          v.push_back(Field("K"));
                          return v;
                        }()));
    root->SetSortOrder(c.order, c.descending, "");
    root->Open(true);
    EXPECT_EQ(Read(*root), c.rows);
  }
  // The orders a sort index gives: NULLs first ascending, last
  // descending; ties in the order the rows came.
  const struct {
    const char* order;
    const char* descending;
    Rows rows;
  } orders[] = {
      {"K", "", {"\\N\t30", "1\t10", "2\t20", "3\t20"}},
      {"K", "K", {"3\t20", "2\t20", "1\t10", "\\N\t30"}},
      {"V;K", "V", {"\\N\t30", "2\t20", "3\t20", "1\t10"}},
  };
  for (const auto& o : orders) {
    SCOPED_TRACE(o.order);
    auto sorted = Project(Table("T1"), List([] {
                            std::vector<TVRXSelectListItem> v;
                            v.push_back(Field("K"));
                            v.push_back(Field("V"));
                            return v;
                          }()));
    sorted->SetSortOrder(o.order, o.descending, "");
    sorted->Open(true);
    EXPECT_EQ(Read(*sorted), o.rows);
  }
  // ORDER BY a column the select list leaves out.
  auto root = Project(Table("T1"), List([] {
                        std::vector<TVRXSelectListItem> v;
                        v.push_back(Field("S"));
                        return v;
                      }()));
  // K descending orders 3, 2, 1, NULL, which gives S values a, b, a, c, and K stays out of the
  // output names.
  root->SetSortOrder("K", "K", "");
  root->Open(true);
  EXPECT_EQ(Read(*root), (Rows{"a", "b", "a", "c"}));
  EXPECT_EQ(Names(*root), std::vector<std::string>{"S"});
}

TEST_F(AlgebraTest, DistinctRowsInOrder) {
  auto root = Project(Table("T1"), List([] {
                        std::vector<TVRXSelectListItem> v;
                        v.push_back(Field("V"));
                        return v;
                      }()),
                      true);
  root->SetSortOrder("V", "V", "");
  root->Open(true);
  // DISTINCT V with V descending gives 30, 20, 10 once each.
  EXPECT_EQ(Read(*root), (Rows{"30", "20", "10"}));
  // DISTINCT over NULLs keeps one of them.
  auto keys = Project(Table("T2"), List([] {
                        std::vector<TVRXSelectListItem> v;
                        v.push_back(Field("K"));
                        return v;
                      }()),
                      true);
  keys->Open(true);
  // T2's two K=1 rows collapse into one, and its single NULL is kept.
  EXPECT_EQ(Sorted(Read(*keys)), (Rows{"1", "3", "5", "\\N"}));
}

TEST_F(AlgebraTest, ConditionsArePlacedDeepestFirst) {
  // Over an inner join each term goes to the table it reads; a term over
  // both inputs stays on the join.
  auto join = Join(jkInner);
  // The raw pointers are taken before the join moves into the root, which owns both inputs
  // afterwards.
  TVRXAO* t1 = join->Left();
  TVRXAO* t2 = join->Right();
  auto root = Project(std::move(join), List([] {
                        std::vector<TVRXSelectListItem> v;
                        v.push_back(Field("W"));
                        return v;
                      }()));
  auto where = Condition("T2.W < 300 AND T1.V = 10 AND T1.V + T2.W > 0");
  EXPECT_TRUE(DistributeToJoins(*where, *root));
  ASSERT_NE(t1->Condition(), nullptr);
  ASSERT_NE(t2->Condition(), nullptr);
  // root->Left() is the join, and the mixed term T1.V + T2.W > 0 stays there with eoGreater at its
  // top.
  EXPECT_EQ(root->Left()->Condition()->Root()->Operator(), eoGreater);
  root->Open(true);
  // T1.V = 10 leaves K=1, and T2.W < 300 leaves 100, 101 and 300, but 300 belongs to K=3, so only
  // 100 and 101 match.
  EXPECT_EQ(Sorted(Read(*root)), (Rows{"100", "101"}));

  // Below an outer join nothing moves: the term on the right input tests
  // the joined rows, NULLs included.
  auto left = Join(jkLeft);
  TVRXAO* right = left->Right();
  auto outer = Project(std::move(left), List([] {
                         std::vector<TVRXSelectListItem> v;
                         v.push_back(Field("K", "T1"));
                         return v;
                       }()));
  auto isNull = Condition("T2.W IS NULL");
  EXPECT_TRUE(DistributeToJoins(*isNull, *outer));
  EXPECT_EQ(right->Condition(), nullptr);
  outer->Open(true);
  // T2.W IS NULL keeps the T1 rows with no partner: K=2 and the NULL key.
  EXPECT_EQ(Sorted(Read(*outer)), (Rows{"2", "\\N"}));

  // BETWEEN on a table keeps its meaning (NULLs rejected) as two index
  // conditions.
  auto between = Project(Table("T2"), List([] {
                           std::vector<TVRXSelectListItem> v;
                           v.push_back(Field("W"));
                           return v;
                         }()));
  auto range = Condition("K BETWEEN 1 AND 3 AND NOT (W BETWEEN 101 AND 200)");
  EXPECT_TRUE(DistributeToJoins(*range, *between));
  between->Open(true);
  // K between 1 and 3 keeps W 100, 101 and 300 and drops the NULL key, and the NOT BETWEEN term
  // removes 101.
  EXPECT_EQ(Sorted(Read(*between)), (Rows{"100", "300"}));

  // A term no operator can evaluate stays.
  auto unknown = Condition("Z = 1");
  auto plain = Project(Table("T1"), List([] {
                         std::vector<TVRXSelectListItem> v;
                         v.push_back(Field("K"));
                         return v;
                       }()));
  // Z is not a field of T1, so DistributeToJoins returns false and the condition keeps its root.
  EXPECT_FALSE(DistributeToJoins(*unknown, *plain));
  EXPECT_NE(unknown->Root(), nullptr);
}

// Subqueries whose trees the test builds by hand, standing for the SQL
// statements.
class SubqueryContext : public TVRXExprQueryContext {
 public:
  // CreateSubquery ignores its three integers and returns whatever make_ builds, while the other
  // members return fixed empty values.
  explicit SubqueryContext(std::function<std::unique_ptr<TVRXSubqueryExecutor>()> make)
      : make_(std::move(make)) {}
  bool InMemory() const override { return false; }
  std::string DatabaseName() const override { return ""; }
  std::unique_ptr<TVRXLastAutoincSource> OpenLastAutoinc(std::string_view, bool,
                                                         std::string_view) override {
    return nullptr;
  }
  std::unique_ptr<TVRXSubqueryExecutor> CreateSubquery(int32_t, int32_t, int32_t) override {
    return make_();
  }

 private:
  std::function<std::unique_ptr<TVRXSubqueryExecutor>()> make_;
};

TEST_F(AlgebraTest, SubqueriesRun) {
  // SELECT K FROM T2 [WHERE where] as a subquery.
  int builds = 0;
  // Returns a factory for SELECT <column> FROM T2, and builds counts each time a tree is made.
  auto subquery = [&](std::string where, std::string column = "K") {
    return [this, where, column, &builds]() -> std::unique_ptr<TVRXSubqueryExecutor> {
      return std::make_unique<TVRXAOSubquery>(
          [this, where, column, &builds](TVRXExprRowSource* outerOperator,
                                         TVRXExprRowSource* outerCursor, bool allowUnplaced,
                                         bool& allPlaced) {
            ++builds;
            auto root = Project(Table("T2"), List([&] {
                                  std::vector<TVRXSelectListItem> v;
                                  // The column list is split at commas, so "K,W" gives two fields;
                                  // the <= lets a string with no comma still yield one field.
                                  for (size_t start = 0; start <= column.size();) {
                                    size_t end = column.find(',', start);
                                    if (end == std::string::npos) end = column.size();
                                    v.push_back(Field(column.substr(start, end - start)));
                                    start = end + 1;
                                  }
                                  return v;
                                }()));
            // allPlaced stays true unless DistributeToJoins cannot place the WHERE, and an
            // unplaced WHERE is an error unless allowUnplaced is set.
            allPlaced = true;
            if (!where.empty()) {
              auto condition = Condition(where);
              // The outer operator and cursor are passed so that a correlated term such as T1.K
              // can read the current outer row.
              allPlaced = DistributeToJoins(*condition, *root, outerOperator, outerCursor);
              if (!allPlaced && !allowUnplaced)
                throw EVRXException("Search condition is not applicable", 30144);
            }
            return std::unique_ptr<TVRXAO>(std::move(root));
          });
    };
  };
  const struct {
    const char* condition;
    std::string where;
    std::string column;
    Rows rows;
  } cases[] = {
      {"K IN (SELECT K FROM T2)", "", "K", {"1", "3"}},
      {"K NOT IN (SELECT K FROM T2)", "", "K", {"2"}},
      {"EXISTS (SELECT K FROM T2)", "W > 900", "K", {"1", "2", "3", "\\N"}},
      {"EXISTS (SELECT K FROM T2)", "W > 5000", "K", {}},
      {"V > ALL (SELECT K FROM T2)", "K IS NOT NULL", "K", {"1", "2", "3", "\\N"}},
      {"V < ANY (SELECT W FROM T2)", "W < 20", "W", {}},
      {"K = (SELECT K FROM T2)", "W = 500", "K", {}},
      {"K + 2 = (SELECT K FROM T2)", "W = 500", "K", {"3"}},
      // Correlated: the outer row's K.
      {"EXISTS (SELECT K FROM T2)", "T2.K = T1.K AND W > 100", "K", {"1", "3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition + std::string(" / ") + c.where);
    SubqueryContext query(subquery(c.where, c.column));
    auto root = Project(Table("T1"), List([] {
                          std::vector<TVRXSelectListItem> v;
                          v.push_back(Field("K"));
                          return v;
                        }()));
    auto where = Condition(c.condition, &query);
    // A subquery term is evaluated above the table (its own tree runs
    // there).
    EXPECT_TRUE(DistributeToJoins(*where, *root));
    root->Open(true);
    EXPECT_EQ(Sorted(Read(*root)), Sorted(c.rows));
  }
  // A scalar subquery of several rows or columns, or of none.
  const struct {
    std::string where;
    std::string column;
    const char* message;
  } errors[] = {
      {"", "K", "Subquery must have only one row - Native error: 30077"},
      {"W = 1", "K", "Subquery must have one row, but it contains 0 rows - Native error: 30077"},
      {"W = 500", "K,W",
       "Subquery must have only one result field, but subquery's FieldCount=2 - Native error: "
       "30077"},
  };
  // As a scalar in the select list, no WHERE gives 5 rows, W = 1 gives none, and "K,W" gives two
  // columns; each case fails at Open, and no temporary table is left afterwards.
  for (const auto& e : errors) {
    SCOPED_TRACE(e.message);
    SubqueryContext query(subquery(e.where, e.column));
    auto root = Project(Table("T1"), List([&] {
                          std::vector<TVRXSelectListItem> v;
                          v.push_back(Expr("(SELECT K FROM T2)", "Q", &query));
                          return v;
                        }()));
    EXPECT_EQ(MessageOf([&] { root->Open(true); }), e.message);
    root.reset();
    EXPECT_EQ(TemporaryTables(), 0);
  }
  // A subquery inside itself, without end: refused at a bound, the stack
  // whole.
  std::function<std::unique_ptr<TVRXSubqueryExecutor>()> endless;
  // Every subquery tree built here selects the same scalar subquery again; endless is assigned
  // after recursive captures it by reference.
  SubqueryContext recursive([&] { return endless(); });
  endless = [&]() -> std::unique_ptr<TVRXSubqueryExecutor> {
    return std::make_unique<TVRXAOSubquery>(
        [&](TVRXExprRowSource*, TVRXExprRowSource*, bool, bool& allPlaced) {
          allPlaced = true;
          return Project(Table("T2"), List([&] {
                           std::vector<TVRXSelectListItem> v;
                           v.push_back(Expr("(SELECT K FROM T2)", "Q", &recursive));
                           return v;
                         }()));
        });
  };
  // The nesting is cut off beyond 32 levels with an error, and no temporary table stays behind.
  EXPECT_EQ(MessageOf([&] {
              auto deep = Project(Table("T1"), List([&] {
                                    std::vector<TVRXSelectListItem> v;
                                    v.push_back(Expr("(SELECT K FROM T2)", "Q", &recursive));
                                    return v;
                                  }()));
              deep->Open(true);
            }),
            "Subqueries are nested too deeply (more than 32 levels) - Native error: 30077");
  EXPECT_EQ(TemporaryTables(), 0);

  // An uncorrelated subquery runs once for all rows.
  SubqueryContext query(subquery("", "K"));
  auto root = Project(Table("T1"), List([&] {
                        std::vector<TVRXSelectListItem> v;
                        v.push_back(Field("K"));
                        return v;
                      }()));
  auto where = Condition("K IN (SELECT K FROM T2)", &query);
  DistributeToJoins(*where, *root);
  // builds is reset after the tree is set up so that only Open is counted, and T1's 4 rows would
  // reach 4 builds if the subquery ran once per row.
  builds = 0;
  root->Open(true);
  EXPECT_LE(builds, 3);
}

}  // namespace
}  // namespace vrx
