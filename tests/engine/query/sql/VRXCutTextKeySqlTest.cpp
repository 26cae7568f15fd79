// Text keys cut to the indexed size (20 bytes of a STRING(30)) in locales
// whose collation does not follow the bytes of a cut: Czech and Slovak "ch"
// is one letter sorting after "h", so a key cut between its "c" and "h"
// must not pass for a text that goes on with another letter after "c"; and
// letters that differ only in their accent decide the order only when no
// later letter does. A search through the index, by condition and by key,
// must find exactly what a scan of the same rows without an index finds,
// and the index order must be the collation's order of the whole texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/query/cursor/VRXCursor.h"
#include "engine/query/sql/VRXSQLProcessor.h"
#include "platform/locale/Locale.h"
#include "tests/support/LocaleForTest.h"
#include "tests/support/TableTestSupport.h"
#include "tests/support/TestSupport.h"

namespace vrx {
namespace {

struct CutKeyCase {
  const char* locale;
  // Texts long enough to be cut; the first 19 bytes are shared.
  std::vector<std::string> names;
  // Bounds of the conditions, beside the names themselves.
  std::vector<std::string> bounds;
};

// 19 bytes, so that byte 20 of the key is the first letter of a given name.
const std::string kSurname = "Novakova-Dvorakova ";
// 19 bytes up to the accented letter's end; the accent alone tells
// "á" from "à" within the cut.
const std::string kCupA = "Zlatá Koruna Turnaj";
const std::string kCupB = "Zlatà Koruna Turnaj";

std::vector<CutKeyCase> Cases() {
  const std::vector<std::string> given = {"Cecilie", "Charlotta", "Chana", "Cyril", "Dana",
                                          "Hana",    "Hynek",     "Ivana", "Čeněk", "chrt"};
  std::vector<std::string> names;
  for (const std::string& g : given) names.push_back(kSurname + g);
  names.push_back(kCupA + " B");
  names.push_back(kCupB + " A");
  const std::vector<std::string> bounds = {kSurname + "C", kSurname + "Ch", kSurname + "E",
                                           kSurname + "H", kSurname + "I", kCupA + " A",
                                           kCupB + " B"};
  return {{"cs_CZ", names, bounds}, {"sk_SK", names, bounds}, {"en_US", names, bounds}};
}

class CutTextKeySqlTest : public testing::Test {
 protected:
  CutTextKeySqlTest() {
    pelvaro::test::CreateDatabaseFile("cut.vrx");
    pelvaro::test::ConnectSession(session_, "cut.vrx");
  }

  TVRXCursor* Run(const std::string& sql) {
    processor_.SetSQL(sql);
    return processor_.Execute();
  }

  std::vector<std::string> Query(const std::string& sql) {
    std::vector<std::string> rows;
    TVRXCursor* cursor = Run(sql);
    if (cursor == nullptr) return rows;
    TVRXRecordBuffer buffer(*cursor);
    cursor->recordBuffer = buffer.Span();
    TVRXVariant value;
    while (cursor->GetRecord(TVRXReadRequest::kNext) == TVRXReadRequest::kFound)
      rows.push_back(cursor->GetFieldValue(value, 0, buffer.Span()) ? value.GetAsString() : "NULL");
    cursor->recordBuffer = {};
    return rows;
  }

  // The named rows a query gives, the fillers left out.
  std::vector<std::string> Named(const std::string& sql) {
    std::vector<std::string> rows = Query(sql);
    std::erase_if(rows, [](const std::string& name) {
      return name.rfind("Filler ", 0) == 0 || name.rfind("Zzz ", 0) == 0;
    });
    return rows;
  }

  // The same rows in `k` (name indexed) and `f` (no index), among enough
  // others that a narrow condition on `k` is answered through its index.
  void Fill(const std::vector<std::string>& names) {
    Run("CREATE TABLE k (id INTEGER, name STRING(30)); CREATE INDEX kn ON k (name); "
        "CREATE TABLE f (id INTEGER, name STRING(30))");
    std::string script;
    int id = 0;
    auto add = [&](const std::string& name) {
      ++id;
      for (const char* table : {"k", "f"})
        script += "INSERT INTO " + std::string(table) + " VALUES (" + std::to_string(id) + ", '" +
                  name + "');";
    };
    for (int i = 0; i < 80; ++i) add("Filler " + std::to_string(1000 + i));
    for (const std::string& name : names) add(name);
    for (int i = 0; i < 80; ++i) add("Zzz " + std::to_string(1000 + i));
    Run("START TRANSACTION;" + script + "COMMIT");
  }

  TVRXLocalSession session_;
  TVRXSQLSessionOwner owner_{session_};
  TVRXSQLProcessor processor_{owner_};
};

TEST_F(CutTextKeySqlTest, IndexSearchesFindWhatAScanFindsAcrossCutContractions) {
  const std::vector<CutKeyCase> cases = Cases();
  for (const CutKeyCase& c : cases) {
    SCOPED_TRACE(c.locale);
    pelvaro::test::ScopedLocale locale(c.locale);
    if (&c != &cases.front()) Run("DROP TABLE k; DROP TABLE f");
    Fill(c.names);

    auto same = [&](const std::string& where) {
      EXPECT_EQ(Named("SELECT name FROM k WHERE " + where + " ORDER BY id"),
                Named("SELECT name FROM f WHERE " + where + " ORDER BY id"))
          << where;
    };
    for (const std::string& bound : c.bounds)
      for (const char* op : {"=", "<", "<=", ">", ">="})
        same("name " + std::string(op) + " '" + bound + "'");
    for (const std::string& name : c.names)
      for (const char* op : {"=", "<=", ">="}) same("name " + std::string(op) + " '" + name + "'");
    for (size_t low = 0; low < c.bounds.size(); ++low)
      for (size_t high = low + 1; high < c.bounds.size(); ++high)
        same("name BETWEEN '" + c.bounds[low] + "' AND '" + c.bounds[high] + "'");

    // The index walks the whole texts in the collation's order.
    std::vector<std::string> expected = c.names;
    std::stable_sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
      return locale::CompareText(a, b, false) < 0;
    });
    EXPECT_EQ(Named("SELECT name FROM k ORDER BY name"), expected);
  }
}

}  // namespace
}  // namespace vrx
