// The record and page managers of the in-memory and temporary engines on
// their own: slots, deletions and record numbers of in-memory records;
// temporary records across memory, file and write block; page numbers,
// the saved form of the memory page manager and the spill file of the
// temporary page manager.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/VRXBytes.h"
#include "engine/base/VRXExcept.h"
#include "engine/base/VRXStream.h"
#include "engine/storage/memory/VRXMemoryPages.h"
#include "engine/storage/memory/VRXMemoryRecords.h"
#include "engine/storage/pages/VRXPage.h"
#include "tests/support/TestSupport.h"

namespace vrx {
namespace {

using pelvaro::test::MessageOf;

constexpr int32_t kRecordSize = 8;

std::vector<uint8_t> Record(int32_t value) {
  std::vector<uint8_t> record(kRecordSize, 0);
  bytes::StoreI32(record.data(), value);
  bytes::StoreI32(record.data() + 4, ~value);
  return record;
}

int32_t ValueOf(const std::vector<uint8_t>& record) { return bytes::LoadI32(record.data()); }

// The values of every record in storage order, forward or backward.
std::vector<int32_t> Walk(TVRXBaseRecordManager& records, bool forward) {
  std::vector<int32_t> values;
  std::vector<uint8_t> record(kRecordSize);
  TVRXReadRequest request;
  request.mode = forward ? TVRXReadRequest::kNext : TVRXReadRequest::kPrior;
  request.beforeFirst = forward;
  request.afterLast = !forward;
  request.record = record;
  for (;;) {
    records.ReadRecord(0, request);
    if (request.result != TVRXReadRequest::kFound) break;
    values.push_back(ValueOf(record));
  }
  EXPECT_EQ(request.result, forward ? TVRXReadRequest::kNoneAfter : TVRXReadRequest::kNoneBefore);
  return values;
}

TEST(MemoryRecords, SlotsDeletionsAndRecordNumbers) {
  TVRXMemoryRecordManager records(kRecordSize, 3);
  std::vector<TVRXRecordID> ids;
  for (int32_t i = 0; i < 20; ++i) {
    TVRXRecordID id;
    ASSERT_TRUE(records.InsertRecord(0, Record(i), id));
    EXPECT_EQ(id.PageNo, i);
    EXPECT_EQ(id.Slot, 0);
    ids.push_back(id);
  }
  EXPECT_EQ(records.Capacity(), 21);  // grown by 3 at a time
  EXPECT_TRUE(records.NoDeletions());
  EXPECT_EQ(records.GetRecordNumber(ids[7]), 8);

  // Deleting at both ends moves FirstSlot and LastSlot to the next live
  // slots; deleting inside leaves them.
  for (int32_t slot : {0, 1, 19, 9, 10, 11}) ASSERT_TRUE(records.DeleteRecord(0, ids[slot]));
  EXPECT_FALSE(records.DeleteRecord(0, ids[9]));    // already deleted
  EXPECT_FALSE(records.DeleteRecord(0, {25, 0}));   // outside the slots in use
  EXPECT_FALSE(records.UpdateRecord(0, Record(0), ids[19]));
  EXPECT_EQ(records.FirstSlot(), 2);
  EXPECT_EQ(records.LastSlot(), 18);
  EXPECT_EQ(records.RecordCount(), 14);
  EXPECT_FALSE(records.NoDeletions());
  EXPECT_EQ(Walk(records, true), (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 8, 12, 13, 14, 15, 16, 17, 18}));
  EXPECT_EQ(Walk(records, false), (std::vector<int32_t>{18, 17, 16, 15, 14, 13, 12, 8, 7, 6, 5, 4, 3, 2}));

  // Record numbers count live slots only, across the bytes of the bits.
  for (int64_t n = 1; n <= records.RecordCount(); ++n) {
    const TVRXRecordID id = records.GetRecordIDByNumber(n);
    EXPECT_EQ(records.GetRecordNumber(id), n);
  }
  EXPECT_EQ(records.GetRecordIDByNumber(8).PageNo, 12);
  EXPECT_EQ(records.GetRecordNumber(ids[9]), -1);
  EXPECT_EQ(MessageOf([&] { records.GetRecordIDByNumber(15); }),
            "Cannot set RecNo greater than RecordCount - Native error: 21003");

  // Deleted slots are not reused: the next record goes after the last.
  TVRXRecordID id;
  ASSERT_TRUE(records.InsertRecord(0, Record(99), id));
  EXPECT_EQ(id.PageNo, 19);
  ASSERT_TRUE(records.UpdateRecord(0, Record(42), ids[12]));
  std::vector<uint8_t> read(kRecordSize);
  ASSERT_TRUE(records.FetchRecord(ids[12], read));
  EXPECT_EQ(ValueOf(read), 42);

  // The position estimate grows with the slot.
  int64_t last = 0;
  for (int32_t slot = 2; slot <= 19; ++slot) {
    const int64_t estimate = records.GetApproximateRecordNo(0, {slot, 0});
    EXPECT_GE(estimate, last);
    last = estimate;
  }
  EXPECT_LE(last, records.RecordCount());
}

TEST(MemoryRecords, DeletingEverythingEmptiesTheTable) {
  TVRXMemoryRecordManager records(kRecordSize, 1000);
  TVRXRecordID a, b;
  ASSERT_TRUE(records.InsertRecord(0, Record(1), a));
  ASSERT_TRUE(records.InsertRecord(0, Record(2), b));
  ASSERT_TRUE(records.DeleteRecord(0, b));
  ASSERT_TRUE(records.DeleteRecord(0, a));
  EXPECT_EQ(records.RecordCount(), 0);
  EXPECT_EQ(records.FirstSlot(), 0);
  EXPECT_EQ(records.LastSlot(), 0);
  EXPECT_FALSE(records.DeleteRecord(0, a));
  EXPECT_TRUE(Walk(records, true).empty());
  ASSERT_TRUE(records.InsertRecord(0, Record(3), a));
  EXPECT_EQ(a.PageNo, 0);
  EXPECT_EQ(Walk(records, true), std::vector<int32_t>{3});
}

TEST(MemoryRecords, ARecordSizeOfZeroIsRefused) {
  EXPECT_EQ(MessageOf([] { TVRXMemoryRecordManager records(0, 1000); }),
            "Invalid record size = 0 - Native error: 21001");
  EXPECT_EQ(MessageOf([] {
              TVRXTemporaryRecordManager records(0, 10, 1000, 10, false, os::PosixFileSystem());
            }),
            "Invalid record size = 0 - Native error: 21004");
}

// Five records fit in memory; the rest go to the file in blocks of three,
// the last ones still in the write block. Every read gives back what was
// appended, whichever part holds it.
TEST(TemporaryRecords, AppendAndReadAcrossMemoryFileAndWriteBlock) {
  for (const bool disabled : {false, true}) {
    SCOPED_TRACE(disabled);
    TVRXTemporaryRecordManager records(kRecordSize, 5, 2, 3, disabled, os::PosixFileSystem());
    for (int32_t i = 0; i < 23; ++i) {
      TVRXRecordID id;
      ASSERT_TRUE(records.InsertRecord(0, Record(i * 10), id));
      EXPECT_EQ(TemporarySequence(id), i);
    }
    EXPECT_EQ(records.RecordCount(), 23);
    if (disabled) {
      EXPECT_FALSE(records.HasFile());
      EXPECT_EQ(records.MemoryCount(), 23);
    } else {
      EXPECT_TRUE(records.HasFile());
      EXPECT_EQ(records.MemoryCount(), 5);
      EXPECT_EQ(records.WriteCount(), 3);  // 18 file records, the last three unflushed
    }
    std::vector<int32_t> expected;
    for (int32_t i = 0; i < 23; ++i) expected.push_back(i * 10);
    EXPECT_EQ(Walk(records, true), expected);
    std::vector<int32_t> backward(expected.rbegin(), expected.rend());
    EXPECT_EQ(Walk(records, false), backward);
    // Random reads, the file's groups in any order.
    std::vector<uint8_t> record(kRecordSize);
    for (int32_t i : {22, 3, 17, 5, 19, 0, 6, 21}) {
      ASSERT_TRUE(records.FetchRecord(TemporaryRecordID(i), record));
      EXPECT_EQ(ValueOf(record), i * 10);
      EXPECT_EQ(bytes::LoadI32(record.data() + 4), ~(i * 10));
    }
    EXPECT_FALSE(records.FetchRecord(TemporaryRecordID(23), record));
    EXPECT_EQ(records.GetRecordIDByNumber(1).PageNo, 0);
    EXPECT_EQ(records.GetRecordIDByNumber(0).PageNo, 0);
    EXPECT_EQ(records.GetRecordNumber(TemporaryRecordID(22)), 23);
    EXPECT_FALSE(records.UpdateRecord(0, record, TemporaryRecordID(1)));
    EXPECT_FALSE(records.DeleteRecord(0, TemporaryRecordID(1)));

    // Taking back the last appended record and appending more reads right.
    ASSERT_TRUE(records.RemoveLastRecord());
    TVRXRecordID id;
    ASSERT_TRUE(records.InsertRecord(0, Record(777), id));
    ASSERT_TRUE(records.InsertRecord(0, Record(778), id));
    ASSERT_TRUE(records.FetchRecord(TemporaryRecordID(22), record));
    EXPECT_EQ(ValueOf(record), 777);
    ASSERT_TRUE(records.FetchRecord(TemporaryRecordID(23), record));
    EXPECT_EQ(ValueOf(record), 778);

    records.EmptyRecords(0);
    EXPECT_EQ(records.RecordCount(), 0);
    EXPECT_FALSE(records.HasFile());
    EXPECT_TRUE(Walk(records, true).empty());
    ASSERT_TRUE(records.InsertRecord(0, Record(5), id));
    EXPECT_EQ(TemporarySequence(id), 0);
  }
}

TEST(TemporaryRecords, IdentifiersAreFortyEightBitSequenceNumbers) {
  const int64_t big = (int64_t{1} << 40) + 12345;
  const TVRXRecordID id = TemporaryRecordID(big);
  uint8_t stored[6];
  StoreRecordID(stored, id);
  uint64_t value = 0;
  for (int i = 5; i >= 0; --i) value = (value << 8) | stored[i];
  EXPECT_EQ(static_cast<int64_t>(value), big);
  EXPECT_EQ(TemporarySequence(LoadRecordID(stored)), big);
}

// --- pages ---------------------------------------------------------------------------------------

TEST(MemoryPages, NumbersAreTheLowestFreeAndBlocksKeepTheirBytes) {
  TVRXMemoryPageManager pages;
  EXPECT_EQ(pages.PageSize(), 4096);
  EXPECT_EQ(pages.HeaderSize(), 0);
  std::vector<int32_t> numbers;
  for (int32_t i = 0; i < 60; ++i) {
    TVRXPageGuard page(pages, pages.AddPage(0, kAnyPageType));
    std::memset(page->Data(), i + 1, 4096);
    page->SetDirty(true);
    numbers.push_back(page->PageNo());
  }
  pages.ApplyChanges(0);
  EXPECT_EQ(numbers.front(), 0);
  EXPECT_EQ(numbers.back(), 59);
  EXPECT_EQ(pages.PageCapacity(), 100);  // grown by 50 at a time
  pages.RemovePage(0, 7);
  pages.RemovePage(0, 3);
  pages.ApplyChanges(0);
  EXPECT_EQ(pages.UsedCount(), 58);
  {
    TVRXPageGuard page(pages, pages.AddPage(0, kAnyPageType));
    EXPECT_EQ(page->PageNo(), 3);
  }
  pages.ApplyChanges(0);
  TVRXPageGuard page(pages, pages.GetPage(0, 42, kAnyPageType));
  EXPECT_EQ(page->Data()[4095], 43);
  TVRXPage other(&pages, 4096, 0);
  other.SetPageNo(3);
  EXPECT_EQ(MessageOf([&] { pages.AllocateAt(other, 3); }),
            "Not released page is allocated - Native error: 21020");
}

TEST(MemoryPages, SavedFormLoadsBackAndAShortStreamIsRefused) {
  TVRXMemoryPageManager pages;
  for (int32_t i = 0; i < 3; ++i) {
    TVRXPageGuard page(pages, pages.AddPage(0, kAnyPageType));
    std::memset(page->Data(), 0x10 + i, 4096);
  }
  pages.ApplyChanges(0);
  pages.RemovePage(0, 1);
  pages.ApplyChanges(0);
  TVRXMemoryStream stream;
  pages.SaveToStream(stream);
  // PageCapacity, LastPage, GrowthStep, page size, header size, UsedCount,
  // the bits (count, set count, bytes), the blocks.
  const auto* bytes = static_cast<const uint8_t*>(stream.Memory());
  EXPECT_EQ(bytes::LoadI32(bytes), 50);
  EXPECT_EQ(bytes::LoadI32(bytes + 4), 2);
  EXPECT_EQ(bytes::LoadI32(bytes + 8), 50);
  EXPECT_EQ(bytes::LoadU16(bytes + 12), 4096);
  EXPECT_EQ(bytes::LoadU16(bytes + 14), 0);
  EXPECT_EQ(bytes::LoadI32(bytes + 16), 2);
  EXPECT_EQ(stream.GetSize(), 20 + 8 + 7 + 50 * 4096);

  TVRXMemoryPageManager loaded;
  stream.SetPosition(0);
  loaded.LoadFromStream(stream);
  EXPECT_EQ(loaded.UsedCount(), 2);
  EXPECT_FALSE(loaded.IsAllocated(1));
  TVRXPageGuard page(loaded, loaded.GetPage(0, 2, kAnyPageType));
  EXPECT_EQ(page->Data()[100], 0x12);
  page.Release();

  TVRXMemoryStream shortStream;
  stream.SetPosition(0);
  shortStream.CopyFrom(stream, 10, 0);
  shortStream.SetPosition(0);
  TVRXMemoryPageManager refused;
  EXPECT_NE(MessageOf([&] { refused.LoadFromStream(shortStream); }).find("Native error: 10371"),
            std::string::npos);
  EXPECT_EQ(refused.UsedCount(), 0);
}

// Two pages in memory, the rest in the file; file pages are not reused and
// keep what was written to them.
TEST(TemporaryPages, PagesPastTheLimitLiveInTheFile) {
  TVRXTemporaryPageManager pages(2, false, os::PosixFileSystem());
  for (int32_t i = 0; i < 6; ++i) {
    TVRXPageGuard page(pages, pages.AddPage(0, kAnyPageType));
    EXPECT_EQ(page->PageNo(), i);
    std::memset(page->Data(), 0x20 + i, 4096);
  }
  pages.ApplyChanges(0);
  EXPECT_TRUE(pages.HasFile());
  EXPECT_EQ(pages.FilePageCount(), 4);
  EXPECT_EQ(pages.MemoryPages().UsedCount(), 2);
  pages.RemovePage(0, 4);
  pages.ApplyChanges(0);
  {
    TVRXPageGuard page(pages, pages.AddPage(0, kAnyPageType));
    EXPECT_EQ(page->PageNo(), 6);
  }
  pages.ApplyChanges(0);
  EXPECT_EQ(pages.GetTotalPageCount(), 6);
  // Straight from the file, past the cache.
  TVRXPage fresh(&pages, 4096, 0);
  fresh.SetPageNo(5);
  ASSERT_TRUE(pages.InternalReadPage(fresh));
  EXPECT_EQ(fresh.Data()[0], 0x25);
  fresh.SetPageNo(4);
  EXPECT_EQ(MessageOf([&] { pages.InternalReadPage(fresh); }),
            "Not released page is allocated - Native error: 21022");
  pages.Clear();
  EXPECT_FALSE(pages.HasFile());
  EXPECT_EQ(pages.GetTotalPageCount(), 0);
}

}  // namespace
}  // namespace vrx
