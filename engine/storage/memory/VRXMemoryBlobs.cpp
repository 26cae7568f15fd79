/*
 * Holds the blob values of records outside the record bytes, in two ways. TVRXMemoryBlobStore
 * keeps each value in its own memory block, found through a 32-bit handle at the field's memory
 * offset, and handle 0 means no value. A value put with PutValue is pending; Commit marks it
 * stored and frees the one it replaced, ReleasePending drops a pending one, and FreeStored drops
 * the stored values of a record version. Prepare must run before Commit, so that a record never
 * shares a stored block with another. TVRXTemporaryBlobStream instead appends each value to one
 * stream and keeps its 64-bit offset in the record.
 */
#include "engine/storage/memory/VRXMemoryBlobs.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/base/VRXBytes.h"
#include "engine/base/VRXExcept.h"
#include "engine/base/VRXMemory.h"
#include "engine/storage/memory/VRXTemporaryFile.h"

namespace vrx {

namespace {

TVRXMemoryManager& Memory() { return TVRXMemoryManager::Instance(); }

// Throws 21043 for a field number outside the list or a field that is not a blob. Every handle and
// offset access below goes through this check.
const TVRXFieldDef& BlobField(const TVRXFieldDefs& fields, int32_t fieldNo) {
  if (fieldNo < 0 || fieldNo >= fields.Count() || !fields.Field(fieldNo).IsBlob())
    throw EVRXException("Invalid field number - FieldNo = %d, FieldCount = %d",
                        {fieldNo, fields.Count()}, 21043);
  return fields.Field(fieldNo);
}

void CheckBlockSize(const TVRXFieldDef& field) {
  if (field.BlobBlockSize() == 0)
    throw EVRXException("Stream block size = 0 is not allowed", 21040);
}

// The stored size checked against the stream it comes from.
int32_t CheckedSize(TVRXStream& data, int64_t storedSize, int64_t blockCount) {
  // With a stream of 80 bytes, a stored size of 100 throws 21044. The bound of int32 max minus 64
  // keeps the size plus a header of up to 64 bytes within int32, and blockCount must fit the 4
  // bytes it is stored in.
  if (storedSize < 0 || storedSize > data.GetSize() ||
      storedSize > std::numeric_limits<int32_t>::max() - 64 || blockCount < 0 ||
      blockCount > std::numeric_limits<int32_t>::max())
    throw EVRXException("Invalid stream size = %d. Should be = %d", {storedSize, data.GetSize()},
                        21044);
  return static_cast<int32_t>(storedSize);
}

std::unique_ptr<TVRXTemporaryStream> StreamOf(const uint8_t* bytes, int32_t size,
                                              bool disableTempFiles) {
  // The bytes are copied into a fresh stream, rewound so the caller reads from the start; a size
  // of 0 gives an empty stream.
  auto stream = std::make_unique<TVRXTemporaryStream>(disableTempFiles);
  if (size > 0) WriteChecked(bytes, size, *stream, 21045);
  stream->Seek(int64_t{0}, kSeekBeginning);
  return stream;
}

}  // namespace

// ================================================================= in-memory values

TVRXMemoryBlobStore::TVRXMemoryBlobStore(const TVRXFieldDefs& fields) : fields_(fields) {}

TVRXMemoryBlobStore::~TVRXMemoryBlobStore() { Clear(); }

void TVRXMemoryBlobStore::Clear() {
  for (auto& [handle, value] : values_) Memory().FreeAndNil(value.block);
  values_.clear();
}

int64_t TVRXMemoryBlobStore::PendingCount() const {
  return std::count_if(values_.begin(), values_.end(),
                       [](const auto& entry) { return !entry.second.stored; });
}

uint32_t TVRXMemoryBlobStore::HandleOf(std::span<const uint8_t> record, int32_t fieldNo) const {
  const TVRXFieldDef& field = BlobField(fields_, fieldNo);
  // A record too short to hold the 4-byte handle reads as having no value.
  if (record.size() < static_cast<size_t>(field.MemoryOffset() + 4)) return 0;
  return bytes::LoadU32(record.data() + field.MemoryOffset());
}

void TVRXMemoryBlobStore::SetHandle(std::span<uint8_t> record, int32_t fieldNo,
                                    uint32_t handle) const {
  const TVRXFieldDef& field = BlobField(fields_, fieldNo);
  if (record.size() < static_cast<size_t>(field.MemoryOffset() + 4))
    throw EVRXException("Pointer is nil", 21046);
  bytes::StoreU32(record.data() + field.MemoryOffset(), handle);
}

TVRXMemoryBlobStore::Value* TVRXMemoryBlobStore::Find(std::span<const uint8_t> record,
                                                      int32_t fieldNo) {
  const uint32_t handle = HandleOf(record, fieldNo);
  // A null field counts as having no value, even when old handle bytes are still in the record.
  if (handle == 0 || FieldIsNull(record, fieldNo)) return nullptr;
  const auto found = values_.find(handle);
  return found == values_.end() ? nullptr : &found->second;
}

const TVRXMemoryBlobStore::Value* TVRXMemoryBlobStore::Find(std::span<const uint8_t> record,
                                                            int32_t fieldNo) const {
  return const_cast<TVRXMemoryBlobStore*>(this)->Find(record, fieldNo);
}

uint32_t TVRXMemoryBlobStore::Add(uint8_t* block, int32_t dataSize) {
  // Handles are not reused while a value holds them; after going round
  // the 32 bits the next free one is taken.
  while (nextHandle_ == 0 || values_.count(nextHandle_) != 0) ++nextHandle_;
  const uint32_t handle = nextHandle_++;
  Value value;
  value.block = block;
  value.dataSize = dataSize;
  values_.emplace(handle, value);
  return handle;
}

void TVRXMemoryBlobStore::Free(uint32_t handle) {
  const auto found = values_.find(handle);
  // An unknown handle, including 0, is ignored.
  if (found == values_.end()) return;
  Memory().FreeAndNil(found->second.block);
  values_.erase(found);
}

void TVRXMemoryBlobStore::PutValue(std::span<uint8_t> record, int32_t fieldNo, TVRXStream& data,
                                   int64_t storedSize, int64_t blockCount,
                                   int64_t uncompressedSize) {
  const TVRXFieldDef& field = BlobField(fields_, fieldNo);
  CheckBlockSize(field);
  const int32_t size = CheckedSize(data, storedSize, blockCount);
  uint32_t handle = 0;
  if (size > 0) {
    // The block holds blockCount in 4 bytes, then uncompressedSize in 8 bytes at offset 4, then
    // the data at kHeaderSize. A stored size of 0 makes no block, leaving handle 0 and the field
    // null.
    auto* block = static_cast<uint8_t*>(Memory().GetMem(kHeaderSize + size, false));
    try {
      bytes::StoreI32(block, static_cast<int32_t>(blockCount));
      bytes::StoreI64(block + 4, uncompressedSize);
      SeekChecked(data, 21045, 0);
      ReadChecked(block + kHeaderSize, size, data, 21045);
      handle = Add(block, size);
    } catch (...) {
      Memory().FreeAndNil(block);
      throw;
    }
  }
  // The old handle is read before it is overwritten. Only a pending value is freed here; a stored
  // one belongs to the stored record and goes at Commit.
  ReleasePending(record, fieldNo);
  SetHandle(record, fieldNo, handle);
  SetFieldNull(record, fieldNo, handle == 0);
}

TVRXBlobStreamData TVRXMemoryBlobStore::OpenValue(std::span<const uint8_t> record,
                                                  int32_t fieldNo, bool disableTempFiles) const {
  CheckBlockSize(BlobField(fields_, fieldNo));
  TVRXBlobStreamData result;
  const Value* value = Find(record, fieldNo);
  if (value == nullptr) {
    // With no value, the empty stream is returned and blockCount and uncompressedSize keep their
    // defaults.
    result.stream = std::make_unique<TVRXTemporaryStream>(disableTempFiles);
    return result;
  }
  result.blockCount = bytes::LoadI32(value->block);
  result.uncompressedSize = bytes::LoadI64(value->block + 4);
  result.stream = StreamOf(value->block + kHeaderSize, value->dataSize, disableTempFiles);
  return result;
}

void TVRXMemoryBlobStore::ReleasePending(std::span<uint8_t> record, int32_t fieldNo) {
  const uint32_t handle = HandleOf(record, fieldNo);
  const auto found = values_.find(handle);
  // A stored value is left alone, together with the record's handle to it, because the stored
  // version of the record still refers to it.
  if (found == values_.end() || found->second.stored) return;
  Free(handle);
  SetHandle(record, fieldNo, 0);
}

void TVRXMemoryBlobStore::Prepare(std::span<uint8_t> record, std::span<const uint8_t> stored) {
  for (int32_t i = 0; i < fields_.Count(); ++i) {
    if (!fields_.Field(i).IsBlob()) continue;
    const Value* value = Find(record, i);
    if (value == nullptr) {
      SetHandle(record, i, 0);
      SetFieldNull(record, i, true);
      continue;
    }
    const uint32_t handle = HandleOf(record, i);
    // The value is kept when it is the stored version's own value, unchanged, or a pending value
    // that belongs to this record.
    if (!stored.empty() && !FieldIsNull(stored, i) && HandleOf(stored, i) == handle) continue;
    if (!value->stored) continue;
    // Another record's value: this record gets a copy of its own.
    const int32_t total = kHeaderSize + value->dataSize;
    auto* copy = static_cast<uint8_t*>(Memory().GetMem(total, false));
    std::memcpy(copy, value->block, static_cast<size_t>(total));
    uint32_t copied = 0;
    try {
      copied = Add(copy, value->dataSize);
    } catch (...) {
      Memory().FreeAndNil(copy);
      throw;
    }
    SetHandle(record, i, copied);
  }
}

void TVRXMemoryBlobStore::Commit(std::span<const uint8_t> record,
                                 std::span<const uint8_t> stored) {
  for (int32_t i = 0; i < fields_.Count(); ++i) {
    if (!fields_.Field(i).IsBlob()) continue;
    const uint32_t now = Find(record, i) != nullptr ? HandleOf(record, i) : 0;
    const uint32_t before = !stored.empty() && Find(stored, i) != nullptr ? HandleOf(stored, i) : 0;
    // If the stored version had handle 5 and the record now has 9, then 5 is freed and 9 is marked
    // stored. If both hold 5, nothing is freed.
    if (before != 0 && before != now) Free(before);
    if (now != 0) values_[now].stored = true;
  }
}

void TVRXMemoryBlobStore::FreeStored(std::span<const uint8_t> stored) {
  for (int32_t i = 0; i < fields_.Count(); ++i) {
    if (!fields_.Field(i).IsBlob()) continue;
    const Value* value = Find(stored, i);
    // Pending values are skipped; they are released through ReleasePending or Clear.
    if (value != nullptr && value->stored) Free(HandleOf(stored, i));
  }
}

// ================================================================= temporary values

TVRXTemporaryBlobStream::TVRXTemporaryBlobStream(const TVRXFieldDefs& fields,
                                                 bool disableTempFiles,
                                                 os::FileSystem& fileSystem)
    : fields_(fields), disableTempFiles_(disableTempFiles), fileSystem_(fileSystem) {}

TVRXTemporaryBlobStream::~TVRXTemporaryBlobStream() = default;

// Every value goes with the stream. Until the next PutValue creates a new stream, OpenValue gives
// an empty stream for any record.
void TVRXTemporaryBlobStream::Clear() { stream_.reset(); }

void TVRXTemporaryBlobStream::PutValue(std::span<uint8_t> record, int32_t fieldNo,
                                       TVRXStream& data, int64_t storedSize, int64_t blockCount,
                                       int64_t uncompressedSize) {
  const TVRXFieldDef& field = BlobField(fields_, fieldNo);
  CheckBlockSize(field);
  const int32_t size = CheckedSize(data, storedSize, blockCount);
  if (record.size() < static_cast<size_t>(field.MemoryOffset() + 8))
    throw EVRXException("Pointer is nil", 21046);
  // The record must hold an 8-byte offset. A size of 0 writes nothing and makes the field null.
  if (size == 0) {
    SetFieldNull(record, fieldNo, true);
    return;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(kHeaderSize + size));
  bytes::StoreI32(bytes.data(), static_cast<int32_t>(blockCount));
  bytes::StoreI64(bytes.data() + 4, uncompressedSize);
  // The length is also kept in the header at offset 12, so that OpenValue can check and read the
  // value without the record.
  bytes::StoreI64(bytes.data() + 12, size);
  SeekChecked(data, 21045, 0);
  ReadChecked(bytes.data() + kHeaderSize, size, data, 21045);
  // The stream is created at the first value, in memory when temporary files are disabled and
  // otherwise as a private temporary file. Values are only ever appended, so a second PutValue on
  // the same field leaves the earlier bytes in place.
  if (!stream_) {
    if (disableTempFiles_)
      stream_ = std::make_unique<TVRXMemoryStream>();
    else
      stream_ = CreatePrivateTemporaryFile(fileSystem_);
  }
  const int64_t offset = stream_->GetSize();
  const auto total = static_cast<int32_t>(bytes.size());
  int32_t written = 0;
  // If the seek does not land at the end, written stays 0 and the value is reported as failed.
  if (stream_->Seek(offset, kSeekBeginning) == offset) written = stream_->Write(bytes.data(), total);
  if (written != total) {
    const int64_t size = stream_->GetSize();
    try {
      stream_->SetSize(offset);  // a torn value must not stay at the end
    } catch (...) {
    }
    throw EVRXException(
        "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = "
        "%d",
        {offset, size, total, written}, 21041);
  }
  // The offset is stored in the record only after the whole value is written.
  bytes::StoreI64(record.data() + field.MemoryOffset(), offset);
  SetFieldNull(record, fieldNo, false);
}

TVRXBlobStreamData TVRXTemporaryBlobStream::OpenValue(std::span<const uint8_t> record,
                                                      int32_t fieldNo) const {
  const TVRXFieldDef& field = BlobField(fields_, fieldNo);
  CheckBlockSize(field);
  TVRXBlobStreamData result;
  if (FieldIsNull(record, fieldNo) || stream_ == nullptr ||
      record.size() < static_cast<size_t>(field.MemoryOffset() + 8)) {
    result.stream = std::make_unique<TVRXTemporaryStream>(disableTempFiles_);
    return result;
  }
  const int64_t offset = bytes::LoadI64(record.data() + field.MemoryOffset());
  const int64_t streamSize = stream_->GetSize();
  uint8_t header[kHeaderSize];
  int32_t read = 0;
  if (offset >= 0 && stream_->Seek(offset, kSeekBeginning) == offset)
    read = stream_->Read(header, kHeaderSize);
  if (read != kHeaderSize) throw StreamReadError(offset, streamSize, kHeaderSize, read, 21042);
  const int64_t length = bytes::LoadI64(header + 12);
  // The length must fit in what follows the header. With a stream of 100 bytes and an offset of
  // 40, it may be at most 60 minus kHeaderSize, so a damaged header cannot size the buffer beyond
  // the stream.
  if (length < 0 || length > streamSize - offset - kHeaderSize)
    throw StreamReadError(offset + kHeaderSize, streamSize, length, 0, 21042);
  std::vector<uint8_t> data(static_cast<size_t>(length));
  read = length > 0 ? stream_->Read(data.data(), static_cast<int32_t>(length)) : 0;
  if (read != length) throw StreamReadError(offset + kHeaderSize, streamSize, length, read, 21042);
  result.blockCount = bytes::LoadI32(header);
  result.uncompressedSize = bytes::LoadI64(header + 4);
  // The caller gets a stream of its own holding the bytes read; the shared stream is left at the
  // end of the value.
  result.stream = StreamOf(data.data(), static_cast<int32_t>(length), disableTempFiles_);
  return result;
}

}  // namespace vrx
