/*
 * Keeps the process's open databases in one owning list behind a recursive mutex, and finds a
 * database file's object by a normalised path key. Connecting and disconnecting each run as one
 * step under that mutex: find or create, add or remove the session, then drop a database that no
 * session uses. An object leaving the list is moved into a local unique_ptr declared before the
 * lock guard or outside its scope. It is therefore destroyed only after the mutex is released, and
 * its destructor's call to Forget finds the entry already gone.
 */
#include "engine/storage/catalog/VRXDatabaseRegistry.h"

#include <algorithm>
#include <filesystem>

namespace vrx {

namespace {

std::string FileKey(const std::string& fileName) {
  std::error_code error;
  // weakly_canonical resolves the existing part of the path, including symlinks and '.' or '..'.
  // So 'data/../db.vrx' and './db.vrx' give the same key from one working directory.
  const std::filesystem::path path = std::filesystem::weakly_canonical(fileName, error);
  // If that fails, the path is only made absolute and lexically normalised, without following
  // symlinks.
  if (error) return std::filesystem::absolute(fileName).lexically_normal().string();
  return path.string();
}

}  // namespace

TVRXDatabaseRegistry& TVRXDatabaseRegistry::Instance() {
  // A function-local static: built on first use, with initialisation the language makes
  // thread-safe, and destroyed at program exit.
  static TVRXDatabaseRegistry registry;
  return registry;
}

TVRXDatabaseRegistry::~TVRXDatabaseRegistry() {
  // The databases leave the list before they are destroyed, so that their
  // destructors find a consistent (empty) list.
  std::vector<std::unique_ptr<TVRXDatabaseData>> all;
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    all.swap(databases_);
  }
  all.clear();
}

TVRXDatabaseData& TVRXDatabaseRegistry::Register(std::unique_ptr<TVRXDatabaseData> database) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  databases_.push_back(std::move(database));
  return *databases_.back();
}

TVRXDiskDatabaseData* TVRXDatabaseRegistry::FindLocked(const std::string& key) {
  for (const auto& database : databases_) {
    // Only database files are matched; other registered databases never are.
    auto* disk = dynamic_cast<TVRXDiskDatabaseData*>(database.get());
    // Each stored file name is normalised again on every search, so a name stored in relative form
    // still matches.
    if (disk != nullptr && FileKey(disk->FileName()) == key) return disk;
  }
  return nullptr;
}

TVRXDiskDatabaseData* TVRXDatabaseRegistry::FindByFileName(const std::string& fileName) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return FindLocked(FileKey(fileName));
}

TVRXDiskDatabaseData& TVRXDatabaseRegistry::ConnectDisk(const TVRXDiskDatabaseOptions& options,
                                                        TVRXDatabaseSession& session) {
  std::unique_ptr<TVRXDatabaseData> unused;  // destroyed after the lock is left
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // Lookup and creation happen under the same lock, so two threads connecting to one file share a
  // single object.
  TVRXDiskDatabaseData* database = FindLocked(FileKey(options.fileName));
  if (database == nullptr) {
    auto created = std::make_unique<TVRXDiskDatabaseData>(options);
    database = created.get();
    databases_.push_back(std::move(created));
  }
  try {
    database->AddSession(session);
  } catch (...) {
    // Only a database left with no session is dropped; one that other sessions already use stays
    // registered.
    if (database->SessionCount() == 0) unused = ExtractLocked(database);
    throw;
  }
  return *database;
}

void TVRXDatabaseRegistry::Disconnect(TVRXDatabaseData& database, TVRXDatabaseSession& session) {
  std::unique_ptr<TVRXDatabaseData> unused;
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  try {
    database.RemoveSession(session);
  } catch (...) {
    // A failed removal still drops the database if no session remains, unless it is process-wide.
    if (database.SessionCount() == 0 && !database.ProcessWide()) unused = ExtractLocked(&database);
    throw;
  }
  if (database.SessionCount() == 0 && !database.ProcessWide()) unused = ExtractLocked(&database);
}

std::unique_ptr<TVRXDatabaseData> TVRXDatabaseRegistry::ExtractLocked(TVRXDatabaseData* database) {
  const auto it = std::find_if(databases_.begin(), databases_.end(),
                               [database](const auto& entry) { return entry.get() == database; });
  // A database that is not registered gives null and leaves the list unchanged, so Free reports
  // false.
  if (it == databases_.end()) return nullptr;
  std::unique_ptr<TVRXDatabaseData> owned = std::move(*it);
  databases_.erase(it);
  return owned;
}

bool TVRXDatabaseRegistry::Free(TVRXDatabaseData* database) {
  std::unique_ptr<TVRXDatabaseData> owned;
  {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    owned = ExtractLocked(database);
  }
  return owned != nullptr;
}

void TVRXDatabaseRegistry::Forget(TVRXDatabaseData* database) {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  // The entry's owner is the one destroying it: release, never delete twice.
  const auto it = std::find_if(databases_.begin(), databases_.end(),
                               [database](const auto& entry) { return entry.get() == database; });
  if (it != databases_.end()) {
    // release gives up ownership before erase, so erasing the entry does not delete an object that
    // is already being destroyed.
    it->release();
    databases_.erase(it);
  }
}

int TVRXDatabaseRegistry::Count() {
  std::lock_guard<std::recursive_mutex> hold(mutex_);
  return static_cast<int>(databases_.size());
}

}  // namespace vrx
