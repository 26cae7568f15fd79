/*
 * Manages a page's buffer through the engine's memory manager: owned buffers are freed with the
 * page or when replaced, borrowed ones are only forgotten, and a spilled page holds no buffer
 * while its bytes sit in a spill slot.
 */
#include "engine/storage/pages/VRXPage.h"

#include <cstring>

#include "engine/base/VRXExcept.h"
#include "engine/base/VRXMemory.h"
#include "engine/storage/pages/VRXPageSpill.h"

namespace vrx {

TVRXPage::TVRXPage(TVRXPageManager* manager, int32_t pageSize, int32_t headerSize)
    : manager_(manager), pageSize_(pageSize), headerSize_(headerSize) {}

TVRXPage::~TVRXPage() {
  // The slot goes back before the buffer is freed.
  if (spill_ != nullptr) spill_->Release(spillSlot_);
  FreeBuffer();
}

void TVRXPage::SetSpilled(TVRXPageSpill& spill, int64_t slot) {
  FreeBuffer();
  spill_ = &spill;
  spillSlot_ = slot;
}

void TVRXPage::ClearSpilled() {
  spill_ = nullptr;
  spillSlot_ = -1;
}

// buffer_ is reset even when borrowed, which only forgets the pointer; errors are swallowed
// because this runs from the destructor.
void TVRXPage::FreeBuffer() noexcept {
  if (buffer_ != nullptr && ownsBuffer_) {
    try {
      TVRXMemoryManager::Instance().FreeAndNil(buffer_);
    } catch (...) {
      // A damaged frame cannot be reported from a destructor; the memory
      // manager has already released the block.
    }
  }
  buffer_ = nullptr;
}

void TVRXPage::AllocateFreshBuffer() {
  if (buffer_ == nullptr) {
    buffer_ = static_cast<uint8_t*>(TVRXMemoryManager::Instance().GetMem(pageSize_, true));
    ownsBuffer_ = true;
  } else {
    // A reused buffer is cleared here; a new one is requested zeroed.
    std::memset(buffer_, 0, static_cast<size_t>(pageSize_));
  }
  if (headerSize_ >= kPageHeaderSize) InitPageHeader(buffer_);
}

void TVRXPage::AllocateBufferForRead() {
  if (buffer_ != nullptr) return;
  buffer_ = static_cast<uint8_t*>(TVRXMemoryManager::Instance().GetMem(pageSize_, false));
  ownsBuffer_ = true;
}

void TVRXPage::SetBuffer(uint8_t* buffer, bool ownsBuffer) {
  // Passing the current buffer only changes ownership; freeing first would free the buffer being
  // installed.
  if (buffer == buffer_) {
    ownsBuffer_ = ownsBuffer;
    return;
  }
  FreeBuffer();
  buffer_ = buffer;
  ownsBuffer_ = ownsBuffer;
}

void TVRXPage::GrowBuffer(int32_t newSize) {
  if (buffer_ == nullptr) throw EVRXException("Invalid page buffer. Buffer is Nil", 20038);
  if (newSize < pageSize_) throw EVRXException("Invalid page modification", 20039);
  if (!ownsBuffer_) {
    // A borrowed buffer cannot be resized in place: copy it into one of our own.
    auto* own = static_cast<uint8_t*>(TVRXMemoryManager::Instance().GetMem(newSize, true));
    // Only pageSize_ bytes are copied; the borrowed buffer is not freed here.
    std::memcpy(own, buffer_, static_cast<size_t>(pageSize_));
    buffer_ = own;
    ownsBuffer_ = true;
    return;
  }
  void* block = buffer_;
  TVRXMemoryManager::Instance().ReallocMem(block, newSize, true);
  buffer_ = static_cast<uint8_t*>(block);
}

}  // namespace vrx
