// SELECT statements through the SQL processor and the relational operators
// against SQLite (default settings), both over the same data in files of
// the current directory:
//   t1 (k INTEGER, v INTEGER, s STRING(30)), an index on k, N rows (k 0 ..
//      N-1, v pseudo-random below 1000, s a text whose first letter cycles);
//   t2 (k INTEGER, w INTEGER), 10,000 rows (k every tenth key of t1 from 0,
//      w below 1000).
// The queries, each answered in full (every row read, every field):
//   point        1,000 SELECT v FROM t1 WHERE k = ?
//   range        100 SELECT COUNT(*), SUM(v) FROM t1 WHERE k BETWEEN ? AND ?
//                over 1 % of the keys each
//   scan-filter  SELECT COUNT(*) FROM t1 WHERE v < ? AND s LIKE 'a%'
//   order        SELECT * FROM t1 ORDER BY v, k
//   group        SELECT v % 100, COUNT(*), SUM(k) FROM t1 GROUP BY v % 100
//                (ours has no "%": SELECT v - v / 100 * 100 AS g, COUNT(*),
//                SUM(k) FROM t1 GROUP BY g)
//   join         SELECT COUNT(*) FROM t1 JOIN t2 ON t1.k = t2.k WHERE t2.w < ?
//   distinct     SELECT DISTINCT v FROM t1
//   union        SELECT k FROM t1 UNION SELECT k FROM t2
// Both engines must give the same rows (in the same order where ORDER BY
// fixes it, else as sorted lists); the run fails with exit status 1 when
// they differ. Parameters are "?" on both sides; ours lexes and parses each
// statement text again (the processor has no prepared statements), SQLite
// prepares each statement once and resets it.
// Lines: op=NAME rows=R vrx_ms=... sqlite_ms=... ratio=VRX/SQLITE, where R
// is the number of result rows read and the times are the CPU time of the
// running thread (the machine the benchmarks run on is shared: its wall
// clock mostly counts the wait for a core).
// Usage: bench_select [--rows N] [--only NAME] (--only runs one query, for
// profiling)
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/query/cursor/VRXCursor.h"
#include "engine/query/sql/VRXSQLProcessor.h"
#include "engine/storage/catalog/VRXDiskDatabaseData.h"
#include "engine/storage/tables/VRXDiskTableData.h"

using namespace vrx;

namespace {

using Rows = std::vector<std::string>;

// The thread's CPU time in milliseconds: on a shared machine the wall
// clock mostly measures the wait for a core.
double CpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "bench_select: %s\n", message.c_str());
  std::exit(1);
}

constexpr int32_t kT2Rows = 10000;
constexpr int32_t kPoints = 1000;
constexpr int32_t kRanges = 100;

int32_t ValueOf(int32_t k) { return static_cast<int32_t>((static_cast<int64_t>(k) * 7919 + 13) % 1000); }
std::string TextOf(int32_t k) {
  return std::string(1, static_cast<char>('a' + k % 26)) + " text " + std::to_string(k);
}
int32_t PointKey(int32_t i, int32_t rows) {
  return static_cast<int32_t>((static_cast<int64_t>(i) * 104729) % rows);
}
int32_t RangeStart(int32_t r, int32_t rows) {
  const int32_t width = rows / 100;
  return static_cast<int32_t>((static_cast<int64_t>(r) * 7907) % (rows - width + 1));
}
constexpr int32_t kFilterValue = 500;
constexpr int32_t kJoinW = 300;

// One query of the run: its name, the statements (with their parameter
// values) and whether the row order is fixed.
struct Query {
  const char* name;
  std::string ours;
  std::string theirs;
  std::vector<std::vector<int64_t>> parameters;  // one list per execution
  bool ordered;
};

std::vector<Query> Queries(int32_t rows) {
  std::vector<Query> out;
  Query point{"point", "SELECT v FROM t1 WHERE k = ?", "SELECT v FROM t1 WHERE k = ?", {}, true};
  for (int32_t i = 0; i < kPoints; ++i) point.parameters.push_back({PointKey(i, rows)});
  out.push_back(point);
  Query range{"range", "SELECT COUNT(*), SUM(v) FROM t1 WHERE k BETWEEN ? AND ?",
              "SELECT COUNT(*), SUM(v) FROM t1 WHERE k BETWEEN ? AND ?", {}, true};
  for (int32_t r = 0; r < kRanges; ++r) {
    const int32_t start = RangeStart(r, rows);
    range.parameters.push_back({start, start + rows / 100 - 1});
  }
  out.push_back(range);
  out.push_back({"scan-filter", "SELECT COUNT(*) FROM t1 WHERE v < ? AND s LIKE 'a%'",
                 "SELECT COUNT(*) FROM t1 WHERE v < ? AND s LIKE 'a%'", {{kFilterValue}}, true});
  out.push_back({"order", "SELECT * FROM t1 ORDER BY v, k", "SELECT * FROM t1 ORDER BY v, k",
                 {{}}, true});
  out.push_back({"group", "SELECT v - v / 100 * 100 AS g, COUNT(*), SUM(k) FROM t1 GROUP BY g",
                 "SELECT v % 100, COUNT(*), SUM(k) FROM t1 GROUP BY v % 100", {{}}, false});
  out.push_back({"join", "SELECT COUNT(*) FROM t1 JOIN t2 ON t1.k = t2.k WHERE t2.w < ?",
                 "SELECT COUNT(*) FROM t1 JOIN t2 ON t1.k = t2.k WHERE t2.w < ?", {{kJoinW}},
                 true});
  out.push_back({"distinct", "SELECT DISTINCT v FROM t1", "SELECT DISTINCT v FROM t1", {{}},
                 false});
  out.push_back({"union", "SELECT k FROM t1 UNION SELECT k FROM t2",
                 "SELECT k FROM t1 UNION SELECT k FROM t2", {{}}, false});
  return out;
}

// ---- ours ----

void CreateVrx(const std::string& file, TVRXLocalSession& session, int32_t rows) {
  std::filesystem::remove(file);
  std::filesystem::remove(file + "-journal");
  TVRXDiskTableData::Register();
  TVRXDiskDatabaseOptions options;
  options.fileName = file;
  TVRXDiskDatabaseData(options).CreateDatabase();
  session.databaseFileName = file;
  session.SetConnected(true);
  auto fill = [&](const char* name, bool withText, int32_t count, auto row) {
    TVRXFieldDefs fields;
    fields.AddField("k", TVRXAdvancedFieldType::Integer);
    fields.AddField(withText ? "v" : "w", TVRXAdvancedFieldType::Integer);
    if (withText) fields.AddField("s", TVRXAdvancedFieldType::String, 30);
    TVRXIndexDefs indexes;
    if (withText) {
      auto& index = static_cast<TVRXIndexDef&>(indexes.InternalAddCreated());
      index.SetName("t1_k");
      index.SetColumns({"k"}, {"ASC"}, {"CASE"});
    }
    TVRXConstraintDefs constraints;
    TVRXLocalCursor cursor;
    cursor.session = &session;
    cursor.tableName = name;
    cursor.CreateTable(fields, indexes, constraints);
    cursor.OpenTable();
    TVRXRecordBuffer buffer(cursor);
    cursor.recordBuffer = buffer;
    session.StartTransaction();
    TVRXVariant v;
    for (int32_t i = 0; i < count; ++i) {
      cursor.InitRecord(buffer, true);
      row(i, cursor, buffer.Span(), v);
      cursor.Post(true);
      if (cursor.lastResult != 0) Fail("insert failed: " + cursor.LastResultMessage());
    }
    session.Commit(true);
    cursor.CloseTable();
  };
  fill("t1", true, rows, [](int32_t i, TVRXLocalCursor& c, std::span<uint8_t> b, TVRXVariant& v) {
    v.SetAsInteger(i);
    c.SetFieldValue(v, 0, b);
    v.SetAsInteger(ValueOf(i));
    c.SetFieldValue(v, 1, b);
    v.Clear();
    v.SetAsString(TextOf(i));
    c.SetFieldValue(v, 2, b);
    v.Clear();
  });
  fill("t2", false, kT2Rows,
       [](int32_t i, TVRXLocalCursor& c, std::span<uint8_t> b, TVRXVariant& v) {
         v.SetAsInteger(i * 10);
         c.SetFieldValue(v, 0, b);
         v.SetAsInteger(ValueOf(i * 3 + 1));
         c.SetFieldValue(v, 1, b);
       });
}

std::string Field(const TVRXVariant& v) {
  if (v.IsNull()) return "\\N";
  // Whole numbers print alike on both sides.
  if (IsFloatType(v.DataType())) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", v.GetAsFloat());
    return text;
  }
  return v.GetAsString();
}

double RunVrx(TVRXSQLProcessor& processor, const Query& query, Rows& rows) {
  const double start = CpuMs();
  TVRXVariant v;
  for (const auto& parameters : query.parameters) {
    processor.Params().Clear();
    for (size_t i = 0; i < parameters.size(); ++i)
      processor.Params().Add("p" + std::to_string(i)).SetAsInteger(static_cast<int32_t>(parameters[i]));
    processor.SetSQL(query.ours);
    TVRXCursor* cursor = processor.Execute();
    if (cursor == nullptr) Fail(std::string(query.name) + ": no result");
    const int32_t fields = cursor->fieldDefs.Count();
    cursor->First();
    while (cursor->GetRecord(1) == 0) {
      std::string line;
      for (int32_t f = 0; f < fields; ++f) {
        if (!cursor->GetFieldValue(v, f, cursor->recordBuffer)) v.Clear();
        if (f) line += '\t';
        line += Field(v);
      }
      rows.push_back(std::move(line));
    }
  }
  return CpuMs() - start;
}

// ---- SQLite ----

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    Fail(std::string(what) + ": " + sqlite3_errmsg(db));
}

sqlite3* CreateSqlite(const std::string& file, int32_t rows) {
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  Check(sqlite3_open(file.c_str(), &db), db, "open");
  Check(sqlite3_exec(db,
                     "CREATE TABLE t1 (k INTEGER, v INTEGER, s VARCHAR(30)); "
                     "CREATE INDEX t1_k ON t1 (k); CREATE TABLE t2 (k INTEGER, w INTEGER); BEGIN",
                     nullptr, nullptr, nullptr),
        db, "create");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO t1 VALUES (?, ?, ?)", -1, &insert, nullptr), db,
        "prepare");
  for (int32_t i = 0; i < rows; ++i) {
    const std::string text = TextOf(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_int(insert, 2, ValueOf(i));
    sqlite3_bind_text(insert, 3, text.c_str(), -1, SQLITE_TRANSIENT);
    Check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_prepare_v2(db, "INSERT INTO t2 VALUES (?, ?)", -1, &insert, nullptr), db,
        "prepare");
  for (int32_t i = 0; i < kT2Rows; ++i) {
    sqlite3_bind_int(insert, 1, i * 10);
    sqlite3_bind_int(insert, 2, ValueOf(i * 3 + 1));
    Check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  return db;
}

double RunSqlite(sqlite3* db, const Query& query, Rows& rows) {
  const double start = CpuMs();
  sqlite3_stmt* statement = nullptr;
  Check(sqlite3_prepare_v2(db, query.theirs.c_str(), -1, &statement, nullptr), db, query.name);
  for (const auto& parameters : query.parameters) {
    for (size_t i = 0; i < parameters.size(); ++i)
      sqlite3_bind_int64(statement, static_cast<int>(i + 1), parameters[i]);
    const int columns = sqlite3_column_count(statement);
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      std::string line;
      for (int c = 0; c < columns; ++c) {
        if (c) line += '\t';
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_NULL:
            line += "\\N";
            break;
          case SQLITE_FLOAT: {
            char text[64];
            std::snprintf(text, sizeof text, "%.6g", sqlite3_column_double(statement, c));
            line += text;
            break;
          }
          default:
            line += reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        }
      }
      rows.push_back(std::move(line));
    }
    Check(rc, db, query.name);
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  return CpuMs() - start;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t rows = 100000;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      rows = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench_select [--rows N] [--only NAME]\n");
      return 2;
    }
  }
  if (rows < 1000) Fail("--rows must be at least 1000");
  const std::string ourFile = "bench_select.vrx";
  const std::string theirFile = "bench_select.sqlite";
  int status = 0;
  {
    TVRXLocalSession session;
    CreateVrx(ourFile, session, rows);
    TVRXSQLSessionOwner owner(session);
    sqlite3* db = CreateSqlite(theirFile, rows);
    for (const Query& query : Queries(rows)) {
      if (!only.empty() && only != query.name) continue;
      Rows ours, theirs;
      double ourMs = 0;
      try {
        TVRXSQLProcessor processor(owner);
        ourMs = RunVrx(processor, query, ours);
      } catch (const std::exception& e) {
        Fail(std::string(query.name) + ": " + e.what());
      }
      const double theirMs = RunSqlite(db, query, theirs);
      if (!query.ordered) {
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
      }
      if (ours != theirs) {
        std::fprintf(stderr, "bench_select: %s: the engines differ (%zu rows against %zu)\n",
                     query.name, ours.size(), theirs.size());
        for (size_t i = 0; i < std::min<size_t>(std::max(ours.size(), theirs.size()), 5); ++i)
          std::fprintf(stderr, "  [%zu] %s | %s\n", i, i < ours.size() ? ours[i].c_str() : "-",
                       i < theirs.size() ? theirs[i].c_str() : "-");
        status = 1;
      }
      std::printf("op=%s rows=%zu vrx_ms=%.1f sqlite_ms=%.1f ratio=%.2f\n", query.name,
                  ours.size(), ourMs, theirMs, theirMs > 0 ? ourMs / theirMs : 0.0);
      std::fflush(stdout);
    }
    sqlite3_close(db);
  }
  for (const char* file : {"bench_select.vrx", "bench_select.vrx-journal", "bench_select.sqlite"})
    std::filesystem::remove(file);
  return status;
}
