// The BLOB lines of bench_table: long text values through the cursor and
// session layer against SQLite TEXT columns (default journal mode,
// synchronous=FULL), files in the same directory. N values (2,000 by
// default) of 1 KB to 1 MB of text, their sizes spread evenly on a
// logarithmic scale, each in a record with an INTEGER key.
//   blob-insert      the N values, 50 records per transaction; ours in a
//                    MEMO field without compression
//   blob-read        every value read whole, in storage order
//   blob-update      every tenth record's value replaced by another text of
//                    the same size, 50 per transaction
//   blob-size-zlib   the file after the inserts, ours in a MEMO field with
//                    ZLIB at mode 6, against SQLite's file
//   blob-size-ppm    the same with PPM at mode 4
// Both sides must read the same number of bytes; the run fails with exit
// status 1 when they differ.
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/query/cursor/VRXCursor.h"
#include "engine/storage/catalog/VRXDiskDatabaseData.h"

using namespace vrx;

namespace {

using Clock = std::chrono::steady_clock;

// Builds N long text values from one shared word pool and times inserting, reading and updating
// them through a MEMO field against a SQLite TEXT column, then measures file sizes with two
// compression settings. Pool, ValueSize and Value together give each key a fixed-size slice of the
// pool, so both engines get byte-identical input and a "version" picks another slice of the same
// size for updates. RunVrx and RunSqlite each build, time and delete their own file. VrxSize
// rebuilds the file once per compression setting only to measure it. RunBlobLines fails the run if
// the read byte counts differ, then prints one line per operation; kBatch is the number of records
// per transaction on both sides.
constexpr int32_t kBatch = 50;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

void Fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Words of a tournament's notes, drawn at random: text that compresses.
const std::string& Pool() {
  // Built once on first use and seeded with a constant, so every run and both engines see the same
  // text. The loop stops at 3 MiB, which is larger than any value, so Value always has room for an
  // offset.
  static const std::string pool = [] {
    static const char* const kWords[] = {"table ", "round ",  "score ", "player ", "points ",
                                         "seat ",  "four ",   "game ",  "next ",   "pair ",
                                         "Brno ",  "Praha\n", "bye ",   "12 ",     "draw "};
    std::string out;
    uint32_t x = 17;
    while (out.size() < (3u << 20)) {
      // A linear congruential step; its upper bits pick one of the 15 words.
      x = x * 1103515245u + 12345u;
      out += kWords[(x >> 16) % 15];
    }
    return out;
  }();
  return pool;
}

size_t ValueSize(int32_t i, int32_t count) {
  // Spreading i by 7919 modulo count mixes sizes across the keys instead of growing with the key.
  // share runs from 0 to 1; with count = 1 it is 0, which also avoids dividing by zero.
  const double share = count > 1 ? static_cast<double>((i * 7919) % count) / (count - 1) : 0;
  // 1024 · 1024^share runs from 1 KiB at share 0 to 1 MiB at share 1. For example, count 2000 and
  // i 1 give 1919/1999 ≈ 0.96 and about 795,000 bytes.
  return static_cast<size_t>(1024.0 * std::pow(1024.0, share));
}

std::string_view Value(int32_t i, int32_t count, int32_t version) {
  const size_t size = ValueSize(i, count);
  // The pool holds at least 3 MiB and size at most 1 MiB, so the modulus is positive and the slice
  // stays inside the pool. Version 1 moves the offset and keeps the size, so an update replaces a
  // value with other text of equal length.
  const size_t offset = (static_cast<size_t>(i) * 4099 + static_cast<size_t>(version) * 65537) %
                        (Pool().size() - size);
  // The view points into the static pool, which lives until exit. This is why SQLite binds it with
  // SQLITE_STATIC and no copy.
  return std::string_view(Pool()).substr(offset, size);
}

struct Timings {
  double insert = 0, read = 0, update = 0;
  // Both engines must agree on this; RunBlobLines compares it.
  int64_t bytesRead = 0;
  // Set only by RunSqlite; our sizes come from VrxSize.
  int64_t size = 0;
};

// --- our engine ------------------------------------------------------------------------------

struct BlobTable {
  // algorithm and mode go to the MEMO field: 0/0 for the timed run, 1/6 and 3/4 for the size
  // lines. The table has no indexes, so reads follow storage order.
  BlobTable(TVRXLocalSession& session, const std::string& name, uint8_t algorithm, uint8_t mode) {
    TVRXFieldDefs fields;
    fields.AddField("K", TVRXAdvancedFieldType::Integer);
    TVRXFieldDef& text = fields.AddField("S", TVRXAdvancedFieldType::Memo);
    text.SetBlobCompressionAlgorithm(algorithm);
    text.SetBlobCompressionMode(mode);
    TVRXIndexDefs indexes;
    TVRXConstraintDefs constraints;
    cursor.session = &session;
    cursor.tableName = name;
    cursor.CreateTable(fields, indexes, constraints);
    cursor.OpenTable();
    buffer = std::make_unique<TVRXRecordBuffer>(cursor);
    cursor.recordBuffer = *buffer;
  }
  void Set(std::string_view text) {
    TVRXVariant v;
    v.SetAsMemo(text);
    cursor.SetFieldValue(v, 1, *buffer);
  }

  TVRXLocalCursor cursor;
  std::unique_ptr<TVRXRecordBuffer> buffer;
};

void InsertAll(TVRXLocalSession& session, BlobTable& table, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // Opens a transaction every 50 records and commits after the 50th or the last one. With count
    // 120, commits follow records 49, 99 and 119.
    if (i % kBatch == 0) session.StartTransaction();
    table.cursor.InitRecord(*table.buffer, true);
    TVRXVariant key;
    key.SetAsInteger(i);
    table.cursor.SetFieldValue(key, 0, *table.buffer);
    table.Set(Value(i, count, 0));
    table.cursor.Post(true);
    if (table.cursor.lastResult != 0) Fail("vrx insert: " + table.cursor.LastResultMessage());
    if (i % kBatch == kBatch - 1 || i == count - 1) session.Commit(true);
  }
}

int64_t FileSize(const std::string& path) {
  return static_cast<int64_t>(std::filesystem::file_size(path));
}

void RemoveVrx(const std::string& path) {
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-journal");
}

Timings RunVrx(const std::string& path, int32_t count) {
  Timings t;
  RemoveVrx(path);
  // Registers the disk table implementation before the database is created and connected.
  TVRXDiskTableData::Register();
  TVRXDiskDatabaseOptions options;
  options.fileName = path;
  TVRXDiskDatabaseData(options).CreateDatabase();
  TVRXLocalSession session;
  session.databaseFileName = path;
  session.SetConnected(true);
  {
    BlobTable table(session, "b", 0, 0);
    auto start = Clock::now();
    InsertAll(session, table, count);
    t.insert = Ms(start);

    start = Clock::now();
    TVRXVariant v;
    table.cursor.First();
    while (table.cursor.GetRecord(TVRXReadRequest::kNext) == TVRXReadRequest::kFound)
      if (table.cursor.GetFieldValue(v, 1, *table.buffer)) t.bytesRead += v.DataSize();
    t.read = Ms(start);

    start = Clock::now();
    table.cursor.First();
    // i counts records in storage order and picks every tenth one; edited counts updates for
    // batching.
    for (int32_t i = 0, edited = 0;
         table.cursor.GetRecord(TVRXReadRequest::kNext) == TVRXReadRequest::kFound; ++i) {
      if (i % 10 != 0) continue;
      if (edited % kBatch == 0) session.StartTransaction();
      TVRXVariant key;
      table.cursor.GetFieldValue(key, 0, *table.buffer);
      table.cursor.Edit();
      // The new text depends on the record's key, not its position, so it has the same size as the
      // old one.
      table.Set(Value(static_cast<int32_t>(key.GetAsInteger()), count, 1));
      table.cursor.Post(false);
      if (table.cursor.lastResult != 0) Fail("vrx update: " + table.cursor.LastResultMessage());
      if (++edited % kBatch == 0) session.Commit(true);
    }
    // Commits the last partial batch. With 2005 records there are 201 edits, and the 201st is
    // still open here.
    if (session.inTransaction) session.Commit(true);
    t.update = Ms(start);
    table.cursor.CloseTable();
  }
  session.SetConnected(false);
  // The file is deleted here; this run reports only times, and VrxSize measures sizes.
  RemoveVrx(path);
  return t;
}

// The file size of the values in a table of the given compression.
int64_t VrxSize(const std::string& path, int32_t count, uint8_t algorithm, uint8_t mode) {
  RemoveVrx(path);
  TVRXDiskDatabaseOptions options;
  options.fileName = path;
  TVRXDiskDatabaseData(options).CreateDatabase();
  TVRXLocalSession session;
  session.databaseFileName = path;
  session.SetConnected(true);
  {
    BlobTable table(session, "b", algorithm, mode);
    InsertAll(session, table, count);
    // The table is closed and the session disconnected before the file size is read.
    table.cursor.CloseTable();
  }
  session.SetConnected(false);
  const int64_t size = FileSize(path);
  RemoveVrx(path);
  return size;
}

// --- SQLite --------------------------------------------------------------------------------------

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
    Fail(std::string("sqlite: ") + error);
}

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db));
  return statement;
}

Timings RunSqlite(const std::string& path, int32_t count) {
  Timings t;
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-journal");
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Fail("sqlite open");
  Exec(db, "PRAGMA synchronous=FULL");
  // INTEGER PRIMARY KEY makes k the row key, so the update's WHERE k = ? is a direct lookup.
  Exec(db, "CREATE TABLE b(k INTEGER PRIMARY KEY, s TEXT)");
  sqlite3_stmt* insert = Prepare(db, "INSERT INTO b VALUES(?, ?)");
  auto start = Clock::now();
  for (int32_t i = 0; i < count; ++i) {
    if (i % kBatch == 0) Exec(db, "BEGIN");
    const std::string_view text = Value(i, count, 0);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    if (sqlite3_step(insert) != SQLITE_DONE) Fail(sqlite3_errmsg(db));
    sqlite3_reset(insert);
    if (i % kBatch == kBatch - 1 || i == count - 1) Exec(db, "COMMIT");
  }
  t.insert = Ms(start);
  sqlite3_finalize(insert);
  // Measured after the inserts, before the updates, like the VRX size files.
  t.size = FileSize(path);

  start = Clock::now();
  sqlite3_stmt* scan = Prepare(db, "SELECT s FROM b");
  // One read transaction around the whole scan.
  Exec(db, "BEGIN");
  while (sqlite3_step(scan) == SQLITE_ROW) {
    // Called for its side effect: it forces the text form, so the following column_bytes counts
    // the text bytes.
    sqlite3_column_text(scan, 0);
    t.bytesRead += sqlite3_column_bytes(scan, 0);
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(scan);
  t.read = Ms(start);

  start = Clock::now();
  sqlite3_stmt* update = Prepare(db, "UPDATE b SET s = ? WHERE k = ?");
  int32_t edited = 0;
  // Updates keys 0, 10, 20 and so on: (count + 9) / 10 of them, the count printed for blob-update.
  for (int32_t i = 0; i < count; i += 10) {
    if (edited % kBatch == 0) Exec(db, "BEGIN");
    const std::string_view text = Value(i, count, 1);
    sqlite3_bind_text(update, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    sqlite3_bind_int(update, 2, i);
    if (sqlite3_step(update) != SQLITE_DONE) Fail(sqlite3_errmsg(db));
    sqlite3_reset(update);
    if (++edited % kBatch == 0) Exec(db, "COMMIT");
  }
  // Commits the last partial batch, as the inTransaction check does on our side.
  if (edited % kBatch != 0) Exec(db, "COMMIT");
  sqlite3_finalize(update);
  t.update = Ms(start);
  sqlite3_close(db);
  std::filesystem::remove(path);
  return t;
}

void Line(const char* op, int32_t rows, double ours, double theirs) {
  // A ratio above 1 means our engine took longer.
  std::printf("op=%s rows=%d vrx_ms=%.1f sqlite_ms=%.1f ratio=%.2f\n", op, rows, ours, theirs,
              ours / theirs);
}

void SizeLine(const char* op, int32_t rows, int64_t ours, int64_t theirs) {
  std::printf("op=%s rows=%d vrx_bytes=%lld sqlite_bytes=%lld ratio=%.2f\n", op, rows,
              static_cast<long long>(ours), static_cast<long long>(theirs),
              static_cast<double>(ours) / static_cast<double>(theirs));
}

}  // namespace

void RunBlobLines(int32_t count) {
  if (count < 1) Fail("--blobs must be at least 1");
  const Timings ours = RunVrx("bench_blobs.vrx", count);
  const Timings theirs = RunSqlite("bench_blobs.sqlite", count);
  // Byte counts are checked before any line is printed, so a mismatch prints no result.
  if (ours.bytesRead != theirs.bytesRead)
    Fail("blob bytes read differ: vrx " + std::to_string(ours.bytesRead) + ", sqlite " +
         std::to_string(theirs.bytesRead));
  Line("blob-insert", count, ours.insert, theirs.insert);
  Line("blob-read", count, ours.read, theirs.read);
  Line("blob-update", (count + 9) / 10, ours.update, theirs.update);
  // Both size lines reuse one path; VrxSize deletes the file each time, and both compare against
  // the same SQLite file size.
  SizeLine("blob-size-zlib", count, VrxSize("bench_blobs.vrx", count, 1, 6), theirs.size);
  SizeLine("blob-size-ppm", count, VrxSize("bench_blobs.vrx", count, 3, 4), theirs.size);
}
