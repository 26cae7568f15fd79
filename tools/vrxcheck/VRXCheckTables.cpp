/*
 * Checks one table's records, indexes and BLOBs against the page structures that hold them, and
 * records in a shared page-owner map which part of the table holds each page. TableChecker::Run
 * claims the table's tree pages first. It then walks the record page index and reads every record
 * into an in-memory map keyed by record ID, which the BLOB, record count and index checks all
 * consult. Those later checks use the records only when they could be read. Every fault goes out
 * through the problem callback as one line. CheckPageOwners runs after all tables have claimed
 * their pages and reports pages in use that no one claimed.
 */
#include "tools/vrxcheck/VRXCheckTables.h"

#include <bit>
#include <set>
#include <vector>

#include "engine/base/VRXBytes.h"
#include "engine/base/VRXExcept.h"
#include "engine/storage/btree/VRXBTree.h"
#include "engine/storage/btree/VRXBTreeIndex.h"
#include "engine/storage/btree/VRXBTreePageIndex.h"
#include "engine/storage/catalog/VRXInternalFiles.h"
#include "engine/storage/metadata/VRXTableMetadata.h"
#include "engine/storage/pages/VRXDiskEngine.h"
#include "engine/storage/pages/VRXFreeSpace.h"
#include "engine/storage/pages/VRXPageLayout.h"
#include "engine/storage/records/VRXRecord.h"
#include "engine/storage/records/VRXRecordPage.h"
#include "tools/vrxcheck/VRXCheckBlobs.h"
#include "tools/vrxcheck/VRXCheckValues.h"

namespace vrx::check {

namespace {

// Formats a record ID as "(page, slot)"; page 12, slot 3 gives "(12, 3)".
std::string IDText(const TVRXRecordID& id) {
  return "(" + std::to_string(id.PageNo) + ", " + std::to_string(id.Slot) + ")";
}

// Orders record IDs by CompareRecordIDs, so the sets and the record map in this file hold each ID
// once and iterate in that order.
struct RecordIDLess {
  bool operator()(const TVRXRecordID& a, const TVRXRecordID& b) const {
    return CompareRecordIDs(a, b) < 0;
  }
};

class TableChecker {
 public:
  // Keeps references to the table name, metadata, owner map and callback, so all of them must
  // outlive the checker; CheckTableRecords builds and runs it within one expression.
  TableChecker(TVRXDiskPageManager& pm, const std::string& table, int32_t tableID,
               const TVRXTableMetadata& metadata, TPageOwners& owners,
               const std::function<void(const std::string&)>& problem)
      : pm_(pm),
        table_(table),
        tableID_(tableID),
        metadata_(metadata),
        owners_(owners),
        problem_(problem),
        pageSize_(pm.PageSize()) {}

  // Trees are claimed before the records are read, so a record page that also sits in a tree shows
  // up as a page held twice. CheckTableBlobs gets recordsRead and, as its declaration says, checks
  // records only when it is true. The record count and index checks also need records_ and run
  // only when it was filled. Index trees are claimed either way. Temporary indexes and indexes
  // with no root are skipped entirely.
  void Run(int32_t mostUpdatedPage) {
    const TVRXTableRoots& roots = metadata_.Roots();
    if (roots.RecordIndexRoot != -1) ClaimTree(roots.RecordIndexRoot, "record page index");
    if (roots.BlobIndexRoot != -1) ClaimTree(roots.BlobIndexRoot, "BLOB page index");
    const bool recordsRead = roots.RecordIndexRoot != -1 && ReadRecords(roots.RecordIndexRoot);
    CheckTableBlobs({pm_, table_, tableID_, metadata_,
                     [&](int32_t pageNo, const std::string& owner) { return Claim(pageNo, owner); },
                     problem_},
                    recordsRead, [&](const auto& visit) {
                      // Hands each record with its ID to the BLOB check, in the map's record ID
                      // order.
                      for (const auto& [id, record] : records_) visit(id, record);
                    });
    if (recordsRead && mostUpdatedPage != -1) CheckRecordCount(mostUpdatedPage);
    for (int32_t i = 0; i < metadata_.Indexes().Count(); ++i) {
      const TVRXIndexDef& definition = metadata_.Indexes().Index(i);
      if (definition.RootPage() == -1 || definition.Temporary()) continue;
      const std::string what = "index '" + definition.Name() + "'";
      ClaimTree(definition.RootPage(), what);
      if (recordsRead) Guarded(what, [&] { CheckIndex(definition, what); });
    }
  }

 private:
  // Runs call and turns an EVRXException from it into one line "table what: message". It returns
  // whether the call finished, so the caller can drop the steps that depend on it.
  template <typename Call>
  bool Guarded(const std::string& what, Call call) {
    try {
      call();
      return true;
    } catch (const EVRXException& e) {
      problem_(table_ + " " + what + ": " + e.Message());
      return false;
    }
  }

  // Reads a whole page into a fresh, zeroed buffer of the file's page size.
  std::vector<uint8_t> ReadPage(int32_t pageNo) {
    std::vector<uint8_t> page(static_cast<size_t>(pageSize_), 0);
    pm_.ReadPageBytes(page.data(), pageNo, pageSize_, 0);
    return page;
  }

  // A page number is usable only inside the file's page count and only when the free-space manager
  // does not reserve it as a service page.
  bool InRange(int32_t pageNo) const {
    return pageNo >= 0 && pageNo < pm_.MainHeader().totalPageCount &&
           !pm_.FreeSpace().IsServicePage(pageNo);
  }

  // False when the page is out of range or already has an owner (a
  // problem either way).
  bool Claim(int32_t pageNo, const std::string& owner) {
    if (!InRange(pageNo)) {
      problem_(owner + ": page " + std::to_string(pageNo) + " is not a page of the file");
      return false;
    }
    // emplace leaves an existing owner in place, so the first claimer keeps the page and the
    // problem line names both owners.
    const auto [it, fresh] = owners_.emplace(pageNo, owner);
    if (!fresh) {
      problem_("page " + std::to_string(pageNo) + ": held by " + owner + " and by " + it->second);
      return false;
    }
    return true;
  }

  // Claims every page reachable from the root of a tree. The tree checker
  // judges the structure; here only what the pages point at is followed.
  void ClaimTree(int32_t root, const std::string& what) {
    const std::string owner = table_ + " " + what;
    // Walks depth-first with an explicit stack. A page whose claim fails is not read, so a page
    // reached a second time, including through a cycle, stops there and the walk ends.
    std::vector<int32_t> pending{root};
    while (!pending.empty()) {
      const int32_t pageNo = pending.back();
      pending.pop_back();
      if (!Claim(pageNo, owner)) continue;
      const std::vector<uint8_t> page = ReadPage(pageNo);
      // Pages of any other type are claimed but not followed; leaf pages hold no child page
      // numbers to follow.
      if (bytes::LoadU16(page.data() + page_header::kPageType) != ptTableIndex) continue;
      const uint8_t* data = page.data() + kPageHeaderSize;
      if (data[btree_page::kLeafFlag] != 0) continue;
      const int32_t keySize = bytes::LoadU16(data + btree_page::kKeySize);
      const int32_t count = bytes::LoadU16(data + btree_page::kEntryCount);
      // Each inner entry is a key followed by a 4-byte child page number; with keySize 8, the
      // child of entry i sits at kHeaderSize + 12·i + 8.
      const int32_t entry = keySize + 4;
      const int32_t dataSize = pageSize_ - kPageHeaderSize;
      // Only entries that lie wholly inside the page's data area are taken, whatever the stored
      // entry count says.
      for (int32_t i = 0; i < count && btree_page::kHeaderSize + (i + 1) * entry <= dataSize; ++i)
        pending.push_back(bytes::LoadI32(data + btree_page::kHeaderSize + i * entry + keySize));
    }
  }

  // Reads every record of the pages the record page index lists; false
  // when the index cannot be walked.
  bool ReadRecords(int32_t root) {
    const TVRXFieldDefs& fields = metadata_.Fields();
    const int32_t diskSize = fields.DiskRecordSize();
    // perPage is the number of record slots a page holds; 0 means no record fits, so no record
    // page could be decoded.
    const int32_t perPage = RecordsPerPage(pageSize_ - kPageHeaderSize, diskSize);
    if (perPage == 0) {
      problem_(table_ + ": a record of " + std::to_string(diskSize) + " bytes does not fit a page");
      return false;
    }
    // Uses one bitmap bit per slot, rounded up to whole bytes: 20 slots need 3 bytes.
    const int32_t bitmapSize = (perPage + 7) / 8;
    std::vector<std::pair<int32_t, int32_t>> listed;
    bool ascending = true;
    // All pages are collected first and read afterwards, so a walk that throws part way gives one
    // line and no records are read.
    if (!Guarded("record page index", [&] {
          TVRXBTreeRecordPageIndex index(pm_, root, perPage);
          index.ForEachPage(kSystemSessionID, [&](int32_t pageNo, int32_t amount) {
            // Pages listed out of order may lead round in a circle: the
            // walk ends at the first of them.
            ascending = listed.empty() || pageNo > listed.back().first;
            if (ascending) listed.emplace_back(pageNo, amount);
            return ascending;
          });
        }))
      return false;
    // listed.back() is the last page accepted, the one after which the order broke.
    if (!ascending) {
      problem_(table_ + " record page index: page " +
               std::to_string(listed.empty() ? -1 : listed.back().first) +
               " is followed by a page not above it");
      return false;
    }
    std::set<int32_t> seen;
    std::vector<uint8_t> memory(static_cast<size_t>(fields.MemoryRecordSize()));
    for (const auto& [pageNo, amount] : listed) {
      const std::string at = table_ + " record page " + std::to_string(pageNo) + ": ";
      // A page listed twice is reported and skipped, so its amount enters listedTotal_ only once.
      if (!seen.insert(pageNo).second) {
        problem_(at + "listed twice in the record page index");
        continue;
      }
      // The amount counts toward the total compared with the most-updated file even when the page
      // itself turns out wrong below.
      listedTotal_ += amount;
      if (!Claim(pageNo, table_ + " record page")) continue;
      const std::vector<uint8_t> page = ReadPage(pageNo);
      const uint16_t type = bytes::LoadU16(page.data() + page_header::kPageType);
      // The type found is named only when the signature is valid and the type is a known one.
      if (!PageSignatureValid(page.data()) || type != ptTableRecord) {
        problem_(at + "expected " + std::string(PageTypeName(ptTableRecord)) + ", found " +
                 (PageSignatureValid(page.data()) && type <= kLastPageType
                      ? std::string(PageTypeName(type))
                      : "no record page"));
        continue;
      }
      // A record page of another table is reported, and its records are left out of records_.
      const int32_t owner = bytes::LoadI32(page.data() + kRecordPageTableIDOffset);
      if (owner != tableID_) {
        problem_(at + "carries table ID " + std::to_string(owner) + ", the table's is " +
                 std::to_string(tableID_));
        continue;
      }
      const uint8_t* data = page.data() + kPageHeaderSize;
      int32_t used = 0;
      // Slot s is used when bit s%8 of bitmap byte s/8 is set; slot 11 is bit 3 of byte 1. Its
      // disk image starts right after the bitmap at slot·diskSize, an offset computed in 64 bits.
      for (int32_t slot = 0; slot < perPage; ++slot) {
        if ((data[slot / 8] & (1u << (slot % 8))) == 0) continue;
        ++used;
        const uint8_t* disk = data + bitmapSize + int64_t{slot} * diskSize;
        // Each used slot is converted to the memory layout, value-checked and copied into records_
        // under its (page, slot) ID; the one memory buffer is reused for every slot.
        DiskToMemory(fields, {disk, static_cast<size_t>(diskSize)}, memory);
        CheckRecordValues(fields, metadata_.Constraints(), memory, [&](const std::string& fault) {
          problem_(table_ + " record " + IDText({pageNo, static_cast<uint16_t>(slot)}) + ": " +
                   fault);
        });
        records_.emplace(TVRXRecordID{pageNo, static_cast<uint16_t>(slot)}, memory);
      }
      // The index's count for the page must equal the number of set bitmap bits.
      if (used != amount)
        problem_(at + "the record page index counts " + std::to_string(amount) +
                 " records, the page holds " + std::to_string(used));
    }
    return true;
  }

  // The file must hold a 4-byte count n equal to the field count, then n 8-byte entries and 8 more
  // bytes. The 32-bit number at offset 8 + 8n is compared with listedTotal_. With 3 fields the
  // file is 36 bytes and the record count sits at offset 32.
  void CheckRecordCount(int32_t mostUpdatedPage) {
    std::vector<uint8_t> content;
    if (!Guarded("most-updated file", [&] {
          TVRXInternalDBTransactedAccessFile file(pm_, ptTableMostUpdated, mostUpdatedPage);
          content = file.ReadAll(kSystemSessionID);
        }))
      return;
    const std::string at = table_ + " most-updated file: ";
    // Fewer than 4 bytes leave no count to read, so only the size is reported.
    if (content.size() < 4) {
      problem_(at + "holds " + std::to_string(content.size()) + " bytes");
      return;
    }
    const int32_t n = bytes::LoadI32(content.data());
    if (n != metadata_.Fields().Count() || content.size() != 4 + size_t(n) * 8 + 8) {
      problem_(at + "holds " + std::to_string(content.size()) + " bytes for " + std::to_string(n) +
               " counters, the table has " + std::to_string(metadata_.Fields().Count()) +
               " fields");
      return;
    }
    const uint32_t stored = bytes::LoadU32(content.data() + 8 + size_t(n) * 8);
    if (stored != static_cast<uint32_t>(listedTotal_))
      problem_(at + "record count " + std::to_string(stored) + ", the record page index counts " +
               std::to_string(listedTotal_));
  }

  // Opens the index from its definition and walks its entries in tree order, checking each against
  // records_. An ID not in records_ is a stray entry, and an ID met twice is a duplicate.
  // Otherwise the key rebuilt from the record must match the stored key byte for byte. Afterwards
  // every record without an entry is reported.
  void CheckIndex(const TVRXIndexDef& definition, const std::string& what) {
    TVRXBTreeRecordIndex index(pm_, metadata_.Fields(), nullptr);
    index.OpenIndex(definition);
    const auto keySize = static_cast<size_t>(index.KeyLayout().KeySize());
    const std::string at = table_ + " " + what + ": ";
    std::set<TVRXRecordID, RecordIDLess> entered;
    std::set<TVRXRecordID, RecordIDLess> strays;
    index.Tree().ForEach(kSystemSessionID, [&](const uint8_t* key, const uint8_t* value) {
      const TVRXRecordID id = LoadRecordID(value);
      const auto record = records_.find(id);
      // A record ID seen before ends the walk: the leaves may lead round
      // in a circle.
      if (record == records_.end()) {
        // A stray ID is reported once; meeting it again ends the walk.
        if (!strays.insert(id).second) return false;
        problem_(at + "entry for record " + IDText(id) + ", which does not exist");
      } else if (!entered.insert(id).second) {
        problem_(at + "record " + IDText(id) + " has more than one entry");
        return false;
      } else {
        const std::vector<uint8_t> built = index.BuildKey(record->second);
        // A built key of another length counts as a mismatch without comparing bytes.
        if (built.size() != keySize || !std::equal(built.begin(), built.end(), key))
          problem_(at + "the key of record " + IDText(id) + " is not the record's");
      }
      return true;
    });
    for (const auto& [id, record] : records_)
      if (entered.count(id) == 0) problem_(at + "record " + IDText(id) + " has no entry");
  }

  TVRXDiskPageManager& pm_;
  const std::string& table_;
  int32_t tableID_;
  const TVRXTableMetadata& metadata_;
  TPageOwners& owners_;
  const std::function<void(const std::string&)>& problem_;
  int32_t pageSize_;
  // Sum of the counts of the distinct listed pages, compared in CheckRecordCount.
  int64_t listedTotal_ = 0;
  // Memory image of each record read, keyed by its ID; filled by ReadRecords and read by every
  // later check.
  std::map<TVRXRecordID, std::vector<uint8_t>, RecordIDLess> records_;
};

}  // namespace

// Checks one table with a short-lived TableChecker. The claims stay in owners, which the caller
// keeps for CheckPageOwners.
void CheckTableRecords(TVRXDiskPageManager& pageManager, const std::string& table, int32_t tableID,
                       int32_t mostUpdatedPage, const TVRXTableMetadata& metadata,
                       TPageOwners& owners,
                       const std::function<void(const std::string&)>& problem) {
  TableChecker(pageManager, table, tableID, metadata, owners, problem).Run(mostUpdatedPage);
}

void CheckPageOwners(TVRXDiskPageManager& pageManager, const TPageOwners& owners,
                     const std::function<void(const std::string&)>& problem) {
  const TVRXMainHeader& h = pageManager.MainHeader();
  TVRXDatabaseFreeSpaceManager& map = pageManager.FreeSpace();
  // Scans every page of the file. Service pages and claimed pages are skipped, and so is a page
  // whose used state cannot be read.
  for (int32_t p = 0; p < h.totalPageCount; ++p) {
    if (map.IsServicePage(p) || owners.count(p) != 0) continue;
    bool used = false;
    try {
      used = map.IsPageUsed(p);
    } catch (const EVRXException&) {
      continue;  // reported by the page-level check
    }
    if (!used) continue;
    // Only the page header is read, to name the page's type in the line or to skip catalog types.
    uint8_t header[kPageHeaderSize] = {};
    pageManager.ReadPageBytes(header, p, kPageHeaderSize, 0);
    const uint16_t type = bytes::LoadU16(header + page_header::kPageType);
    if (type >= ptFileSystemDirectory && type <= ptTableMostUpdated) continue;
    problem("page " + std::to_string(p) + ": " +
            (PageSignatureValid(header) && type <= kLastPageType ? std::string(PageTypeName(type))
                                                                 : "page") +
            " in use but held by no table or file");
  }
}

}  // namespace vrx::check
