// A process that inserts, rewrites and deletes records with large memo
// values, each change its own commit, killed with SIGKILL at random
// moments, round after round on the same file: every record the reopened
// file holds has its value whole (the text its key and version make), and
// vrxcheck finds every page with exactly one owner.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "engine/query/cursor/VRXCursor.h"
#include "tests/support/TableTestSupport.h"
#include "tools/vrxcheck/VRXCheck.h"

namespace vrx {
namespace {

constexpr const char* kFile = "blob-kill.vrx";

// The value of key k at version v: 2 KB to 200 KB of text.
std::string Content(int64_t k, int64_t v) {
  // The size depends only on k and v and lies in 2000..201999. For example, k = 1 and v = 0 give
  // 2000 + 7919 = 9919. This lets the parent rebuild the expected value from the stored key and
  // version alone.
  const size_t size = 2000 + static_cast<size_t>((k * 7919 + v * 104729) % 200000);
  std::string out;
  // A linear congruential step seeded from k and v drives the text. Each piece names its key and
  // version, so bytes taken from another record's value would not match.
  uint32_t x = static_cast<uint32_t>(k * 31 + v);
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    out += "k" + std::to_string(k) + "v" + std::to_string(v) + ":" + std::to_string(x >> 20) + ' ';
  }
  // Cuts the last piece off, so the length is exactly size.
  out.resize(size);
  return out;
}

// Binds a cursor to table K with its own record buffer. The child's changes and the parent's reads
// both go through it.
struct Table {
  explicit Table(TVRXLocalSession& session) {
    cursor.session = &session;
    cursor.tableName = "K";
    cursor.OpenTable();
    buffer = std::make_unique<TVRXRecordBuffer>(cursor);
    cursor.recordBuffer = *buffer;
  }
  int64_t Int(int32_t field) {
    TVRXVariant v;
    cursor.GetFieldValue(v, field, *buffer);
    return v.GetAsInteger();
  }
  // Only fills the buffer; InitRecord or Edit before it decides whether Post inserts or updates.
  // Key and version are narrowed to 32 bits.
  void Write(int64_t k, int64_t v) {
    TVRXVariant key, version, note;
    key.SetAsInteger(static_cast<int32_t>(k));
    version.SetAsInteger(static_cast<int32_t>(v));
    note.SetAsMemo(Content(k, v));
    cursor.SetFieldValue(key, 0, *buffer);
    cursor.SetFieldValue(version, 1, *buffer);
    cursor.SetFieldValue(note, 2, *buffer);
  }
  TVRXLocalCursor cursor;
  std::unique_ptr<TVRXRecordBuffer> buffer;
};

// The child's loop: one change per commit, until killed.
[[noreturn]] void Loop(uint32_t seed) {
  // Each round passes its own seed, so each child makes a different run of changes on the same
  // file.
  std::mt19937 random(seed);
  TVRXLocalSession session;
  pelvaro::test::ConnectSession(session, kFile);
  Table t(session);
  for (int step = 0; step < 100000; ++step) {
    const int64_t count = t.cursor.GetRecordCount();
    const uint32_t op = random() % 10;
    // Below five records it always inserts, so edits and deletes have records to pick. Otherwise
    // op 0..3 inserts (40%), 4..7 rewrites (40%) and 8..9 deletes (20%).
    if (count < 5 || op < 4) {
      t.cursor.InitRecord(*t.buffer, true);
      // New records start at version 0 under a random key. Keys may repeat; the check still holds
      // because each record is compared with its own key and version.
      t.Write(static_cast<int64_t>(random() % 1000000), 0);
      t.cursor.Post(true);
      continue;
    }
    t.cursor.First();
    // skip lies in 0..count-1. After First, skip + 1 steps of kNext land on the record at that
    // index, as Go in the table test also counts.
    const int64_t skip = static_cast<int64_t>(random() % static_cast<uint32_t>(count));
    for (int64_t i = 0; i <= skip; ++i) t.cursor.GetRecord(TVRXReadRequest::kNext);
    if (op < 8) {
      const int64_t k = t.Int(0), v = t.Int(1);
      t.cursor.Edit();
      // Rewriting bumps the version, so the new memo differs in content and mostly in size from
      // the old one.
      t.Write(k, v + 1);
      t.cursor.Post(false);
    } else {
      t.cursor.Delete();
    }
  }
  // Reached only if the child is never killed. _exit skips the exit handlers and stdio flushing
  // inherited from the test process. The parent then reports that the loop ended by itself.
  _exit(0);
}

TEST(BlobKillTest, ProcessKilledWhileWritingRewritingAndFreeingLargeValues) {
  // Starts from a fresh file; table K is committed and the session closed before any child opens
  // the file.
  std::remove(kFile);
  pelvaro::test::CreateDatabaseFile(kFile);
  {
    TVRXLocalSession session;
    pelvaro::test::ConnectSession(session, kFile);
    TVRXFieldDefs fields;
    fields.AddField("K", TVRXAdvancedFieldType::Integer);
    fields.AddField("V", TVRXAdvancedFieldType::Integer);
    fields.AddField("Note", TVRXAdvancedFieldType::Memo);
    TVRXIndexDefs indexes;
    TVRXConstraintDefs constraints;
    TVRXLocalCursor creator;
    creator.session = &session;
    creator.tableName = "K";
    creator.CreateTable(fields, indexes, constraints);
    session.SetConnected(false);
  }
  // The fixed seed gives the same sequence of kill delays on every run.
  std::mt19937 random(2612);
  int64_t records = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) Loop(static_cast<uint32_t>(round + 1));
    // The child runs 0.4 to 1.2 s before SIGKILL, so the kill lands at a different point of its
    // loop each round.
    usleep(static_cast<useconds_t>(400000 + random() % 800000));
    kill(child, SIGKILL);
    int status = 0;
    // Reaps the child, so it no longer holds the file when the parent reopens it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the loop ended by itself";
    {
      TVRXLocalSession session;
      pelvaro::test::ConnectSession(session, kFile);
      Table t(session);
      // Counts afresh each round; the final expectation looks only at the last round's file.
      records = 0;
      TVRXVariant note;
      t.cursor.First();
      // Walks every record of the reopened file; a partly written value would not equal Content(k,
      // v).
      while (t.cursor.GetRecord(TVRXReadRequest::kNext) == TVRXReadRequest::kFound) {
        ++records;
        const int64_t k = t.Int(0), v = t.Int(1);
        ASSERT_TRUE(t.cursor.GetFieldValue(note, 2, *t.buffer));
        EXPECT_EQ(note.GetAsMemo(), Content(k, v)) << "key " << k << " version " << v;
      }
      t.cursor.CloseTable();
      // Closes table and session before the checker opens the file on its own.
      session.SetConnected(false);
    }
    std::ostringstream report;
    // The file must check sound after every kill, not only the last.
    EXPECT_EQ(check::CheckDatabaseFile(kFile, report), check::kSound) << report.str();
  }
  EXPECT_GT(records, 0);
  std::remove(kFile);
  std::remove((std::string(kFile) + "-journal").c_str());
}

}  // namespace
}  // namespace vrx
