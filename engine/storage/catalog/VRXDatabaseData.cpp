/*
 * Keeps the shared bookkeeping of an open database: the connected sessions, the table data objects
 * it owns, and commit and rollback through the page manager when one is set. Each public operation
 * takes the database's recursive lock through TVRXDatabaseLock. Nested calls, such as GetTableData
 * into FindTableData and CreateTableData, can therefore lock again without deadlock. The object's
 * lifetime is tied to the registry: FreeIfUnused asks the registry to destroy it, and the
 * destructor drops it from the registry's list.
 */
#include "engine/storage/catalog/VRXDatabaseData.h"

#include <algorithm>

#include "engine/storage/catalog/VRXDatabaseRegistry.h"
#include "platform/locale/Locale.h"

namespace vrx {

TVRXDatabaseData::TVRXDatabaseData() = default;

// If the registry still lists this object, Forget drops the entry without deleting it. After Free
// or Disconnect the entry is already gone, so Forget finds nothing.
TVRXDatabaseData::~TVRXDatabaseData() { TVRXDatabaseRegistry::Instance().Forget(this); }

void TVRXDatabaseData::AddSession(TVRXDatabaseSession& session) {
  TVRXDatabaseLock hold(*this);
  // A session added twice stays listed once.
  if (std::find(sessions_.begin(), sessions_.end(), &session) == sessions_.end())
    sessions_.push_back(&session);
}

void TVRXDatabaseData::RemoveSession(TVRXDatabaseSession& session) {
  TVRXDatabaseLock hold(*this);
  RemoveSessionFromList(session);
}

// Takes no lock: callers hold the database's lock, as RemoveSession does.
void TVRXDatabaseData::RemoveSessionFromList(TVRXDatabaseSession& session) {
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), &session), sessions_.end());
}

int32_t TVRXDatabaseData::SessionCount() {
  TVRXDatabaseLock hold(*this);
  return static_cast<int32_t>(sessions_.size());
}

bool TVRXDatabaseData::FreeIfUnused() {
  // Example: with one session still connected this returns false and the object stays; with none,
  // true means the object has been destroyed.
  if (SessionCount() != 0) return false;
  return TVRXDatabaseRegistry::Instance().Free(this);
}

void TVRXDatabaseData::GetTablesList(std::vector<std::string>& names) {
  TVRXDatabaseLock hold(*this);
  names.clear();
  for (const auto& table : tables_) names.push_back(table->TableName());
}

void TVRXDatabaseData::CreateDatabase() {}

TVRXTableData* TVRXDatabaseData::FindTableData(const std::string& tableName) {
  TVRXDatabaseLock hold(*this);
  // Both names are upper-cased with the locale, so 'Orders' finds a table named 'ORDERS'. The key
  // is computed once per call, each table's name on every comparison.
  const std::string key = locale::UpperCase(tableName);
  for (const auto& table : tables_)
    if (locale::UpperCase(table->TableName()) == key) return table.get();
  return nullptr;
}

TVRXTableData* TVRXDatabaseData::GetTableData(const std::string& tableName) {
  TVRXDatabaseLock hold(*this);
  if (TVRXTableData* table = FindTableData(tableName)) return table;
  // If nothing is found, the derived class makes a new object under the same lock, so two threads
  // cannot both create one for the same name.
  return CreateTableData(tableName);
}

TVRXTableData* TVRXDatabaseData::AdoptTableData(std::unique_ptr<TVRXTableData> table) {
  TVRXDatabaseLock hold(*this);
  tables_.push_back(std::move(table));
  // The returned pointer stays valid until ExtractTableData hands the object out or the database
  // is destroyed.
  return tables_.back().get();
}

std::unique_ptr<TVRXTableData> TVRXDatabaseData::ExtractTableData(TVRXTableData* table) {
  TVRXDatabaseLock hold(*this);
  const auto it = std::find_if(tables_.begin(), tables_.end(),
                               [table](const auto& entry) { return entry.get() == table; });
  // A pointer not in the list gives null and leaves the list unchanged.
  if (it == tables_.end()) return nullptr;
  std::unique_ptr<TVRXTableData> owned = std::move(*it);
  tables_.erase(it);
  return owned;
}

void TVRXDatabaseData::Commit(int32_t sessionID, bool) {
  TVRXDatabaseLock hold(*this);
  if (pageManager_ != nullptr) pageManager_->ApplyChanges(sessionID);
}

void TVRXDatabaseData::Rollback(int32_t sessionID) {
  TVRXDatabaseLock hold(*this);
  // Page changes are cancelled first; then each table undoes its in-memory state for the session.
  if (pageManager_ != nullptr) pageManager_->CancelChanges(sessionID);
  for (const auto& table : tables_) table->Rollback(sessionID);
}

void TVRXDatabaseData::FlushBuffers() {}

bool TVRXDatabaseData::TableExists(const std::string& tableName) {
  std::vector<std::string> names;
  GetTablesList(names);
  // The names are copied out under the lock, and the search then runs without it. Because
  // GetTablesList is virtual, a derived database's own list is the one searched.
  return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
    return locale::CompareText(name, tableName, true) == 0;
  });
}

}  // namespace vrx
