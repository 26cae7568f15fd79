// The import-3m line of bench_table: a CSV file of N rows (3,000,000 unless
// --import-rows says otherwise; about 48 bytes a row: K, a name, a score, a
// note) imported into a new table in one transaction. Ours: the vrxsql
// program itself, `vrxsql --single-user DB ".import CSV t"` (the file for
// this program alone, as SQLite's writer holds it while it commits; the
// shared mode commits every page allocation, which costs a few syncs a
// page); SQLite:
// the same rows parsed from the same file and inserted with one prepared
// INSERT in one transaction (default journal, synchronous=FULL). Each side
// runs in a child process of its own, so that its peak resident set
// (ru_maxrss of that child) is its own. Both tables must then hold the same
// count and sum of scores, else the run fails with exit status 1. Prints
// time and peak memory of both sides and their ratios.
#include <sqlite3.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void ImportFail(const std::string& what) {
  std::fprintf(stderr, "import-3m: %s\n", what.c_str());
  std::exit(1);
}

constexpr const char* kCsv = "bench_import.csv";
constexpr const char* kVrx = "bench_import.vrx";
constexpr const char* kSqlite = "bench_import.sqlite";
constexpr const char* kCount = "bench_import.count";

int64_t Score(int64_t k) { return (k * 7919) % 100000; }

// Writes the CSV file; returns the sum of the scores.
int64_t WriteCsv(int64_t rows) {
  std::FILE* out = std::fopen(kCsv, "wb");
  if (out == nullptr) ImportFail("cannot write " + std::string(kCsv));
  std::fputs("k,name,score,note\n", out);
  int64_t sum = 0;
  for (int64_t k = 1; k <= rows; ++k) {
    sum += Score(k);
    std::fprintf(out, "%" PRId64 ",Player %" PRId64 " of club %" PRId64 ",%" PRId64 ",round %d\n",
                 k, k, k % 97, Score(k), static_cast<int>(k % 12) + 1);
  }
  if (std::fclose(out) != 0) ImportFail("cannot write " + std::string(kCsv));
  return sum;
}

struct ChildRun {
  double ms = 0;
  long maxRssKb = 0;
};

// Waits for `child`; its time since `start` and its peak resident set.
ChildRun Await(pid_t child, Clock::time_point start, const char* what) {
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) ImportFail(std::string("wait for ") + what);
  ChildRun run;
  run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  run.maxRssKb = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    ImportFail(std::string(what) + " failed (status " + std::to_string(status) + ")");
  return run;
}

// Runs vrxsql with `arguments`, standard output into `output` (or the
// bench's own when null).
ChildRun RunVrxsql(const std::vector<std::string>& arguments, const char* output) {
  std::vector<std::string> words{PELVARO_VRXSQL_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr)
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t child = 0;
  const auto start = Clock::now();
  const int error = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) ImportFail("cannot start " + words[0] + ": " + std::strerror(error));
  return Await(child, start, "vrxsql");
}

void Check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    ImportFail(std::string("sqlite ") + what + ": " + sqlite3_errmsg(db));
}

// The SQLite side, in the child: parse the CSV, insert every row.
int SqliteImport() {
  sqlite3* db = nullptr;
  if (sqlite3_open(kSqlite, &db) != SQLITE_OK) return 1;
  Check(sqlite3_exec(db, "CREATE TABLE t(k INTEGER, name TEXT, score INTEGER, note TEXT)", nullptr,
                     nullptr, nullptr),
        db, "create");
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr), db,
        "prepare");
  std::ifstream in(kCsv);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    const size_t a = line.find(','), b = line.find(',', a + 1), c = line.find(',', b + 1);
    if (c == std::string::npos) return 1;
    sqlite3_bind_int64(insert, 1, std::strtoll(line.c_str(), nullptr, 10));
    sqlite3_bind_text(insert, 2, line.data() + a + 1, static_cast<int>(b - a - 1), SQLITE_STATIC);
    sqlite3_bind_int64(insert, 3, std::strtoll(line.c_str() + b + 1, nullptr, 10));
    sqlite3_bind_text(insert, 4, line.data() + c + 1, static_cast<int>(line.size() - c - 1),
                      SQLITE_STATIC);
    Check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
  return 0;
}

void SqliteCountAndSum(int64_t& count, int64_t& sum) {
  sqlite3* db = nullptr;
  if (sqlite3_open(kSqlite, &db) != SQLITE_OK) ImportFail("cannot open " + std::string(kSqlite));
  sqlite3_stmt* query = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT COUNT(*), SUM(score) FROM t", -1, &query, nullptr), db,
        "count");
  Check(sqlite3_step(query), db, "count");
  count = sqlite3_column_int64(query, 0);
  sum = sqlite3_column_int64(query, 1);
  sqlite3_finalize(query);
  sqlite3_close(db);
}

void RemoveFiles() {
  for (const char* file :
       {kCsv, kVrx, "bench_import.vrx-journal", kSqlite, "bench_import.sqlite-journal", kCount})
    std::filesystem::remove(file);
}

}  // namespace

void RunImportLine(int64_t rows) {
  RemoveFiles();
  const int64_t sum = WriteCsv(rows);

  // Ours: the shell's .import, a table created (text fields) and filled in
  // one transaction.
  const ChildRun ours =
      RunVrxsql({"--single-user", kVrx, std::string(".import ") + kCsv + " t"}, nullptr);
  RunVrxsql({kVrx, "SELECT COUNT(*), SUM(CAST(score AS INTEGER)) FROM t"}, kCount);
  std::ifstream counted(kCount);
  std::string text((std::istreambuf_iterator<char>(counted)), std::istreambuf_iterator<char>());
  long long ourCount = -1, ourSum = -1;
  // The first line of digits holds the two values, whatever separates them.
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (std::sscanf(text.c_str() + at, "%lld%*[^0-9-]%lld", &ourCount, &ourSum) == 2) break;
    if (text.find('\n', at) == std::string::npos) break;
  }

  // SQLite, in a child of its own.
  const auto start = Clock::now();
  const pid_t child = fork();
  if (child < 0) ImportFail("fork");
  if (child == 0) _exit(SqliteImport());
  const ChildRun theirs = Await(child, start, "sqlite import");
  int64_t theirCount = 0, theirSum = 0;
  SqliteCountAndSum(theirCount, theirSum);

  if (ourCount != rows || theirCount != rows || ourSum != sum || theirSum != sum)
    ImportFail("results differ: vrx count " + std::to_string(ourCount) + " sum " +
               std::to_string(ourSum) + "; sqlite count " + std::to_string(theirCount) + " sum " +
               std::to_string(theirSum) + "; expected " + std::to_string(rows) + " and " +
               std::to_string(sum));
  std::printf(
      "op=import-3m rows=%lld csv_mb=%.1f vrx_ms=%.1f sqlite_ms=%.1f ratio=%.2f "
      "vrx_maxrss_mb=%.1f sqlite_maxrss_mb=%.1f rss_ratio=%.2f\n",
      static_cast<long long>(rows),
      static_cast<double>(std::filesystem::file_size(kCsv)) / (1024.0 * 1024.0), ours.ms, theirs.ms,
      ours.ms / theirs.ms, ours.maxRssKb / 1024.0, theirs.maxRssKb / 1024.0,
      static_cast<double>(ours.maxRssKb) / static_cast<double>(theirs.maxRssKb));
  std::fflush(stdout);
  RemoveFiles();
}
