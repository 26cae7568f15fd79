// Temporary tables (the result tables of queries, in the database "TEMP")
// against SQLite's temporary tables, in the same run.
// Records: INTEGER key K (the numbers 0 .. N-1 in a scrambled order), INTEGER
// value V = 3 K, STRING(30) text S.
//   append   N records appended to a new temporary table (ours: a cursor of a
//            session on "TEMP", Post; SQLite: CREATE TEMP TABLE and a prepared
//            INSERT in one transaction)
//   scan     every record read back in storage order, every field read
//   index    an index on K built from the records and walked in its order,
//            K read (ours: AddIndex, SetIndex, First/GetRecord; SQLite: CREATE
//            INDEX, then SELECT k ... ORDER BY k through it)
// Each runs twice: "-mem" with the memory limits as the machine gives them
// (ours: a tenth of the available memory for records and one for index
// pages; SQLite: temp_store as compiled in, its default cache) and "-file"
// with limits low enough that most records and index pages live in the
// temporary files (ours: a memory budget of 10 MiB, so 1 MiB of records and
// 256 index pages stay in memory; SQLite: PRAGMA temp_store=FILE and a
// cache of 256 pages of 4096 bytes).
// Each line gives wall times (vrx_ms, sqlite_ms, ratio) and CPU times of
// the process (vrx_cpu_ms, sqlite_cpu_ms, cpu_ratio).
// Both sides must read the same values (sums of what scans and walks read);
// the run fails with exit status 1 when they differ.
// Usage: bench_temp [--rows N] [--only vrx|sqlite]
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/query/cursor/VRXCursor.h"
#include "engine/storage/memory/VRXMemoryDatabases.h"
#include "engine/storage/memory/VRXMemoryTableData.h"

using namespace vrx;

namespace {

// Wall time and the process's CPU time (user and system) of one step:
// on a machine shared with other work the CPU time says more about the
// engines than the wall time does.
struct Stamp {
  std::chrono::steady_clock::time_point wall;
  double cpuMs;
};

double CpuMs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Clock {
  static Stamp now() { return {std::chrono::steady_clock::now(), CpuMs()}; }
};

struct Span {
  double wall = 0;
  double cpu = 0;
};

Span Ms(const Stamp& since) {
  return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since.wall)
              .count(),
          CpuMs() - since.cpuMs};
}

constexpr int64_t kFileBudget = int64_t{10} << 20;
constexpr int32_t kSqliteFileCachePages = 256;

struct Timings {
  Span append, scan, index;
};

// What the scan and the index walk read; both engines must agree.
struct Results {
  int64_t scanRows = 0;
  int64_t scanSum = 0;  // K + V + text length of every record
  int64_t walkRows = 0;
  int64_t walkSum = 0;  // K of every record, weighted by its place in the walk
  bool operator==(const Results&) const = default;
};

std::string Text(int32_t k) { return "temporary record " + std::to_string(k); }

// A step coprime with `rows`: key i is (i * step) mod rows.
int64_t Scramble(int32_t rows) {
  int64_t step = 1000003;
  while (std::gcd(step, static_cast<int64_t>(rows)) != 1) ++step;
  return step;
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// --- our engine --------------------------------------------------------------------------------

Timings RunVrx(int32_t rows, bool spill, Results& results) {
  Timings t;
  SetTemporaryMemoryBudget(spill ? kFileBudget : 0);
  TVRXLocalSession session;
  session.databaseName = "TEMP";
  session.SetConnected(true);
  const std::string name = spill ? "BENCH_FILE" : "BENCH_MEM";
  {
    TVRXFieldDefs fields;
    fields.AddField("K", TVRXAdvancedFieldType::Integer);
    fields.AddField("V", TVRXAdvancedFieldType::Integer);
    fields.AddField("S", TVRXAdvancedFieldType::String, 30);
    TVRXIndexDefs indexes;
    TVRXConstraintDefs constraints;
    TVRXLocalCursor cursor;
    cursor.session = &session;
    cursor.tableName = name;
    cursor.temporary = true;
    const auto start = Clock::now();
    cursor.CreateTable(fields, indexes, constraints);
    cursor.OpenTable();
    TVRXRecordBuffer buffer(cursor);
    cursor.recordBuffer = buffer;
    const int64_t step = Scramble(rows);
    TVRXVariant key, value, text;
    for (int32_t i = 0; i < rows; ++i) {
      const auto k = static_cast<int32_t>((i * step) % rows);
      cursor.InitRecord(buffer, false);
      key.SetAsInteger(k);
      cursor.SetFieldValue(key, 0, buffer);
      value.SetAsInteger(3 * k);
      cursor.SetFieldValue(value, 1, buffer);
      text.SetAsString(Text(k));
      cursor.SetFieldValue(text, 2, buffer);
      cursor.Post(true);
      if (cursor.lastResult != 0) Fail("vrx append: " + cursor.LastResultMessage());
    }
    t.append = Ms(start);
    auto* table = dynamic_cast<TVRXTemporaryTableData*>(cursor.Table());
    if (table == nullptr) Fail("vrx: not a temporary table");
    if (spill && !table->TemporaryRecords()->HasFile()) Fail("vrx: the records did not spill");

    auto scanStart = Clock::now();
    cursor.First();
    TVRXVariant v;
    while (cursor.GetRecord(1) == 0) {
      ++results.scanRows;
      cursor.GetFieldValue(v, 0, buffer);
      results.scanSum += v.GetAsLargeInt();
      cursor.GetFieldValue(v, 1, buffer);
      results.scanSum += v.GetAsLargeInt();
      cursor.GetFieldValue(v, 2, buffer);
      results.scanSum += static_cast<int64_t>(v.GetAsString().size());
    }
    t.scan = Ms(scanStart);

    auto indexStart = Clock::now();
    TVRXIndexDef byKey;
    byKey.SetName("ByK");
    byKey.SetColumns({"K"}, {"ASC"}, {"CASE"});
    cursor.AddIndex(byKey);
    cursor.SetIndex("ByK");
    cursor.First();
    while (cursor.GetRecord(1) == 0) {
      cursor.GetFieldValue(v, 0, buffer);
      results.walkSum += v.GetAsLargeInt() * (results.walkRows % 7 + 1);
      ++results.walkRows;
    }
    t.index = Ms(indexStart);
    if (spill && !table->TemporaryPages()->HasFile()) Fail("vrx: the index pages did not spill");
    cursor.CloseTable();  // a temporary table goes with its last cursor
  }
  session.SetConnected(false);
  SetTemporaryMemoryBudget(0);
  return t;
}

// --- SQLite ---------------------------------------------------------------------------------------

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) Fail(std::string("sqlite: ") + error);
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db));
  return statement;
}

Timings RunSqlite(int32_t rows, bool spill, Results& results) {
  Timings t;
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) Fail("sqlite open");
  if (spill) {
    Exec(db, "PRAGMA temp_store=FILE");
    const std::string cache = "PRAGMA temp.cache_size=" + std::to_string(kSqliteFileCachePages);
    Exec(db, cache.c_str());
  }
  auto start = Clock::now();
  Exec(db, "CREATE TEMP TABLE t(k INTEGER, v INTEGER, s VARCHAR(30))");
  if (spill) {
    // The cache size of the temporary database, once it exists.
    const std::string cache = "PRAGMA temp.cache_size=" + std::to_string(kSqliteFileCachePages);
    Exec(db, cache.c_str());
  }
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO t VALUES(?, ?, ?)");
  Exec(db, "BEGIN");
  const int64_t step = Scramble(rows);
  for (int32_t i = 0; i < rows; ++i) {
    const auto k = static_cast<int32_t>((i * step) % rows);
    const std::string text = Text(k);
    sqlite3_bind_int(insert, 1, k);
    sqlite3_bind_int(insert, 2, 3 * k);
    sqlite3_bind_text(insert, 3, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail(sqlite3_errmsg(db));
    sqlite3_reset(insert);
  }
  Exec(db, "COMMIT");
  t.append = Ms(start);
  sqlite3_finalize(insert);

  sqlite3_stmt* scan = Prepare(db, "SELECT k, v, s FROM t");
  start = Clock::now();
  while (sqlite3_step(scan) == SQLITE_ROW) {
    ++results.scanRows;
    results.scanSum += sqlite3_column_int64(scan, 0) + sqlite3_column_int64(scan, 1) +
                       sqlite3_column_bytes(scan, 2);
  }
  t.scan = Ms(start);
  sqlite3_finalize(scan);

  start = Clock::now();
  Exec(db, "CREATE INDEX tk ON t(k)");
  sqlite3_stmt* walk = Prepare(db, "SELECT k FROM t INDEXED BY tk ORDER BY k");
  while (sqlite3_step(walk) == SQLITE_ROW) {
    results.walkSum += sqlite3_column_int64(walk, 0) * (results.walkRows % 7 + 1);
    ++results.walkRows;
  }
  t.index = Ms(start);
  sqlite3_finalize(walk);
  sqlite3_close(db);
  return t;
}

void Check(const Results& ours, const Results& theirs, int32_t rows, const char* mode) {
  const auto text = [](const Results& r) {
    return "scan rows " + std::to_string(r.scanRows) + ", scan sum " + std::to_string(r.scanSum) +
           ", walk rows " + std::to_string(r.walkRows) + ", walk sum " + std::to_string(r.walkSum);
  };
  if (!(ours == theirs) || ours.scanRows != rows || ours.walkRows != rows)
    Fail(std::string("results differ (") + mode + "): vrx " + text(ours) + "; sqlite " +
         text(theirs));
}

void Line(const char* op, int32_t rows, const Span& ours, const Span& theirs) {
  std::printf(
      "op=%s rows=%d vrx_ms=%.1f sqlite_ms=%.1f ratio=%.2f vrx_cpu_ms=%.1f sqlite_cpu_ms=%.1f "
      "cpu_ratio=%.2f\n",
      op, rows, ours.wall, theirs.wall, theirs.wall > 0 ? ours.wall / theirs.wall : 0.0, ours.cpu,
      theirs.cpu, theirs.cpu > 0 ? ours.cpu / theirs.cpu : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  int32_t rows = 1000000;
  bool runVrx = true;
  bool runSqlite = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      rows = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      const std::string only = argv[++i];
      runVrx = only == "vrx";
      runSqlite = only == "sqlite";
    } else {
      std::fprintf(stderr, "usage: bench_temp [--rows N] [--only vrx|sqlite]\n");
      return 2;
    }
  }
  if (rows < 10) Fail("--rows must be at least 10");
  for (const bool spill : {false, true}) {
    Results ourResults, theirResults;
    const Timings ours = runVrx ? RunVrx(rows, spill, ourResults) : Timings{};
    const Timings theirs = runSqlite ? RunSqlite(rows, spill, theirResults) : Timings{};
    if (runVrx && runSqlite) Check(ourResults, theirResults, rows, spill ? "file" : "mem");
    const std::string suffix = spill ? "-file" : "-mem";
    Line(("append" + suffix).c_str(), rows, ours.append, theirs.append);
    Line(("scan" + suffix).c_str(), rows, ours.scan, theirs.scan);
    Line(("index" + suffix).c_str(), rows, ours.index, theirs.index);
  }
  return 0;
}
