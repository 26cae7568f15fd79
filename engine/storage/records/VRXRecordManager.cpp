/*
 * Keeps the records of one table in record pages got through the page manager, and keeps the
 * record page index in step: each listed page has an amount, the records it holds. An insert takes
 * a page the index names as having room, or adds one; a delete takes a page out once it is empty.
 * Reads walk the index's pages in ascending order from a record ID or a table edge. Record numbers
 * come from the amounts before a page plus the used slots before a slot. The other methods rely on
 * the sizes and scratch record that SetRecordLayout sets.
 */
#include "engine/storage/records/VRXRecordManager.h"

#include <algorithm>

#include "engine/base/VRXBytes.h"
#include "engine/base/VRXExcept.h"
#include "engine/base/VRXInvariant.h"
#include "engine/base/VRXStream.h"
#include "engine/storage/catalog/VRXInternalFiles.h"
#include "engine/storage/records/VRXRecord.h"
#include "engine/storage/records/VRXRecordPage.h"

namespace vrx {

namespace {

// Modification counters above this mark pages whose read failed or that
// were freed.
constexpr int32_t kHighestValidModCounter = 0x7FFFFFFD;

// The change counter is only ever compared for equality: it goes round
// past the largest int32 instead of overflowing.
int32_t NextChange(int32_t counter) {
  // Going through uint32 wraps: 0x7FFFFFFF + 1 gives -2147483648 instead of signed overflow.
  return static_cast<int32_t>(static_cast<uint32_t>(counter) + 1u);
}

}  // namespace

TVRXDiskRecordManager::TVRXDiskRecordManager(TVRXPageManager& pageManager,
                                             const TVRXFieldDefs& fields,
                                             TVRXBTreeRecordPageIndex& pageIndex, int32_t tableID,
                                             bool checkPageValidity)
    : pageManager_(pageManager),
      fields_(fields),
      pageIndex_(pageIndex),
      tableID_(tableID),
      checkPageValidity_(checkPageValidity) {}

void TVRXDiskRecordManager::SetRecordLayout(int32_t memoryRecordSize, int32_t diskRecordSize,
                                            int32_t fieldCount) {
  // perPage 0 means one disk record does not fit the data area; the throw comes before any member
  // changes, so the old layout stays.
  const int32_t perPage = vrx::RecordsPerPage(pageManager_.DataSize(), diskRecordSize);
  if (perPage == 0)
    throw EVRXException(
        "Cannot create table. Record is too large to fit in current database page. Please "
        "increase page size of database file or decrease record size",
        20174);
  memoryRecordSize_ = memoryRecordSize;
  diskRecordSize_ = diskRecordSize;
  fieldCount_ = fieldCount;
  recordsPerPage_ = perPage;
  pageIndex_.SetRecordsPerPage(perPage);
  // scratch_ holds one disk record, shared by insert, update and reads; CheckInvariants compares
  // its size.
  scratch_.assign(static_cast<size_t>(diskRecordSize), 0);
  recordCount_ = 0;
  changeCounter_ = 0;
}

int TVRXDiskRecordManager::CompareRecordIDs(const TVRXRecordID& a, const TVRXRecordID& b) {
  return vrx::CompareRecordIDs(a, b);
}

int64_t TVRXDiskRecordManager::GetApproximateRecordNo(int32_t, const TVRXRecordID&) {
  // The record ID is not used: 1001 records give 500 whatever the position.
  return recordCount_ / 2;
}

// --- changes ------------------------------------------------------------------------

bool TVRXDiskRecordManager::InsertRecord(int32_t sessionID, std::span<const uint8_t> memoryRecord,
                                         TVRXRecordID& recordID) {
  try {
    // The record is converted before any page is touched, so a conversion failure changes nothing.
    MemoryToDisk(fields_, memoryRecord, scratch_);
    // A negative page number means no listed page has room for one more record; a new page is
    // added then.
    int32_t pageNo = pageIndex_.FindPageWithRoom(sessionID, 1);
    const bool newPage = pageNo < 0;
    TVRXPageGuard page(pageManager_, newPage
                                         ? pageManager_.AddPage(sessionID, ptTableRecord)
                                         : pageManager_.GetPage(sessionID, pageNo, ptTableRecord));
    if (newPage) {
      // A new page is stamped with the table ID so that OwnPage accepts it later.
      SetRecordPageTableID(*page.Get(), tableID_);
      pageNo = page->PageNo();
    } else if (!OwnPage(*page.Get())) {
      // A damaged index must not lead the record into another table.
      throw EVRXException("Invalid page number", 30554);
    }
    TVRXSmallRecordPage view(*page.Get(), recordsPerPage_, diskRecordSize_);
    const int32_t slot = view.AddRecord(scratch_);
    // When the index cannot take the page, the slot is cleared again (and
    // a new page given back) so that no record exists that nothing lists.
    try {
      pageIndex_.AddAmount(sessionID, pageNo, 1);
    } catch (...) {
      view.ClearRecord(slot);
      page.Release();
      // The page is put back before its number is queued for removal, and it goes back with the
      // record cleared.
      if (newPage) pageManager_.RemovePage(sessionID, pageNo);
      throw;
    }
    recordID = {pageNo, static_cast<uint16_t>(slot)};
    ++recordCount_;
    changeCounter_ = NextChange(changeCounter_);
  } catch (const std::exception&) {
    return false;
  }
  if constexpr (kCheckInvariants) CheckInvariants();
  return true;
}

bool TVRXDiskRecordManager::UpdateRecord(int32_t sessionID, std::span<const uint8_t> memoryRecord,
                                         const TVRXRecordID& recordID) {
  MemoryToDisk(fields_, memoryRecord, scratch_);
  // Unlike InsertRecord, exceptions from conversion or the page manager reach the caller.
  TVRXPageGuard page(pageManager_, pageManager_.GetPage(sessionID, recordID.PageNo, ptTableRecord));
  if (!OwnPage(*page.Get())) return false;
  TVRXSmallRecordPage view(*page.Get(), recordsPerPage_, diskRecordSize_);
  // When WriteRecord refuses the slot, the change counter stays as it was.
  if (!view.WriteRecord(recordID.Slot, scratch_)) return false;
  changeCounter_ = NextChange(changeCounter_);
  if constexpr (kCheckInvariants) CheckInvariants();
  return true;
}

bool TVRXDiskRecordManager::DeleteRecord(int32_t sessionID, const TVRXRecordID& recordID) {
  TVRXPageGuard page(pageManager_, pageManager_.GetPage(sessionID, recordID.PageNo, ptTableRecord));
  if (!OwnPage(*page.Get())) return false;
  TVRXSmallRecordPage view(*page.Get(), recordsPerPage_, diskRecordSize_);
  if (!view.SlotUsed(recordID.Slot)) return false;
  // A stored record count below the records present (damaged counters)
  // must not go negative.
  if (recordCount_ <= 0) throw EVRXException("Invalid table header data", 30555);
  view.ClearRecord(recordID.Slot);
  // Read while the page is still held, since the view works on its buffer.
  const bool empty = view.UsedSlotCount() == 0;
  page.Release();
  // The index amount goes down before a page left empty is queued for removal, and the page is no
  // longer in use by then.
  pageIndex_.SubtractAmount(sessionID, recordID.PageNo, 1);
  if (empty) pageManager_.RemovePage(sessionID, recordID.PageNo);
  --recordCount_;
  changeCounter_ = NextChange(changeCounter_);
  if constexpr (kCheckInvariants) CheckInvariants();
  return true;
}

std::vector<int32_t> TVRXDiskRecordManager::ListedPages(int32_t sessionID) {
  std::vector<int32_t> pages;
  bool ascending = true;
  // ForEachPage stops at the first false: the listing 3, 7, 5 stops at 5 and throws 30553.
  pageIndex_.ForEachPage(sessionID, [&](int32_t pageNo, int32_t) {
    ascending = pages.empty() || pageNo > pages.back();
    if (ascending) pages.push_back(pageNo);
    return ascending;
  });
  // The throw comes before any removal, so an index out of order leaves the table unchanged.
  if (!ascending) throw EVRXException("Invalid page number", 30553);
  return pages;
}

void TVRXDiskRecordManager::EmptyRecords(int32_t sessionID) {
  const std::vector<int32_t> pages = ListedPages(sessionID);
  // The page numbers are collected before the index is emptied, since the index is the only list
  // of them.
  pageIndex_.EmptyIndex(sessionID);
  for (int32_t pageNo : pages) pageManager_.RemovePage(sessionID, pageNo);
  recordCount_ = 0;
  // Set back to 0, not advanced as the other changes do.
  changeCounter_ = 0;
  if constexpr (kCheckInvariants) {
    CheckInvariants();
    CheckInvariant(pageIndex_.FirstPage(sessionID) == -1, "TVRXDiskRecordManager",
                   "record page index not empty after emptying");
  }
}

void TVRXDiskRecordManager::SetCounters(int64_t recordCount, int32_t changeCounter) {
  recordCount_ = recordCount;
  changeCounter_ = changeCounter;
}

// --- navigation ------------------------------------------------------------------------

bool TVRXDiskRecordManager::OwnPage(const TVRXPage& page) const {
  if (page.PageType() != ptTableRecord) return false;
  // With checkPageValidity_ off only the type counts; otherwise the mod counter must be in
  // 0..kHighestValidModCounter, which excludes freed pages and failed reads, and the table ID must
  // match.
  return !checkPageValidity_ || (page.ModCounter() >= 0 &&
                                 page.ModCounter() <= kHighestValidModCounter &&
                                 RecordPageTableID(page) == tableID_);
}

TVRXPage* TVRXDiskRecordManager::GetValidPage(int32_t sessionID, int32_t pageNo) {
  // The range check comes first, so a number beyond the file gives null without asking the page
  // manager.
  if (pageNo < 0 || pageNo >= pageManager_.GetTotalPageCount()) return nullptr;
  // kAnyPageType lets a page of another type come back, so that OwnPage can reject it and it can
  // be put back here.
  TVRXPage* page = pageManager_.GetPage(sessionID, pageNo, kAnyPageType);
  if (OwnPage(*page)) return page;
  pageManager_.PutPage(page);
  return nullptr;
}

TVRXPage* TVRXDiskRecordManager::GetListedPage(int32_t sessionID, int32_t pageNo) {
  TVRXPage* page = GetValidPage(sessionID, pageNo);
  // The record page index of this very session names the page: when it is
  // not a record page of this table, the file is damaged, and a walk that
  // ended here would pass a part of the table off as all of it.
  if (page == nullptr && pageNo >= 0)
    throw EVRXException(
        "Table data is damaged: page %d listed as a record page of table %d is not one",
        {pageNo, tableID_}, kDamagedRecordPageError);
  return page;
}

void TVRXDiskRecordManager::Deliver(TVRXPage& page, int32_t slot, TVRXReadRequest& request,
                                    int32_t nativeError) {
  // An empty record span asks only for the position: nothing is read or converted.
  if (!request.record.empty()) {
    TVRXSmallRecordPage view(page, recordsPerPage_, diskRecordSize_);
    // nativeError names the path that failed: 20145 first, 20146 last, 20147 current, 20148 next
    // or prior.
    if (!view.ReadRecord(slot, scratch_)) throw EVRXException("Record not found", nativeError);
    DiskToMemory(fields_, scratch_, request.record);
  }
  request.recordID = {page.PageNo(), static_cast<uint16_t>(slot)};
  request.beforeFirst = false;
  request.afterLast = false;
  request.result = TVRXReadRequest::kFound;
}

void TVRXDiskRecordManager::ReadRecord(int32_t sessionID, TVRXReadRequest& request) {
  // An empty table answers kNoneAfter for every mode without touching the index.
  if (recordCount_ == 0) {
    request.result = TVRXReadRequest::kNoneAfter;
    return;
  }
  // The page at the edge of the table in the direction asked for, and the
  // slot there.
  const auto edge = [&](bool first, int32_t nativeError) {
    const int32_t pageNo = first ? pageIndex_.FirstPage(sessionID) : pageIndex_.LastPage(sessionID);
    TVRXPageGuard page(pageManager_, GetListedPage(sessionID, pageNo));
    if (page.Get() == nullptr) {
      request.result = TVRXReadRequest::kNotFound;
      return;
    }
    TVRXSmallRecordPage view(*page.Get(), recordsPerPage_, diskRecordSize_);
    // NextUsedSlot(-1) searches from slot 0 upwards, PriorUsedSlot(recordsPerPage_) from the last
    // slot downwards.
    const int32_t slot = first ? view.NextUsedSlot(-1) : view.PriorUsedSlot(recordsPerPage_);
    if (slot < 0) {
      request.result = TVRXReadRequest::kNotFound;
      return;
    }
    Deliver(*page.Get(), slot, request, nativeError);
  };
  // Before the first record only kNext moves, to the first record; kPrior reports kNoneBefore and
  // any other mode kNotFound. After the last record the same holds mirrored.
  if (request.beforeFirst) {
    if (request.mode == TVRXReadRequest::kNext)
      edge(true, 20145);
    else
      request.result = request.mode == TVRXReadRequest::kPrior ? TVRXReadRequest::kNoneBefore
                                                                : TVRXReadRequest::kNotFound;
    return;
  }
  if (request.afterLast) {
    if (request.mode == TVRXReadRequest::kPrior)
      edge(false, 20146);
    else
      request.result = request.mode == TVRXReadRequest::kNext ? TVRXReadRequest::kNoneAfter
                                                               : TVRXReadRequest::kNotFound;
    return;
  }
  const TVRXRecordID at = request.recordID;
  // kCurrent delivers only the slot asked for; a page that is not this table's or an unused slot
  // leaves kNotFound.
  if (request.mode == TVRXReadRequest::kCurrent) {
    request.result = TVRXReadRequest::kNotFound;
    TVRXPageGuard page(pageManager_, GetValidPage(sessionID, at.PageNo));
    if (page.Get() == nullptr) return;
    TVRXSmallRecordPage view(*page.Get(), recordsPerPage_, diskRecordSize_);
    if (view.SlotUsed(at.Slot)) Deliver(*page.Get(), at.Slot, request, 20147);
    return;
  }
  const bool forward = request.mode == TVRXReadRequest::kNext;
  // The end result is set first, so each return below that delivers nothing reports the end in the
  // direction asked for.
  request.result = forward ? TVRXReadRequest::kNoneAfter : TVRXReadRequest::kNoneBefore;
  {
    // The scope puts this page back before the walk gets neighbours, so at most one page is held
    // at a time.
    TVRXPageGuard page(pageManager_, GetValidPage(sessionID, at.PageNo));
    if (page.Get() != nullptr) {
      TVRXSmallRecordPage view(*page.Get(), recordsPerPage_, diskRecordSize_);
      const int32_t slot = forward ? view.NextUsedSlot(at.Slot) : view.PriorUsedSlot(at.Slot);
      if (slot >= 0) {
        Deliver(*page.Get(), slot, request, 20148);
        return;
      }
    }
  }
  // On to the neighbouring pages the index lists; a page without a used
  // slot is stepped over, one that is not this table's record page is
  // damage (GetListedPage). The page stood on may be gone from the index
  // (its last record was deleted since): the step goes to the listed page
  // beyond it all the same.
  int32_t pageNo = at.PageNo;
  for (;;) {
    const int32_t neighbour =
        forward ? pageIndex_.PageAfter(sessionID, pageNo) : pageIndex_.PageBefore(sessionID, pageNo);
    if (neighbour < 0) return;
    // The index lists its pages in ascending order; a step that does not
    // move on in the direction asked for comes from a damaged index and
    // could go round for ever.
    if (forward ? neighbour <= pageNo : neighbour >= pageNo)
      throw EVRXException("Invalid page number", forward ? 20104 : 20105);
    TVRXPageGuard page(pageManager_, GetListedPage(sessionID, neighbour));
    if (page.Get() == nullptr) {
      request.result = TVRXReadRequest::kNotFound;
      return;
    }
    TVRXSmallRecordPage view(*page.Get(), recordsPerPage_, diskRecordSize_);
    const int32_t slot = forward ? view.NextUsedSlot(-1) : view.PriorUsedSlot(recordsPerPage_);
    if (slot >= 0) {
      Deliver(*page.Get(), slot, request, 20148);
      return;
    }
    // The step goes on from the page just seen, which had no used slot.
    pageNo = neighbour;
  }
}

bool TVRXDiskRecordManager::FetchRecord(int32_t sessionID, const TVRXRecordID& recordID,
                                        std::span<uint8_t> memoryRecord) {
  TVRXReadRequest request;
  request.mode = TVRXReadRequest::kCurrent;
  request.recordID = recordID;
  request.record = memoryRecord;
  // An empty table answers false at once, before the request is read.
  if (recordCount_ == 0) return false;
  ReadRecord(sessionID, request);
  return request.result == TVRXReadRequest::kFound;
}

// --- record numbers ------------------------------------------------------------------------

TVRXRecordID TVRXDiskRecordManager::GetRecordIDByNumber(int32_t sessionID, int64_t recNo) {
  int64_t before = 0;
  int32_t found = -1;
  // recNo counts from 1, the index ordinal from 0. With pages holding 3 and 4 records, recNo 5 is
  // ordinal 4, found is the second page and before 3, so UsedSlotAt(1) gives its second used slot.
  if (recNo < 1 || !pageIndex_.PageOfOrdinal(sessionID, recNo - 1, found, before) || found < 0)
    throw EVRXException("Cannot set RecNo greater than RecordCount", 20113);
  TVRXPageGuard page(pageManager_, pageManager_.GetPage(sessionID, found, ptTableRecord));
  TVRXSmallRecordPage view(*page.Get(), recordsPerPage_, diskRecordSize_);
  return {found, static_cast<uint16_t>(view.UsedSlotAt(static_cast<int32_t>(recNo - 1 - before)))};
}

int64_t TVRXDiskRecordManager::GetRecordNumber(int32_t sessionID, const TVRXRecordID& recordID) {
  int64_t before = 0;
  if (!pageIndex_.AmountBefore(sessionID, recordID.PageNo, before)) throw EVRXException("Invalid page number", 20114);
  TVRXPageGuard page(pageManager_, pageManager_.GetPage(sessionID, recordID.PageNo, ptTableRecord));
  TVRXSmallRecordPage view(*page.Get(), recordsPerPage_, diskRecordSize_);
  // The inverse of GetRecordIDByNumber: with 3 records on earlier pages and 2 used slots before
  // the slot, the number is 6.
  return before + view.UsedSlotsBefore(recordID.Slot) + 1;
}

int64_t TVRXDiskRecordManager::GetPositionLimit(int32_t sessionID) {
  const int32_t last = pageIndex_.LastPage(sessionID);
  // An upper bound, not a count: last page 9 with 20 records per page gives 200.
  return (int64_t{last} + 1) * recordsPerPage_;
}

// --- counters --------------------------------------------------------------------------------

void TVRXDiskRecordManager::WriteCounters(int32_t sessionID, const TVRXBaseFieldManager& fields,
                                          TVRXInternalDBTransactedAccessFile& file) {
  TVRXMemoryStream stream;
  // Layout: the field counters, then an 8-byte tail of the change counter and the low 32 bits of
  // the record count.
  fields.WriteCounters(stream);
  uint8_t tail[8];
  bytes::StoreI32(tail, changeCounter_);
  bytes::StoreI32(tail + 4, static_cast<int32_t>(recordCount_));
  WriteChecked(tail, 8, stream, 20164);
  const int64_t size = stream.GetSize();
  // The limit is (fieldCount * 8 + 8) * 4 bytes: 3 fields allow 128.
  const int64_t limit = (int64_t{fieldCount_} * 8 + 8) * 4;
  if (size > limit) throw EVRXException("Invalid table header data", 20164);
  // The whole header is written from offset 0 in one call, after the size check, so a header over
  // the limit is never written.
  file.WriteFile(sessionID, stream.Memory(), 0, 0, static_cast<int32_t>(size));
}

void TVRXDiskRecordManager::ReadCounters(int32_t sessionID, TVRXBaseFieldManager& fields,
                                         TVRXInternalDBTransactedAccessFile& file) {
  const std::vector<uint8_t> content = file.ReadAll(sessionID);
  const auto bad = [] { return EVRXException("Invalid table header data", 30524); };
  if (content.size() < 4) throw bad();
  const int32_t n = bytes::LoadI32(content.data());
  // The size must be exactly 4 + n * 8 + 8 bytes, so n = 3 needs 36 bytes, and n must equal the
  // current field count.
  if (n != fields.FieldDefs().Count() || content.size() != 4 + size_t(n) * 8 + 8) throw bad();
  const int32_t changeCounter = bytes::LoadI32(content.data() + 4 + size_t(n) * 8);
  const int32_t recordCount = bytes::LoadI32(content.data() + 8 + size_t(n) * 8);
  // A negative count is rejected before the field counters are read, so a bad header changes
  // nothing.
  if (recordCount < 0) throw bad();
  TVRXMemoryStream stream;
  // The whole content, the count n included, is copied and rewound, since ReadCounters reads from
  // offset 0.
  WriteChecked(content.data(), static_cast<int32_t>(content.size()), stream, 30524);
  stream.Seek(int64_t{0}, 0);
  fields.ReadCounters(stream);
  // Only the low 32 bits of the record count are stored.
  recordCount_ = static_cast<uint32_t>(recordCount);
  changeCounter_ = changeCounter;
}

void TVRXDiskRecordManager::CheckInvariants() const {
  CheckInvariant(recordCount_ >= 0, "TVRXDiskRecordManager", "record count is negative");
  CheckInvariant(scratch_.size() == static_cast<size_t>(diskRecordSize_), "TVRXDiskRecordManager",
                 "scratch record does not have the disk record size");
}

}  // namespace vrx
