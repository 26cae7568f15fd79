// Random and mutated statements over a small schema: every text either
// runs or fails with an engine error; nothing crashes, hangs or leaks
// (the sanitizers watch), and the file stays sound.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/query/sql/VRXSQLProcessor.h"
#include "tests/support/TableTestSupport.h"
#include "tools/vrxcheck/VRXCheck.h"

namespace vrx {
namespace {

// Two tables for the statements to work on. t has a primary key on id and NULLs in both a and s. u
// has no key, and its ids 1 and 3 match rows of t, so joins, IN and EXISTS find rows. The script
// is run once, as one text of semicolon-separated statements, before the loop.
const char* const kSchema =
    "CREATE TABLE t (id INTEGER, a INTEGER, s STRING(10), PRIMARY KEY (id));"
    "CREATE TABLE u (id INTEGER, b INTEGER);"
    "INSERT INTO t VALUES (1, 10, 'x'); INSERT INTO t VALUES (2, NULL, 'y');"
    "INSERT INTO t VALUES (3, 30, NULL); INSERT INTO u VALUES (1, 5); INSERT INTO u VALUES (3, 7)";

// Valid statements covering queries, set operations, nested subqueries, derived tables, DML, a
// rolled-back transaction and DDL. Mutate bends them slightly, so most texts get past the first
// tokens and reach the deeper parser and executor paths.
const char* const kSeeds[] = {
    "SELECT * FROM t",
    "SELECT DISTINCT a, s FROM t WHERE a > 5 ORDER BY 2 DESC",
    "SELECT TOP 2, 1 id FROM t ORDER BY id",
    "SELECT t.id, u.b FROM t LEFT JOIN u ON t.id = u.id WHERE u.b IS NULL",
    "SELECT s, COUNT(*), SUM(a) FROM t GROUP BY s HAVING COUNT(*) > 0",
    "SELECT id FROM t UNION ALL SELECT id FROM u INTERSECT SELECT b FROM u",
    "SELECT a FROM t WHERE id IN (SELECT id FROM u WHERE b > (SELECT MIN(b) FROM u))",
    "SELECT x.id FROM (SELECT id FROM t) x, u WHERE x.id = u.id",
    "SELECT * INTO MEMORY r FROM t",
    "INSERT INTO u (id, b) VALUES (9, 9)",
    "INSERT INTO u SELECT id, a FROM t WHERE a IS NOT NULL",
    "UPDATE t SET a = a + 1, s = 'z' WHERE id = 2",
    "DELETE FROM u WHERE b > 6",
    "START TRANSACTION; UPDATE t SET id = id + 10; ROLLBACK",
    "CREATE TABLE v (n AUTOINC(INCREMENT 2), c CHAR(3) DEFAULT 'a' NOT NULL, UNIQUE INDEX (c))",
    "ALTER TABLE u ADD (c INTEGER DEFAULT 1)",
    "CREATE INDEX ib ON u (b DESC)",
    "DROP TABLE IF EXISTS v",
};

// Vocabulary for RandomText and for the words that Mutate inserts or substitutes: keywords, the
// schema's names, punctuation and a few literals.
const char* const kTokens[] = {
    "SELECT", "FROM", "WHERE", "(", ")", ",", "*", "t", "u", "id", "a", "'q'", "NULL", "1",
    "UNION", "JOIN", "ON", "ORDER", "BY", "GROUP", "=", "<", "AND", "OR", "NOT", "IN", ";",
    "INSERT", "INTO", "VALUES", "UPDATE", "SET", "DELETE", "CREATE", "TABLE", "DROP", "INDEX",
    "ALTER", "ADD", "TOP", "DISTINCT", ".", "x", "COUNT", "MAX", "AS", "LEFT", "COMMIT",
    "ROLLBACK", "START", "TRANSACTION", "TRUNCATE", "RENAME", "TO", "PRIMARY", "KEY", "-1",
    "INTEGER", "STRING", "10", "AUTOINC", "MEMORY", "HAVING", "EXISTS", "BETWEEN", "LIKE"};

// Spaces end a word. Each parenthesis and comma becomes a word of its own, so "COUNT(*)," gives
// "COUNT", "(", "*", ")", ",". Quotes are not tracked, so a string literal containing a space is
// split in two.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else if (c == '(' || c == ')' || c == ',') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      words.emplace_back(1, c);
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

std::string Mutate(const std::string& seed, std::mt19937& random) {
  std::vector<std::string> words = Split(seed);
  // Up to three changes; a third of the texts stay as they are.
  const int steps = static_cast<int>(random() % 4);
  // An erase or a truncation can empty the list, and random() % words.size() would then divide by
  // zero, so the loop stops.
  for (int s = 0; s < steps && !words.empty(); ++s) {
    // at is in [0, size), so erase and indexing are in range, and the insert puts the token before
    // the word at that position.
    const size_t at = random() % words.size();
    // The five edits are chosen uniformly: delete, insert, replace, swap two words, or truncate.
    switch (random() % 5) {
      case 0:
        words.erase(words.begin() + static_cast<long>(at));
        break;
      case 1:
        words.insert(words.begin() + static_cast<long>(at), kTokens[random() % std::size(kTokens)]);
        break;
      case 2:
        words[at] = kTokens[random() % std::size(kTokens)];
        break;
      case 3:
        std::swap(words[at], words[random() % words.size()]);
        break;
      default:
        // Truncation drops the word at `at` and everything after it. At 0 it empties the list,
        // which ends the loop.
        words.resize(at);
        break;
    }
  }
  std::string text;
  // Words are rejoined with a trailing space each, so "(1," comes back as "( 1 , ". The tokenizer
  // has to read both spacings the same way.
  for (const std::string& word : words) text += word + " ";
  return text;
}

// Between 0 and 24 tokens. A count of 0 gives an empty text, which the processor refuses as a
// blank command.
std::string RandomText(std::mt19937& random) {
  std::string text;
  const int count = static_cast<int>(random() % 25);
  for (int i = 0; i < count; ++i) text += std::string(kTokens[random() % std::size(kTokens)]) + " ";
  return text;
}

TEST(SQLFuzzTest, RandomAndMutatedStatementsFailWithEngineErrorsOnly) {
  pelvaro::test::CreateDatabaseFile("fuzz.vrx");
  // A fixed seed makes the 2500 texts the same on every run, so any failure repeats.
  std::mt19937 random(20261213);
  int ran = 0;
  int failed = 0;
  {
    // The session and processor live in this block, so they are destroyed before the file check
    // below opens the file.
    TVRXLocalSession session;
    pelvaro::test::ConnectSession(session, "fuzz.vrx");
    TVRXSQLSessionOwner owner(session);
    TVRXSQLProcessor processor(owner);
    // The schema runs outside any try, so an exception here fails the test rather than being
    // counted.
    processor.SetSQL(kSchema);
    processor.Execute();
    for (int i = 0; i < 2500; ++i) {
      // Every fourth text is random tokens, and the other three are mutated seeds.
      const std::string text = i % 4 == 0 ? RandomText(random)
                                          : Mutate(kSeeds[random() % std::size(kSeeds)], random);
      processor.SetSQL(text);
      try {
        processor.Execute();
        ++ran;
      } catch (const Exception& e) {
        // FUZZ_VERBOSE=1 lists every refused text with its error.
        if (std::getenv("FUZZ_VERBOSE") != nullptr) std::printf("%s\n  -> %s\n", text.c_str(), e.what());
        ++failed;
      } catch (const std::exception& e) {
        ADD_FAILURE() << "not an engine error: " << e.what() << "\n  for: " << text;
      }
      // A mutated text can open a transaction and never close it. Rolling it back one time in four
      // lets later texts run both inside and outside a transaction.
      if (session.inTransaction && random() % 4 == 0) session.Rollback();
    }
    // Nothing uncommitted is left when the session is destroyed.
    if (session.inTransaction) session.Rollback();
  }
  // Both kinds of outcome were met, and the file is sound.
  EXPECT_GT(ran, 100);
  EXPECT_GT(failed, 100);
  std::ostringstream report;
  EXPECT_EQ(check::CheckDatabaseFile("fuzz.vrx", report), check::kSound) << report.str();
}

TEST(SQLFuzzTest, DeepNestingAndLongListsAreRefusedWithAnError) {
  pelvaro::test::CreateDatabaseFile("deep.vrx");
  TVRXLocalSession session;
  pelvaro::test::ConnectSession(session, "deep.vrx");
  TVRXSQLSessionOwner owner(session);
  TVRXSQLProcessor processor(owner);
  processor.SetSQL("CREATE TABLE t (a INTEGER)");
  processor.Execute();
  // Returns the engine's message, or "no exception" if the text ran. Any other exception escapes
  // the lambda and fails the test.
  const auto message = [&](const std::string& text) -> std::string {
    processor.SetSQL(text);
    try {
      processor.Execute();
    } catch (const Exception& e) {
      return e.Message();
    }
    return "no exception";
  };
  // 5000 parentheses: first around a whole query, then around a table name. Both must be stopped
  // by the nesting limit rather than by running out of stack.
  const int depth = 5000;
  EXPECT_NE(message(std::string(depth, '(') + "SELECT a FROM t" + std::string(depth, ')'))
                .find("Statement is nested too deeply"),
            std::string::npos);
  EXPECT_NE(message("SELECT * FROM " + std::string(depth, '(') + "t" + std::string(depth, ')'))
                .find("Statement is nested too deeply"),
            std::string::npos);
  std::string nested = "SELECT a FROM t";
  // 300 derived tables, each inside the FROM of the next and aliased x0, x1, ... Only part of the
  // message is matched, since this case may be phrased differently.
  for (int i = 0; i < 300; ++i) nested = "SELECT a FROM (" + nested + ") x" + std::to_string(i);
  EXPECT_NE(message(nested).find("nested too deeply"), std::string::npos);
  std::string list = "SELECT a";
  // 5001 select-list entries, which must hit the column limit.
  for (int i = 0; i < 5000; ++i) list += ", a";
  EXPECT_NE(message(list + " FROM t").find("Too many columns"), std::string::npos);
  // A moderately nested statement still runs.
  EXPECT_EQ(message(std::string(20, '(') + "SELECT a FROM t" + std::string(20, ')')), "no exception");
}

}  // namespace
}  // namespace vrx
