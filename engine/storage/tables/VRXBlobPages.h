// The BLOB pages of a table in a database file (page type 11, "TableBlob
// Page") and TVRXBlobPageStore, which writes, reads and frees stored BLOB
// values in them. The disk BLOB manager (VRXDiskBlobManager.h) stores the
// values of a table's records through it; vrxcheck reads the same layouts
// with the parsing functions below.
//
// A stored value is the bytes the compressed BLOB stream produced, with
// its block count and uncompressed size. Every value carries a 22-byte
// value header (int16 ID, int32 block count, int64 stored size s, int64
// uncompressed size). With D the page's data size:
//  - a value is small when s + 24 < D: it shares a small-value page with
//    others. That page holds a uint16 count at offset 0, then the values
//    back to back, each its header and its s bytes; IDs are unique within
//    the page. The table's BLOB page index lists every small-value page
//    with the bytes its values use (sum of 22 + s).
//  - otherwise it is large and has a chain of pages of its own: the first
//    page holds the header at 0, the page-list locator (int32 list page,
//    uint16 list offset, int32 entry count) at 22 and the first D - 32
//    bytes at 32; further data pages hold D bytes each. The page list (int32
//    numbers of all data pages in order, the first included) starts right
//    after the last stored byte (in a new page when the last data page is
//    exactly full) and goes on in new pages linked through the page
//    header's next-page field.
// A reference (6 bytes in a disk record) is (page, ID) for a small value
// and (first page, -1) for a large one; page -1 or 0 means no value.
//
// Every BLOB page carries the owning table's ID at page header offset 22,
// as record pages do: a damaged reference never leads a read, a free or a
// write into another table's pages. Damaged pages and references raise
// engine errors ("Cannot read BLOB field value", 20162, unless a more
// precise message applies); no walk follows a chain for ever.
//
// Invariants (checked by vrxcheck on files):
//  1. a page is listed in the BLOB page index exactly while it is a
//     small-value page holding at least one value, with the bytes it uses;
//  2. every large value's data pages and list pages belong to it alone;
//  3. every BLOB page is reached from exactly one reference (large) or is
//     listed in the index (small).
//
// Not thread-safe: used under the table's lock. Every page fetched is put
// back before a call returns, on errors too. All changes are made in the
// session passed in and become durable with its commit.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/base/VRXStream.h"
#include "engine/storage/btree/VRXBTreePageIndex.h"
#include "engine/storage/pages/VRXPageManager.h"

namespace vrx {

inline constexpr int32_t kBlobValueHeaderSize = 22;
inline constexpr int32_t kBlobLocatorOffset = 22;
inline constexpr int32_t kLargeBlobDataOffset = 32;
inline constexpr int32_t kBlobPageTableIDOffset = page_header::kReserved22;
// The ID of a large value in its reference.
inline constexpr int16_t kLargeBlobID = -1;

struct TVRXBlobReference {
  int32_t pageNo = -1;
  int16_t id = -1;
  // Page -1 or 0: nothing stored.
  bool None() const { return pageNo == -1 || pageNo == 0; }
  bool operator==(const TVRXBlobReference&) const = default;
};

struct TVRXBlobValueHeader {
  int16_t id = 0;
  int32_t blockCount = 0;
  int64_t storedSize = 0;
  int64_t uncompressedSize = 0;

  void Store(uint8_t* out) const;  // kBlobValueHeaderSize bytes
  static TVRXBlobValueHeader Load(const uint8_t* in);
};

struct TVRXBlobLocator {
  int32_t listPage = -1;
  uint16_t listOffset = 0;
  int32_t entryCount = 0;
};

// A stored value as read back.
struct TVRXStoredBlob {
  int32_t blockCount = 0;
  int64_t uncompressedSize = 0;
  std::vector<uint8_t> data;
};

// s + 24 < D.
bool IsSmallBlob(int64_t storedSize, int32_t dataSize);
// Data pages of a large value of s stored bytes.
int64_t LargeBlobDataPages(int64_t storedSize, int32_t dataSize);

// One value on a small-value page: where its header starts in the data
// area, and the header.
struct TVRXSmallBlobEntry {
  int32_t offset = 0;
  TVRXBlobValueHeader header;
};

// The values of a small-value page's data area; false with the reason in
// `why` when the count or a size runs past the page, or an ID repeats.
bool ParseSmallBlobPage(const uint8_t* data, int32_t dataSize,
                        std::vector<TVRXSmallBlobEntry>& entries, std::string& why);

// What a large value is made of.
struct TVRXLargeBlobLayout {
  TVRXBlobValueHeader header;
  TVRXBlobLocator locator;
  std::vector<int32_t> dataPages;  // in order, the first page first
  std::vector<int32_t> listPages;  // every page holding part of the list, in order
};

// The whole page (header and data area) of page `pageNo` when it is a BLOB
// page of the table, else null; the bytes stay valid until the next call.
using TVRXBlobPageSource = std::function<const uint8_t*(int32_t pageNo)>;

// Reads the header, the locator and the page list of the large value
// starting at `firstPage` and checks them against each other (entry count,
// where the list starts, the first entry, no page twice); false with the
// reason in `why`. The data pages themselves are not read.
bool ReadLargeBlobLayout(int32_t firstPage, int32_t pageSize, int32_t headerSize,
                         const TVRXBlobPageSource& source, TVRXLargeBlobLayout& layout,
                         std::string& why);

// Whether `data` holds exactly `blockCount` compressed blocks whose
// uncompressed sizes add up to `uncompressedSize` (algorithm 1 to 3), or
// is the raw value (algorithm 0: no blocks, stored size = uncompressed
// size).
bool BlobBlocksConsistent(std::span<const uint8_t> data, uint8_t algorithm, int64_t blockCount,
                          int64_t uncompressedSize);

class TVRXBlobPageStore {
 public:
  // `pages` and `index` outlive the store. Pages are tested for their table
  // ID unless `checkTableID` is false (files older than 2.99).
  TVRXBlobPageStore(TVRXPageManager& pages, TVRXBTreeBlobPageIndex& index, int32_t tableID,
                    bool checkTableID = true);

  // Stores a value; returns its reference. A small value goes to a page the
  // index finds with room (or a new one): "Cannot add blob. Page is full"
  // (20173) when it does not fit after all; "Invalid blob field ID"
  // (20172) when the page has no free ID.
  TVRXBlobReference Store(int32_t sessionID, std::span<const uint8_t> data, int32_t blockCount,
                          int64_t uncompressedSize);
  // The value of a reference that is not None. "Cannot find blob field"
  // (20171) when the page holds no value of that ID.
  TVRXStoredBlob Read(int32_t sessionID, const TVRXBlobReference& reference);
  // Writes the stored bytes of a reference that is not None to `out`, page
  // by page, and answers the value's header; errors as Read.
  TVRXBlobValueHeader ReadInto(int32_t sessionID, const TVRXBlobReference& reference,
                               TVRXStream& out);
  // Returns the value's bytes to the free space (a small-value page left
  // empty goes back as a whole) and keeps the index in step. Nothing for a
  // None reference.
  void Free(int32_t sessionID, const TVRXBlobReference& reference);
  // Every page of a large value, for emptying and dropping a table.
  std::vector<int32_t> LargeValuePages(int32_t sessionID, int32_t firstPage);

  int32_t DataSize() const { return pages_.DataSize(); }

 private:
  // A BLOB page of this table, in use; "Cannot read BLOB field value"
  // (20162) for any other page.
  TVRXPage* GetBlobPage(int32_t sessionID, int32_t pageNo);
  TVRXPage* NewBlobPage(int32_t sessionID);
  TVRXBlobReference StoreSmall(int32_t sessionID, std::span<const uint8_t> data, int32_t blockCount,
                               int64_t uncompressedSize);
  TVRXBlobReference StoreLarge(int32_t sessionID, std::span<const uint8_t> data, int32_t blockCount,
                               int64_t uncompressedSize);
  TVRXStoredBlob ReadSmall(int32_t sessionID, const TVRXBlobReference& reference);
  TVRXStoredBlob ReadLarge(int32_t sessionID, int32_t firstPage);
  void FreeSmall(int32_t sessionID, const TVRXBlobReference& reference);
  void FreeLarge(int32_t sessionID, int32_t firstPage);
  TVRXLargeBlobLayout LargeLayout(int32_t sessionID, int32_t firstPage);
  // Whether the value at the reference's page reads as a large one (the
  // old ID 255 may name either).
  bool LooksLarge(int32_t sessionID, int32_t pageNo);

  TVRXPageManager& pages_;
  TVRXBTreeBlobPageIndex& index_;
  int32_t tableID_;
  bool checkTableID_;
  std::vector<uint8_t> scratch_;
};

}  // namespace vrx
