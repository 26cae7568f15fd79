// BLOB values of the process-wide databases' tables.
//
// TVRXMemoryBlobStore keeps the values of an in-memory table: each value is
// one block from the engine's memory manager, a 12-byte header (int32 block
// count, int64 uncompressed size of the compressed BLOB stream) followed by
// the compressed bytes. A BLOB field of a memory record holds the value's
// handle (uint32, first 4 of its 10 bytes; 0 = none) and its null bit.
//
// Ownership: a value is either pending (written into a record buffer, not
// stored yet) or stored (it belongs to exactly one stored record). Record
// buffers only carry handles; values change owner only through the table's
// record writes, checked against the record as stored, so a buffer copied
// from another record never shares or frees that record's values:
//  - insert: a pending value becomes the new record's; a handle of another
//    record's value gets a copy; an unknown handle becomes NULL;
//  - update: a field whose handle is the stored one keeps it; otherwise
//    the stored value is freed and the new one taken as on insert;
//  - delete: the stored record's values are freed.
// A pending value that is never stored goes when its buffer is released
// (ReleasePending) or with the store.
//
// TVRXTemporaryBlobStream keeps the values of a temporary (append-only)
// table in one stream: each value is appended once as a 20-byte header
// (int32 block count, int64 uncompressed size, int64 length of the data)
// and its bytes; the field holds the header's int64 offset (first 8
// bytes). Values are never freed one by one: the stream goes with the
// table.
//
// Not thread-safe: used under the table's lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>

#include "engine/base/VRXStream.h"
#include "engine/storage/metadata/VRXFieldDef.h"
#include "engine/storage/tables/VRXTableData.h"

namespace vrx {

namespace os {
class FileSystem;
}

class TVRXMemoryBlobStore {
 public:
  static constexpr int32_t kHeaderSize = 12;

  // `fields` outlives the store.
  explicit TVRXMemoryBlobStore(const TVRXFieldDefs& fields);
  ~TVRXMemoryBlobStore();
  TVRXMemoryBlobStore(const TVRXMemoryBlobStore&) = delete;
  TVRXMemoryBlobStore& operator=(const TVRXMemoryBlobStore&) = delete;

  // The buffer's field takes a new pending value: `storedSize` bytes of
  // `data` from position 0. No bytes make the field NULL. A pending value
  // the field held before is freed.
  void PutValue(std::span<uint8_t> record, int32_t fieldNo, TVRXStream& data, int64_t storedSize,
                int64_t blockCount, int64_t uncompressedSize);
  // The field's value (pending or stored) into a new stream; counts 0 and
  // an empty stream for NULL. "Stream block size = 0 is not allowed"
  // (21040) for a field whose block size is 0.
  TVRXBlobStreamData OpenValue(std::span<const uint8_t> record, int32_t fieldNo,
                               bool disableTempFiles) const;
  // Frees the pending value the buffer's field holds (a stored one stays).
  void ReleasePending(std::span<uint8_t> record, int32_t fieldNo);

  // The record writes, in two steps each: Prepare before the record is
  // stored (may copy values, never frees one), Commit after it was.
  // `stored` is the record as stored before an update, empty for an insert.
  void Prepare(std::span<uint8_t> record, std::span<const uint8_t> stored);
  void Commit(std::span<const uint8_t> record, std::span<const uint8_t> stored);
  // Frees the values of a stored record that is gone.
  void FreeStored(std::span<const uint8_t> stored);
  // Frees every value.
  void Clear();

  int64_t ValueCount() const { return static_cast<int64_t>(values_.size()); }
  int64_t PendingCount() const;

 private:
  struct Value {
    uint8_t* block = nullptr;  // header + data, from the memory manager
    int32_t dataSize = 0;
    bool stored = false;
  };
  uint32_t HandleOf(std::span<const uint8_t> record, int32_t fieldNo) const;
  void SetHandle(std::span<uint8_t> record, int32_t fieldNo, uint32_t handle) const;
  // The live value of the field, or null (NULL field, no handle, unknown).
  Value* Find(std::span<const uint8_t> record, int32_t fieldNo);
  const Value* Find(std::span<const uint8_t> record, int32_t fieldNo) const;
  uint32_t Add(uint8_t* block, int32_t dataSize);
  void Free(uint32_t handle);

  const TVRXFieldDefs& fields_;
  std::map<uint32_t, Value> values_;
  uint32_t nextHandle_ = 1;
};

class TVRXTemporaryBlobStream {
 public:
  static constexpr int32_t kHeaderSize = 20;

  // The stream is made on the first value: memory with `disableTempFiles`,
  // else a private temporary file reached through `fileSystem`.
  TVRXTemporaryBlobStream(const TVRXFieldDefs& fields, bool disableTempFiles,
                          os::FileSystem& fileSystem);
  ~TVRXTemporaryBlobStream();

  // Appends the value and stores its offset in the field; no bytes make
  // the field NULL. "Cannot write to stream. Position = %d, Stream size =
  // %d, Block size = %d, Bytes Write = %d" (21041) when it does not go
  // through; the field is then left as it was.
  void PutValue(std::span<uint8_t> record, int32_t fieldNo, TVRXStream& data, int64_t storedSize,
                int64_t blockCount, int64_t uncompressedSize);
  // "Cannot read from stream. Position = %d, Stream size = %d, Block size
  // = %d, Bytes Read = %d" (21042) for a header or data that is not there.
  TVRXBlobStreamData OpenValue(std::span<const uint8_t> record, int32_t fieldNo) const;
  void Clear();
  bool HasStream() const { return stream_ != nullptr; }

 private:
  const TVRXFieldDefs& fields_;
  bool disableTempFiles_;
  os::FileSystem& fileSystem_;
  std::unique_ptr<TVRXStream> stream_;
};

}  // namespace vrx
