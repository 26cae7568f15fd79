// Commits of the disk page manager under crashes: a workload of commits that
// add, change and free pages of one table beside another table that no
// commit after the first touches, cut off at every write and sync it issues
// with the unsynced writes kept, dropped or torn; then reopened, and the
// file compared with the states before and after the interrupted commit.
// Plus a real child process killed with SIGKILL in a commit loop, and the
// journal's effect on read-only and multi-user openers. Every loop runs
// once more with a spill budget of one page, so that the transactions'
// dirty pages and the commits' pending writes go through the spill files;
// and transactions larger than their budget are rolled back, read beside,
// and killed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/storage/pages/VRXDiskEngine.h"
#include "engine/base/VRXExcept.h"
#include "engine/storage/pages/VRXFreeSpace.h"
#include "engine/storage/file/VRXJournal.h"
#include "engine/storage/pages/VRXPageLayout.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TestSupport.h"

namespace vrx {
namespace {

using pelvaro::test::ReadAll;
using pelvaro::test::WriteAll;

using test::CrashMode;
using test::FaultFileSystem;
using Bytes = std::vector<uint8_t>;

const std::string kDb = "crash.vrx";
constexpr uint16_t kPageSize = 1024;
constexpr uint16_t kExtentSize = 4;
constexpr int32_t kSession = 1;
constexpr int32_t kOtherSession = 2;
// Spill budgets: the default (the workload's transactions fit in it), and
// one page, so that nearly every dirty page and pending write is spilled.
constexpr int32_t kNoSpill = kDefaultSpillBudget;
constexpr int32_t kTinySpill = 1;

// The file with every page's modification counter blanked: counters start
// at random values, everything else of the workload is deterministic.
// `start`: where the database begins inside its file.
Bytes Comparable(Bytes bytes, int64_t start = 0) {
  for (size_t at = static_cast<size_t>(start) + kFirstPageOffset; at + 8 <= bytes.size();
       at += kPageSize)
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at + page_header::kModCounter),
              bytes.begin() + static_cast<std::ptrdiff_t>(at + page_header::kModCounter + 4), 0);
  return bytes;
}

uint8_t Pattern(uint32_t tag, int i) { return static_cast<uint8_t>(tag * 29 + i * 7 + 3); }

void Fill(TVRXPage& page, uint32_t tag) {
  for (int i = 0; i < page.DataSize(); ++i) page.Data()[i] = Pattern(tag, i);
}

bool Holds(const TVRXPage& page, uint32_t tag) {
  for (int i = 0; i < page.DataSize(); ++i)
    if (page.Data()[i] != Pattern(tag, i)) return false;
  return true;
}

// The pages of the two tables, as the workload has built them so far.
struct Tables {
  std::vector<int32_t> records;      // table A: added, changed, freed
  std::vector<int32_t> indexPages;   // table B: written by commit 1 only
};

constexpr uint32_t kIndexTag = 0xB0;

// Commit k (from 1) of the workload. Page numbers follow from the free-space
// map, which is deterministic for a file this small. Returns the pages that
// were spilled just before the commit.
int64_t RunCommit(TVRXDiskPageManager& pm, Tables& tables, int k) {
  std::mt19937 random(static_cast<uint32_t>(k));
  auto add = [&](int count) {
    for (int i = 0; i < count; ++i) {
      TVRXPageGuard page(pm, pm.AddPage(kSession, ptTableRecord));
      Fill(*page.Get(), static_cast<uint32_t>(k * 100 + i));
      tables.records.push_back(page->PageNo());
    }
  };
  auto release = [&](size_t index) {
    pm.RemovePage(kSession, tables.records[index]);
    tables.records.erase(tables.records.begin() + static_cast<std::ptrdiff_t>(index));
  };
  if (k == 1) {
    for (int i = 0; i < 6; ++i) {
      TVRXPageGuard page(pm, pm.AddPage(kSession, ptTableIndex));
      Fill(*page.Get(), kIndexTag + i);
      tables.indexPages.push_back(page->PageNo());
    }
    add(3);
  } else if (k % 4 == 0) {
    add(12);  // the file grows
  } else if (k % 4 == 1) {
    // Free the highest pages: the free tail is cut off the file.
    std::sort(tables.records.begin(), tables.records.end());
    for (int i = 0; i < 12 && tables.records.size() > 2; ++i) release(tables.records.size() - 1);
  } else {
    add(1 + static_cast<int>(random() % 2));
    for (int i = 0; i < 2; ++i) {
      const int32_t pageNo = tables.records[random() % tables.records.size()];
      TVRXPageGuard page(pm, pm.GetPage(kSession, pageNo, ptTableRecord));
      Fill(*page.Get(), static_cast<uint32_t>(k * 100 + 50 + i));
      page->SetDirty(true);
    }
    if (tables.records.size() > 3) release(random() % tables.records.size());
    if (k % 4 == 2) {
      // Another session allocates and gives up: its map changes ride along
      // with this commit, and its pages are free again.
      for (int i = 0; i < 2; ++i) pm.PutPage(pm.AddPage(kOtherSession, ptTableRecord));
      pm.CancelChanges(kOtherSession);
    }
  }
  const int64_t spilled = pm.SpilledPageCount();
  pm.ApplyChanges(kSession);
  return spilled;
}

constexpr int kCommits = 10;

// Commit k of a workload of large transactions: 120 pages added, 30
// changed, 8 freed; far more than a budget of a few pages.
int64_t RunLargeCommit(TVRXDiskPageManager& pm, Tables& tables, int k) {
  std::mt19937 random(static_cast<uint32_t>(k) * 7919u);
  if (k == 1) {
    for (int i = 0; i < 6; ++i) {
      TVRXPageGuard page(pm, pm.AddPage(kSession, ptTableIndex));
      Fill(*page.Get(), kIndexTag + i);
      tables.indexPages.push_back(page->PageNo());
    }
  }
  for (int i = 0; i < 120; ++i) {
    TVRXPageGuard page(pm, pm.AddPage(kSession, ptTableRecord));
    Fill(*page.Get(), static_cast<uint32_t>(k * 1000 + i));
    tables.records.push_back(page->PageNo());
  }
  for (int i = 0; i < 30; ++i) {
    const int32_t pageNo = tables.records[random() % tables.records.size()];
    TVRXPageGuard page(pm, pm.GetPage(kSession, pageNo, ptTableRecord));
    Fill(*page.Get(), static_cast<uint32_t>(k * 1000 + 500 + i));
    page->SetDirty(true);
  }
  for (int i = 0; i < 8; ++i) {
    const size_t index = random() % tables.records.size();
    pm.RemovePage(kSession, tables.records[index]);
    tables.records.erase(tables.records.begin() + static_cast<std::ptrdiff_t>(index));
  }
  const int64_t spilled = pm.SpilledPageCount();
  pm.ApplyChanges(kSession);
  return spilled;
}

using CommitFunction = int64_t (*)(TVRXDiskPageManager&, Tables&, int);

void Create(TVRXDiskPageManager& pm) { pm.CreateDatabaseFile(kDb, {}, kExtentSize, kPageSize); }

void Open(TVRXDiskPageManager& pm, bool& repairNeeded, bool readOnly = false) {
  bool multiUser = false;
  pm.OpenDatabaseFile(kDb, {}, multiUser, !readOnly, repairNeeded, readOnly);
}

void RemoveFiles() {
  std::remove(kDb.c_str());
  std::remove(JournalFileName(kDb).c_str());
}

// A fresh database, open in `pm`: created, or (start > 0) created and then
// put `start` bytes into a larger file whose first bytes belong to someone
// else.
void Fresh(TVRXDiskPageManager& pm, int64_t start) {
  RemoveFiles();
  if (start == 0) return Create(pm);
  {
    FaultFileSystem quickSyncs;
    TVRXDiskPageManager creator(quickSyncs);
    Create(creator);
    creator.CloseDatabaseFile();
  }
  std::remove(JournalFileName(kDb).c_str());
  Bytes file(static_cast<size_t>(start), 0x5A);
  const Bytes database = ReadAll(kDb);
  file.insert(file.end(), database.begin(), database.end());
  WriteAll(kDb, file);
  bool repairNeeded = true;
  Open(pm, repairNeeded);
  ASSERT_EQ(pm.StartOffset(), start);
}

// states[k]: the comparable file after k commits; tables after each too.
struct Reference {
  std::vector<Bytes> states;
  std::vector<Tables> tables;
  int64_t events = 0;  // of the commits, after creation
  int64_t spilledPages = 0;  // summed over the commits
};

Reference RunReference(int commits, int64_t start = 0, int32_t spillBudget = kNoSpill,
                       CommitFunction commit = RunCommit) {
  Reference reference;
  FaultFileSystem fs;
  TVRXDiskPageManager pm(fs);
  pm.SetSpillBudget(spillBudget);
  Fresh(pm, start);
  const int64_t afterCreate = fs.Events();
  Tables tables;
  reference.states.push_back(Comparable(ReadAll(kDb), start));
  reference.tables.push_back(tables);
  for (int k = 1; k <= commits; ++k) {
    reference.spilledPages += commit(pm, tables, k);
    reference.states.push_back(Comparable(ReadAll(kDb), start));
    reference.tables.push_back(tables);
  }
  reference.events = fs.Events() - afterCreate;
  pm.CloseDatabaseFile();
  return reference;
}

// Opens the file (recovering it) and checks the engine's view: consistent
// header, table B intact, table A readable and in use. Through a fault file
// system only for its quick syncs.
void ExpectSoundAfterOpen(const Tables& tables) {
  FaultFileSystem fs;
  TVRXDiskPageManager pm(fs);
  bool repairNeeded = true;
  Open(pm, repairNeeded);
  EXPECT_FALSE(repairNeeded);
  EXPECT_EQ(pm.MainHeader().state, kStateConsistent);
  for (size_t i = 0; i < tables.indexPages.size(); ++i) {
    TVRXPageGuard page(pm, pm.GetPage(kSession, tables.indexPages[i], ptTableIndex));
    EXPECT_TRUE(Holds(*page.Get(), kIndexTag + static_cast<uint32_t>(i)))
        << "page " << tables.indexPages[i] << " of the untouched table";
  }
  for (int32_t pageNo : tables.records) {
    EXPECT_TRUE(pm.FreeSpace().IsPageUsed(pageNo)) << pageNo;
    TVRXPageGuard page(pm, pm.GetPage(kSession, pageNo, ptTableRecord));
  }
  pm.CloseDatabaseFile();
}

struct Mode {
  CrashMode mode;
  uint32_t seed;
};

// Runs `commits` commits of the workload once for every event n they issue,
// stopping the process at n and crashing with each mode; the reopened file
// must be the state after the last commit that returned, or after the one
// that was interrupted.
void CrashAtEveryEvent(int commits, int64_t start, const std::vector<Mode>& modes,
                       int32_t spillBudget = kNoSpill) {
  const Reference reference = RunReference(commits, start, spillBudget);
  ASSERT_EQ(RunReference(commits, start).states, reference.states)
      << "the workload is not repeatable, or spilling changed what the commits write";
  if (spillBudget == kTinySpill) {
    ASSERT_GT(reference.spilledPages, 0);
  }
  int interrupted = 0;
  for (int64_t n = 1; n <= reference.events; ++n) {
    for (const Mode& mode : modes) {
      SCOPED_TRACE("stop at event " + std::to_string(n) + " of " +
                   std::to_string(reference.events) + ", mode " +
                   std::to_string(static_cast<int>(mode.mode)));
      FaultFileSystem fs;
      int done = 0;
      {
        TVRXDiskPageManager pm(fs);
        pm.SetSpillBudget(spillBudget);
        Fresh(pm, start);
        fs.StopAt(fs.Events() + n);
        Tables tables;
        try {
          for (int k = 1; k <= commits; ++k) {
            RunCommit(pm, tables, k);
            ++done;
          }
        } catch (const EVRXException&) {
          ++interrupted;
        }
      }  // the dead process's manager goes; nothing of it reaches the disk
      fs.Crash(mode.mode, mode.seed * 1000 + static_cast<uint32_t>(n));
      {
        // Recovery happens here, before anything reads the file.
        FaultFileSystem quickSyncs;
        TVRXDiskPageManager pm(quickSyncs);
        bool repairNeeded = true;
        Open(pm, repairNeeded);
        EXPECT_FALSE(repairNeeded);
        pm.CloseDatabaseFile();
      }
      const Bytes after = Comparable(ReadAll(kDb), start);
      const bool before = after == reference.states[done];
      const bool complete = done < commits && after == reference.states[done + 1];
      ASSERT_TRUE(before || complete) << done << " commits had returned";
      ExpectSoundAfterOpen(reference.tables[complete ? done + 1 : done]);
    }
  }
  EXPECT_GT(interrupted, 0);
}

TEST(CommitCrash, EveryWriteAndSyncOfAWorkload) {
  CrashAtEveryEvent(kCommits, 0,
                    {{CrashMode::kKeep, 0}, {CrashMode::kDrop, 0}, {CrashMode::kTear, 11},
                     {CrashMode::kTear, 12}});
}

TEST(CommitCrash, EveryWriteAndSyncOfAWorkloadThatSpills) {
  CrashAtEveryEvent(kCommits, 0,
                    {{CrashMode::kKeep, 0},
                     {CrashMode::kDrop, 0},
                     {CrashMode::kTear, 21},
                     {CrashMode::kTear, 22}},
                    kTinySpill);
}

TEST(CommitCrash, EveryWriteAndSyncOfADatabaseInsideALargerFile) {
  CrashAtEveryEvent(4, 25000, {{CrashMode::kKeep, 0}, {CrashMode::kTear, 13}});
  CrashAtEveryEvent(4, 25000, {{CrashMode::kKeep, 0}, {CrashMode::kTear, 14}}, kTinySpill);
}

// Kills a child process running `commits` commits of `commit` at random
// moments; every reopened file must be a whole commit of the reference.
void KillChildInCommitLoop(int commits, CommitFunction commit, int32_t spillBudget, int rounds,
                           uint32_t seed) {
  const Reference reference = RunReference(commits, 0, kNoSpill, commit);
  std::mt19937 random(seed);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", spill budget " +
                 std::to_string(spillBudget));
    RemoveFiles();
    {
      TVRXDiskPageManager pm;
      Create(pm);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child: the same workload with real syncs, until it is killed.
      try {
        TVRXDiskPageManager pm;
        pm.SetSpillBudget(spillBudget);
        bool repairNeeded = false;
        Open(pm, repairNeeded);
        Tables tables;
        for (int k = 1; k <= commits; ++k) commit(pm, tables, k);
        pm.CloseDatabaseFile();
      } catch (...) {
        _exit(3);
      }
      _exit(0);
    }
    usleep(static_cast<useconds_t>(2000 + random() % 150000));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "the child failed by itself";
    ExpectSoundAfterOpen(reference.tables[0]);  // opens (recovers) the file
    const Bytes after = Comparable(ReadAll(kDb));
    const auto match = std::find(reference.states.begin(), reference.states.end(), after);
    ASSERT_NE(match, reference.states.end()) << "the killed loop left no whole commit";
    ExpectSoundAfterOpen(reference.tables[match - reference.states.begin()]);
  }
}

TEST(CommitCrash, ChildProcessKilledAtRandomMomentsOfACommitLoop) {
  KillChildInCommitLoop(60, RunCommit, kNoSpill, 6, 2024);
  KillChildInCommitLoop(60, RunCommit, kTinySpill, 6, 2025);
}

TEST(CommitCrash, ChildProcessKilledInTheMiddleOfSpillingTransactions) {
  // Most of these children die while their transaction spills pages or
  // while a commit copies spilled writes; the file is whole all the same.
  KillChildInCommitLoop(12, RunLargeCommit, 4, 8, 77);
}

// --- transactions beyond their memory budget ------------------------------------------

// The uncommitted part of a large transaction on a file after two commits of
// the workload: every record page changed, 80 pages added, the first two
// changed pages freed.
struct LargeTransaction {
  Tables committed;
  std::vector<int32_t> changed, added;
  static constexpr size_t kFreed = 2;
};

LargeTransaction StartLargeTransaction(TVRXDiskPageManager& pm) {
  LargeTransaction t;
  RunCommit(pm, t.committed, 1);
  RunCommit(pm, t.committed, 2);
  for (size_t i = 0; i < t.committed.records.size(); ++i) {
    const int32_t pageNo = t.committed.records[i];
    TVRXPageGuard page(pm, pm.GetPage(kSession, pageNo, ptTableRecord));
    Fill(*page.Get(), 7000 + static_cast<uint32_t>(i));
    page->SetDirty(true);
    t.changed.push_back(pageNo);
  }
  for (int i = 0; i < 80; ++i) {
    TVRXPageGuard page(pm, pm.AddPage(kSession, ptTableRecord));
    Fill(*page.Get(), 8000 + static_cast<uint32_t>(i));
    t.added.push_back(page->PageNo());
  }
  pm.RemovePage(kSession, t.committed.records[0]);
  pm.RemovePage(kSession, t.committed.records[1]);
  return t;
}

// Every page of the transaction as the session sees it; once `committed`,
// the freed pages are gone.
void ExpectTransactionSeen(TVRXDiskPageManager& pm, const LargeTransaction& t, bool committed) {
  for (size_t i = committed ? LargeTransaction::kFreed : 0; i < t.changed.size(); ++i) {
    TVRXPageGuard page(pm, pm.GetPage(kSession, t.changed[i], ptTableRecord));
    EXPECT_TRUE(Holds(*page.Get(), 7000 + static_cast<uint32_t>(i))) << t.changed[i];
  }
  for (size_t i = 0; i < t.added.size(); ++i) {
    TVRXPageGuard page(pm, pm.GetPage(kSession, t.added[i], ptTableRecord));
    EXPECT_TRUE(Holds(*page.Get(), 8000 + static_cast<uint32_t>(i))) << t.added[i];
  }
}

TEST(CommitSpill, ALargeTransactionKeepsItsBudgetAndCommitsTheSameFile) {
  // The same transaction with and without spilling: the committed files are
  // the same bytes.
  Bytes files[2];
  const int32_t budgets[] = {kNoSpill, 3};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("spill budget " + std::to_string(budgets[run]));
    RemoveFiles();
    FaultFileSystem fs;  // for its quick syncs
    TVRXDiskPageManager pm(fs);
    pm.SetSpillBudget(budgets[run]);
    Create(pm);
    const LargeTransaction t = StartLargeTransaction(pm);
    const Bytes before = ReadAll(kDb);
    if (run == 1) {
      EXPECT_LE(pm.DirtyPagesInMemory(), 3);
      EXPECT_GE(pm.SpilledPageCount(), 80);
    }
    ExpectTransactionSeen(pm, t, false);  // read back from the spill file
    EXPECT_EQ(ReadAll(kDb), before) << "the file changed before the commit";
    pm.ApplyChanges(kSession);
    EXPECT_EQ(pm.SpilledPageCount(), 0);
    EXPECT_EQ(pm.DatabaseFile().Journal()->SpilledBytes(), 0);
    ExpectTransactionSeen(pm, t, true);
    pm.ApplyChanges(kSession);
    pm.CloseDatabaseFile();
    files[run] = Comparable(ReadAll(kDb));
  }
  EXPECT_EQ(files[0], files[1]);
}

TEST(CommitSpill, RollbackAfterSpillingLeavesTheCommittedState) {
  Bytes files[2];
  const int32_t budgets[] = {kNoSpill, kTinySpill};
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("spill budget " + std::to_string(budgets[run]));
    RemoveFiles();
    FaultFileSystem fs;
    TVRXDiskPageManager pm(fs);
    pm.SetSpillBudget(budgets[run]);
    Create(pm);
    const LargeTransaction t = StartLargeTransaction(pm);
    const Bytes committed = ReadAll(kDb);
    EXPECT_EQ(pm.SpilledPageCount() > 0, budgets[run] == kTinySpill);
    pm.CancelChanges(kSession);
    EXPECT_EQ(ReadAll(kDb), committed);
    EXPECT_EQ(pm.SpilledPageCount(), 0);
    EXPECT_FALSE(pm.HasChanges(kSession));
    // The session sees the committed pages again, and commits on from there.
    for (size_t i = 0; i < t.committed.records.size(); ++i) {
      TVRXPageGuard page(pm, pm.GetPage(kSession, t.committed.records[i], ptTableRecord));
      EXPECT_FALSE(Holds(*page.Get(), 7000 + static_cast<uint32_t>(i)));
    }
    Tables tables = t.committed;
    RunCommit(pm, tables, 3);
    pm.CloseDatabaseFile();
    ExpectSoundAfterOpen(tables);
    files[run] = Comparable(ReadAll(kDb));
  }
  // Rolled back from the spill file or from memory: the same file.
  EXPECT_EQ(files[0], files[1]);
}

TEST(CommitSpill, ASpillFileThatFailsLosesTheTransactionNeverTheFile) {
  // The spill files stop working (every later call fails, reads too) at
  // each moment of the commit of a spilled transaction in turn: the commit
  // fails and the file keeps the last commit, also after a reopen.
  for (int64_t late = 0; late < 4; ++late) {
    SCOPED_TRACE("spill file stops after " + std::to_string(late) + " more calls");
    RemoveFiles();
    FaultFileSystem spillFs;
    LargeTransaction t;
    Bytes committed;
    {
      FaultFileSystem fs;
      TVRXDiskPageManager pm(fs);
      pm.SetSpillBudget(kTinySpill, &spillFs);
      Create(pm);
      t = StartLargeTransaction(pm);
      ASSERT_GT(pm.SpilledPageCount(), 0);
      committed = ReadAll(kDb);
      spillFs.StopAt(spillFs.Events() + 1 + late);
      EXPECT_THROW(pm.ApplyChanges(kSession), EVRXException);
      EXPECT_EQ(ReadAll(kDb), committed);
      try {
        pm.CancelChanges(kSession);
        pm.CloseDatabaseFile();
      } catch (const EVRXException&) {
        // The file may refuse everything now; the manager's end closes it.
      }
    }
    EXPECT_EQ(ReadAll(kDb), committed);
    ExpectSoundAfterOpen(t.committed);
  }
}

TEST(CommitSpill, OtherProcessesSeeOnlyCommittedPagesWhileATransactionSpills) {
  RemoveFiles();
  {
    TVRXDiskPageManager creator;
    Create(creator);
  }
  TVRXDiskPageManager writer, reader;
  writer.SetSpillBudget(kTinySpill);
  bool multiUser = true, repairNeeded = false, readOnly = false;
  writer.OpenDatabaseFile(kDb, {}, multiUser, false, repairNeeded, readOnly);
  multiUser = true;
  reader.OpenDatabaseFile(kDb, {}, multiUser, false, repairNeeded, readOnly);
  ASSERT_TRUE(writer.IsMultiUser() && reader.IsMultiUser());
  LargeTransaction t = StartLargeTransaction(writer);
  ASSERT_GT(writer.SpilledPageCount(), 0);
  auto readerSees = [&](uint32_t firstTag) {
    bool all = true;
    for (size_t i = LargeTransaction::kFreed; i < t.changed.size(); ++i) {
      TVRXPageGuard page(reader, reader.GetPage(kSession, t.changed[i], ptTableRecord));
      all = all && Holds(*page.Get(), firstTag + static_cast<uint32_t>(i));
    }
    return all;
  };
  EXPECT_FALSE(readerSees(7000)) << "the reader saw uncommitted pages";
  EXPECT_EQ(reader.GetTotalPageCount(), writer.GetTotalPageCount());
  writer.ApplyChanges(kSession);
  EXPECT_TRUE(readerSees(7000)) << "the reader missed the commit";
  writer.CloseDatabaseFile();
  reader.CloseDatabaseFile();
}

// --- the journal seen by openers ----------------------------------------------------

// Commit 2 of the workload stopped at its last database write (before the
// database sync and the invalidation), the process killed.
void LeaveInterruptedCommit() {
  int64_t eventsOfCommit2 = 0;
  {
    RemoveFiles();
    FaultFileSystem fs;
    TVRXDiskPageManager pm(fs);
    Create(pm);
    Tables tables;
    RunCommit(pm, tables, 1);
    const int64_t before = fs.Events();
    RunCommit(pm, tables, 2);
    eventsOfCommit2 = fs.Events() - before;
  }
  RemoveFiles();
  FaultFileSystem fs;
  {
    TVRXDiskPageManager pm(fs);
    Create(pm);
    Tables tables;
    RunCommit(pm, tables, 1);
    fs.StopAt(fs.Events() + eventsOfCommit2 - 2);
    EXPECT_THROW(RunCommit(pm, tables, 2), EVRXException);
  }
  fs.Crash(CrashMode::kKeep);
}

TEST(CommitCrash, ReadOnlyOpenerRefusesWhatOnlyARollbackCouldMend) {
  const Reference reference = RunReference(2);
  LeaveInterruptedCommit();
  const Bytes torn = ReadAll(kDb);
  ASSERT_NE(Comparable(torn), reference.states[1]);
  {
    TVRXDiskPageManager pm;
    bool repairNeeded = false;
    try {
      Open(pm, repairNeeded, /*readOnly=*/true);
      FAIL() << "a read-only opener read a torn file";
    } catch (const EVRXException& e) {
      EXPECT_EQ(e.NativeError(), kJournalReadOnlyError);
      EXPECT_NE(e.Text().find("read-only"), std::string::npos) << e.Text();
    }
  }
  EXPECT_EQ(ReadAll(kDb), torn);
  // A writable opener rolls back: state 2, the state after commit 1.
  ExpectSoundAfterOpen(reference.tables[1]);
  EXPECT_EQ(Comparable(ReadAll(kDb)), reference.states[1]);
  {
    TVRXDiskPageManager pm;
    bool repairNeeded = true;
    Open(pm, repairNeeded, /*readOnly=*/true);  // now nothing to roll back
    EXPECT_FALSE(repairNeeded);
    pm.CloseDatabaseFile();
  }
}

TEST(CommitCrash, StateOneWithoutJournalStillNeedsRepair) {
  RemoveFiles();
  {
    TVRXDiskPageManager pm;
    Create(pm);
    Tables tables;
    RunCommit(pm, tables, 1);
    pm.CloseDatabaseFile();
  }
  std::remove(JournalFileName(kDb).c_str());
  {
    std::fstream file(kDb, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(42);
    file.put(static_cast<char>(kStateCommitting));
  }
  TVRXDiskPageManager pm;
  bool repairNeeded = false;
  Open(pm, repairNeeded);
  EXPECT_TRUE(repairNeeded);
}

TEST(CommitCrash, ASyncedCommitIsOnDiskWhenApplyChangesReturns) {
  const Reference reference = RunReference(2);
  RemoveFiles();
  FaultFileSystem fs;
  Tables tables;
  {
    TVRXDiskPageManager pm(fs);
    Create(pm);
    RunCommit(pm, tables, 1);
    RunCommit(pm, tables, 2);
    // Power is cut right after the return: nothing unsynced survives.
    fs.StopAt(fs.Events() + 1);
  }
  fs.Crash(CrashMode::kDrop);
  ExpectSoundAfterOpen(tables);
  EXPECT_EQ(Comparable(ReadAll(kDb)), reference.states[2]);
}

TEST(CommitCrash, TwoMultiUserManagersNeverGetTheSamePage) {
  RemoveFiles();
  {
    TVRXDiskPageManager pm;
    Create(pm);
  }
  TVRXDiskPageManager first, second;
  bool multiUser = true, repairNeeded = false, readOnly = false;
  first.OpenDatabaseFile(kDb, {}, multiUser, false, repairNeeded, readOnly);
  multiUser = true;
  second.OpenDatabaseFile(kDb, {}, multiUser, false, repairNeeded, readOnly);
  ASSERT_TRUE(first.IsMultiUser() && second.IsMultiUser());
  std::vector<int32_t> pages;
  for (int i = 0; i < 10; ++i) {
    TVRXDiskPageManager& pm = i % 2 == 0 ? first : second;
    TVRXPage* page = pm.AddPage(kSession, ptTableRecord);
    pages.push_back(page->PageNo());
    pm.PutPage(page);
  }
  std::sort(pages.begin(), pages.end());
  EXPECT_EQ(std::adjacent_find(pages.begin(), pages.end()), pages.end()) << "a page handed out twice";
  first.CancelChanges(kSession);
  second.CancelChanges(kSession);
  first.CloseDatabaseFile();
  second.CloseDatabaseFile();
}

}  // namespace
}  // namespace vrx
