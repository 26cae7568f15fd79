// SQL statements through our processor against SQLite, in the manner of
// SQLite's speedtest1: the same SQL text on both sides (translated only
// where the dialects differ: START TRANSACTION for BEGIN, TOP for LIMIT),
// files in the current directory, SQLite in its default journal mode with
// synchronous=FULL. At size S (default 100) N = S * 1000 rows:
//   insert          N rows into t1 (no index) in one transaction
//   insert-indexed  N rows into t2 (unique index on a) in one transaction
//   insert-auto     S * 10 rows into t3, each its own transaction
//   range           50 counts and sums over 1 % ranges of t1.b (no index)
//   range-indexed   the same over t2.a (indexed)
//   like            10 counts of t1.c LIKE '%NNN%'
//   order           t1 read in full ORDER BY b (no index)
//   order-indexed   t2 read in full ORDER BY a (indexed)
//   create-index    CREATE INDEX on t1.b of the filled table
//   update-range    50 updates of 1 % ranges of t1.b in one transaction
//   update-key      N / 10 updates of t2 by key in one transaction
//   delete-range    50 deletes of 0.1 % ranges of t1.b in one transaction
//   delete-key      N / 10 deletes of t2 by key in one transaction
//   join            a count over t1, t2, t3 joined on a
//   drop-create     DROP TABLE t1 and CREATE TABLE t1 again
//   size            both files at the end, in bytes
// Every result row's numbers are summed on both sides; the run fails with
// exit status 1 when the sums differ.
// Usage: bench_sql [--size S]
#include <sqlite3.h>

#include <chrono>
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
#include "engine/storage/records/VRXRecordManager.h"
#include "engine/storage/tables/VRXDiskTableData.h"

using namespace vrx;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// A number spelled in words, as speedtest1 fills its text column.
std::string Words(int64_t n) {
  static const char* const kOnes[] = {"zero", "one", "two", "three", "four",
                                      "five", "six", "seven", "eight", "nine"};
  std::string text;
  for (char c : std::to_string(n)) text += std::string(kOnes[c - '0']) + " ";
  return text;
}

// A deterministic spread of values.
int64_t Spread(int64_t i, int64_t n) { return (i * 7919) % n; }

class Ours {
 public:
  explicit Ours(const std::string& file) {
    std::filesystem::remove(file);
    TVRXDiskTableData::Register();
    TVRXDiskDatabaseOptions options;
    options.fileName = file;
    TVRXDiskDatabaseData(options).CreateDatabase();
    session_.databaseFileName = file;
    session_.SetConnected(true);
  }
  // Runs `sql`; the numbers of every result row are added to `sum`.
  void Run(const std::string& sql, int64_t& sum) {
    processor_.SetSQL(sql);
    TVRXCursor* cursor = processor_.Execute();
    if (cursor == nullptr) return;
    TVRXRecordBuffer buffer(*cursor);
    cursor->recordBuffer = buffer.Span();
    TVRXVariant value;
    while (cursor->GetRecord(TVRXReadRequest::kNext) == TVRXReadRequest::kFound)
      for (int32_t f = 0; f < cursor->fieldDefs.Count(); ++f)
        if (cursor->GetFieldValue(value, f, buffer.Span()) &&
            IsNumericType(cursor->fieldDefs.Field(f).StorageType()))
          sum += value.GetAsLargeInt();
    cursor->recordBuffer = {};
  }

 private:
  TVRXLocalSession session_;
  TVRXSQLSessionOwner owner_{session_};
  TVRXSQLProcessor processor_{owner_};
};

class Theirs {
 public:
  explicit Theirs(const std::string& file) {
    std::filesystem::remove(file);
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) Fail("open");
    int64_t ignored = 0;
    Run("PRAGMA synchronous=FULL", ignored);
  }
  ~Theirs() { sqlite3_close(db_); }
  void Run(const std::string& sql, int64_t& sum) {
    const char* rest = sql.c_str();
    while (*rest != 0) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db_, rest, -1, &statement, &rest) != SQLITE_OK) Fail(sql);
      if (statement == nullptr) break;
      int rc;
      while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
        for (int f = 0; f < sqlite3_column_count(statement); ++f)
          if (sqlite3_column_type(statement, f) == SQLITE_INTEGER)
            sum += sqlite3_column_int64(statement, f);
      if (rc != SQLITE_DONE) Fail(sql);
      sqlite3_finalize(statement);
    }
  }

 private:
  [[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "sqlite: %s: %s\n", what.c_str(), sqlite3_errmsg(db_));
    std::exit(2);
  }
  sqlite3* db_ = nullptr;
};

// Our dialect into SQLite's.
std::string Translate(std::string sql) {
  const auto replace = [&](const std::string& from, const std::string& to) {
    for (size_t at = sql.find(from); at != std::string::npos; at = sql.find(from, at + to.size()))
      sql.replace(at, from.size(), to);
  };
  replace("START TRANSACTION", "BEGIN");
  return sql;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t size = 100;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
      size = std::atoll(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench_sql [--size S]\n");
      return 2;
    }
  }
  if (size < 1) size = 1;
  const int64_t n = size * 1000;
  Ours ours("bench_sql.vrx");
  Theirs theirs("bench_sql.sqlite");
  bool agree = true;

  // One test: the statements `make` produces, run on both sides.
  const auto test = [&](const char* name, const std::function<void(std::vector<std::string>&)>& make) {
    std::vector<std::string> statements;
    make(statements);
    int64_t oursSum = 0;
    int64_t theirsSum = 0;
    auto start = Clock::now();
    for (const std::string& sql : statements) ours.Run(sql, oursSum);
    const double oursMs = Ms(start);
    start = Clock::now();
    for (const std::string& sql : statements) theirs.Run(Translate(sql), theirsSum);
    const double theirsMs = Ms(start);
    std::printf("op=%s vrx_ms=%.1f sqlite_ms=%.1f ratio=%.2f\n", name, oursMs, theirsMs,
                theirsMs > 0 ? oursMs / theirsMs : 0.0);
    std::fflush(stdout);
    if (oursSum != theirsSum) {
      std::fprintf(stderr, "%s: results differ: ours %lld, SQLite %lld\n", name,
                   static_cast<long long>(oursSum), static_cast<long long>(theirsSum));
      agree = false;
    }
  };
  const auto inserts = [&](const char* table, int64_t count, bool oneTransaction) {
    return [=](std::vector<std::string>& out) {
      if (oneTransaction) out.push_back("START TRANSACTION");
      for (int64_t i = 1; i <= count; ++i) {
        const int64_t b = Spread(i, count);
        out.push_back(std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(i) + ", " +
                      std::to_string(b) + ", '" + Words(b) + "')");
      }
      if (oneTransaction) out.push_back("COMMIT");
    };
  };
  const auto ranges = [&](const char* sqlFormat, int count, int64_t width) {
    return [=](std::vector<std::string>& out) {
      for (int r = 0; r < count; ++r) {
        const int64_t low = Spread(r + 1, n - width);
        char sql[256];
        std::snprintf(sql, sizeof sql, sqlFormat, static_cast<long long>(low),
                      static_cast<long long>(low + width - 1));
        out.push_back(sql);
      }
    };
  };

  int64_t setupSum = 0;
  for (const char* sql : {"CREATE TABLE t1 (a INTEGER, b INTEGER, c VARCHAR(100))",
                          "CREATE TABLE t2 (a INTEGER, b INTEGER, c VARCHAR(100))",
                          "CREATE UNIQUE INDEX t2a ON t2 (a)",
                          "CREATE TABLE t3 (a INTEGER, b INTEGER, c VARCHAR(100))"}) {
    ours.Run(sql, setupSum);
    theirs.Run(sql, setupSum);
  }
  test("insert", inserts("t1", n, true));
  test("insert-indexed", inserts("t2", n, true));
  test("insert-auto", inserts("t3", size * 10, false));
  test("range", ranges("SELECT COUNT(*), SUM(a) FROM t1 WHERE b BETWEEN %lld AND %lld", 50, n / 100));
  test("range-indexed",
       ranges("SELECT COUNT(*), SUM(b) FROM t2 WHERE a BETWEEN %lld AND %lld", 50, n / 100));
  test("like", [&](std::vector<std::string>& out) {
    for (int i = 0; i < 10; ++i)
      out.push_back("SELECT COUNT(*) FROM t1 WHERE c LIKE '%" + Words(i * 3 + 1) + "%'");
  });
  test("order", [&](std::vector<std::string>& out) { out.push_back("SELECT a, b FROM t1 ORDER BY b"); });
  test("order-indexed",
       [&](std::vector<std::string>& out) { out.push_back("SELECT a, b FROM t2 ORDER BY a"); });
  test("create-index", [&](std::vector<std::string>& out) { out.push_back("CREATE INDEX t1b ON t1 (b)"); });
  test("update-range", [&](std::vector<std::string>& out) {
    out.push_back("START TRANSACTION");
    ranges("UPDATE t1 SET a = a + 1 WHERE b BETWEEN %lld AND %lld", 50, n / 100)(out);
    out.push_back("COMMIT");
  });
  test("update-key", [&](std::vector<std::string>& out) {
    out.push_back("START TRANSACTION");
    for (int64_t i = 1; i <= n / 10; ++i)
      out.push_back("UPDATE t2 SET b = " + std::to_string(i) + " WHERE a = " +
                    std::to_string(Spread(i, n) + 1));
    out.push_back("COMMIT");
  });
  test("delete-range", [&](std::vector<std::string>& out) {
    out.push_back("START TRANSACTION");
    ranges("DELETE FROM t1 WHERE b BETWEEN %lld AND %lld", 50, n / 1000)(out);
    out.push_back("COMMIT");
  });
  test("delete-key", [&](std::vector<std::string>& out) {
    out.push_back("START TRANSACTION");
    for (int64_t i = 1; i <= n / 10; ++i)
      out.push_back("DELETE FROM t2 WHERE a = " + std::to_string(Spread(i * 3, n) + 1));
    out.push_back("COMMIT");
  });
  test("join", [&](std::vector<std::string>& out) {
    out.push_back("SELECT COUNT(*), SUM(t3.b) FROM t1, t2, t3 WHERE t1.a = t2.a AND t2.a = t3.a");
  });
  test("drop-create", [&](std::vector<std::string>& out) {
    out.push_back("DROP TABLE t1");
    out.push_back("CREATE TABLE t1 (a INTEGER, b INTEGER, c VARCHAR(100))");
  });
  std::printf("op=size vrx_bytes=%lld sqlite_bytes=%lld ratio=%.2f\n",
              static_cast<long long>(std::filesystem::file_size("bench_sql.vrx")),
              static_cast<long long>(std::filesystem::file_size("bench_sql.sqlite")),
              static_cast<double>(std::filesystem::file_size("bench_sql.vrx")) /
                  static_cast<double>(std::filesystem::file_size("bench_sql.sqlite")));
  return agree ? 0 : 1;
}
