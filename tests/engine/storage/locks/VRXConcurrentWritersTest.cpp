// Several processes on one database file: four writers, each running
// transactions that insert a pair of records (+k and -k) into one table
// with an auto-increment key, and a reader that counts and sums the table
// meanwhile. Every read sees whole transactions; at the end no committed
// row is missing and the file is sound. Once more with one writer killed in
// the middle of its run: the others finish, and the file holds exactly the
// killed writer's committed transactions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/storage/locks/LocksTestSupport.h"
#include "tools/vrxcheck/VRXCheck.h"

namespace vrx::test {
namespace {

const std::string kFile = "shared.vrx";
constexpr int kWriters = 4;
constexpr int kTransactions = 100;
constexpr int kReads = 200;

int32_t Value(int writer, int transaction) { return writer * 1000 + transaction; }

// A writer process; it reports every commit to the parent.
Child::Body Writer(int writer) {
  return [writer](Child& self) {
    TVRXLocalSession session;
    Connect(session, kFile, true);
    TableCursor t(session);
    for (int i = 1; i <= kTransactions; ++i) {
      session.StartTransaction();
      if (t.Insert("w", Value(writer, i)) != 0 || t.Insert("w", -Value(writer, i)) != 0) {
        session.Rollback();
        return 10;
      }
      session.Commit(false);
      self.Ready('c');
    }
    return 0;
  };
}

// The reader process: every read under one read lock, as a query reads
// its input tables.
int Reader(Child&) {
  TVRXLocalSession session;
  Connect(session, kFile, true);
  TableCursor t(session);
  std::set<int64_t> counts;
  for (int r = 0; r < kReads; ++r) {
    if (!t.cursor.LockTable(1, 2250, 40)) return 20;
    int64_t count = 0, sum = 0;
    for (const auto& row : t.All()) {
      ++count;
      sum += row.second;
    }
    t.cursor.UnlockTable(1, false);
    if (count % 2 != 0) return 21;
    if (sum != 0) return 22;
    counts.insert(count);
    // A pause between reads, as between a user's queries: a reader that
    // takes its read lock again at once would keep the writers' commits
    // out until it is done.
    usleep(10000);
  }
  // The reads must have met the writers at work, not only before or after.
  return counts.size() >= 3 ? 0 : 23;
}

// Body values by writer, read single-user after the run; the keys must be
// distinct.
std::map<int, std::set<int32_t>> ReadResult(size_t& rows) {
  TVRXLocalSession session;
  Connect(session, kFile, false);
  TableCursor t(session);
  std::map<int, std::set<int32_t>> byWriter;
  std::set<int64_t> keys;
  const auto all = t.All();
  rows = all.size();
  for (const auto& [key, body] : all) {
    EXPECT_TRUE(keys.insert(key).second) << "key " << key << " twice";
    byWriter[static_cast<int>(std::abs(body) / 1000)].insert(static_cast<int32_t>(body));
  }
  return byWriter;
}

std::set<int32_t> PairsUpTo(int writer, int last) {
  std::set<int32_t> values;
  for (int i = 1; i <= last; ++i) {
    values.insert(Value(writer, i));
    values.insert(-Value(writer, i));
  }
  return values;
}

void ExpectSoundFile() {
  std::ostringstream report;
  EXPECT_EQ(check::CheckDatabaseFile(kFile, report), 0) << report.str();
}

class ConcurrentWritersTest : public testing::Test {
 protected:
  void SetUp() override {
    TVRXDatabaseTableLockManager::SetWaitLimitMs(TVRXDatabaseTableLockManager::kNoWaitLimit);
    CreateDatabaseWithT(kFile);
  }
};

TEST_F(ConcurrentWritersTest, FourWritersAndAReaderSeeWholeTransactionsAndLoseNothing) {
  std::vector<std::unique_ptr<Child>> writers;
  for (int w = 1; w <= kWriters; ++w) writers.push_back(std::make_unique<Child>(Writer(w)));
  Child reader(Reader);
  for (auto& writer : writers) {
    while (writer->AwaitReady() == 'c') {
    }
    EXPECT_EQ(writer->Wait(), 0);
  }
  EXPECT_EQ(reader.Wait(), 0) << "20: read lock, 21: odd count, 22: sum not 0, 23: no read during the writes";
  size_t rows = 0;
  const auto byWriter = ReadResult(rows);
  EXPECT_EQ(rows, size_t{2 * kWriters * kTransactions});
  for (int w = 1; w <= kWriters; ++w) EXPECT_EQ(byWriter.at(w), PairsUpTo(w, kTransactions));
  ExpectSoundFile();
}

TEST_F(ConcurrentWritersTest, AWriterKilledInTheMiddleLeavesExactlyItsCommittedTransactions) {
  constexpr int kVictim = 2;
  std::vector<std::unique_ptr<Child>> writers;
  for (int w = 1; w <= kWriters; ++w) writers.push_back(std::make_unique<Child>(Writer(w)));
  Child reader(Reader);
  Child& victim = *writers[kVictim - 1];
  int reported = 0;
  while (reported < kTransactions / 3 && victim.AwaitReady() == 'c') ++reported;
  victim.Kill();
  while (victim.AwaitReady() == 'c') ++reported;
  EXPECT_EQ(victim.Wait(), -1);
  for (auto& writer : writers) {
    if (writer.get() == &victim) continue;
    while (writer->AwaitReady() == 'c') {
    }
    EXPECT_EQ(writer->Wait(), 0);
  }
  EXPECT_EQ(reader.Wait(), 0) << "20: read lock, 21: odd count, 22: sum not 0, 23: no read during the writes";
  size_t rows = 0;
  const auto byWriter = ReadResult(rows);
  for (int w = 1; w <= kWriters; ++w) {
    if (w == kVictim) continue;
    EXPECT_EQ(byWriter.at(w), PairsUpTo(w, kTransactions)) << "writer " << w;
  }
  // The kill may come between a commit and its report.
  const std::set<int32_t> left = byWriter.count(kVictim) ? byWriter.at(kVictim) : std::set<int32_t>{};
  EXPECT_TRUE(left == PairsUpTo(kVictim, reported) || left == PairsUpTo(kVictim, reported + 1))
      << "reported " << reported << ", found " << left.size() / 2 << " pairs";
  ExpectSoundFile();
}

}  // namespace
}  // namespace vrx::test
