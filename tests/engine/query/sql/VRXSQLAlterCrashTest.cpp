// ALTER TABLE under crashes and failures. A table t of a few thousand rows
// goes round four shapes (ADD x, MODIFY s wider, DROP x, MODIFY s back),
// one ALTER each. Whatever stops an ALTER (SIGKILL at a random moment of a
// real process, the file system stopping at any write or sync, an I/O error,
// an allocation that fails) the file must pass vrxcheck and hold t under its
// name with the shape before or after that ALTER and every row with its
// values, and no table under a temporary name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/VRXMemory.h"
#include "engine/query/sql/VRXSQLProcessor.h"
#include "engine/storage/catalog/VRXDatabaseRegistry.h"
#include "engine/storage/file/VRXJournal.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TableTestSupport.h"
#include "tools/vrxcheck/VRXCheck.h"

namespace vrx {
namespace {

using test::CrashMode;
using test::FaultFileSystem;

// The four shapes of t and the ALTER that leads from shape i to i + 1.
struct Shape {
  bool hasX;
  int32_t sSize;
};
constexpr Shape kShapes[] = {{false, 20}, {true, 20}, {true, 30}, {false, 30}};
constexpr int kShapeCount = 4;
const char* const kAlters[] = {
    "ALTER TABLE t ADD (x INTEGER DEFAULT 5)",
    "ALTER TABLE t MODIFY (s STRING(30))",
    "ALTER TABLE t DROP (x)",
    "ALTER TABLE t MODIFY (s STRING(20))",
};

int32_t ValueA(int32_t k) { return (k * 7919) % 1000; }
std::string ValueS(int32_t k) { return "r" + std::to_string(k); }

void RunSql(TVRXLocalSession& session, const std::string& sql) {
  TVRXSQLSessionOwner owner(session);
  TVRXSQLProcessor processor(owner);
  processor.SetSQL(sql);
  processor.Execute();
}

// Table t in shape 0 with rows k = 1 .. rows.
void Fill(TVRXLocalSession& session, int32_t rows) {
  RunSql(session, "CREATE TABLE t (k INTEGER, a INTEGER, s STRING(20), PRIMARY KEY (k))");
  std::string sql = "START TRANSACTION;";
  for (int32_t k = 1; k <= rows; ++k)
    sql += "INSERT INTO t VALUES (" + std::to_string(k) + ", " + std::to_string(ValueA(k)) +
           ", '" + ValueS(k) + "');";
  RunSql(session, sql + "COMMIT");
}

// What the file holds: t's shape (-1: none of the four), whether its rows
// are exactly k = 1 .. rows with their values, and the names of all tables.
struct Found {
  int shape = -1;
  bool rowsIntact = false;
  std::vector<std::string> tables;
};

Found Inspect(TVRXLocalSession& session, int32_t rows) {
  Found found;
  session.GetTableNames(found.tables);
  if (!session.TableExists("t")) return found;
  TVRXLocalCursor cursor;
  cursor.session = &session;
  cursor.tableName = "t";
  cursor.OpenTable();
  const TVRXFieldDefs& defs = cursor.fieldDefs;
  const int32_t k = defs.IndexOfName("k");
  const int32_t a = defs.IndexOfName("a");
  const int32_t s = defs.IndexOfName("s");
  const int32_t x = defs.IndexOfName("x");
  const bool keyed = cursor.GetIndexDefs().IndexOfName("C_PK$k") >= 0;
  if (k >= 0 && a >= 0 && s >= 0 && keyed && defs.Count() == (x >= 0 ? 4 : 3)) {
    for (int i = 0; i < kShapeCount; ++i)
      if (kShapes[i].hasX == (x >= 0) && kShapes[i].sSize == defs.Field(s).Size()) found.shape = i;
  }
  if (k < 0 || a < 0 || s < 0) return found;
  TVRXRecordBuffer buffer(cursor);
  cursor.recordBuffer = buffer.Span();
  std::vector<bool> seen(static_cast<size_t>(rows) + 1, false);
  bool intact = true;
  int32_t count = 0;
  TVRXVariant value;
  cursor.First();
  while (cursor.GetRecord(TVRXReadRequest::kNext) == TVRXReadRequest::kFound) {
    ++count;
    if (!cursor.GetFieldValue(value, k, buffer.Span())) {
      intact = false;
      continue;
    }
    const int32_t key = value.GetAsInteger();
    if (key < 1 || key > rows || seen[static_cast<size_t>(key)]) {
      intact = false;
      continue;
    }
    seen[static_cast<size_t>(key)] = true;
    intact = intact && cursor.GetFieldValue(value, a, buffer.Span()) &&
             value.GetAsInteger() == ValueA(key);
    intact = intact && cursor.GetFieldValue(value, s, buffer.Span()) &&
             value.GetAsString() == ValueS(key);
    if (x >= 0)
      intact = intact && cursor.GetFieldValue(value, x, buffer.Span()) && value.GetAsInteger() == 5;
  }
  cursor.recordBuffer = {};
  cursor.CloseTable();
  found.rowsIntact = intact && count == rows;
  return found;
}

Found InspectFile(const std::string& file, int32_t rows) {
  TVRXLocalSession session;
  pelvaro::test::ConnectSession(session, file);
  Found found = Inspect(session, rows);
  session.SetConnected(false);
  return found;
}

std::string CheckReport(const std::string& file, bool& sound) {
  std::ostringstream report;
  sound = check::CheckDatabaseFile(file, report) == check::kSound;
  return report.str();
}

const std::vector<std::string> kOnlyT = {"t"};

// --- SIGKILL ------------------------------------------------------------------------------

constexpr int32_t kKillRows = 1200;

// The child: ALTER after ALTER until killed, each announced on `out` as 'S'
// (with the shape it starts from) before and 'E' after.
[[noreturn]] void AlterForever(const std::string& file, int out) {
  TVRXLocalSession session;
  pelvaro::test::ConnectSession(session, file);
  for (;;) {
    TVRXLocalCursor cursor;
    cursor.session = &session;
    cursor.tableName = "t";
    cursor.OpenTable();
    const bool hasX = cursor.fieldDefs.IndexOfName("x") >= 0;
    const int32_t size = cursor.fieldDefs.Field(cursor.fieldDefs.IndexOfName("s")).Size();
    cursor.CloseTable();
    int shape = 0;
    while (kShapes[shape].hasX != hasX || kShapes[shape].sSize != size) ++shape;
    const char start[2] = {'S', static_cast<char>('0' + shape)};
    if (write(out, start, 2) != 2) _exit(3);
    RunSql(session, kAlters[shape]);
    if (write(out, "E", 1) != 1) _exit(3);
  }
}

TEST(AlterCrash, KilledAtRandomMomentsOfAlterLoop) {
  const std::string file = "alter-kill.vrx";
  pelvaro::test::CreateDatabaseFile(file);
  {
    TVRXLocalSession session;
    pelvaro::test::ConnectSession(session, file);
    Fill(session, kKillRows);
    session.SetConnected(false);
  }
  // How long one ALTER takes here (the sanitizers slow it down a lot):
  // the kills are spread over a few of them.
  int64_t alterMicros = 0;
  {
    const auto begin = std::chrono::steady_clock::now();
    TVRXLocalSession session;
    pelvaro::test::ConnectSession(session, file);
    RunSql(session, kAlters[0]);
    RunSql(session, kAlters[1]);
    RunSql(session, kAlters[2]);
    RunSql(session, kAlters[3]);
    session.SetConnected(false);
    alterMicros = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - begin)
                      .count() /
                  4;
  }
  std::mt19937 random(2718);
  constexpr int kKills = 24;
  int shape = 0;  // as the file holds it
  int during = 0;
  int alters = 0;
  int newShapeAfterKill = 0;
  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round));
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(channel[0]);
      AlterForever(file, channel[1]);
    }
    close(channel[1]);
    // From the child's start to some two ALTERs later.
    usleep(static_cast<useconds_t>(random() % static_cast<uint64_t>(2 * alterMicros + 1)));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself";
    std::string marks;
    char chunk[256];
    for (ssize_t n; (n = read(channel[0], chunk, sizeof chunk)) > 0;) marks.append(chunk, n);
    close(channel[0]);

    // The shapes the file may hold: the last one committed, and while an
    // ALTER was running also the one it makes.
    int before = shape;
    bool inAlter = false;
    for (size_t i = 0; i < marks.size(); ++i) {
      if (marks[i] == 'S') {
        ASSERT_LT(i + 1, marks.size());
        ASSERT_EQ(marks[i + 1] - '0', before) << "the child started from another shape";
        inAlter = true;
        ++i;
      } else if (marks[i] == 'E') {
        before = (before + 1) % kShapeCount;
        inAlter = false;
        ++alters;
      }
    }
    const int after = (before + 1) % kShapeCount;
    during += inAlter ? 1 : 0;

    const Found found = InspectFile(file, kKillRows);
    EXPECT_EQ(found.tables, kOnlyT) << "no table under a temporary name, none missing";
    EXPECT_TRUE(found.rowsIntact);
    if (inAlter) {
      EXPECT_TRUE(found.shape == before || found.shape == after)
          << "shape " << found.shape << ", the ALTER went from " << before;
      if (found.shape == after) ++newShapeAfterKill;
    } else {
      EXPECT_EQ(found.shape, before) << "the last committed ALTER";
    }
    bool sound = false;
    const std::string report = CheckReport(file, sound);
    ASSERT_TRUE(sound) << report;
    if (HasFailure()) return;
    shape = found.shape;
  }
  // Most of the child's time goes into ALTERs: a fair share of the kills
  // must have hit one, and the loop must have got on.
  EXPECT_GE(during, kKills / 3) << during << " of " << kKills << " kills during an ALTER";
  EXPECT_GT(alters, 3);
  RecordProperty("kills_during_alter", during);
  RecordProperty("alter_micros", static_cast<int>(alterMicros));
  RecordProperty("alters", alters);
  RecordProperty("new_shape_after_kill", newShapeAfterKill);
}

// --- the file system stopping, failing ------------------------------------------------------

constexpr int32_t kFaultRows = 60;

// A prepared file with t in shape 0 (made once per test), copied afresh
// for every case.
const char* const kPreparedFile = "alter-prepared.vrx";

void CopyPrepared(const std::string& file) {
  if (!std::filesystem::exists(kPreparedFile)) {
    pelvaro::test::CreateDatabaseFile(kPreparedFile);
    TVRXLocalSession session;
    pelvaro::test::ConnectSession(session, kPreparedFile);
    Fill(session, kFaultRows);
    session.SetConnected(false);
  }
  std::filesystem::copy_file(kPreparedFile, file,
                             std::filesystem::copy_options::overwrite_existing);
  std::remove(JournalFileName(file).c_str());
}

// Runs ALTER `alter` on `file` through `fs`, calling `arm` once the
// session is connected; false when the ALTER failed.
bool AlterThrough(FaultFileSystem& fs, const std::string& file, int alter,
                  const std::function<void()>& arm) {
  TVRXDiskDatabaseOptions options;
  options.fileName = file;
  TVRXDatabaseRegistry::Instance().Register(std::make_unique<TVRXDiskDatabaseData>(options, fs));
  TVRXLocalSession session;
  bool done = true;
  try {
    pelvaro::test::ConnectSession(session, file);
    arm();
    RunSql(session, kAlters[alter]);
  } catch (const std::exception&) {
    done = false;
  }
  try {
    session.SetConnected(false);
  } catch (const std::exception&) {
  }
  return done;
}

TEST(AlterCrash, StoppedAtEveryWriteAndSyncOfAnAlter) {
  const std::string file = "alter-stop.vrx";
  int64_t events = 0;
  {
    CopyPrepared(file);
    FaultFileSystem fs;
    int64_t start = 0;
    ASSERT_TRUE(AlterThrough(fs, file, 0, [&] { start = fs.Events(); }));
    events = fs.Events() - start;
  }
  ASSERT_GT(events, 5);
  int oldShape = 0;
  int newShape = 0;
  for (int64_t n = 1; n <= events + 1; ++n) {
    for (CrashMode mode : {CrashMode::kKeep, CrashMode::kDrop, CrashMode::kTear}) {
      SCOPED_TRACE("stop at event " + std::to_string(n) + " of " + std::to_string(events) +
                   ", mode " + std::to_string(static_cast<int>(mode)));
      CopyPrepared(file);
      FaultFileSystem fs;
      AlterThrough(fs, file, 0, [&] { fs.StopAt(fs.Events() + n); });
      fs.Crash(mode, static_cast<uint32_t>(n));
      const Found found = InspectFile(file, kFaultRows);
      EXPECT_EQ(found.tables, kOnlyT);
      EXPECT_TRUE(found.rowsIntact);
      EXPECT_TRUE(found.shape == 0 || found.shape == 1) << "shape " << found.shape;
      (found.shape == 0 ? oldShape : newShape) += 1;
      bool sound = false;
      const std::string report = CheckReport(file, sound);
      ASSERT_TRUE(sound) << report;
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(oldShape, 0);
  EXPECT_GT(newShape, 0);
}

TEST(AlterCrash, IoErrorAtEveryEventOfAnAlterLeavesOldOrNewWhole) {
  const std::string file = "alter-ioerror.vrx";
  int64_t events = 0;
  {
    CopyPrepared(file);
    FaultFileSystem fs;
    int64_t start = 0;
    ASSERT_TRUE(AlterThrough(fs, file, 0, [&] { start = fs.Events(); }));
    events = fs.Events() - start;
  }
  int failed = 0;
  for (int64_t n = 1; n <= events; ++n) {
    SCOPED_TRACE("I/O error at event " + std::to_string(n) + " of " + std::to_string(events));
    CopyPrepared(file);
    FaultFileSystem fs;
    const bool done = AlterThrough(fs, file, 0, [&] { fs.FailAt(fs.Events() + n); });
    failed += done ? 0 : 1;
    const Found found = InspectFile(file, kFaultRows);
    EXPECT_EQ(found.tables, kOnlyT);
    EXPECT_TRUE(found.rowsIntact);
    // A commit whose last step failed is carried on: the ALTER reports
    // what the file holds.
    EXPECT_EQ(found.shape, done ? 1 : 0);
    bool sound = false;
    const std::string report = CheckReport(file, sound);
    ASSERT_TRUE(sound) << report;
    if (HasFailure()) return;
  }
  EXPECT_GT(failed, 0);
}

TEST(AlterCrash, AllocationFailingHalfWayLeavesOldDefinitionAndRows) {
  // Every allocation of an ALTER fails in turn until one gets through; a
  // failed ALTER leaves shape 0 and every row, in the running process and
  // in the file.
  const std::string file = "alter-memory.vrx";
  CopyPrepared(file);
  bool done = false;
  int failures = 0;
  for (int64_t n = 1; n < 20000 && !done; n += n < 150 ? 1 : 13) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    TVRXLocalSession session;
    pelvaro::test::ConnectSession(session, file);
    TVRXMemoryManager::Instance().FailAllocation(n);
    try {
      RunSql(session, kAlters[0]);
      done = true;
    } catch (const std::exception&) {
      done = false;
    }
    const bool fired = TVRXMemoryManager::Instance().AllocationsBeforeFailure() == 0;
    TVRXMemoryManager::Instance().FailAllocation(0);
    const Found found = Inspect(session, kFaultRows);
    EXPECT_EQ(found.tables, kOnlyT);
    EXPECT_TRUE(found.rowsIntact);
    EXPECT_EQ(found.shape, done ? 1 : 0);
    session.SetConnected(false);
    if (!done) {
      bool sound = false;
      const std::string report = CheckReport(file, sound);
      ASSERT_TRUE(sound) << report;
      EXPECT_EQ(InspectFile(file, kFaultRows).shape, 0);
    }
    if (HasFailure()) return;
    if (!fired) break;
    if (!done) ++failures;
  }
  EXPECT_TRUE(done);
  EXPECT_GT(failures, 50) << "the failures reached every step of the ALTER";
  RecordProperty("failures", failures);
}

// --- sessions, transactions, the in-memory database -------------------------------------------

std::string ErrorOf(TVRXLocalSession& session, const std::string& sql) {
  try {
    RunSql(session, sql);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// An ALTER whose copy fails: the new field is required and every row has
// it null.
const char* const kFailingAlter = "ALTER TABLE t ADD (y INTEGER NOT NULL)";

TEST(AlterCrash, SharedDatabaseSeesTheWholeAlterAndATransactionRefusesIt) {
  const std::string file = "alter-shared.vrx";
  CopyPrepared(file);
  TVRXLocalSession mine;
  mine.multiUser = true;
  pelvaro::test::ConnectSession(mine, file);
  TVRXLocalSession theirs;
  theirs.multiUser = true;
  pelvaro::test::ConnectSession(theirs, file);
  ASSERT_NE(mine.sessionID, theirs.sessionID);

  RunSql(mine, kAlters[0]);
  Found found = Inspect(theirs, kFaultRows);
  EXPECT_EQ(found.shape, 1);
  EXPECT_TRUE(found.rowsIntact);
  EXPECT_EQ(found.tables, kOnlyT);

  EXPECT_NE(ErrorOf(mine, kFailingAlter).find("Restructure table error"), std::string::npos);
  found = Inspect(theirs, kFaultRows);
  EXPECT_EQ(found.shape, 1);
  EXPECT_TRUE(found.rowsIntact);
  EXPECT_EQ(found.tables, kOnlyT);

  // The restructure commits as a whole: inside a transaction it would
  // commit the transaction's changes with it, or lose its own at ROLLBACK.
  mine.StartTransaction();
  EXPECT_EQ(ErrorOf(mine, kAlters[1]),
            "Error altering table: 'Cannot perform 'RestructureTable' operation on a database in "
            "transaction - Native error: 20180' - Native error: 30265");
  mine.Rollback();
  EXPECT_EQ(Inspect(mine, kFaultRows).shape, 1);
  theirs.SetConnected(false);
  mine.SetConnected(false);
  bool sound = false;
  const std::string report = CheckReport(file, sound);
  EXPECT_TRUE(sound) << report;
}

TEST(AlterCrash, InMemoryTablesGoRoundTheShapesAndSurviveAFailedAlter) {
  TVRXLocalSession memory;
  memory.databaseName = "MEMORY";
  memory.SetConnected(true);
  Fill(memory, 30);
  for (int step = 0; step < kShapeCount; ++step) {
    SCOPED_TRACE(kAlters[step]);
    RunSql(memory, kAlters[step]);
    const Found found = Inspect(memory, 30);
    EXPECT_EQ(found.shape, (step + 1) % kShapeCount);
    EXPECT_TRUE(found.rowsIntact);
    EXPECT_EQ(found.tables, kOnlyT);
  }
  EXPECT_NE(ErrorOf(memory, kFailingAlter).find("Restructure table error"), std::string::npos);
  const Found found = Inspect(memory, 30);
  EXPECT_EQ(found.shape, 0);
  EXPECT_TRUE(found.rowsIntact);
  EXPECT_EQ(found.tables, kOnlyT);
  RunSql(memory, "DROP TABLE t");
  memory.SetConnected(false);
}

}  // namespace
}  // namespace vrx
