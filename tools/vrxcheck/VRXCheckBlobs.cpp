/*
 * Checks the BLOB storage of one table: the pages its BLOB page index lists, the small values kept
 * on them, and each large value a record refers to. BlobChecker::Run walks the index first and
 * copies every small value into small_. It then visits the non-NULL BLOB fields of each record,
 * matching small references against small_ and following large ones page by page. Last, it reports
 * small values no record referenced. Pages found are claimed through the context, and faults go to
 * its problem callback without stopping the check.
 */
#include "tools/vrxcheck/VRXCheckBlobs.h"

#include <map>
#include <set>
#include <vector>

#include "engine/base/VRXBytes.h"
#include "engine/base/VRXExcept.h"
#include "engine/storage/btree/VRXBTreePageIndex.h"
#include "engine/storage/metadata/VRXTableMetadata.h"
#include "engine/storage/pages/VRXDiskEngine.h"
#include "engine/storage/pages/VRXFreeSpace.h"
#include "engine/storage/pages/VRXPageLayout.h"
#include "engine/storage/tables/VRXBlobPages.h"

namespace vrx::check {

namespace {

// Formats a record ID as "(page, slot)" for problem messages.
std::string IDText(const TVRXRecordID& id) {
  return "(" + std::to_string(id.PageNo) + ", " + std::to_string(id.Slot) + ")";
}

// Holds the state of one table's check; c_ is a reference, so the context must outlive the
// checker, as it does in CheckTableBlobs.
class BlobChecker {
 public:
  explicit BlobChecker(const TBlobCheckContext& context)
      : c_(context),
        pageSize_(context.pageManager.PageSize()),
        dataSize_(context.pageManager.PageSize() - kPageHeaderSize) {}

  // The index must be read before the records, because CheckField looks small references up in
  // small_ and fills referenced_, which the final loop needs.
  void Run(bool recordsRead,
           const std::function<
               void(const std::function<void(const TVRXRecordID&, std::span<const uint8_t>)>&)>&
               forEachRecord) {
    const TVRXFieldDefs& fields = c_.metadata.Fields();
    bool hasBlobs = false;
    for (int32_t i = 0; i < fields.Count(); ++i) hasBlobs = hasBlobs || fields.Field(i).IsBlob();
    const int32_t root = c_.metadata.Roots().BlobIndexRoot;
    if (hasBlobs && root == -1) c_.problem(c_.table + ": BLOB fields but no BLOB page index");
    // listed is false when there is no index or walking it threw; small references are then not
    // checked at all.
    const bool listed = root != -1 && ReadSmallPages(root);
    // The index has still been read and its pages claimed even when the records were not read.
    if (!recordsRead || !hasBlobs) return;
    forEachRecord([&](const TVRXRecordID& id, std::span<const uint8_t> record) {
      for (int32_t i = 0; i < fields.Count(); ++i)
        if (fields.Field(i).IsBlob() && !FieldIsNull(record, i)) CheckField(id, record, i, listed);
    });
    if (!listed) return;
    // Runs only after every record has been seen, since referenced_ is complete only then.
    for (const auto& [pageNo, entries] : small_)
      for (const auto& [id, entry] : entries)
        if (referenced_.count({pageNo, id}) == 0)
          c_.problem(c_.table + " BLOB page " + std::to_string(pageNo) + ": value ID " +
                     std::to_string(id) + " belongs to no record");
  }

 private:
  // A small value's header and a copy of its stored bytes, taken out of the page buffer so that
  // the buffer can be reused.
  struct Entry {
    TVRXBlobValueHeader header;
    std::vector<uint8_t> data;
  };

  // The page when it is a BLOB page of the table; a problem otherwise
  // (when `report`).
  bool ReadBlobPage(int32_t pageNo, std::vector<uint8_t>& page, const std::string& at,
                    bool report = true) {
    const auto problem = [&](const std::string& line) {
      if (report) c_.problem(line);
    };
    // Page 0 and any page at or past totalPageCount are rejected before reading, as are the
    // free-space service pages.
    if (pageNo <= 0 || pageNo >= c_.pageManager.MainHeader().totalPageCount ||
        c_.pageManager.FreeSpace().IsServicePage(pageNo)) {
      problem(at + "page " + std::to_string(pageNo) + " is not a page of the file");
      return false;
    }
    page.assign(static_cast<size_t>(pageSize_), 0);
    c_.pageManager.ReadPageBytes(page.data(), pageNo, pageSize_, 0);
    const uint16_t type = bytes::LoadU16(page.data() + page_header::kPageType);
    if (!PageSignatureValid(page.data()) || type != ptTableBlob) {
      problem(at + "page " + std::to_string(pageNo) + " is not a " +
              std::string(PageTypeName(ptTableBlob)));
      return false;
    }
    // The table ID stored in the BLOB page must equal the checked table's, so a page of another
    // table is rejected.
    const int32_t owner = bytes::LoadI32(page.data() + kBlobPageTableIDOffset);
    if (owner != c_.tableID) {
      problem(at + "page " + std::to_string(pageNo) + " carries table ID " + std::to_string(owner) +
              ", the table's is " + std::to_string(c_.tableID));
      return false;
    }
    return true;
  }

  bool ReadSmallPages(int32_t root) {
    const std::string at = c_.table + " BLOB page index: ";
    std::vector<std::pair<int32_t, int32_t>> listed;
    bool ascending = true;
    try {
      TVRXBTreeBlobPageIndex index(c_.pageManager, root);
      index.ForEachPage(kSystemSessionID, [&](int32_t pageNo, int32_t amount) {
        // Returning false stops the index walk at the first page number that does not rise, so
        // listed keeps only the ascending prefix.
        ascending = listed.empty() || pageNo > listed.back().first;
        if (ascending) listed.emplace_back(pageNo, amount);
        return ascending;
      });
    } catch (const EVRXException& e) {
      c_.problem(at + e.Message());
      return false;
    }
    if (!ascending) c_.problem(at + "pages listed out of order");
    for (const auto& [pageNo, amount] : listed) {
      const std::string where = c_.table + " BLOB page " + std::to_string(pageNo) + ": ";
      // A page already claimed by something else is skipped, so it is not parsed twice or under
      // two owners.
      if (!c_.claim(pageNo, c_.table + " BLOB page")) continue;
      std::vector<uint8_t> page;
      if (!ReadBlobPage(pageNo, page, c_.table + " BLOB page index: ")) continue;
      std::vector<TVRXSmallBlobEntry> entries;
      std::string why;
      if (!ParseSmallBlobPage(page.data() + kPageHeaderSize, dataSize_, entries, why)) {
        c_.problem(where + why);
        continue;
      }
      if (entries.empty()) c_.problem(where + "listed but holds no value");
      int64_t used = 0;
      auto& kept = small_[pageNo];
      for (const TVRXSmallBlobEntry& entry : entries) {
        // Each value occupies its header plus its stored bytes; for example, two values of 10 and
        // 20 stored bytes use 2 × kBlobValueHeaderSize + 30, which must equal the amount the index
        // records for the page.
        used += kBlobValueHeaderSize + entry.header.storedSize;
        const uint8_t* from = page.data() + kPageHeaderSize + entry.offset + kBlobValueHeaderSize;
        kept[entry.header.id] = {entry.header, {from, from + entry.header.storedSize}};
      }
      if (used != amount)
        c_.problem(where + "the BLOB page index counts " + std::to_string(amount) +
                   " bytes, the values use " + std::to_string(used));
    }
    // Returns true whenever the walk itself succeeded, even if individual pages had problems, so
    // their small references are still checked.
    return true;
  }

  void CheckField(const TVRXRecordID& id, std::span<const uint8_t> record, int32_t fieldNo,
                  bool listed) {
    const TVRXFieldDef& field = c_.metadata.Fields().Field(fieldNo);
    const uint8_t* at = record.data() + field.MemoryOffset();
    const TVRXBlobReference ref{bytes::LoadI32(at), bytes::LoadI16(at + 4)};
    const std::string where = c_.table + " record " + IDText(id) + " field " + field.Name() + ": ";
    // A non-NULL field whose reference is empty cannot be followed further.
    if (ref.None()) {
      c_.problem(where + "not NULL but refers to no value");
      return;
    }
    const auto small = small_.find(ref.pageNo);
    // A reference counts as small unless its ID is kLargeBlobID, or its ID is 255 on a page the
    // index does not list; all other references go to CheckLarge.
    if (ref.id != kLargeBlobID && (small != small_.end() || ref.id != 255)) {
      // Without a readable index, small values cannot be located, so they are skipped rather than
      // reported.
      if (!listed) return;
      if (small == small_.end()) {
        c_.problem(where + "refers to page " + std::to_string(ref.pageNo) +
                   ", which the BLOB page index does not list");
        return;
      }
      const auto entry = small->second.find(ref.id);
      if (entry == small->second.end()) {
        c_.problem(where + "page " + std::to_string(ref.pageNo) + " holds no value ID " +
                   std::to_string(ref.id));
        return;
      }
      // Each small value may belong to only one record field; a second reference to the same page
      // and ID is reported and not checked again.
      if (!referenced_.insert({ref.pageNo, ref.id}).second) {
        c_.problem(where + "value ID " + std::to_string(ref.id) + " on page " +
                   std::to_string(ref.pageNo) + " belongs to another record too");
        return;
      }
      CheckBlocks(where, field, entry->second.header, entry->second.data);
      return;
    }
    CheckLarge(where, field, ref.pageNo);
  }

  void CheckLarge(const std::string& where, const TVRXFieldDef& field, int32_t firstPage) {
    std::vector<uint8_t> buffer;
    // While the layout is read, page problems are reported once, as its
    // reason.
    bool report = false;
    // The single buffer is reused for every page, so a returned pointer stays valid only until the
    // next call to source.
    const TVRXBlobPageSource source = [&](int32_t pageNo) -> const uint8_t* {
      if (!ReadBlobPage(pageNo, buffer, where, report)) return nullptr;
      return buffer.data();
    };
    TVRXLargeBlobLayout layout;
    std::string why;
    const bool ok = ReadLargeBlobLayout(firstPage, pageSize_, kPageHeaderSize, source, layout, why);
    if (!ok) {
      c_.problem(where + "large value at page " + std::to_string(firstPage) + ": " + why);
      return;
    }
    const std::string owner = where + "large value at page " + std::to_string(firstPage);
    std::set<int32_t> claimed;
    // The set keeps a page that occurs twice in one layout from being claimed twice by the same
    // value.
    for (int32_t pageNo : layout.dataPages)
      if (claimed.insert(pageNo).second) c_.claim(pageNo, owner);
    for (int32_t pageNo : layout.listPages)
      if (claimed.insert(pageNo).second) c_.claim(pageNo, owner);
    std::vector<uint8_t> data;
    data.reserve(static_cast<size_t>(layout.header.storedSize));
    // Layout faults were already reported through why; from here on, a page that fails to read is
    // reported by ReadBlobPage itself, and the value is abandoned without checking its blocks.
    report = true;
    for (size_t i = 0; i < layout.dataPages.size(); ++i) {
      if (!source(layout.dataPages[i])) return;
      // Only the first data page starts at kLargeBlobDataOffset. For example, with dataSize_ 4000,
      // an offset of 16 and storedSize 5000, page one gives 3984 bytes and page two the remaining
      // 1016.
      const int32_t from = i == 0 ? kLargeBlobDataOffset : 0;
      const int64_t chunk = std::min<int64_t>(
          layout.header.storedSize - static_cast<int64_t>(data.size()), dataSize_ - from);
      const uint8_t* bytes = buffer.data() + kPageHeaderSize + from;
      data.insert(data.end(), bytes, bytes + chunk);
    }
    CheckBlocks(where, field, layout.header, data);
  }

  void CheckBlocks(const std::string& where, const TVRXFieldDef& field,
                   const TVRXBlobValueHeader& header, const std::vector<uint8_t>& data) {
    // Compares the stored bytes with the block count and uncompressed size the header claims,
    // using the field's compression algorithm.
    if (!BlobBlocksConsistent(data, field.BlobCompressionAlgorithm(), header.blockCount,
                              header.uncompressedSize))
      c_.problem(where + "the stored value's " + std::to_string(data.size()) +
                 " bytes do not hold " + std::to_string(header.blockCount) + " blocks of " +
                 std::to_string(header.uncompressedSize) + " bytes");
  }

  const TBlobCheckContext& c_;
  int32_t pageSize_;
  int32_t dataSize_;
  // Page number, then value ID, to the value; filled only by ReadSmallPages.
  std::map<int32_t, std::map<int16_t, Entry>> small_;
  // The (page, value ID) pairs some record field refers to, used both to find duplicates and to
  // find values that belong to no record.
  std::set<std::pair<int32_t, int16_t>> referenced_;
};

}  // namespace

void CheckTableBlobs(
    const TBlobCheckContext& context, bool recordsRead,
    const std::function<
        void(const std::function<void(const TVRXRecordID&, std::span<const uint8_t>)>&)>&
        forEachRecord) {
  // A new checker for each table, so small_ and referenced_ never carry over between tables.
  BlobChecker(context).Run(recordsRead, forEachRecord);
}

}  // namespace vrx::check
