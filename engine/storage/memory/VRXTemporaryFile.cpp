#include "engine/storage/memory/VRXTemporaryFile.h"

#include <atomic>

#include "engine/base/VRXRandom.h"

namespace vrx {

namespace {

std::atomic<os::FileSystem*>& Seam() {
  static std::atomic<os::FileSystem*> seam{nullptr};
  return seam;
}

}  // namespace

os::FileSystem& TemporaryFileSystem() {
  os::FileSystem* replaced = Seam().load();
  return replaced != nullptr ? *replaced : os::PosixFileSystem();
}

void SetTemporaryFileSystem(os::FileSystem* fileSystem) { Seam().store(fileSystem); }

std::unique_ptr<TVRXFileStream> CreatePrivateTemporaryFile(os::FileSystem& fileSystem) {
  // The name is made (and the file created) by mkstemp, so it is unique;
  // the stream then opens it through the seam.
  const std::string name = TemporaryFileName();
  std::unique_ptr<TVRXFileStream> stream;
  try {
    stream = std::make_unique<TVRXFileStream>(name, false, TVRXFileStream::kCreateMode, fileSystem);
  } catch (...) {
    os::PosixFileSystem().Remove(name);
    throw;
  }
  // Open files outlive their name: from here nothing but the stream knows
  // the file.
  os::PosixFileSystem().Remove(name);
  return stream;
}

}  // namespace vrx
