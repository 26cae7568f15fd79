// The process-wide databases: "MEMORY" (TVRXMemoryDatabaseData, the tables
// an application creates in memory) and "TEMP" (TVRXTemporaryDatabaseData,
// the result tables of queries). Both exist once per process, are created
// on first use (the in-memory one first) and registered with the registry
// of open databases, and stay until the process ends: sessions connect and
// disconnect without ever freeing them. Destroying one (at process end)
// drops every table in it, with its memory and temporary files.
//
// Sessions get distinct session IDs from the database (0, 1, ...), which
// the page managers of its tables use for their change sets.
//
// Thread-safety: the database's critical section guards its table list,
// its sessions and its object ID counter.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/storage/catalog/VRXDatabaseData.h"

namespace vrx {

inline constexpr const char* kMemoryDatabaseName = "MEMORY";
inline constexpr const char* kTemporaryDatabaseName = "TEMP";

class TVRXProcessDatabaseData : public TVRXDatabaseData {
 public:
  explicit TVRXProcessDatabaseData(std::string name);
  // Drops every table.
  ~TVRXProcessDatabaseData() override;

  const std::string& Name() const { return name_; }
  bool ProcessWide() const override { return true; }
  void AddSession(TVRXDatabaseSession& session) override;
  void RemoveSession(TVRXDatabaseSession& session) override;
  bool FreeIfUnused() override { return false; }
  // The tables that exist (an object whose creation failed is none).
  void GetTablesList(std::vector<std::string>& names) override;
  // Counter + 1, under the database's critical section.
  int32_t GetNextObjectID() override;
  // The tables commit with every change; these pass the request on to
  // each of them all the same.
  void Commit(int32_t sessionID, bool flush) override;
  void Rollback(int32_t sessionID) override;
  // Removes and frees a table's data object (a dropped table, or one whose
  // creation failed).
  void DropTableData(TVRXTableData* table) override;

 private:
  std::string name_;
  int32_t objectIDCounter_ = 0;
  int32_t nextSessionID_ = 0;
};

class TVRXMemoryDatabaseData final : public TVRXProcessDatabaseData {
 public:
  TVRXMemoryDatabaseData() : TVRXProcessDatabaseData(kMemoryDatabaseName) {}
  // A TVRXMemoryTableData (record growth step 1000).
  TVRXTableData* CreateTableData(const std::string& tableName) override;
};

class TVRXTemporaryDatabaseData final : public TVRXProcessDatabaseData {
 public:
  TVRXTemporaryDatabaseData() : TVRXProcessDatabaseData(kTemporaryDatabaseName) {}
  // A TVRXTemporaryTableData (growth step 1000, file block 10 records).
  TVRXTableData* CreateTableData(const std::string& tableName) override;
};

// The process's two databases, created and registered on first use.
TVRXMemoryDatabaseData& MemoryDatabase();
TVRXTemporaryDatabaseData& TemporaryDatabase();
// The database of a session's database name ("MEMORY" or "TEMP", any
// case), or null for any other name.
TVRXProcessDatabaseData* ProcessDatabaseByName(const std::string& databaseName);

}  // namespace vrx
