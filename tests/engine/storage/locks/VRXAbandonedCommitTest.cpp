// A process that shares the database file is killed in the middle of its
// commit, after its journal is written and while the database holds part of
// the commit. The processes that go on must not read that part: the first
// one to take a table lock or the header lock rolls the commit back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/file/VRXJournal.h"
#include "engine/storage/pages/VRXPageLayout.h"
#include "tests/engine/storage/locks/LocksTestSupport.h"
#include "tests/support/ForwardingFileSystem.h"
#include "tests/support/TestSupport.h"
#include "tools/vrxcheck/VRXCheck.h"

namespace vrx::test {
namespace {

const std::string kFile = "abandoned.vrx";

// Ends the process at its second write into the database file after the
// journal was synced: the commit's journal is durable and the database
// holds the first part of the commit.
class DyingInCommit final : public pelvaro::test::ForwardingFileSystem {
 public:
  std::unique_ptr<os::File> Open(const std::string& path, const os::OpenOptions& options,
                                 int& error) override {
    auto inner = os::PosixFileSystem().Open(path, options, error);
    if (!inner) return nullptr;
    return std::make_unique<File>(std::move(inner), *this, path == JournalFileName(kFile));
  }

 private:
  class File final : public pelvaro::test::ForwardingFile {
   public:
    File(std::unique_ptr<os::File> inner, DyingInCommit& owner, bool journal)
        : ForwardingFile(std::move(inner)), owner_(owner), journal_(journal) {}
    int Write(int64_t offset, const void* buffer, size_t count) override {
      if (!journal_ && owner_.journalSynced_ && ++owner_.commitWrites_ > 1) _exit(0);
      return ForwardingFile::Write(offset, buffer, count);
    }
    int Sync() override {
      if (journal_) owner_.journalSynced_ = true;
      return ForwardingFile::Sync();
    }

   private:
    DyingInCommit& owner_;
    bool journal_;
  };

  bool journalSynced_ = false;
  int commitWrites_ = 0;
};

std::vector<uint8_t> WithoutObjectIDCounter(std::vector<uint8_t> bytes) {
  // The counter is written outside commits and is never rolled back.
  for (int i = 0; i < kObjectIdCounterSize; ++i) bytes.at(static_cast<size_t>(kObjectIdOffset + i)) = 0;
  return bytes;
}

TEST(AbandonedCommitTest, HalfWrittenCommitOfAKilledProcessIsRolledBackBeforeAnyoneReadsIt) {
  CreateDatabaseWithT(kFile);
  {
    // One commit so that the journal file exists, as in a file in use.
    TVRXLocalSession session;
    Connect(session, kFile, false);
    TableCursor t(session);
    ASSERT_EQ(t.Insert("before", 1), 0);
  }
  const auto before = WithoutObjectIDCounter(pelvaro::test::ReadAll(kFile));
  OpenDatabase db(kFile, true);
  Child dying([](Child&) {
    DyingInCommit fileSystem;
    TVRXDiskDatabaseOptions options;
    options.fileName = kFile;
    TVRXDiskDatabaseData database(options, fileSystem);
    TVRXDatabaseSession session;
    session.multiUser = true;
    database.AddSession(session);
    database.CreateTableFiles("U", nullptr);
    return 1;  // the commit was meant to end the process
  });
  ASSERT_EQ(dying.Wait(), 0);
  ASSERT_NE(WithoutObjectIDCounter(pelvaro::test::ReadAll(kFile)), before)
      << "the child died before its commit reached the database";
  ASSERT_TRUE(db.Locks().LockTable(db.Slot(), 1, false, 10, 1, db.Table()));
  EXPECT_EQ(WithoutObjectIDCounter(pelvaro::test::ReadAll(kFile)), before);
  db.Locks().UnlockTable(db.Slot(), 1, db.Table(), false);
  std::vector<std::string> names;
  db.database->GetTablesList(names);
  EXPECT_EQ(names, std::vector<std::string>{"T"});
}

}  // namespace
}  // namespace vrx::test
