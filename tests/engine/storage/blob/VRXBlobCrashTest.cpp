// A commit that frees and stores BLOB values (small values on a shared
// page, large values with page lists of one and of several pages), cut off
// by a crash at each of its writes and syncs: the reopened file holds
// either every value from before the commit or every value from after it,
// each whole, and exactly the pages those values and the BLOB page index
// use (no page owned by nothing).
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <vector>

#include "engine/base/VRXExcept.h"
#include "engine/storage/file/VRXJournal.h"
#include "engine/storage/pages/VRXDiskEngine.h"
#include "engine/storage/pages/VRXFreeSpace.h"
#include "engine/storage/tables/VRXBlobPages.h"
#include "tests/support/FaultFileSystem.h"

namespace vrx {
namespace {

using test::CrashMode;
using test::FaultFileSystem;
using Bytes = std::vector<uint8_t>;

const std::string kDb = "blob-crash.vrx";
constexpr uint16_t kPageSize = 512;
constexpr int32_t kD = kPageSize - kPageHeaderSize;
constexpr int32_t kSession = 1;
constexpr int32_t kTableID = 3;

Bytes Value(size_t size, uint32_t seed) {
  Bytes out(size);
  uint32_t x = seed;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

struct Stored {
  TVRXBlobReference ref;
  Bytes data;
};

// The values of one state.
using State = std::vector<Stored>;

struct Values {
  int32_t root = -1;
  State before;
  State after;
};

Stored Put(TVRXBlobPageStore& store, size_t size, uint32_t seed) {
  Stored s{{}, Value(size, seed)};
  s.ref = store.Store(kSession, s.data, 0, static_cast<int64_t>(size));
  return s;
}

// A file holding the values of the state before.
void Prepare(TVRXDiskPageManager& pages, Values& run) {
  std::remove(kDb.c_str());
  std::remove(JournalFileName(kDb).c_str());
  pages.CreateDatabaseFile(kDb, {}, 4, kPageSize);
  TVRXBTreeBlobPageIndex index(pages);
  run.root = index.CreateIndex(kSession);
  TVRXBlobPageStore store(pages, index, kTableID);
  run.before = {Put(store, 3000, 1), Put(store, 100, 2), Put(store, 150, 3),
                Put(store, kD * 130, 4)};
  pages.ApplyChanges(kSession);
}

// The commit under test.
void Change(TVRXDiskPageManager& pages, Values& run) {
  TVRXBTreeBlobPageIndex index(pages, run.root);
  TVRXBlobPageStore store(pages, index, kTableID);
  store.Free(kSession, run.before[0].ref);
  const Stored e = Put(store, 2500, 5);
  store.Free(kSession, run.before[1].ref);
  const Stored f = Put(store, 120, 6);
  store.Free(kSession, run.before[3].ref);
  const Stored g = Put(store, kD - 32 + kD, 7);
  run.after = {run.before[2], e, f, g};
  pages.ApplyChanges(kSession);
}

std::set<int32_t> UsedPages(TVRXDiskPageManager& pages) {
  std::set<int32_t> used;
  for (int32_t p = 0; p < pages.GetTotalPageCount(); ++p)
    if (!pages.FreeSpace().IsServicePage(p) && pages.FreeSpace().IsPageUsed(p)) used.insert(p);
  return used;
}

bool Holds(TVRXDiskPageManager& pages, int32_t root, const State& state) {
  TVRXBTreeBlobPageIndex index(pages, root);
  TVRXBlobPageStore store(pages, index, kTableID);
  for (const Stored& s : state) {
    try {
      if (store.Read(kSession, s.ref).data != s.data) return false;
    } catch (const EVRXException&) {
      return false;
    }
  }
  return true;
}

TEST(BlobCrashTest, EveryWriteAndSyncOfACommitThatFreesAndStoresValues) {
  int64_t events = 0;
  Values reference;
  std::set<int32_t> usedBefore, usedAfter;
  {
    FaultFileSystem fs;
    TVRXDiskPageManager pages(fs);
    Prepare(pages, reference);
    usedBefore = UsedPages(pages);
    const int64_t start = fs.Events();
    Change(pages, reference);
    events = fs.Events() - start;
    usedAfter = UsedPages(pages);
    EXPECT_TRUE(Holds(pages, reference.root, reference.after));
    pages.CloseDatabaseFile();
  }
  ASSERT_GT(events, 10);
  ASSERT_NE(usedBefore, usedAfter);
  int interrupted = 0;
  for (int64_t n = 1; n <= events; ++n) {
    for (CrashMode mode : {CrashMode::kDrop, CrashMode::kTear}) {
      SCOPED_TRACE("stop at event " + std::to_string(n) + " of " + std::to_string(events));
      FaultFileSystem fs;
      Values run;
      {
        TVRXDiskPageManager pages(fs);
        Prepare(pages, run);
        fs.StopAt(fs.Events() + n);
        try {
          Change(pages, run);
        } catch (const EVRXException&) {
          ++interrupted;
        }
      }
      fs.Crash(mode, static_cast<uint32_t>(n));
      FaultFileSystem quickSyncs;
      TVRXDiskPageManager pages(quickSyncs);
      bool multiUser = false;
      bool repairNeeded = true;
      bool readOnly = false;
      pages.OpenDatabaseFile(kDb, {}, multiUser, true, repairNeeded, readOnly);
      EXPECT_FALSE(repairNeeded);
      const std::set<int32_t> used = UsedPages(pages);
      if (used == usedBefore) {
        EXPECT_TRUE(Holds(pages, reference.root, reference.before));
      } else {
        EXPECT_EQ(used, usedAfter);
        EXPECT_TRUE(Holds(pages, reference.root, reference.after));
      }
      pages.CloseDatabaseFile();
    }
  }
  EXPECT_GT(interrupted, 0);
  std::remove(kDb.c_str());
}

}  // namespace
}  // namespace vrx
