// A table's BLOB pages: small values sharing pages and the BLOB page index,
// large values in page chains with their page lists, freeing, and damaged
// pages read back as engine errors. Pages of 512 bytes (a data area D of
// 472) keep the values short.
#include "engine/storage/tables/VRXBlobPages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/base/VRXBytes.h"
#include "engine/base/VRXExcept.h"
#include "engine/storage/blob/VRXBlobStream.h"
#include "engine/storage/pages/VRXDiskEngine.h"
#include "engine/storage/pages/VRXFreeSpace.h"

namespace vrx {
namespace {

using Bytes = std::vector<uint8_t>;

// With a data area kD of 472, values of a few hundred bytes already reach the small/large boundary
// and multi-page chains.
constexpr uint16_t kPageSize = 512;
constexpr int32_t kD = kPageSize - kPageHeaderSize;
constexpr int32_t kSession = 1;
constexpr int32_t kTableID = 7;

// Deterministic bytes from a linear congruential step, so a test can rebuild an expected value
// from size and seed.
Bytes Value(size_t size, uint32_t seed) {
  Bytes out(size);
  uint32_t x = seed;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return out;
}

class BlobPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::remove(kFile);
    pages.CreateDatabaseFile(kFile, {}, 4, kPageSize);
    // The BLOB page index is created and committed before each test, so CancelChanges in a test
    // undoes only that test's pages.
    index.CreateIndex(kSession);
    pages.ApplyChanges(kSession);
  }
  void TearDown() override {
    // Drops whatever a test left uncommitted before the file closes.
    pages.CancelChanges(kSession);
    pages.CloseDatabaseFile();
    std::remove(kFile);
  }

  // Counts used pages other than service pages. Comparing the count before storing and after
  // freeing shows every page came back.
  int32_t UsedPages() {
    int32_t used = 0;
    for (int32_t p = 0; p < pages.GetTotalPageCount(); ++p)
      if (!pages.FreeSpace().IsServicePage(p) && pages.FreeSpace().IsPageUsed(p)) ++used;
    return used;
  }

  TVRXLargeBlobLayout Layout(int32_t firstPage) {
    TVRXLargeBlobLayout layout;
    std::string why;
    std::vector<uint8_t> buffer(kPageSize);
    // Reads the locator and page lists of the large value starting at firstPage. A chain that
    // cannot be read fails the test with the reason given.
    const bool ok = ReadLargeBlobLayout(
        firstPage, kPageSize, kPageHeaderSize,
        [&](int32_t pageNo) -> const uint8_t* {
          TVRXPageGuard page(pages, pages.GetPage(kSession, pageNo, kAnyPageType));
          // Copies the page out, so the returned pointer stays valid after the guard's scope ends.
          // The buffer is reused, so each pointer holds only until the next page is read.
          buffer.assign(page->Header(), page->Header() + kPageSize);
          return buffer.data();
        },
        layout, why);
    EXPECT_TRUE(ok) << why;
    return layout;
  }

  // Returns the engine error text of a read, or an empty string when the read succeeds.
  std::string MessageOfRead(const TVRXBlobReference& ref) {
    try {
      store.Read(kSession, ref);
    } catch (const EVRXException& e) {
      return e.Message();
    }
    return "";
  }

  // Changes the bytes of a page in the session, as damage would.
  void Patch(int32_t pageNo, const std::function<void(TVRXPage&)>& change) {
    TVRXPageGuard page(pages, pages.GetPage(kSession, pageNo, kAnyPageType));
    change(*page.Get());
    // Marking the page dirty makes the damage part of the session's changes, which CancelChanges
    // later undoes.
    page->SetDirty(true);
  }

  static constexpr const char* kFile = "blob-pages.vrx";
  TVRXDiskPageManager pages;
  TVRXBTreeBlobPageIndex index{pages};
  TVRXBlobPageStore store{pages, index, kTableID};
};

TEST_F(BlobPagesTest, StoredSizeDecidesSmallOrLargeAndEveryValueReadsBack) {
  struct Case {
    int64_t size;
    bool small;
  };
  // With kD = 472, values up to kD - 25 (447 bytes) share small pages. From kD - 24 on, a value
  // takes its own page chain. The block count and uncompressed size given to Store must come back
  // unchanged.
  const Case cases[] = {
      {1, true},
      {kD - 25, true},
      {kD - 24, false},
      {kD - 32 + kD, false},      // the data ends exactly at a page end
      {kD - 32 + kD - 1, false},  // the list starts 1 byte before the end
      {3 * kD + 17, false},
      {kD * 130, false},  // a page list longer than one page (118 numbers)
  };
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size));
    const Bytes data = Value(static_cast<size_t>(c.size), seed++);
    const TVRXBlobReference ref = store.Store(kSession, data, 3, c.size * 2);
    // A large value's reference carries kLargeBlobID; a small one carries its own ID.
    EXPECT_EQ(ref.id == kLargeBlobID, !c.small);
    // Committing before the read makes the value come back from committed pages.
    pages.ApplyChanges(kSession);
    const TVRXStoredBlob back = store.Read(kSession, ref);
    EXPECT_EQ(back.data, data);
    EXPECT_EQ(back.blockCount, 3);
    EXPECT_EQ(back.uncompressedSize, c.size * 2);
  }
}

TEST_F(BlobPagesTest, PageListFollowsTheDataOrStartsAPageOfItsOwn) {
  // Ends exactly at the page end: the list is in a new page.
  const TVRXBlobReference full = store.Store(kSession, Value(kD - 32 + kD, 1), 0, 0);
  TVRXLargeBlobLayout layout = Layout(full.pageNo);
  ASSERT_EQ(layout.dataPages.size(), 2u);
  EXPECT_EQ(layout.locator.listOffset, 0);
  ASSERT_EQ(layout.listPages.size(), 1u);
  EXPECT_NE(layout.listPages[0], layout.dataPages[1]);
  // Two bytes short of the end: the list starts there and goes on at once
  // in a new page.
  const TVRXBlobReference shortOfEnd = store.Store(kSession, Value(kD - 32 + kD - 2, 2), 0, 0);
  layout = Layout(shortOfEnd.pageNo);
  EXPECT_EQ(layout.locator.listPage, layout.dataPages[1]);
  // The second page holds kD - 2 bytes, so the list starts at offset kD - 2. The 2 bytes left are
  // too few for a 4-byte page number, so the list spans two pages.
  EXPECT_EQ(layout.locator.listOffset, kD - 2);
  EXPECT_EQ(layout.listPages.size(), 2u);
  // A list of 130 numbers: 85 after the last stored byte, the rest in a
  // new page.
  const TVRXBlobReference many = store.Store(kSession, Value(kD * 129 + 100, 3), 0, 0);
  layout = Layout(many.pageNo);
  EXPECT_EQ(layout.dataPages.size(), 130u);
  EXPECT_EQ(layout.locator.listOffset, 132);
  EXPECT_EQ(layout.listPages.size(), 2u);
  EXPECT_EQ(store.Read(kSession, many).data, Value(kD * 129 + 100, 3));
}

TEST_F(BlobPagesTest, SmallValuesShareAPageThatGoesBackWithItsLastValue) {
  // Each small value costs 22 bytes of page space besides its data, as the amounts below show.
  const int32_t before = UsedPages();
  const Bytes a = Value(100, 1), b = Value(150, 2), c = Value(80, 3);
  const TVRXBlobReference ra = store.Store(kSession, a, 0, 100);
  const TVRXBlobReference rb = store.Store(kSession, b, 0, 150);
  const TVRXBlobReference rc = store.Store(kSession, c, 0, 80);
  EXPECT_EQ(ra.pageNo, rb.pageNo);
  EXPECT_EQ(rb.pageNo, rc.pageNo);
  EXPECT_EQ(std::set<int16_t>({ra.id, rb.id, rc.id}).size(), 3u);
  // 100 + 150 + 80 = 330 data bytes, plus 3 × 22.
  EXPECT_EQ(index.Amount(kSession, ra.pageNo), 3 * 22 + 330);
  // A value that does not fit the rest of the page goes to a new one.
  const TVRXBlobReference rd = store.Store(kSession, Value(300, 4), 0, 300);
  // The shared page already holds 396 bytes; adding 300 + 22 would make 718, past kD = 472.
  EXPECT_NE(rd.pageNo, ra.pageNo);
  pages.ApplyChanges(kSession);

  // Freeing b leaves 2 × 22 + 180 = 224 bytes in the page and must not disturb a or c.
  store.Free(kSession, rb);
  EXPECT_EQ(store.Read(kSession, ra).data, a);
  EXPECT_EQ(store.Read(kSession, rc).data, c);
  EXPECT_EQ(index.Amount(kSession, ra.pageNo), 2 * 22 + 180);
  EXPECT_EQ(MessageOfRead(rb).rfind("Cannot find blob field", 0), 0u);
  // The room a freed value leaves takes a new one; IDs stay unique.
  const TVRXBlobReference re = store.Store(kSession, Value(200, 5), 0, 200);
  // 224 + 200 + 22 = 446 fits in 472, so the new value lands in the shared page.
  EXPECT_EQ(re.pageNo, ra.pageNo);
  EXPECT_NE(re.id, ra.id);
  EXPECT_NE(re.id, rc.id);
  for (const TVRXBlobReference& r : {ra, rc, re, rd}) store.Free(kSession, r);
  // A page loses its index entry with its last value, so the index is empty once all four values
  // are freed.
  EXPECT_EQ(index.PageCount(kSession), 0);
  pages.ApplyChanges(kSession);
  EXPECT_EQ(UsedPages(), before);
}

TEST_F(BlobPagesTest, FreeingLargeValuesReturnsEveryDataAndListPageOnce) {
  const int32_t before = UsedPages();
  std::vector<TVRXBlobReference> refs;
  // The sizes are the smallest large value, a list on its own page, a list starting 2 bytes into a
  // third data page, and a list spanning two pages.
  for (int64_t size :
       {int64_t{kD - 24}, int64_t{kD - 32 + kD}, int64_t{kD - 30 + kD}, int64_t{kD * 130}})
    refs.push_back(store.Store(kSession, Value(static_cast<size_t>(size), 9), 0, 0));
  pages.ApplyChanges(kSession);
  // kD * 130 alone needs 131 data pages: kD - 32 bytes on the first, 129 full pages and 32 bytes
  // on the last.
  EXPECT_GT(UsedPages(), before + 130);
  for (const TVRXBlobReference& r : refs) store.Free(kSession, r);
  pages.ApplyChanges(kSession);
  EXPECT_EQ(UsedPages(), before);
}

// Damaged pages and references: each read and free gives an engine error
// and no walk goes on for ever.
TEST_F(BlobPagesTest, DamagedPagesAndReferencesGiveEngineErrors) {
  const TVRXBlobReference small = store.Store(kSession, Value(100, 1), 0, 0);
  const TVRXBlobReference large = store.Store(kSession, Value(kD * 3, 2), 0, 0);
  pages.ApplyChanges(kSession);
  // The undamaged layout supplies the last data page, whose list entries are damaged below.
  const TVRXLargeBlobLayout layout = Layout(large.pageNo);
  struct Damage {
    const char* what;
    TVRXBlobReference ref;
    std::function<void()> apply;
  };
  // Each helper returns a closure that writes a value at an offset of the header or data area.
  // Capturing by value keeps pageNo, offset and value alive after the helper returns.
  const auto header = [&](int32_t pageNo, int offset, int32_t value) {
    return [=, this] {
      Patch(pageNo, [&](TVRXPage& p) { bytes::StoreI32(p.Header() + offset, value); });
    };
  };
  const auto data32 = [&](int32_t pageNo, int offset, int32_t value) {
    return [=, this] {
      Patch(pageNo, [&](TVRXPage& p) { bytes::StoreI32(p.Data() + offset, value); });
    };
  };
  const auto data16 = [&](int32_t pageNo, int offset, uint16_t value) {
    return [=, this] {
      Patch(pageNo, [&](TVRXPage& p) { bytes::StoreU16(p.Data() + offset, value); });
    };
  };
  const auto data64 = [&](int32_t pageNo, int offset, int64_t value) {
    return [=, this] {
      Patch(pageNo, [&](TVRXPage& p) { bytes::StoreI64(p.Data() + offset, value); });
    };
  };
  // kD * 3 bytes fill kD - 32 on the first page, two full pages and 32 bytes of a fourth. So the
  // list begins at data offset 32 of lastData, and offset 32 + 4 holds its second page number.
  const int32_t lastData = layout.dataPages.back();
  // The first three entries only pass bad references. The rest damage one field of a committed
  // page: the small page's count at data offset 0 and its first value's size at 2 + 6, or the
  // large value's stored size at 6, its locator and its page list.
  const Damage damages[] = {
      {"reference to a page past the file", {100000, 0}, [] {}},
      {"reference to a negative page", {-5, 0}, [] {}},
      {"small value ID missing", {small.pageNo, 77}, [] {}},
      {"small page of another table", small, header(small.pageNo, kBlobPageTableIDOffset, 8)},
      {"small page of another type", small,
       [&] { Patch(small.pageNo, [](TVRXPage& p) { p.SetPageType(ptTableRecord); }); }},
      {"small page count too high", small, data16(small.pageNo, 0, 900)},
      {"small value size past the page", small, data64(small.pageNo, 2 + 6, kD)},
      {"small value size negative", small, data64(small.pageNo, 2 + 6, -3)},
      {"large value of another table", large, header(large.pageNo, kBlobPageTableIDOffset, 8)},
      {"large value entry count too high", large,
       data32(large.pageNo, kBlobLocatorOffset + 6, 1 << 30)},
      {"large value stored size grown", large, data64(large.pageNo, 6, int64_t{kD} * 9)},
      {"large value stored size impossible", large, data64(large.pageNo, 6, int64_t{1} << 60)},
      {"page list that leads back to itself", large,
       data32(large.pageNo, kBlobLocatorOffset, large.pageNo)},
      {"page list naming a page twice", large,
       data32(lastData, (kD * 3 - (kD - 32) - kD - kD) + 4, large.pageNo)},
      {"page list naming another table's page", large,
       data32(lastData, (kD * 3 - (kD - 32) - kD - kD) + 4, 1)},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    // Damage is applied within the session only; the file stays as committed above.
    damage.apply();
    // Both a read and a free must throw an engine error for each damage; a success is recorded as
    // a failure.
    for (int step = 0; step < 2; ++step) {
      try {
        if (step == 0)
          store.Read(kSession, damage.ref);
        else
          store.Free(kSession, damage.ref);
        ADD_FAILURE() << (step == 0 ? "read" : "free") << " succeeded";
      } catch (const EVRXException&) {
      }
    }
    // Undoes the damage, so each case starts from the committed pages.
    pages.CancelChanges(kSession);
  }
  // After every damaged case was rolled back, the committed values still read back whole.
  EXPECT_EQ(store.Read(kSession, small).data, Value(100, 1));
  EXPECT_EQ(store.Read(kSession, large).data, Value(kD * 3, 2));
}

TEST(BlobBlocksTest, BlockCountAndSizeMustAgreeWithTheStoredBlocks) {
  TVRXMemoryStream underlying;
  TVRXBLOBDescriptor descriptor;
  // With a block size of 1000, the 2500 bytes written below make the three blocks the first check
  // expects.
  descriptor.blockSize = 1000;
  descriptor.compressionAlgorithm = 1;
  descriptor.compressionMode = 6;
  TVRXCompressedBLOBStream stream(underlying, false, true, descriptor);
  const Bytes data = Value(2500, 3);
  ASSERT_EQ(stream.Write(data.data(), 2500), 2500);
  const Bytes stored(static_cast<const uint8_t*>(underlying.Memory()),
                     static_cast<const uint8_t*>(underlying.Memory()) + underlying.GetSize());
  EXPECT_TRUE(BlobBlocksConsistent(stored, 1, 3, 2500));
  // A wrong block count, a wrong uncompressed size and a copy cut short by one byte must each be
  // rejected.
  EXPECT_FALSE(BlobBlocksConsistent(stored, 1, 2, 2500));
  EXPECT_FALSE(BlobBlocksConsistent(stored, 1, 3, 2499));
  EXPECT_FALSE(BlobBlocksConsistent({stored.data(), stored.size() - 1}, 1, 3, 2500));
  // For the raw bytes with 0 as the second argument, a block count of 0 is accepted and 1 is not.
  EXPECT_TRUE(BlobBlocksConsistent(data, 0, 0, 2500));
  EXPECT_FALSE(BlobBlocksConsistent(data, 0, 1, 2500));
}

}  // namespace
}  // namespace vrx
