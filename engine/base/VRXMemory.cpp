#include "engine/base/VRXMemory.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base/VRXBytes.h"
#include "engine/base/VRXExcept.h"
#include "platform/os/SystemMemory.h"

namespace vrx {

namespace {

// Prefix layout, counted back from the caller's pointer:
//   -9 int32 requested size, -5 byte method, -4 int32 prefix tag.
constexpr int kSizeOffset = -9;
constexpr int kMethodOffset = -5;
constexpr int kTagOffset = -4;

enum Method : uint8_t { kPlain = 0, kZeroed = 1 };

uint32_t Load32(const unsigned char* p) { return bytes::LoadU32(p); }
void Store32(unsigned char* p, uint32_t v) { bytes::StoreU32(p, v); }

unsigned char* Base(void* block) {
  return static_cast<unsigned char*>(block) - TVRXMemoryManager::kPrefixSize;
}

bool HasPrefixTag(const void* block) {
  return block != nullptr &&
         Load32(static_cast<const unsigned char*>(block) + kTagOffset) ==
             TVRXMemoryManager::kPrefixTag;
}

int32_t StoredSize(const void* block) {
  return static_cast<int32_t>(Load32(static_cast<const unsigned char*>(block) + kSizeOffset));
}

void Frame(unsigned char* user, int32_t size, Method method) {
  Store32(user + kSizeOffset, static_cast<uint32_t>(size));
  user[kMethodOffset] = method;
  Store32(user + kTagOffset, TVRXMemoryManager::kPrefixTag);
  Store32(user + size, TVRXMemoryManager::kTrailerTag);
}

size_t FramedSize(int32_t size) {
  return static_cast<size_t>(size) + TVRXMemoryManager::kPrefixSize +
         TVRXMemoryManager::kTrailerSize;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUseBlockCache = false;
#else
constexpr bool kUseBlockCache = true;
#endif

constexpr int kSizeClassBytes = 8;
constexpr int kSizeClasses = TVRXMemoryManager::kCachedBlockSize / kSizeClassBytes;
constexpr int kBlocksPerClass = 64;

// The size class of a request that the cache serves (1-based), or 0.
int SizeClass(int32_t size) {
  if (!kUseBlockCache || size > TVRXMemoryManager::kCachedBlockSize) return 0;
  return (size + kSizeClassBytes - 1) / kSizeClassBytes;
}

// Bytes obtained from the system for a request: small requests get the
// whole size class, so that any block of the class can serve any request of
// it (the frame records the requested size).
size_t SystemSize(int32_t size) {
  const int sizeClass = SizeClass(size);
  return FramedSize(sizeClass == 0 ? size : sizeClass * kSizeClassBytes);
}

// Freed small blocks of one thread, as the system handed them out (prefix
// included). Trivially destructible, so that blocks freed by static objects
// after the thread's cache was drained still find it: they then go to the
// system.
struct BlockCache {
  void* blocks[kSizeClasses][kBlocksPerClass];
  int counts[kSizeClasses];
  bool drained;
};
thread_local BlockCache blockCache;

// Returns a thread's cached blocks to the system when the thread ends.
struct BlockCacheDrain {
  bool armed = false;
  ~BlockCacheDrain() {
    for (int c = 0; c < kSizeClasses; ++c)
      for (int i = 0; i < blockCache.counts[c]; ++i) std::free(blockCache.blocks[c][i]);
    blockCache = {};
    blockCache.drained = true;
  }
};
thread_local BlockCacheDrain blockCacheDrain;

void* TakeCached(int sizeClass) {
  int& count = blockCache.counts[sizeClass - 1];
  return count == 0 ? nullptr : blockCache.blocks[sizeClass - 1][--count];
}

bool KeepCached(int sizeClass, void* raw) {
  int& count = blockCache.counts[sizeClass - 1];
  if (blockCache.drained || count == kBlocksPerClass) return false;
  if (count == 0) blockCacheDrain.armed = true;  // registers the drain at thread end
  blockCache.blocks[sizeClass - 1][count++] = raw;
  return true;
}

// A block of `size` caller bytes from the cache or the system; nullptr when
// the system has none.
void* AllocateRaw(int32_t size, bool zeroFill) {
  if (const int sizeClass = SizeClass(size); sizeClass != 0) {
    if (void* raw = TakeCached(sizeClass)) {
      if (zeroFill)
        std::memset(static_cast<unsigned char*>(raw) + TVRXMemoryManager::kPrefixSize, 0,
                    static_cast<size_t>(size));
      return raw;
    }
  }
  return zeroFill ? std::calloc(1, SystemSize(size)) : std::malloc(SystemSize(size));
}

// Gives a block back; `size` is its requested size.
void FreeRaw(void* raw, int32_t size) {
  if (const int sizeClass = SizeClass(size); sizeClass != 0 && KeepCached(sizeClass, raw))
    return;
  std::free(raw);
}

}  // namespace

TVRXMemoryManager& TVRXMemoryManager::Instance() {
  static TVRXMemoryManager manager;
  return manager;
}

void TVRXMemoryManager::Reserve(int64_t bytes) {
  const int64_t limit = limit_.load(std::memory_order_relaxed);
  if (limit <= 0) {
    allocated_.fetch_add(bytes, std::memory_order_relaxed);
    return;
  }
  int64_t current = allocated_.load(std::memory_order_relaxed);
  do {
    if (current + bytes > limit)
      throw EVRXException("Memory limit exceeded (Limit = %d bytes)", {limit}, 30004);
  } while (!allocated_.compare_exchange_weak(current, current + bytes, std::memory_order_relaxed));
}

void TVRXMemoryManager::Release(int64_t bytes) {
  allocated_.fetch_sub(bytes, std::memory_order_relaxed);
}

void* TVRXMemoryManager::GetMem(int32_t size, bool zeroFill) {
  if (size == 0) throw EVRXException("Cannot allocate 0 bytes", 30286);
  if (size < 0) throw EVRXException("GetMem error: %s", {"negative size"}, 30015);
  Reserve(size);
  void* raw = TakeInjectedFailure() ? nullptr : AllocateRaw(size, zeroFill);
  if (raw == nullptr) {
    Release(size);
    throw EVRXException("GetMem error: %s", {"Out of memory"}, 30015);
  }
  unsigned char* user = static_cast<unsigned char*>(raw) + kPrefixSize;
  Frame(user, size, zeroFill ? kZeroed : kPlain);
  return user;
}

void TVRXMemoryManager::FreeAndNilMem(void*& block) {
  if (block == nullptr) return;
  if (!HasPrefixTag(block)) throw EVRXException("Invalid pointer", 30001);
  void* p = block;
  block = nullptr;
  const int32_t size = StoredSize(p);
  const bool overrun =
      Load32(static_cast<unsigned char*>(p) + size) != kTrailerTag;
  Store32(static_cast<unsigned char*>(p) + kTagOffset, 0);  // a second free is caught
  FreeRaw(Base(p), size);
  Release(size);
  if (overrun) throw EVRXException("Memory overrun detected", 30137);
}

void TVRXMemoryManager::ReallocMem(void*& block, int32_t newSize, bool zeroFillGrowth) {
  if (block == nullptr) {
    block = GetMem(newSize, zeroFillGrowth);
    return;
  }
  if (!HasPrefixTag(block)) throw EVRXException("Invalid pointer", 30002);
  if (newSize <= 0) throw EVRXException("ReallocMem error: %s", {"invalid size"}, 30014);
  const int32_t oldSize = StoredSize(block);
  if (Load32(static_cast<unsigned char*>(block) + oldSize) != kTrailerTag)
    throw EVRXException("ReallocMem error: %s", {"Memory overrun detected"}, 30014);
  if (newSize > oldSize) Reserve(newSize - oldSize);
  // A cached size class's block already holds a smaller request of the cache.
  const int oldClass = SizeClass(oldSize);
  const int newClass = SizeClass(newSize);
  void* raw = TakeInjectedFailure() ? nullptr
              : (oldClass != 0 && newClass != 0 && newClass <= oldClass)
                  ? Base(block)
                  : std::realloc(Base(block), SystemSize(newSize));
  if (raw == nullptr) {
    if (newSize > oldSize) Release(newSize - oldSize);
    throw EVRXException("ReallocMem error: %s", {"Out of memory"}, 30014);
  }
  if (newSize < oldSize) Release(oldSize - newSize);
  unsigned char* user = static_cast<unsigned char*>(raw) + kPrefixSize;
  const auto method = static_cast<Method>(user[kMethodOffset]);
  if (newSize > oldSize && zeroFillGrowth)
    std::memset(user + oldSize, 0, static_cast<size_t>(newSize - oldSize));
  Frame(user, newSize, method);
  block = user;
}

int32_t TVRXMemoryManager::GetMemSize(const void* block) const {
  if (!HasPrefixTag(block)) throw EVRXException("Invalid pointer", 30005);
  return StoredSize(block);
}

int64_t TVRXMemoryManager::AvailableMemory() const {
  const int64_t free = os::FreePhysicalMemory();
  const int64_t limit = limit_.load(std::memory_order_relaxed);
  return (limit > 0 && limit < free) ? limit : free;
}

int64_t TVRXMemoryManager::AllocatedBytes() const {
  return allocated_.load(std::memory_order_relaxed);
}

void TVRXMemoryManager::SetLimit(int64_t limit) {
  limit_.store(limit < 0 ? 0 : limit, std::memory_order_relaxed);
}

int64_t TVRXMemoryManager::Limit() const { return limit_.load(std::memory_order_relaxed); }

void TVRXMemoryManager::FailAllocation(int64_t n) {
  failCountdown_.store(n < 0 ? 0 : n, std::memory_order_relaxed);
}

int64_t TVRXMemoryManager::AllocationsBeforeFailure() const {
  return failCountdown_.load(std::memory_order_relaxed);
}

bool TVRXMemoryManager::TakeInjectedFailure() {
  int64_t left = failCountdown_.load(std::memory_order_relaxed);
  while (left != 0) {
    if (failCountdown_.compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
      return left == 1;
  }
  return false;
}

void TVRXMemFree::operator()(void* block) const noexcept {
  TVRXMemoryManager::Instance().FreeAndNilMem(block);
}

}  // namespace vrx
