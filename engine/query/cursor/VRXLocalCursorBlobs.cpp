// The local cursor's BLOB streams: a stream opened on a BLOB field of the
// record buffer is a compressed BLOB stream (with the field's compression
// and block size) over the value the table data object holds for the
// record; closing a writable stream makes what it holds the buffer's
// written value, which the table stores with the record at Post.
#include <algorithm>

#include "engine/base/VRXExcept.h"
#include "engine/query/cursor/VRXCursor.h"
#include "engine/query/cursor/VRXLocalBLOBStream.h"

namespace vrx {

namespace {

// What is read or written in one step of a whole value.
constexpr int32_t kChunk = 1 << 20;

}  // namespace

// The descriptor takes block size and compression from the field definition. A new value starts on
// an empty temporary stream, which uses no temporary file when disableTempFiles is set. An
// existing value comes from the table with its block count and uncompressed size. A field that is
// not a BLOB throws 30534.
std::unique_ptr<TVRXOwningCompressedBLOBStream> TVRXLocalCursor::OpenValue(
    int32_t physicalFieldNo, std::span<const uint8_t> record, bool newValue) const {
  TVRXBaseTableData& table = RequireTable();
  const TVRXFieldDef& field = physicalFieldDefs.Field(physicalFieldNo);
  if (!field.IsBlob()) throw EVRXException("Field '%s' is not a BLOB field", {field.Name()}, 30534);
  TVRXBLOBDescriptor descriptor;
  descriptor.blockSize = field.BlobBlockSize();
  descriptor.compressionAlgorithm = field.BlobCompressionAlgorithm();
  descriptor.compressionMode = field.BlobCompressionMode();
  std::unique_ptr<TVRXStream> underlying;
  if (newValue) {
    underlying = std::make_unique<TVRXTemporaryStream>(disableTempFiles);
  } else {
    TVRXBlobStreamData data = table.CreateBlobStream(CursorSessionID(), record, physicalFieldNo);
    descriptor.numBlocks = data.blockCount;
    descriptor.uncompressedSize = data.uncompressedSize;
    underlying = std::move(data.stream);
  }
  // The compressed stream owns the underlying stream it is given.
  return std::make_unique<TVRXOwningCompressedBLOBStream>(std::move(underlying), false, newValue,
                                                          descriptor);
}

// The table writes the stored stream and its sizes into the record bytes; nothing reaches the
// table file until the record itself is posted.
void TVRXLocalCursor::PutValue(TVRXOwningCompressedBLOBStream& stream, int32_t physicalFieldNo,
                               std::span<uint8_t> record) const {
  const TVRXBLOBDescriptor& descriptor = stream.Descriptor();
  RequireTable().WriteBlobToRecord(record, physicalFieldNo, stream.Underlying(),
                                   stream.StoredSize(), descriptor.numBlocks,
                                   descriptor.uncompressedSize);
}

TVRXLocalBLOBStream* TVRXLocalCursor::OpenBlob(bool isInsert, bool isEdit, int32_t mode,
                                               int32_t fieldNo) {
  const int32_t physical = PhysicalFieldNo(fieldNo);
  RequireTable();
  // Any mode other than reading counts as writable, and only one writable stream may be open per
  // physical field (30545); readers are not limited.
  const bool writable = mode != TVRXLocalBLOBStream::kRead;
  if (writable)
    for (const auto& open : blobStreams)
      if (open->Writable() && open->PhysicalFieldNo() == physical)
        throw EVRXException("BLOB field already opened. FieldNo = %d, FieldName = %s",
                            {fieldNo, fieldDefs.Field(fieldNo).Name()}, 30545);
  // Outside an insert or edit, the current record is read again to make sure it still exists, and
  // the position is put back; a record that is gone gives nullptr.
  if (!isInsert && !isEdit) {
    const TVRXCursorPosition position = SavePosition();
    const int32_t read = GetRecord(TVRXReadRequest::kCurrent);
    RestorePosition(position);
    if (read != TVRXReadRequest::kFound) return nullptr;
  }
  const std::span<uint8_t> record = CurrentRecordData();
  if (record.empty()) throw EVRXException("Pointer is nil", 30547);
  auto stream = std::make_unique<TVRXLocalBLOBStream>(
      OpenValue(physical, record, mode == TVRXLocalBLOBStream::kWrite), mode, physical, record);
  // The cursor keeps ownership; the returned pointer lives until CloseBlob, FreeBlobStreams or
  // CloseTable removes the stream.
  blobStreams.push_back(std::move(stream));
  return blobStreams.back().get();
}

void TVRXLocalCursor::CloseBlob(int32_t fieldNo) {
  const int32_t physical = PhysicalFieldNo(fieldNo);
  std::vector<std::unique_ptr<TVRXLocalBLOBStream>> closing;
  // Every stream on the field, reader or writer, is taken out of the list before any value is
  // written back, so the list stays consistent if PutValue throws.
  for (auto it = blobStreams.begin(); it != blobStreams.end();) {
    if ((*it)->PhysicalFieldNo() == physical) {
      closing.push_back(std::move(*it));
      it = blobStreams.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& stream : closing) {
    auto& data = static_cast<TVRXOwningCompressedBLOBStream&>(stream->Data());
    // A stream opened for writing replaces the value even when nothing was
    // written (the field becomes NULL); one opened for reading and writing
    // only when it was changed.
    if (stream->Writable() && (stream->Mode() == TVRXLocalBLOBStream::kWrite || data.Changed()))
      PutValue(data, physical, stream->Record());
  }
}

// Post and Cancel pass true, which leaves readers open.
void TVRXLocalCursor::FreeBlobStreams(bool writableOnly) {
  std::vector<std::unique_ptr<TVRXLocalBLOBStream>> closing;
  for (auto it = blobStreams.begin(); it != blobStreams.end();) {
    if (!writableOnly || (*it)->Writable()) {
      closing.push_back(std::move(*it));
      it = blobStreams.erase(it);
    } else {
      ++it;
    }
  }
  // With no table open the streams are only dropped, since PutValue needs the table.
  if (tableData_ == nullptr) return;
  // What was written and not closed yet is not lost.
  for (const auto& stream : closing) {
    auto& data = static_cast<TVRXOwningCompressedBLOBStream&>(stream->Data());
    if (stream->Writable() && (stream->Mode() == TVRXLocalBLOBStream::kWrite || data.Changed()))
      PutValue(data, stream->PhysicalFieldNo(), stream->Record());
  }
}

// Gives false, with bytes empty, when no table is open.
bool TVRXLocalCursor::ReadBlobBytes(int32_t physicalFieldNo, std::span<const uint8_t> record,
                                    std::string& bytes) const {
  bytes.clear();
  if (tableData_ == nullptr) return false;
  const std::unique_ptr<TVRXOwningCompressedBLOBStream> stream =
      OpenValue(physicalFieldNo, record, false);
  const int64_t size = stream->GetSize();
  bytes.resize(static_cast<size_t>(size));
  int64_t at = 0;
  // Reads go in chunks of at most kChunk, 1048576 bytes: a value of 2621440 bytes takes reads of
  // 1048576, 1048576 and 524288. A read that returns zero or less before the end throws 20162.
  while (at < size) {
    const auto step = static_cast<int32_t>(std::min<int64_t>(size - at, kChunk));
    const int32_t read = stream->Read(bytes.data() + at, step);
    if (read <= 0) throw EVRXException("Cannot read from stream. ReadSize = %d", {step}, 20162);
    at += read;
  }
  return true;
}

// Always writes a whole new value; with empty bytes no write runs and PutValue still stores the
// empty new stream, as CloseBlob does for an unwritten kWrite stream.
bool TVRXLocalCursor::WriteBlobBytes(int32_t physicalFieldNo, std::span<uint8_t> record,
                                     std::string_view bytes) const {
  if (tableData_ == nullptr) return false;
  const std::unique_ptr<TVRXOwningCompressedBLOBStream> stream =
      OpenValue(physicalFieldNo, record, true);
  size_t at = 0;
  while (at < bytes.size()) {
    const auto step = static_cast<int32_t>(std::min<size_t>(bytes.size() - at, kChunk));
    const int32_t written = stream->Write(bytes.data() + at, step);
    // Each chunk must be written in full, or 20162 is thrown with the position and sizes.
    if (written != step)
      throw EVRXException(
          "Cannot write to stream. Position = %d, Stream size = %d, Block size = "
          "%d, Bytes Write = %d",
          {static_cast<int64_t>(at), stream->GetSize(), step, written}, 20162);
    at += static_cast<size_t>(written);
  }
  PutValue(*stream, physicalFieldNo, record);
  return true;
}

}  // namespace vrx
