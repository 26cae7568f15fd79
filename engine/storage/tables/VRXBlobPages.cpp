/*
 * Stores a table's BLOB values in BLOB pages and reads them back, in two layouts chosen by stored
 * size. Small values share a page: a 16-bit count at offset 0, then packed entries of header plus
 * bytes, each with an ID unique on its page; the BLOB page index keeps the used bytes per page so
 * StoreSmall can find room. A large value has pages of its own: the first holds the header, a
 * locator and the first bytes, further pages are filled whole, and a list of its data page numbers
 * starts right after the last stored byte (or on a fresh page) and goes on through next-page
 * pointers. A reference is a page number and an ID: kLargeBlobID marks large values, other IDs
 * mark small ones, and ID 255 may be either, so it is tried both ways. Every page read passes
 * GetBlobPage's test, and damage surfaces as "Cannot read BLOB field value" (20162); each path
 * parses and checks a page before it writes to it.
 */
#include "engine/storage/tables/VRXBlobPages.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>

#include "engine/base/VRXBytes.h"
#include "engine/base/VRXExcept.h"
#include "engine/storage/blob/VRXBlobStream.h"

namespace vrx {

namespace {

// Shared by Damaged and by stream writes in ReadInto, so callers see one code for every read
// failure.
constexpr int32_t kCannotRead = 20162;
// Modification counters above this mark pages whose read failed or that
// were freed.
constexpr int32_t kHighestValidModCounter = 0x7FFFFFFD;

// A bad page number, a page of another type or table, and a layout that fails its checks all end
// here.
[[noreturn]] void Damaged() { throw EVRXException("Cannot read BLOB field value", kCannotRead); }

// Where the stored bytes of a large value end in its last data page.
int32_t LargeBlobEndOffset(int64_t storedSize, int32_t dataSize) {
  // first is what the first page holds from kLargeBlobDataOffset on; later pages hold dataSize
  // each. Example, with first = F and dataSize 1000: F + 2500 bytes leave 500 on the last page, so
  // the end is 500; F + 2000 leaves remainder 0, a full page, so the end is 1000.
  const int64_t first = dataSize - kLargeBlobDataOffset;
  if (storedSize <= first) return static_cast<int32_t>(kLargeBlobDataOffset + storedSize);
  const int64_t rest = (storedSize - first) % dataSize;
  return rest == 0 ? dataSize : static_cast<int32_t>(rest);
}

}  // namespace

// Fixed layout of 22 bytes: ID at 0, block count at 2, stored size at 6, uncompressed size at 14;
// Load reads the same offsets and checks nothing.
void TVRXBlobValueHeader::Store(uint8_t* out) const {
  bytes::StoreI16(out, id);
  bytes::StoreI32(out + 2, blockCount);
  bytes::StoreI64(out + 6, storedSize);
  bytes::StoreI64(out + 14, uncompressedSize);
}

TVRXBlobValueHeader TVRXBlobValueHeader::Load(const uint8_t* in) {
  TVRXBlobValueHeader header;
  header.id = bytes::LoadI16(in);
  header.blockCount = bytes::LoadI32(in + 2);
  header.storedSize = bytes::LoadI64(in + 6);
  header.uncompressedSize = bytes::LoadI64(in + 14);
  return header;
}

// Strict test: a value whose stored size plus 24 equals the data size is already large.
bool IsSmallBlob(int64_t storedSize, int32_t dataSize) { return storedSize + 24 < dataSize; }

// The first page counts once and the rest round up. With first = F and dataSize 1000, F + 2500
// bytes need 1 + 3 = 4 pages; any size up to F, including 0, needs 1.
int64_t LargeBlobDataPages(int64_t storedSize, int32_t dataSize) {
  const int64_t first = dataSize - kLargeBlobDataOffset;
  if (storedSize <= first) return 1;
  return 1 + (storedSize - first + dataSize - 1) / dataSize;
}

// False with a readable reason in `why` for a page whose entries do not fit or whose IDs clash;
// `entries` then holds the entries read so far. Callers that change a page treat false as damage
// before writing anything.
bool ParseSmallBlobPage(const uint8_t* data, int32_t dataSize,
                        std::vector<TVRXSmallBlobEntry>& entries, std::string& why) {
  entries.clear();
  const int32_t count = bytes::LoadU16(data);
  int64_t at = 2;
  std::set<int16_t> ids;
  for (int32_t k = 0; k < count; ++k) {
    if (at + kBlobValueHeaderSize > dataSize) {
      why = "value " + std::to_string(k) + " of " + std::to_string(count) +
            " starts past the page's end";
      return false;
    }
    TVRXSmallBlobEntry entry;
    entry.offset = static_cast<int32_t>(at);
    entry.header = TVRXBlobValueHeader::Load(data + at);
    const int64_t size = entry.header.storedSize;
    // Testing size against dataSize before adding keeps the sum small even when the stored 64-bit
    // size is garbage.
    if (size < 0 || size > dataSize || at + kBlobValueHeaderSize + size > dataSize) {
      why = "value ID " + std::to_string(entry.header.id) + " of " + std::to_string(size) +
            " bytes runs past the page's end";
      return false;
    }
    // kLargeBlobID never names a small entry, and a repeated ID would make lookup by ID ambiguous.
    if (entry.header.id == kLargeBlobID || !ids.insert(entry.header.id).second) {
      why = "value ID " + std::to_string(entry.header.id) + " is not a valid unique ID";
      return false;
    }
    entries.push_back(entry);
    at += kBlobValueHeaderSize + size;
  }
  return true;
}

// Rebuilds and checks a large value's layout using only `source`, which returns a whole page
// (header included) or null for a page that is not a BLOB page of the table; each returned pointer
// is used only until the next call. Problems are reported through `why`, never thrown.
bool ReadLargeBlobLayout(int32_t firstPage, int32_t pageSize, int32_t headerSize,
                         const TVRXBlobPageSource& source, TVRXLargeBlobLayout& layout,
                         std::string& why) {
  const int32_t dataSize = pageSize - headerSize;
  layout = {};
  const uint8_t* first = source(firstPage);
  if (first == nullptr) {
    why = "page " + std::to_string(firstPage) + " is not a BLOB page of the table";
    return false;
  }
  // Header and locator sit in the data area, so they are read past headerSize; the locator is list
  // page (4 bytes), list offset (2) and entry count (4).
  layout.header = TVRXBlobValueHeader::Load(first + headerSize);
  layout.locator.listPage = bytes::LoadI32(first + headerSize + kBlobLocatorOffset);
  layout.locator.listOffset = bytes::LoadU16(first + headerSize + kBlobLocatorOffset + 4);
  layout.locator.entryCount = bytes::LoadI32(first + headerSize + kBlobLocatorOffset + 6);
  const int64_t size = layout.header.storedSize;
  // No value is larger than the file could hold.
  if (size < 0 || size / dataSize > (int64_t{1} << 31)) {
    why = "stored size " + std::to_string(size) + " is impossible";
    return false;
  }
  const int64_t needed = LargeBlobDataPages(size, dataSize);
  // The entry count must be exactly what the size implies, which also bounds the list walk below.
  if (layout.locator.entryCount != needed) {
    why = "the page list holds " + std::to_string(layout.locator.entryCount) +
          " entries, a value of " + std::to_string(size) + " bytes needs " + std::to_string(needed);
    return false;
  }
  const int32_t endOffset = LargeBlobEndOffset(size, dataSize);
  // The list follows the last stored byte, or starts a page of its own.
  const int32_t expectedOffset = endOffset == dataSize ? 0 : endOffset;
  if (layout.locator.listOffset != expectedOffset) {
    why = "the page list starts at offset " + std::to_string(layout.locator.listOffset) +
          ", the data ends at " + std::to_string(endOffset);
    return false;
  }
  std::set<int32_t> seen;
  int32_t pageNo = layout.locator.listPage;
  int32_t offset = layout.locator.listOffset;
  const uint8_t* page = nullptr;
  // Makes `number` the current list page. Staying on the loaded page is allowed; returning to any
  // earlier list page means the next-page chain loops, which is reported instead of followed.
  const auto enter = [&](int32_t number) {
    if (number == pageNo && page != nullptr) return true;
    if (std::find(layout.listPages.begin(), layout.listPages.end(), number) !=
        layout.listPages.end()) {
      why = "the page list leads back to page " + std::to_string(number);
      return false;
    }
    page = source(number);
    if (page == nullptr) {
      why = "list page " + std::to_string(number) + " is not a BLOB page of the table";
      return false;
    }
    pageNo = number;
    layout.listPages.push_back(number);
    return true;
  };
  if (!enter(pageNo)) return false;
  layout.dataPages.reserve(static_cast<size_t>(needed));
  // A number that would cross the end of the data area is never split: the list goes on at offset
  // 0 of the page named in the header's next-page field, the same rule StoreLarge writes by.
  while (static_cast<int64_t>(layout.dataPages.size()) < needed) {
    if (offset + 4 > dataSize) {
      // The next-page field is read from the raw page header, not from the data area.
      const int32_t next = bytes::LoadI32(page + page_header::kNextPage);
      offset = 0;
      page = nullptr;
      if (!enter(next)) return false;
      continue;
    }
    const int32_t number = bytes::LoadI32(page + headerSize + offset);
    offset += 4;
    // A page listed twice would be read twice and removed twice by FreeLarge.
    if (!seen.insert(number).second) {
      why = "page " + std::to_string(number) + " is listed twice";
      return false;
    }
    layout.dataPages.push_back(number);
  }
  // The value's first page must lead the list, since its header and first bytes are there.
  if (layout.dataPages.front() != firstPage) {
    why = "the page list starts with page " + std::to_string(layout.dataPages.front()) +
          ", not with the first page " + std::to_string(firstPage);
    return false;
  }
  // When the last data page has room left, the list must begin in it; when it is full, the list
  // must begin on a page that holds no data.
  const bool sharesLastPage = expectedOffset != 0;
  if (sharesLastPage != (layout.locator.listPage == layout.dataPages.back()) ||
      (!sharesLastPage && seen.count(layout.locator.listPage) != 0)) {
    why = "the page list does not start where the data ends";
    return false;
  }
  // Only listPages[0] may be a data page (the shared case above); every later list page must be
  // separate.
  for (size_t i = 1; i < layout.listPages.size(); ++i)
    if (seen.count(layout.listPages[i]) != 0) {
      why = "list page " + std::to_string(layout.listPages[i]) + " is also a data page";
      return false;
    }
  return true;
}

// Checks stored bytes against the header's counts. Algorithm 0 means raw bytes and no blocks.
// Otherwise the bytes must be a chain of block headers each followed by its compressed bytes: two
// blocks of 100 and 40 compressed bytes fill exactly 2 x kSize + 140 bytes, and their uncompressed
// sizes must add up to uncompressedSize. Empty data passes only with 0 blocks and 0 bytes.
bool BlobBlocksConsistent(std::span<const uint8_t> data, uint8_t algorithm, int64_t blockCount,
                          int64_t uncompressedSize) {
  if (algorithm == 0)
    return blockCount == 0 && static_cast<int64_t>(data.size()) == uncompressedSize;
  int64_t at = 0;
  int64_t blocks = 0;
  int64_t total = 0;
  const auto size = static_cast<int64_t>(data.size());
  while (at < size) {
    if (size - at < TVRXCompressedStreamBlockHeader::kSize) return false;
    const auto header = TVRXCompressedStreamBlockHeader::Decode(data.data() + at);
    // The distance must equal header plus payload and fit in what is left, so each step advances
    // and no header is read past the span.
    if (header.compressedSize < 0 || header.uncompressedSize < 0 ||
        header.nextHeaderDistance !=
            TVRXCompressedStreamBlockHeader::kSize + int64_t{header.compressedSize} ||
        header.nextHeaderDistance > size - at)
      return false;
    at += header.nextHeaderDistance;
    total += header.uncompressedSize;
    ++blocks;
  }
  return blocks == blockCount && total == uncompressedSize;
}

// --- the store -------------------------------------------------------------------------------

TVRXBlobPageStore::TVRXBlobPageStore(TVRXPageManager& pages, TVRXBTreeBlobPageIndex& index,
                                     int32_t tableID, bool checkTableID)
    : pages_(pages), index_(index), tableID_(tableID), checkTableID_(checkTableID) {}

TVRXPage* TVRXBlobPageStore::GetBlobPage(int32_t sessionID, int32_t pageNo) {
  // Page numbers outside 1 to total - 1 are refused before any read.
  if (pageNo <= 0 || pageNo >= pages_.GetTotalPageCount()) Damaged();
  TVRXPage* page = pages_.GetPage(sessionID, pageNo, kAnyPageType);
  // A page belongs to the table when it has the BLOB type, a modification counter in the valid
  // range and, when checkTableID_ is set, the table's ID in its header.
  const bool own =
      page->PageType() == ptTableBlob && page->ModCounter() >= 0 &&
      page->ModCounter() <= kHighestValidModCounter &&
      (!checkTableID_ || bytes::LoadI32(page->Header() + kBlobPageTableIDOffset) == tableID_);
  // The page is put back before throwing so a refused page stays held by nobody; a returned page
  // is held and the caller puts it back, here always through TVRXPageGuard.
  if (!own) {
    pages_.PutPage(page);
    Damaged();
  }
  return page;
}

TVRXPage* TVRXBlobPageStore::NewBlobPage(int32_t sessionID) {
  TVRXPage* page = pages_.AddPage(sessionID, ptTableBlob);
  // The stamped table ID is what GetBlobPage tests; -1 ends any next-page chain. The new page
  // comes back held.
  bytes::StoreI32(page->Header() + kBlobPageTableIDOffset, tableID_);
  page->SetNextPage(-1);
  page->SetDirty(true);
  return page;
}

TVRXBlobReference TVRXBlobPageStore::Store(int32_t sessionID, std::span<const uint8_t> data,
                                           int32_t blockCount, int64_t uncompressedSize) {
  // Small values go to a shared page, the rest to pages of their own.
  if (IsSmallBlob(static_cast<int64_t>(data.size()), DataSize()))
    return StoreSmall(sessionID, data, blockCount, uncompressedSize);
  return StoreLarge(sessionID, data, blockCount, uncompressedSize);
}

TVRXBlobReference TVRXBlobPageStore::StoreSmall(int32_t sessionID, std::span<const uint8_t> data,
                                                int32_t blockCount, int64_t uncompressedSize) {
  const int32_t dataSize = DataSize();
  const auto needed = static_cast<int32_t>(kBlobValueHeaderSize + data.size());
  // A negative answer means no listed page has room, so a fresh page is taken.
  int32_t pageNo = index_.FindPageWithRoom(sessionID, needed);
  const bool fresh = pageNo < 0;
  TVRXPageGuard page(pages_, fresh ? NewBlobPage(sessionID) : GetBlobPage(sessionID, pageNo));
  pageNo = page->PageNo();
  uint8_t* area = page->Data();
  // A fresh page gets count 0 so that it parses as an empty page.
  if (fresh) bytes::StoreU16(area, 0);
  std::vector<TVRXSmallBlobEntry> entries;
  std::string why;
  // Parsing first means a damaged page is never extended.
  if (!ParseSmallBlobPage(area, dataSize, entries, why)) Damaged();
  const int32_t end = entries.empty()
                          ? 2
                          : static_cast<int32_t>(entries.back().offset + kBlobValueHeaderSize +
                                                 entries.back().header.storedSize);
  // The index's idea of room is checked against the real bytes; the page decides.
  if (int64_t{end} + needed > dataSize) throw EVRXException("Cannot add blob. Page is full", 20173);
  // The first free ID from the count on; -1 marks large values.
  const auto used = [&](int16_t id) {
    return std::any_of(entries.begin(), entries.end(),
                       [id](const TVRXSmallBlobEntry& e) { return e.header.id == id; });
  };
  // Search starts at the entry count. Example: entries with IDs 2 and 5 give count 2; 2 is used,
  // so the new ID is 3.
  auto id = static_cast<int16_t>(entries.size());
  for (int32_t tries = 0; used(id) || id == kLargeBlobID; ++tries) {
    // The 16-bit range has 65536 values, so more tries mean every ID is taken.
    if (tries > 65536) throw EVRXException("Invalid blob field ID", 20172);
    // -2 jumps to 0, stepping over -1.
    id = id == -2 ? int16_t{0} : static_cast<int16_t>(id + 1);
  }
  TVRXBlobValueHeader header;
  header.id = id;
  header.blockCount = blockCount;
  header.storedSize = static_cast<int64_t>(data.size());
  header.uncompressedSize = uncompressedSize;
  header.Store(area + end);
  if (!data.empty()) std::memcpy(area + end + kBlobValueHeaderSize, data.data(), data.size());
  // The count grows only after the header and bytes are in place at the old end.
  bytes::StoreU16(area, static_cast<uint16_t>(entries.size() + 1));
  page->SetDirty(true);
  page.Release();
  // The index grows by header plus bytes, the same amount FreeSmall subtracts.
  index_.AddAmount(sessionID, pageNo, needed);
  return {pageNo, id};
}

TVRXBlobReference TVRXBlobPageStore::StoreLarge(int32_t sessionID, std::span<const uint8_t> data,
                                                int32_t blockCount, int64_t uncompressedSize) {
  const int32_t dataSize = DataSize();
  const auto size = static_cast<int64_t>(data.size());
  // The first page holds the header at offset 0, the locator at kBlobLocatorOffset and data from
  // kLargeBlobDataOffset. Example, with first = F and dataSize 1000: F + 2500 bytes fill this
  // page, two full pages and 500 bytes of a fourth, and the list of 4 numbers takes 16 bytes from
  // offset 500 of that fourth page.
  TVRXPageGuard first(pages_, NewBlobPage(sessionID));
  const int32_t firstPage = first->PageNo();
  TVRXBlobValueHeader header;
  header.id = kLargeBlobID;
  header.blockCount = blockCount;
  header.storedSize = size;
  header.uncompressedSize = uncompressedSize;
  header.Store(first->Data());
  std::vector<int32_t> dataPages{firstPage};
  dataPages.reserve(static_cast<size_t>(LargeBlobDataPages(size, dataSize)));
  // Zero for an empty value, which still gets its own first page.
  const int64_t head = std::min<int64_t>(size, dataSize - kLargeBlobDataOffset);
  if (head > 0)
    std::memcpy(first->Data() + kLargeBlobDataOffset, data.data(), static_cast<size_t>(head));
  int64_t at = head;
  // The last data page stays in use until the list has been started in it.
  std::optional<TVRXPageGuard> last;
  int32_t offset = static_cast<int32_t>(kLargeBlobDataOffset + head);
  while (at < size) {
    // Resetting first puts the previous data page back, so only the first and the newest data page
    // are held.
    last.reset();
    last.emplace(pages_, NewBlobPage(sessionID));
    TVRXPage& next = *last->Get();
    const int64_t chunk = std::min<int64_t>(size - at, dataSize);
    std::memcpy(next.Data(), data.data() + at, static_cast<size_t>(chunk));
    dataPages.push_back(next.PageNo());
    at += chunk;
    // Ends as the fill of the last data page; a full page leaves dataSize.
    offset = static_cast<int32_t>(chunk);
  }
  // The list starts in the last data page, which is the first page when the value fits there.
  TVRXPage* current = last ? last->Get() : first.Get();
  // Pages of the list after the last data page; each full one is put back
  // as the list goes on.
  std::optional<TVRXPageGuard> listPage;
  // Chains a fresh page through the current page's next pointer and starts at offset 0; resetting
  // the guard puts the previous list page back, while data pages stay held by their own guards.
  const auto nextListPage = [&] {
    TVRXPage* fresh = NewBlobPage(sessionID);
    current->SetNextPage(fresh->PageNo());
    current->SetDirty(true);
    listPage.reset();
    listPage.emplace(pages_, fresh);
    current = fresh;
    offset = 0;
  };
  // A full last page leaves no room, so the list starts at offset 0 of a page of its own, the case
  // ReadLargeBlobLayout expects.
  if (offset == dataSize) nextListPage();
  TVRXBlobLocator locator;
  locator.listPage = current->PageNo();
  locator.listOffset = static_cast<uint16_t>(offset);
  locator.entryCount = static_cast<int32_t>(dataPages.size());
  for (int32_t number : dataPages) {
    if (offset + 4 > dataSize) nextListPage();
    bytes::StoreI32(current->Data() + offset, number);
    offset += 4;
  }
  // Written last, once the list's start and count are known; the reader and LooksLarge read these
  // same offsets.
  uint8_t* locatorAt = first->Data() + kBlobLocatorOffset;
  bytes::StoreI32(locatorAt, locator.listPage);
  bytes::StoreU16(locatorAt + 4, locator.listOffset);
  bytes::StoreI32(locatorAt + 6, locator.entryCount);
  return {firstPage, kLargeBlobID};
}

// Reads the first page as if it held a large value and tests the locator's entry count n against
// the stored size: the size must lie in ((n - 2) x dataSize, n x dataSize], so n = 3 with dataSize
// 1000 accepts 1001 to 3000 bytes. Throws when the page fails GetBlobPage.
bool TVRXBlobPageStore::LooksLarge(int32_t sessionID, int32_t pageNo) {
  TVRXPageGuard page(pages_, GetBlobPage(sessionID, pageNo));
  const int32_t dataSize = DataSize();
  const TVRXBlobValueHeader header = TVRXBlobValueHeader::Load(page->Data());
  const int64_t n = bytes::LoadI32(page->Data() + kBlobLocatorOffset + 6);
  return n > 0 && header.storedSize > (n - 2) * dataSize && header.storedSize <= n * dataSize;
}

TVRXStoredBlob TVRXBlobPageStore::Read(int32_t sessionID, const TVRXBlobReference& reference) {
  // An empty reference counts as damage when read, while Free ignores it.
  if (reference.None()) Damaged();
  if (reference.id == kLargeBlobID) return ReadLarge(sessionID, reference.pageNo);
  if (reference.id != 255) return ReadSmall(sessionID, reference);
  // ID 255 was written for either kind: the likelier one first.
  const bool large = LooksLarge(sessionID, reference.pageNo);
  // The likelier layout goes first; if the other layout also throws, that error goes to the
  // caller.
  try {
    return large ? ReadLarge(sessionID, reference.pageNo) : ReadSmall(sessionID, reference);
  } catch (const EVRXException&) {
    return large ? ReadSmall(sessionID, reference) : ReadLarge(sessionID, reference.pageNo);
  }
}

TVRXStoredBlob TVRXBlobPageStore::ReadSmall(int32_t sessionID, const TVRXBlobReference& reference) {
  TVRXPageGuard page(pages_, GetBlobPage(sessionID, reference.pageNo));
  std::vector<TVRXSmallBlobEntry> entries;
  std::string why;
  if (!ParseSmallBlobPage(page->Data(), DataSize(), entries, why)) Damaged();
  for (const TVRXSmallBlobEntry& entry : entries) {
    if (entry.header.id != reference.id) continue;
    TVRXStoredBlob value;
    value.blockCount = entry.header.blockCount;
    value.uncompressedSize = entry.header.uncompressedSize;
    const uint8_t* from = page->Data() + entry.offset + kBlobValueHeaderSize;
    value.data.assign(from, from + entry.header.storedSize);
    return value;
  }
  // No entry has the ID: a distinct error from a damaged page.
  throw EVRXException("Cannot find blob field", 20171);
}

TVRXLargeBlobLayout TVRXBlobPageStore::LargeLayout(int32_t sessionID, int32_t firstPage) {
  TVRXLargeBlobLayout layout;
  std::string why;
  // Each page is copied into scratch_ and put back before its bytes are used; the copy stays valid
  // until the next call, which is all the layout walk needs. A refused page becomes null so the
  // walk reports it.
  const TVRXBlobPageSource source = [&](int32_t pageNo) -> const uint8_t* {
    try {
      TVRXPageGuard page(pages_, GetBlobPage(sessionID, pageNo));
      scratch_.assign(page->Header(), page->Header() + page->PageSize());
      return scratch_.data();
    } catch (const EVRXException&) {
      return nullptr;
    }
  };
  // The reason in `why` is dropped; callers see only Damaged.
  if (!ReadLargeBlobLayout(firstPage, pages_.PageSize(), pages_.HeaderSize(), source, layout, why))
    Damaged();
  return layout;
}

TVRXStoredBlob TVRXBlobPageStore::ReadLarge(int32_t sessionID, int32_t firstPage) {
  // The whole layout is checked before any byte is copied.
  const TVRXLargeBlobLayout layout = LargeLayout(sessionID, firstPage);
  const int32_t dataSize = DataSize();
  TVRXStoredBlob value;
  value.blockCount = layout.header.blockCount;
  value.uncompressedSize = layout.header.uncompressedSize;
  const int64_t size = layout.header.storedSize;
  value.data.resize(static_cast<size_t>(size));
  int64_t at = 0;
  for (size_t i = 0; i < layout.dataPages.size() && at < size; ++i) {
    TVRXPageGuard page(pages_, GetBlobPage(sessionID, layout.dataPages[i]));
    // The first page's data starts at kLargeBlobDataOffset, the rest at 0; the last chunk is cut
    // at the stored size.
    const int32_t from = i == 0 ? kLargeBlobDataOffset : 0;
    const int64_t chunk = std::min<int64_t>(size - at, dataSize - from);
    std::memcpy(value.data.data() + at, page->Data() + from, static_cast<size_t>(chunk));
    at += chunk;
  }
  return value;
}

TVRXBlobValueHeader TVRXBlobPageStore::ReadInto(int32_t sessionID,
                                                const TVRXBlobReference& reference,
                                                TVRXStream& out) {
  // Every write that fails raises with kCannotRead.
  const auto write = [&](const uint8_t* from, int64_t count) {
    if (count > 0) WriteChecked(from, static_cast<int32_t>(count), out, kCannotRead);
  };
  if (reference.None()) Damaged();
  // Small values (and ID 255) are read whole; the header is built from the reference, so its ID
  // stays the reference's ID even when a 255 value was read as large.
  if (reference.id != kLargeBlobID) {
    // Small values (and the ambiguous ID 255) are read whole first.
    TVRXStoredBlob value = Read(sessionID, reference);
    write(value.data.data(), static_cast<int64_t>(value.data.size()));
    TVRXBlobValueHeader header;
    header.id = reference.id;
    header.blockCount = value.blockCount;
    header.storedSize = static_cast<int64_t>(value.data.size());
    header.uncompressedSize = value.uncompressedSize;
    return header;
  }
  // Large values go to the stream one page at a time and are never held whole.
  const TVRXLargeBlobLayout layout = LargeLayout(sessionID, reference.pageNo);
  const int32_t dataSize = DataSize();
  const int64_t size = layout.header.storedSize;
  int64_t at = 0;
  for (size_t i = 0; i < layout.dataPages.size() && at < size; ++i) {
    TVRXPageGuard page(pages_, GetBlobPage(sessionID, layout.dataPages[i]));
    const int32_t from = i == 0 ? kLargeBlobDataOffset : 0;
    const int64_t chunk = std::min<int64_t>(size - at, dataSize - from);
    write(page->Data() + from, chunk);
    at += chunk;
  }
  return layout.header;
}

void TVRXBlobPageStore::Free(int32_t sessionID, const TVRXBlobReference& reference) {
  // An empty reference frees nothing.
  if (reference.None()) return;
  if (reference.id == kLargeBlobID) return FreeLarge(sessionID, reference.pageNo);
  if (reference.id != 255) return FreeSmall(sessionID, reference);
  const bool large = LooksLarge(sessionID, reference.pageNo);
  try {
    return large ? FreeLarge(sessionID, reference.pageNo) : FreeSmall(sessionID, reference);
  } catch (const EVRXException&) {
    return large ? FreeSmall(sessionID, reference) : FreeLarge(sessionID, reference.pageNo);
  }
}

void TVRXBlobPageStore::FreeSmall(int32_t sessionID, const TVRXBlobReference& reference) {
  const int32_t dataSize = DataSize();
  TVRXPageGuard page(pages_, GetBlobPage(sessionID, reference.pageNo));
  uint8_t* area = page->Data();
  std::vector<TVRXSmallBlobEntry> entries;
  std::string why;
  if (!ParseSmallBlobPage(area, dataSize, entries, why)) Damaged();
  // The page is parsed before the change, so a damaged page is refused untouched.
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const TVRXSmallBlobEntry& e) {
    return e.header.id == reference.id;
  });
  if (found == entries.end()) throw EVRXException("Cannot find blob field", 20171);
  const int64_t length = kBlobValueHeaderSize + found->header.storedSize;
  const TVRXSmallBlobEntry& tail = entries.back();
  const int64_t end = tail.offset + kBlobValueHeaderSize + tail.header.storedSize;
  const int64_t after = found->offset + length;
  // Later entries slide down over the freed one. Example: entries at 2 (30 bytes), 32 (50) and 82
  // (20) end at 102; freeing the second moves 20 bytes from 82 to 32 and zeroes 52 to 101.
  std::memmove(area + found->offset, area + after, static_cast<size_t>(end - after));
  std::memset(area + end - length, 0, static_cast<size_t>(length));
  const auto left = static_cast<uint16_t>(entries.size() - 1);
  bytes::StoreU16(area, left);
  page->SetDirty(true);
  page.Release();
  // An index that does not know the page (damage) must not stop the free.
  if (index_.Amount(sessionID, reference.pageNo) >= 0) {
    // An emptied page is set to 0 rather than reduced, then removed below.
    if (left == 0)
      index_.SetAmount(sessionID, reference.pageNo, 0);
    else
      index_.SubtractAmount(sessionID, reference.pageNo, static_cast<int32_t>(length));
  }
  if (left == 0) pages_.RemovePage(sessionID, reference.pageNo);
}

std::vector<int32_t> TVRXBlobPageStore::LargeValuePages(int32_t sessionID, int32_t firstPage) {
  // Data pages first, then list pages that are not data pages, so a list that shares the last data
  // page yields that page once.
  const TVRXLargeBlobLayout layout = LargeLayout(sessionID, firstPage);
  std::vector<int32_t> all = layout.dataPages;
  for (int32_t pageNo : layout.listPages)
    if (std::find(all.begin(), all.end(), pageNo) == all.end()) all.push_back(pageNo);
  return all;
}

void TVRXBlobPageStore::FreeLarge(int32_t sessionID, int32_t firstPage) {
  // The whole layout is read and checked before the first removal, so a damaged value throws with
  // no page removed.
  for (int32_t pageNo : LargeValuePages(sessionID, firstPage)) pages_.RemovePage(sessionID, pageNo);
}

}  // namespace vrx
