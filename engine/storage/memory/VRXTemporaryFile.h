// Private temporary files of the in-memory and temporary engines: the spill
// file of a temporary table's records, of its index pages and of its BLOB
// values.
//
// A file is created in the temporary directory ($TMPDIR, else /tmp) under
// a unique name that starts with "VRX", opened through the file seam and
// at once unlinked: it lives only as long as its stream, and the operating
// system reclaims it when the stream is freed or the process ends in any
// way, so a process that is killed leaves nothing behind for a later one.
//
// The file seam is process-wide and replaceable, so that tests can let the
// N-th write fail (a full disk). Thread-safe: the seam is read under a lock.
#pragma once

#include <memory>

#include "engine/base/VRXStream.h"
#include "platform/os/File.h"

namespace vrx {

// The seam new temporary files are reached through (the POSIX one unless a
// test replaced it).
os::FileSystem& TemporaryFileSystem();
// Replaces the seam (nullptr restores the POSIX one); `fileSystem` must
// outlive every file created through it.
void SetTemporaryFileSystem(os::FileSystem* fileSystem);

// A new, empty private temporary file as a file stream. Raises "Cannot
// create file. FileName = %s" (10104) when it cannot be made.
std::unique_ptr<TVRXFileStream> CreatePrivateTemporaryFile(os::FileSystem& fileSystem);

}  // namespace vrx
