/*
 * Keeps each BLOB field of a record buffer as a disk reference (page, ID) followed by a 4-byte
 * handle that names a value held in memory in descriptors_. PutValue parks a value under a fresh
 * handle, and OpenValueStream reads that pending value before any stored one. StoreInsertedRecord
 * and StoreUpdatedRecord then write modified pending values through the page store and replace
 * their handles by references. They also report the new references and any replaced ones, so the
 * caller can free them at the right moment. EmptyBlobs collects every large-value page and every
 * indexed small-value page, empties the index and removes those pages.
 */
#include "engine/storage/tables/VRXDiskBlobManager.h"

#include <set>

#include "engine/base/VRXBytes.h"
#include "engine/base/VRXExcept.h"

namespace vrx {

namespace {

// The handle lies right after the disk reference inside the field's memory bytes, so only fields
// whose memory size reaches past it can hold one.
constexpr int32_t kHandleOffset = kBlobDiskSize;

}  // namespace

// store_ holds a reference to index_, and members are initialised in declaration order, so index_
// must be declared before store_.
TVRXDiskBlobManager::TVRXDiskBlobManager(TVRXPageManager& pages, const TVRXFieldDefs& fields,
                                         int32_t tableID, bool checkTableID)
    : pages_(pages), fields_(fields), index_(pages), store_(pages, index_, tableID, checkTableID) {}

TVRXDiskBlobManager::~TVRXDiskBlobManager() = default;

int32_t TVRXDiskBlobManager::CreateBlobIndex(int32_t sessionID) {
  return index_.CreateIndex(sessionID);
}

bool TVRXDiskBlobManager::HasBlobFields() const {
  for (int32_t i = 0; i < fields_.Count(); ++i)
    if (fields_.Field(i).IsBlob()) return true;
  return false;
}

// Every accessor below goes through this check: a number out of range raises 10000, and a field
// that is not a BLOB raises 20161.
const TVRXFieldDef& TVRXDiskBlobManager::BlobField(int32_t fieldNo) const {
  if (fieldNo < 0 || fieldNo >= fields_.Count())
    throw EVRXException("Invalid field number - FieldNo = %d, FieldCount = %d",
                        {fieldNo, fields_.Count()}, 10000);
  const TVRXFieldDef& field = fields_.Field(fieldNo);
  if (!field.IsBlob()) throw EVRXException("Pointer is nil", 20161);
  return field;
}

// --- the 10 bytes of a memory record -----------------------------------------------------------

TVRXBlobReference TVRXDiskBlobManager::Reference(std::span<const uint8_t> record,
                                                 int32_t fieldNo) const {
  const TVRXFieldDef& field = BlobField(fieldNo);
  // The buffer must reach the end of the field's memory bytes; a shorter one raises 20161 instead
  // of being read past its end.
  if (record.size() < static_cast<size_t>(field.MemoryOffset() + field.MemorySize()))
    throw EVRXException("Pointer is nil", 20161);
  const uint8_t* at = record.data() + field.MemoryOffset();
  return {bytes::LoadI32(at), bytes::LoadI16(at + 4)};
}

void TVRXDiskBlobManager::SetReference(std::span<uint8_t> record, int32_t fieldNo,
                                       const TVRXBlobReference& reference) const {
  const TVRXFieldDef& field = BlobField(fieldNo);
  if (record.size() < static_cast<size_t>(field.MemoryOffset() + field.MemorySize()))
    throw EVRXException("Pointer is nil", 20161);
  uint8_t* at = record.data() + field.MemoryOffset();
  bytes::StoreI32(at, reference.pageNo);
  bytes::StoreI16(at + 4, reference.id);
}

uint32_t TVRXDiskBlobManager::Handle(std::span<const uint8_t> record, int32_t fieldNo) const {
  // Unlike SetHandle, a field too small for a handle or a short buffer reads as handle 0, meaning
  // "no pending value", instead of raising.
  const TVRXFieldDef& field = BlobField(fieldNo);
  if (field.MemorySize() < kHandleOffset + 4 ||
      record.size() < static_cast<size_t>(field.MemoryOffset() + field.MemorySize()))
    return 0;
  return bytes::LoadU32(record.data() + field.MemoryOffset() + kHandleOffset);
}

void TVRXDiskBlobManager::SetHandle(std::span<uint8_t> record, int32_t fieldNo,
                                    uint32_t handle) const {
  const TVRXFieldDef& field = BlobField(fieldNo);
  if (field.MemorySize() < kHandleOffset + 4 ||
      record.size() < static_cast<size_t>(field.MemoryOffset() + field.MemorySize()))
    throw EVRXException("Pointer is nil", 20161);
  bytes::StoreU32(record.data() + field.MemoryOffset() + kHandleOffset, handle);
}

TVRXBlobValueDescriptor* TVRXDiskBlobManager::Descriptor(std::span<const uint8_t> record,
                                                         int32_t fieldNo) {
  const uint32_t handle = Handle(record, fieldNo);
  // A handle whose descriptor has already been erased also yields null, so callers fall back to
  // the stored reference.
  if (handle == 0) return nullptr;
  const auto found = descriptors_.find(handle);
  return found == descriptors_.end() ? nullptr : &found->second;
}

// --- values of a record buffer -----------------------------------------------------------------

void TVRXDiskBlobManager::OpenValueStream(int32_t sessionID, std::span<const uint8_t> record,
                                          int32_t fieldNo, TVRXStream& out, int64_t& blockCount,
                                          int64_t& uncompressedSize) {
  const TVRXFieldDef& field = BlobField(fieldNo);
  // Both outputs start at 0, so a NULL field or a None reference answers empty sizes.
  blockCount = 0;
  uncompressedSize = 0;
  const auto write = [&](const std::vector<uint8_t>& data) {
    if (!data.empty()) WriteChecked(data.data(), static_cast<int32_t>(data.size()), out, 20162);
  };
  // A value put but not yet written wins over the stored reference: readers see what the record
  // will hold.
  if (const TVRXBlobValueDescriptor* pending = Descriptor(record, fieldNo)) {
    write(pending->data);
    blockCount = pending->blockCount;
    uncompressedSize = pending->uncompressedSize;
    return;
  }
  if (FieldIsNull(record, fieldNo)) return;
  const TVRXBlobReference reference = Reference(record, fieldNo);
  if (reference.None()) return;
  // For raw values the three checks catch damage: for example a header with storedSize 100 that
  // fills only 90 bytes of the stream raises 20162, as does any block count or a size mismatch.
  if (field.BlobCompressionAlgorithm() == 0) {
    // Raw bytes: straight from the pages; only the sizes to check.
    const int64_t start = out.Position();
    const TVRXBlobValueHeader header = store_.ReadInto(sessionID, reference, out);
    if (header.blockCount != 0 || header.uncompressedSize != header.storedSize ||
        out.Position() - start != header.storedSize)
      throw EVRXException("Cannot read BLOB field value", 20162);
    uncompressedSize = header.uncompressedSize;
    return;
  }
  // Compressed values are read whole and checked before any byte reaches out, so a damaged value
  // writes nothing to the stream.
  const TVRXStoredBlob value = store_.Read(sessionID, reference);
  if (!BlobBlocksConsistent(value.data, field.BlobCompressionAlgorithm(), value.blockCount,
                            value.uncompressedSize))
    throw EVRXException("Cannot read BLOB field value", 20162);
  write(value.data);
  blockCount = value.blockCount;
  uncompressedSize = value.uncompressedSize;
}

void TVRXDiskBlobManager::PutValue(std::span<uint8_t> record, int32_t fieldNo,
                                   std::vector<uint8_t> data, int32_t blockCount,
                                   int64_t uncompressedSize) {
  BlobField(fieldNo);
  // Any earlier descriptor is dropped even if modified, because force is true; the new value
  // replaces it.
  ReleaseDescriptor(record, fieldNo, true);
  const bool empty = data.empty();
  TVRXBlobValueDescriptor value;
  value.blockCount = blockCount;
  value.uncompressedSize = uncompressedSize;
  // Marked modified so the next record write stores it instead of keeping the old reference.
  value.modified = true;
  value.data = std::move(data);
  const uint32_t handle = nextHandle_++;
  // Handle 0 means "none", so after 0xFFFFFFFF is handed out the counter wraps to 0 and is moved
  // to 1.
  if (nextHandle_ == 0) nextHandle_ = 1;
  descriptors_[handle] = std::move(value);
  SetHandle(record, fieldNo, handle);
  // An empty value makes the field NULL, yet its descriptor stays, so a later write stores nothing
  // for it.
  SetFieldNull(record, fieldNo, empty);
}

void TVRXDiskBlobManager::ReleaseDescriptor(std::span<uint8_t> record, int32_t fieldNo,
                                            bool force) {
  const uint32_t handle = Handle(record, fieldNo);
  if (handle == 0) return;
  const auto found = descriptors_.find(handle);
  if (found != descriptors_.end()) {
    // Without force, a modified descriptor and its handle stay; unmodified ones go.
    if (found->second.modified && !force) return;
    descriptors_.erase(found);
  }
  // The handle is cleared even when no descriptor was found.
  SetHandle(record, fieldNo, 0);
}

void TVRXDiskBlobManager::ReleaseRecordDescriptors(std::span<uint8_t> record, bool force) {
  for (int32_t i = 0; i < fields_.Count(); ++i)
    if (fields_.Field(i).IsBlob()) ReleaseDescriptor(record, i, force);
}

// --- record writes -----------------------------------------------------------------------------

TVRXBlobReference TVRXDiskBlobManager::StoreDescriptor(int32_t sessionID,
                                                       const TVRXBlobValueDescriptor& value) {
  // An empty value is never stored; the default reference is None, which makes the field NULL in
  // StorePending.
  if (value.data.empty()) return {};
  return store_.Store(sessionID, value.data, value.blockCount, value.uncompressedSize);
}

TVRXBlobReference TVRXDiskBlobManager::StorePending(int32_t sessionID, std::span<uint8_t> record,
                                                    int32_t fieldNo) {
  // Called only after Descriptor returned a non-null value for this field.
  const TVRXBlobReference stored = StoreDescriptor(sessionID, *Descriptor(record, fieldNo));
  SetReference(record, fieldNo, stored);
  SetFieldNull(record, fieldNo, stored.None());
  return stored;
}

TVRXDiskBlobManager::TVRXBlobWrite TVRXDiskBlobManager::StoreInsertedRecord(
    int32_t sessionID, std::span<uint8_t> record) {
  TVRXBlobWrite write;
  for (int32_t i = 0; i < fields_.Count(); ++i) {
    if (!fields_.Field(i).IsBlob()) continue;
    TVRXBlobValueDescriptor* pending = Descriptor(record, i);
    if (pending != nullptr && pending->modified) {
      write.stored.push_back(StorePending(sessionID, record, i));
      continue;
    }
    // An unmodified descriptor adds nothing that is not already on the pages, so it is dropped and
    // the reference decides.
    ReleaseDescriptor(record, i, true);
    const TVRXBlobReference reference = Reference(record, i);
    if (FieldIsNull(record, i) || reference.None()) {
      SetReference(record, i, {});
      SetFieldNull(record, i, true);
      continue;
    }
    // The buffer refers to a value another record owns: the new record
    // gets a copy of its own.
    const TVRXStoredBlob value = store_.Read(sessionID, reference);
    const TVRXBlobReference copy =
        store_.Store(sessionID, value.data, value.blockCount, value.uncompressedSize);
    write.stored.push_back(copy);
    SetReference(record, i, copy);
    SetFieldNull(record, i, copy.None());
  }
  return write;
}

TVRXDiskBlobManager::TVRXBlobWrite TVRXDiskBlobManager::StoreUpdatedRecord(
    int32_t sessionID, std::span<uint8_t> record, std::span<const uint8_t> stored,
    bool freeReplacedFirst) {
  TVRXBlobWrite write;
  // With freeReplacedFirst the old value is freed at once; otherwise it is only listed in
  // write.replaced, for the caller to free later, for example with FreeValues.
  const auto replace = [&](const TVRXBlobReference& old) {
    if (old.None()) return;
    if (freeReplacedFirst)
      store_.Free(sessionID, old);
    else
      write.replaced.push_back(old);
  };
  for (int32_t i = 0; i < fields_.Count(); ++i) {
    if (!fields_.Field(i).IsBlob()) continue;
    // Old references come from the stored record, not from the buffer, which a writer may have
    // changed.
    const TVRXBlobReference old =
        FieldIsNull(stored, i) ? TVRXBlobReference{} : Reference(stored, i);
    TVRXBlobValueDescriptor* pending = Descriptor(record, i);
    if (pending != nullptr && pending->modified) {
      // The old value goes first: its room serves the new one.
      replace(old);
      write.stored.push_back(StorePending(sessionID, record, i));
      continue;
    }
    ReleaseDescriptor(record, i, true);
    if (FieldIsNull(record, i) || old.None()) {
      // Made NULL by the writer (or nothing stored): the old value goes.
      replace(old);
      SetReference(record, i, {});
      SetFieldNull(record, i, true);
    } else {
      // The stored reference is written back over whatever the buffer holds, so an update cannot
      // make this record point at another record's value.
      SetReference(record, i, old);
    }
  }
  return write;
}

void TVRXDiskBlobManager::FreeValues(int32_t sessionID,
                                     const std::vector<TVRXBlobReference>& references) {
  // Free ignores None references, so lists may contain them.
  for (const TVRXBlobReference& reference : references) store_.Free(sessionID, reference);
}

void TVRXDiskBlobManager::FreeStoredRecord(int32_t sessionID, std::span<const uint8_t> stored) {
  for (int32_t i = 0; i < fields_.Count(); ++i) {
    // Only non-NULL BLOB fields are freed; a None reference among them is skipped by Free.
    if (!fields_.Field(i).IsBlob() || FieldIsNull(stored, i)) continue;
    store_.Free(sessionID, Reference(stored, i));
  }
}

void TVRXDiskBlobManager::EmptyBlobs(
    int32_t sessionID,
    const std::function<void(const std::function<void(std::span<const uint8_t>)>&)>&
        forEachRecord) {
  // A negative root means no BLOB index was ever created, so there is nothing to empty.
  if (!HasBlobFields() || index_.RootPage() < 0) return;
  // A set removes each page once, even when two sources name it.
  std::set<int32_t> pages;
  forEachRecord([&](std::span<const uint8_t> record) {
    for (int32_t i = 0; i < fields_.Count(); ++i) {
      if (!fields_.Field(i).IsBlob() || FieldIsNull(record, i)) continue;
      const TVRXBlobReference reference = Reference(record, i);
      if (reference.None()) continue;
      // The old ID 255 names a large value when its page is no small-value
      // page of the index.
      const bool maybeLarge = reference.id == 255 && index_.Amount(sessionID, reference.pageNo) < 0;
      if (reference.id != kLargeBlobID && !maybeLarge) continue;
      // For ID -1 a damaged chain raises; for the old ID 255, a failed layout read only means the
      // value was not large after all.
      try {
        for (int32_t pageNo : store_.LargeValuePages(sessionID, reference.pageNo))
          pages.insert(pageNo);
      } catch (const EVRXException&) {
        if (!maybeLarge) throw;
      }
    }
  });
  // Every small-value page the index lists is collected as well.
  index_.ForEachPage(sessionID, [&](int32_t pageNo, int32_t) {
    pages.insert(pageNo);
    return true;
  });
  // Pages are removed only after the whole walk, because LargeValuePages reads page contents that
  // an earlier removal would destroy.
  index_.EmptyIndex(sessionID);
  for (int32_t pageNo : pages) pages_.RemovePage(sessionID, pageNo);
}

}  // namespace vrx
