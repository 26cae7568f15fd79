/*
 * Keeps one unlinked temporary file and the end of what was appended to it. Open creates the file
 * on first use, and Append writes at that end and reports the offset. Write and Read accept only
 * ranges inside what was appended. Reset empties the file so later appends start again at offset
 * 0.
 */
#include "engine/storage/file/VRXSpillFile.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/os/TempFiles.h"

namespace vrx {

TVRXSpillFile::TVRXSpillFile(os::FileSystem& fileSystem) : fileSystem_(fileSystem) {}

TVRXSpillFile::~TVRXSpillFile() = default;

int TVRXSpillFile::Open() {
  if (file_) return 0;
  std::string path;
  try {
    path = os::CreateTemporaryFile("VRX");
  } catch (const std::system_error& e) {
    // A system_error whose code is 0 is reported as EIO, so a failed creation never comes back as
    // success.
    return e.code().value() != 0 ? e.code().value() : EIO;
  }
  os::OpenOptions options;
  options.write = true;
  int error = 0;
  file_ = fileSystem_.Open(path, options, error);
  // Unlinked at once: the open handle keeps the bytes, nothing stays behind.
  if (fileSystem_.Remove(path) != 0) std::remove(path.c_str());
  // The path is removed before the open is checked, so a failed open leaves no file behind either.
  if (!file_) return error != 0 ? error : EIO;
  end_ = 0;
  return 0;
}

int TVRXSpillFile::Append(const void* data, size_t count, int64_t& at) {
  if (const int error = Open(); error != 0) return error;
  if (const int error = file_->Write(end_, data, count); error != 0) return error;
  at = end_;
  // end_ moves only after the write succeeded, so a failed append leaves `at` untouched and every
  // earlier offset valid.
  end_ += static_cast<int64_t>(count);
  return 0;
}

int TVRXSpillFile::Write(int64_t at, const void* data, size_t count) {
  // Only bytes already appended may be rewritten: with end_ = 100, at = 90 and count = 10 passes,
  // while count = 11 gives EINVAL, as does any call before the first Append.
  if (!file_ || at < 0 || at + static_cast<int64_t>(count) > end_) return EINVAL;
  return file_->Write(at, data, count);
}

int TVRXSpillFile::Read(int64_t at, void* data, size_t count) {
  if (!file_ || at < 0 || at + static_cast<int64_t>(count) > end_) return EINVAL;
  size_t done = 0;
  if (const int error = file_->Read(at, data, count, done); error != 0) return error;
  // A short read counts as a failure (EIO), since callers ask for exact ranges.
  return done == count ? 0 : EIO;
}

void TVRXSpillFile::Reset() {
  if (!file_) return;
  // A file that cannot be cut is dropped; the next store opens another.
  if (end_ > 0 && file_->SetSize(0) != 0) {
    file_->Close();
    file_.reset();
  }
  end_ = 0;
}

}  // namespace vrx
