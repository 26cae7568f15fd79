// TVRXStream's copying operations, the memory stream and the checked stream
// operations. The file and temporary streams live in VRXFileStream.cpp.
#include "engine/base/VRXStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/base/VRXMemory.h"

namespace vrx {

namespace {

// The chunk size every memory stream starts with. SaveToStream, LoadFromStream and CopyFrom refuse
// a block size of 0 or less, and CopyChunks moves at most this many bytes per read and write.
constexpr int32_t kDefaultCopyBlockSize = 102400;
// The upper bound for a memory stream's size and capacity. Reserve hands the capacity to
// ReallocMem as an int32_t, so SetSize throws above this bound and Write returns 0 for a write
// that would end past it.
constexpr int64_t kMaxMemoryStreamSize = std::numeric_limits<int32_t>::max();

// Puts a stream back where it was, also when the copy in between throws.
class PositionKeeper {
 public:
  // Records the position at construction, and the destructor seeks back to it. A copy therefore
  // leaves both streams where the caller had them, whether it returns or throws.
  explicit PositionKeeper(TVRXStream& stream) : stream_(stream), position_(stream.Position()) {}
  ~PositionKeeper() {
    try {
      stream_.SetPosition(position_);
    } catch (...) {
      // A stream that cannot seek back has already reported its failure.
    }
  }
  PositionKeeper(const PositionKeeper&) = delete;
  PositionKeeper& operator=(const PositionKeeper&) = delete;

 private:
  TVRXStream& stream_;
  int64_t position_;
};

}  // namespace

// ---------------------------------------------------------------- TVRXStream

int64_t TVRXStream::GetSize() {
  // Finds the size by seeking to the end and then back to the saved position, so the position is
  // unchanged afterwards.
  const int64_t position = Seek(int64_t{0}, kSeekCurrent);
  const int64_t size = Seek(int64_t{0}, kSeekEnd);
  Seek(position, kSeekBeginning);
  return size;
}

void TVRXStream::SetSize(int32_t newSize) { SetSize(static_cast<int64_t>(newSize)); }

int32_t TVRXStream::Seek(int32_t offset, int origin) {
  return static_cast<int32_t>(Seek(static_cast<int64_t>(offset), origin));
}

void TVRXStream::Lock() { lock_.lock(); }
void TVRXStream::Unlock() { lock_.unlock(); }

void TVRXStream::DoProgress(double percent) {
  if (onProgress_) onProgress_(*this, percent);
}

// Copies total bytes in chunks of at most copyBlockSize_, reporting progress 0 first and 100 last;
// a short read or write throws with the given codes. Example: total 250000 and block 102400 give
// chunks of 102400, 102400 and 45200, with progress 40.96, 81.92 and 100, then 100 again.
void TVRXStream::CopyChunks(TVRXStream& from, TVRXStream& to, int64_t total, int32_t readCode,
                            int32_t writeCode) {
  DoProgress(0);
  if (total > 0) {
    std::vector<unsigned char> chunk(
        static_cast<size_t>(std::min<int64_t>(copyBlockSize_, total)));
    int64_t done = 0;
    while (done < total) {
      const auto count = static_cast<int32_t>(std::min<int64_t>(copyBlockSize_, total - done));
      ReadChecked(chunk.data(), count, from, readCode);
      WriteChecked(chunk.data(), count, to, writeCode);
      done += count;
      DoProgress(static_cast<double>(done) / static_cast<double>(total) * 100.0);
    }
  }
  DoProgress(100);
}

// Writes the whole of this stream, from its start, at the destination's current position. The
// destination is not truncated first, and both positions are put back afterwards.
void TVRXStream::SaveToStream(TVRXStream& destination) {
  if (copyBlockSize_ <= 0)
    throw EVRXException("Stream block size = 0 is not allowed", 10418);
  PositionKeeper keepSource(*this);
  PositionKeeper keepDestination(destination);
  const int64_t total = GetSize();
  SetPosition(0);
  CopyChunks(*this, destination, total, 10146, 10147);
}

void TVRXStream::LoadFromStream(TVRXStream& source) {
  if (copyBlockSize_ <= 0)
    throw EVRXException("Stream block size = 0 is not allowed", 10419);
  PositionKeeper keepSource(source);
  PositionKeeper keepSelf(*this);
  const int64_t total = source.GetSize();
  SetSize(int64_t{0});
  SetPosition(0);
  source.SetPosition(0);
  CopyChunks(source, *this, total, 10148, 10149);
}

// Replaces this stream's content with count bytes of source, starting at sourcePosition. A
// negative count is taken as 0 and leaves this stream empty. A source too short for count makes
// ReadChecked throw after the part already copied.
void TVRXStream::CopyFrom(TVRXStream& source, int64_t count, int64_t sourcePosition) {
  if (copyBlockSize_ <= 0)
    throw EVRXException("Stream block size = 0 is not allowed", 10419);
  PositionKeeper keepSource(source);
  PositionKeeper keepSelf(*this);
  SetSize(int64_t{0});
  SetPosition(0);
  source.SetPosition(sourcePosition);
  CopyChunks(source, *this, std::max<int64_t>(count, 0), 10148, 10149);
}

// ---------------------------------------------------------- TVRXMemoryStream

TVRXMemoryStream::TVRXMemoryStream() { SetCopyBlockSize(kDefaultCopyBlockSize); }

// Takes the block over: its size is read through the memory manager, and the destructor frees it.
// Capacity equals size, so the first write that grows the stream reallocates.
TVRXMemoryStream::TVRXMemoryStream(void* block) : buffer_(block) {
  SetCopyBlockSize(kDefaultCopyBlockSize);
  if (buffer_ != nullptr) {
    size_ = TVRXMemoryManager::Instance().GetMemSize(buffer_);
    capacity_ = size_;
  }
}

TVRXMemoryStream::~TVRXMemoryStream() {
  try {
    TVRXMemoryManager::Instance().FreeAndNilMem(buffer_);
  } catch (...) {
    // The block is freed before an overrun is reported; nothing is left to
    // undo, and a destructor must not throw.
  }
}

// Bytes past the stream's size are never read, and the ways of growing the
// size (SetSize, a write beyond the end) zero what they expose, so the block's
// growth is left as the system gives it.
void TVRXMemoryStream::Reserve(int64_t capacity) {
  // Zero-fill is off because the callers zero whatever they expose. The cast is safe because
  // callers cap the capacity at kMaxMemoryStreamSize.
  TVRXMemoryManager::Instance().ReallocMem(buffer_, static_cast<int32_t>(capacity), false);
  capacity_ = capacity;
}

void TVRXMemoryStream::SetSize(int64_t newSize) {
  if (newSize > kMaxMemoryStreamSize)
    throw EVRXException("GetMem error: %s", {"size too large"}, 30015);
  // A size of 0 or less frees the block instead of keeping an empty allocation, and size and
  // capacity both become 0.
  if (newSize <= 0) {
    TVRXMemoryManager::Instance().FreeAndNilMem(buffer_);
    size_ = 0;
    capacity_ = 0;
  } else {
    // Bytes past the old end may hold data written before a shrink, or
    // whatever the block held when it grew; the growth must read as zeros.
    Reserve(newSize);
    if (newSize > size_)
      std::memset(static_cast<unsigned char*>(buffer_) + size_, 0,
                  static_cast<size_t>(newSize - size_));
    size_ = newSize;
  }
  // After a shrink, the position is pulled back to at most the new end.
  position_ = std::min(position_, size_);
}

int32_t TVRXMemoryStream::Read(void* buffer, int32_t count) {
  // Returns 0 for a count below 1, or for a position that is negative or at or past the end;
  // otherwise it copies what is left, up to count. Example: size 10, position 8 and count 5 read 2
  // bytes.
  if (count < 1 || position_ < 0 || position_ >= size_) return 0;
  const auto n = static_cast<int32_t>(std::min<int64_t>(count, size_ - position_));
  std::memcpy(buffer, static_cast<const unsigned char*>(buffer_) + position_,
              static_cast<size_t>(n));
  position_ += n;
  return n;
}

int32_t TVRXMemoryStream::Write(const void* buffer, int32_t count) {
  if (count < 1 || position_ < 0) return 0;
  const int64_t end = position_ + count;
  if (end > kMaxMemoryStreamSize) return 0;
  if (end > capacity_) {
    // Capacity grows by half, to at least 4096 and at least to the end of this write, capped at
    // kMaxMemoryStreamSize. Example: capacity 10000 with a write ending at 10010 grows to 15000;
    // capacity 0 grows to 4096.
    int64_t grown = capacity_ + capacity_ / 2;
    grown = std::max<int64_t>(grown, 4096);
    grown = std::min(std::max(grown, end), kMaxMemoryStreamSize);
    Reserve(grown);
  }
  auto* bytes = static_cast<unsigned char*>(buffer_);
  // A position past the size, after a seek beyond the end, leaves a gap that is zero-filled so
  // that it reads as zeros.
  if (position_ > size_)
    std::memset(bytes + size_, 0, static_cast<size_t>(position_ - size_));
  std::memcpy(bytes + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  size_ = std::max(size_, end);
  return count;
}

// Neither overload clamps, so the position may become negative or pass the size; Read then returns
// 0, and Write zero-fills the gap. An unknown origin leaves this overload's position unchanged,
// while the 64-bit one resets it to 0.
int32_t TVRXMemoryStream::Seek(int32_t offset, int origin) {
  switch (origin) {
    case kSeekBeginning: position_ = offset; break;
    case kSeekCurrent: position_ += offset; break;
    case kSeekEnd: position_ = size_ + offset; break;
    default: break;
  }
  return static_cast<int32_t>(position_);
}

int64_t TVRXMemoryStream::Seek(int64_t offset, int origin) {
  switch (origin) {
    case kSeekBeginning: position_ = offset; break;
    case kSeekCurrent: position_ += offset; break;
    case kSeekEnd: position_ = size_ + offset; break;
    default: position_ = 0; break;
  }
  return position_;
}

// -------------------------------------------------------- checked operations

EVRXException StreamReadError(int64_t position, int64_t streamSize, int64_t blockSize,
                              int64_t bytesRead, int32_t nativeError) {
  return EVRXException(
      "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
      {position, streamSize, blockSize, bytesRead}, nativeError);
}

EVRXException StreamWriteError(int64_t position, int64_t streamSize, int64_t blockSize,
                               int64_t bytesWritten, int32_t nativeError) {
  return EVRXException(
      "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d",
      {position, streamSize, blockSize, bytesWritten}, nativeError);
}

void WriteChecked(const void* buffer, int32_t count, TVRXStream& stream, int32_t nativeError) {
  // The position is taken before writing, so the error reports where the failed write began; the
  // stream's size is queried only on failure.
  const int64_t position = stream.Position();
  const int32_t written = stream.Write(buffer, count);
  if (written != count)
    throw StreamWriteError(position, stream.GetSize(), count, written, nativeError);
}

void ReadChecked(void* buffer, int32_t count, TVRXStream& stream, int32_t nativeError) {
  const int64_t position = stream.Position();
  const int32_t read = stream.Read(buffer, count);
  if (read != count) throw StreamReadError(position, stream.GetSize(), count, read, nativeError);
}

void SeekChecked(TVRXStream& stream, int32_t nativeError, int64_t position) {
  const int64_t reached = stream.Seek(position, kSeekBeginning);
  if (reached != position)
    throw EVRXException("Cannot set stream position to %d. Position = %d, Size = %d",
                        {position, reached, stream.GetSize()}, nativeError);
}

}  // namespace vrx
