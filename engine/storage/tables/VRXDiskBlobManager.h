// TVRXDiskBlobManager: the BLOB manager of one table in a database file,
// owned by its disk table data object. It keeps the values of the table's
// BLOB fields (BLOB, memo and wide memo) in the table's BLOB pages
// (VRXBlobPages.h) and the values written but not yet stored in
// descriptors of its own.
//
// A BLOB field takes 10 bytes in a memory record: the 6-byte reference of
// the disk record (int32 page, int16 ID) and a 4-byte handle of a
// descriptor in the manager's list (0: none). A handle counts only while
// the list holds it, so a copied record buffer never reaches a descriptor
// that is gone. The disk record keeps the 6 bytes.
//
// Ownership of stored values: a stored value belongs to exactly one stored
// record. Record buffers only carry references; the values are freed and
// replaced only by the table's record writes, against the record as it is
// stored (never against what a buffer claims), so that a buffer that
// carries another record's references can neither free nor share them:
//  - insert: every written field is stored; an unwritten field that refers
//    to a stored value gets a copy of it;
//  - update: a written field frees the stored record's old value and
//    stores the new one; an unwritten field keeps the stored reference (or
//    frees it when the buffer has made the field NULL);
//  - delete: the stored record's values are freed once the record is gone.
// All of it happens in the writing session's change set, so a value
// becomes durable with the commit of its record, and a crash leaves each
// committed value whole.
//
// Not thread-safe: every call is made under the table's lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "engine/base/VRXStream.h"
#include "engine/storage/btree/VRXBTreePageIndex.h"
#include "engine/storage/metadata/VRXFieldDef.h"
#include "engine/storage/pages/VRXPageManager.h"
#include "engine/storage/tables/VRXBlobPages.h"

namespace vrx {

// A value loaded or written, not stored yet when modified.
struct TVRXBlobValueDescriptor {
  int32_t blockCount = 0;
  int64_t uncompressedSize = 0;
  bool modified = false;
  std::vector<uint8_t> data;
};

class TVRXDiskBlobManager {
 public:
  // The page manager and the field definitions outlive the manager.
  TVRXDiskBlobManager(TVRXPageManager& pages, const TVRXFieldDefs& fields, int32_t tableID,
                      bool checkTableID = true);
  ~TVRXDiskBlobManager();
  TVRXDiskBlobManager(const TVRXDiskBlobManager&) = delete;
  TVRXDiskBlobManager& operator=(const TVRXDiskBlobManager&) = delete;

  // The BLOB page index: created with the table, its root kept in the
  // table's metadata.
  int32_t CreateBlobIndex(int32_t sessionID);
  void SetBlobIndexRoot(int32_t root) { index_.SetRootPage(root); }
  int32_t BlobIndexRoot() const { return index_.RootPage(); }
  TVRXBTreeBlobPageIndex& Index() { return index_; }
  TVRXBlobPageStore& Store() { return store_; }
  bool HasBlobFields() const;

  // The reference and the descriptor handle of BLOB field `fieldNo` in a
  // memory record.
  TVRXBlobReference Reference(std::span<const uint8_t> record, int32_t fieldNo) const;
  void SetReference(std::span<uint8_t> record, int32_t fieldNo,
                    const TVRXBlobReference& reference) const;
  // The descriptor the record links for the field; null when none.
  TVRXBlobValueDescriptor* Descriptor(std::span<const uint8_t> record, int32_t fieldNo);

  // Writes the field's value as stored (the compressed bytes) to `out`
  // and answers its block count and uncompressed size: the written value
  // when one is pending, else the stored one, nothing for a NULL field.
  // A stored value whose blocks disagree with its block count and size
  // raises "Cannot read BLOB field value" (20162).
  void OpenValueStream(int32_t sessionID, std::span<const uint8_t> record, int32_t fieldNo,
                       TVRXStream& out, int64_t& blockCount, int64_t& uncompressedSize);
  // Replaces what the record holds of the field by a written value (the
  // compressed bytes): the field is NULL when `data` is empty.
  void PutValue(std::span<uint8_t> record, int32_t fieldNo, std::vector<uint8_t> data,
                int32_t blockCount, int64_t uncompressedSize);

  // The record writes of the table (see above). `stored` is the record as
  // it is stored before an update or a delete. The record's written values
  // stay pending (its descriptors stay) until the table releases them once
  // the whole write has succeeded, so that a failed write can be repeated.
  // An update frees the replaced values before it stores the new ones when
  // `freeReplacedFirst`; otherwise it leaves them in `replaced`, for the
  // table to free once the record itself is written: inside a transaction a
  // failed write is not rolled back, and the stored record must not be left
  // referring to freed values.
  struct TVRXBlobWrite {
    std::vector<TVRXBlobReference> stored;    // the values stored now
    std::vector<TVRXBlobReference> replaced;  // old values still to free
  };
  TVRXBlobWrite StoreInsertedRecord(int32_t sessionID, std::span<uint8_t> record);
  TVRXBlobWrite StoreUpdatedRecord(int32_t sessionID, std::span<uint8_t> record,
                                   std::span<const uint8_t> stored, bool freeReplacedFirst);
  void FreeValues(int32_t sessionID, const std::vector<TVRXBlobReference>& references);
  void FreeStoredRecord(int32_t sessionID, std::span<const uint8_t> stored);

  // Drops the descriptor the record links for the field (or every BLOB
  // field), unless it is modified and `force` is off; the link is cleared.
  void ReleaseDescriptor(std::span<uint8_t> record, int32_t fieldNo, bool force);
  void ReleaseRecordDescriptors(std::span<uint8_t> record, bool force);
  // Forgets every descriptor (the table closes).
  void ReleaseAll() { descriptors_.clear(); }
  size_t DescriptorCount() const { return descriptors_.size(); }

  // Frees every stored value: the large values found through `forEachRecord`
  // (which visits every stored record) and every small-value page, and
  // empties the index. For emptying and dropping the table.
  void EmptyBlobs(int32_t sessionID,
                  const std::function<void(const std::function<void(std::span<const uint8_t>)>&)>&
                      forEachRecord);

 private:
  uint32_t Handle(std::span<const uint8_t> record, int32_t fieldNo) const;
  void SetHandle(std::span<uint8_t> record, int32_t fieldNo, uint32_t handle) const;
  const TVRXFieldDef& BlobField(int32_t fieldNo) const;
  // Stores a descriptor's value; the reference of nothing for an empty one.
  TVRXBlobReference StoreDescriptor(int32_t sessionID, const TVRXBlobValueDescriptor& value);
  // Stores the field's pending value and writes its reference into the
  // record; the descriptor stays.
  TVRXBlobReference StorePending(int32_t sessionID, std::span<uint8_t> record, int32_t fieldNo);

  TVRXPageManager& pages_;
  const TVRXFieldDefs& fields_;
  TVRXBTreeBlobPageIndex index_;
  TVRXBlobPageStore store_;
  std::map<uint32_t, TVRXBlobValueDescriptor> descriptors_;
  uint32_t nextHandle_ = 1;
};

}  // namespace vrx
