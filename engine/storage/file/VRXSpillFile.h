// TVRXSpillFile: a private scratch file for bytes a transaction or a commit
// holds beyond its memory budget (the page manager's dirty pages, the
// journaled file's pending writes). It is created in the temporary
// directory with the prefix "VRX" on first use and unlinked at once, so
// nothing of it outlives the process, not even a crash; no other process
// ever sees it. Its bytes never take part in the atomic commit: the owner
// copies them into the database file when the commit writes them.
//
// Failures come back as errno values (0 = success); the owner decides what
// they mean (a failed store keeps the bytes in memory, a failed load fails
// the operation that needed them).
//
// Not thread-safe: the owner serialises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/os/File.h"

namespace vrx {

class TVRXSpillFile {
 public:
  // `fileSystem` must outlive the object; the file is opened through it.
  explicit TVRXSpillFile(os::FileSystem& fileSystem = os::PosixFileSystem());
  ~TVRXSpillFile();
  TVRXSpillFile(const TVRXSpillFile&) = delete;
  TVRXSpillFile& operator=(const TVRXSpillFile&) = delete;

  // Appends `count` bytes; `at` receives where they start.
  int Append(const void* data, size_t count, int64_t& at);
  // Overwrites bytes stored before (at + count must not pass Size()).
  int Write(int64_t at, const void* data, size_t count);
  // Reads exactly `count` bytes stored before.
  int Read(int64_t at, void* data, size_t count);
  // Forgets everything stored and gives the disk space back.
  void Reset();
  int64_t Size() const { return end_; }

 private:
  int Open();

  os::FileSystem& fileSystem_;
  std::unique_ptr<os::File> file_;
  int64_t end_ = 0;
};

}  // namespace vrx
