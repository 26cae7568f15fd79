/*
 * Implements the session, table-list, ID and transaction handling shared by the MEMORY and TEMP
 * databases, and creates both databases lazily. Every public method first takes the database lock
 * (TVRXDatabaseLock), so the session list, the table list and the counters change only under it.
 * Table objects enter the base list through AdoptTableData and leave it through ExtractTableData.
 * The two databases are made once, inside a function-local static, and are reached through
 * MemoryDatabase, TemporaryDatabase or ProcessDatabaseByName.
 */
#include "engine/storage/memory/VRXMemoryDatabases.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#include "engine/base/VRXMemory.h"
#include "engine/storage/catalog/VRXDatabaseRegistry.h"
#include "engine/storage/memory/VRXMemoryTableData.h"
#include "platform/locale/Locale.h"

namespace vrx {

TVRXProcessDatabaseData::TVRXProcessDatabaseData(std::string name) : name_(std::move(name)) {}

TVRXProcessDatabaseData::~TVRXProcessDatabaseData() {
  // The base frees the table objects, each dropping its table.
}

void TVRXProcessDatabaseData::AddSession(TVRXDatabaseSession& session) {
  TVRXDatabaseLock hold(*this);
  // A session that is already listed is left alone, so adding it twice keeps its first ID and
  // flags.
  if (std::find(Sessions().begin(), Sessions().end(), &session) != Sessions().end()) return;
  TVRXDatabaseData::AddSession(session);
  // The counter wraps back to 0 after the int32 maximum: a session given 2147483647 is followed by
  // one given 0, so an ID is never negative.
  session.sessionID = nextSessionID_;
  // IDs below 0 mean "none" and the system session.
  nextSessionID_ = nextSessionID_ == std::numeric_limits<int32_t>::max() ? 0 : nextSessionID_ + 1;
  session.multiUser = false;
  session.readOnly = false;
  session.repairNeeded = false;
}

void TVRXProcessDatabaseData::RemoveSession(TVRXDatabaseSession& session) {
  TVRXDatabaseLock hold(*this);
  // The session's open changes are rolled back in every table while its ID is still valid; only
  // afterwards is it unlisted and its ID reset.
  if (session.inTransaction) Rollback(session.sessionID);
  RemoveSessionFromList(session);
  session.sessionID = kInvalidSessionID;
}

void TVRXProcessDatabaseData::GetTablesList(std::vector<std::string>& names) {
  TVRXDatabaseLock hold(*this);
  names.clear();
  for (const auto& table : TableDataList()) {
    // Only open memory-engine table objects count; any other object in the list is skipped.
    const auto* memory = dynamic_cast<const TVRXMemoryEngineTableData*>(table.get());
    if (memory != nullptr && memory->IsOpen()) names.push_back(table->TableName());
  }
}

int32_t TVRXProcessDatabaseData::GetNextObjectID() {
  TVRXDatabaseLock hold(*this);
  // Pre-increment, so the first ID handed out is 1.
  return ++objectIDCounter_;
}

void TVRXProcessDatabaseData::Commit(int32_t sessionID, bool) {
  TVRXDatabaseLock hold(*this);
  // Only memory-engine tables receive the commit, and always with flush false: the caller's flush
  // flag is ignored.
  for (const auto& table : TableDataList())
    if (auto* memory = dynamic_cast<TVRXMemoryEngineTableData*>(table.get()))
      memory->Commit(sessionID, false);
}

void TVRXProcessDatabaseData::Rollback(int32_t sessionID) {
  TVRXDatabaseLock hold(*this);
  for (const auto& table : TableDataList()) table->Rollback(sessionID);
}

void TVRXProcessDatabaseData::DropTableData(TVRXTableData* table) {
  // `owned` lives outside the locked scope, so the table object is destroyed when the function
  // returns, after the lock has been released.
  std::unique_ptr<TVRXTableData> owned;
  {
    TVRXDatabaseLock hold(*this);
    owned = ExtractTableData(table);
  }
}

TVRXTableData* TVRXMemoryDatabaseData::CreateTableData(const std::string& tableName) {
  TVRXDatabaseLock hold(*this);
  return AdoptTableData(std::make_unique<TVRXMemoryTableData>(tableName, *this));
}

TVRXTableData* TVRXTemporaryDatabaseData::CreateTableData(const std::string& tableName) {
  TVRXDatabaseLock hold(*this);
  return AdoptTableData(std::make_unique<TVRXTemporaryTableData>(tableName, *this));
}

namespace {

struct ProcessDatabases {
  TVRXMemoryDatabaseData* memory = nullptr;
  TVRXTemporaryDatabaseData* temporary = nullptr;
};

ProcessDatabases& Databases() {
  // The lambda runs once, on the first call. The memory database is registered before the
  // temporary one.
  static ProcessDatabases databases = [] {
    // The memory manager outlives the registry (statics end in reverse
    // order of their making), so that the tables still free their memory
    // when the registry frees the databases at process end.
    TVRXMemoryManager::Instance();
    TVRXDatabaseRegistry& registry = TVRXDatabaseRegistry::Instance();
    ProcessDatabases made;
    made.memory = static_cast<TVRXMemoryDatabaseData*>(
        &registry.Register(std::make_unique<TVRXMemoryDatabaseData>()));
    made.temporary = static_cast<TVRXTemporaryDatabaseData*>(
        &registry.Register(std::make_unique<TVRXTemporaryDatabaseData>()));
    return made;
  }();
  return databases;
}

}  // namespace

TVRXMemoryDatabaseData& MemoryDatabase() { return *Databases().memory; }

TVRXTemporaryDatabaseData& TemporaryDatabase() { return *Databases().temporary; }

TVRXProcessDatabaseData* ProcessDatabaseByName(const std::string& databaseName) {
  // The name is upper-cased before the comparison, so "memory", "Memory" and "MEMORY" all match.
  const std::string upper = locale::UpperCase(databaseName);
  if (upper == kMemoryDatabaseName) return &MemoryDatabase();
  if (upper == kTemporaryDatabaseName) return &TemporaryDatabase();
  return nullptr;
}

}  // namespace vrx
