// What a process that shares the database file leaves when it is killed:
// a commit cut off after its journal was written and while the database
// held part of it must not be read by the processes that go on (the first
// one to take a table lock or the header lock rolls it back), and pages it
// took but never committed are given back once no other process has the
// file (by the last one to leave, or the next one alone with it).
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

int CheckFile(std::string& report) {
  std::ostringstream out;
  const int code = check::CheckDatabaseFile(kFile, out);
  report = out.str();
  return code;
}

TEST(AbandonedCommitTest, PagesAKilledProcessTookButNeverCommittedAreFreedOnceNoOtherProcessHasTheFile) {
  CreateDatabaseWithT(kFile);
  {
    TVRXLocalSession session;
    Connect(session, kFile, false);
    TableCursor t(session);
    ASSERT_EQ(t.Insert("before", 1), 0);
  }
  // Another process has the file meanwhile: the pages might be its own
  // while it has the file open.
  Child other([](Child& self) {
    OpenDatabase db(kFile, true);
    self.Ready();
    self.WaitForRelease();
    return 0;
  });
  ASSERT_EQ(other.AwaitReady(), 'r');
  Child taker([](Child& self) {
    OpenDatabase db(kFile, true);
    TVRXPageManager& pages = *db.database->PageManager();
    // A shared file's map gives the pages out at once; their content waits
    // for a commit that never comes.
    for (int i = 0; i < 3; ++i) pages.PutPage(pages.AddPage(db.Slot(), ptTableRecord));
    self.Ready();
    self.WaitForRelease();
    return 0;
  });
  ASSERT_EQ(taker.AwaitReady(), 'r');
  taker.Kill();
  ASSERT_EQ(taker.Wait(), -1);
  std::string report;
  ASSERT_NE(CheckFile(report), 0) << "the taken pages should show as in use:\n" << report;

  { OpenDatabase db(kFile, true); }
  EXPECT_NE(CheckFile(report), 0);

  // The last process to leave gives them back.
  other.Release();
  ASSERT_EQ(other.Wait(), 0);
  EXPECT_EQ(CheckFile(report), 0) << report;

  // So does the next process alone with the file, after a kill that left
  // nobody behind.
  Child lone([](Child& self) {
    OpenDatabase db(kFile, true);
    TVRXPageManager& pages = *db.database->PageManager();
    pages.PutPage(pages.AddPage(db.Slot(), ptTableRecord));
    self.Ready();
    self.WaitForRelease();
    return 0;
  });
  ASSERT_EQ(lone.AwaitReady(), 'r');
  lone.Kill();
  ASSERT_EQ(lone.Wait(), -1);
  ASSERT_NE(CheckFile(report), 0);
  { OpenDatabase db(kFile, true); }
  EXPECT_EQ(CheckFile(report), 0) << report;
}

}  // namespace
}  // namespace vrx::test
