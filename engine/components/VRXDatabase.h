// The database and session components: TVRXSessionList (the process-wide
// list of sessions), TVRXSession (a named session that groups database
// components and lends them to datasets) and TVRXDatabase (a named
// database bound to one database file, owning an engine session while it
// is connected).
//
// Datasets name a database by its DatabaseName and get it from their
// session (OpenDatabase), which finds the component of that name or makes
// a temporary one; giving it back (CloseDatabase) frees a temporary
// component or disconnects one whose KeepConnection is off once nobody
// uses it. A temporary component for a name that is not "MEMORY" or "TEMP"
// uses the name as the path of its database file.
//
// Ownership: the session list owns the default session; any other session
// belongs to whoever created it and leaves the list when destroyed. A
// session owns the temporary database components it made; the others
// belong to their creator and leave their session when destroyed.
// Connecting and database creation run under one process-wide recursive
// lock (TVRXSession::Lock); the components are otherwise used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/query/cursor/VRXSession.h"
#include "platform/data/DataCommon.h"

namespace vrx {

class TVRXDatabase;
class TVRXDataSet;
class TVRXSession;

// "4.80 ": the engine version, two decimals, a point, a trailing blank.
std::string VRXCurrentVersion();

class TVRXSessionList {
 public:
  // The process-wide list, made at first use together with the session
  // "Default" (the engine's start-up).
  static TVRXSessionList& Instance();

  // The first session added is marked as the first session.
  void AddSession(TVRXSession& session);
  void RemoveSession(TVRXSession& session);
  // Names compared ignoring case; "" gives the default session; nullptr
  // when not found.
  TVRXSession* FindSession(const std::string& name) const;
  // "Invalid session name '%s'".
  TVRXSession& GetSession(const std::string& name) const;
  TVRXSession& DefaultSession() const { return *default_; }
  int32_t Count() const { return static_cast<int32_t>(sessions_.size()); }
  TVRXSession& Sessions(int32_t i) const { return *sessions_.at(static_cast<size_t>(i)); }

  // The lowest free automatic-name number (taken), and its release.
  int32_t TakeAutoNumber();
  void ReleaseAutoNumber(int32_t number);

 private:
  TVRXSessionList();
  ~TVRXSessionList();
  mutable std::recursive_mutex mutex_;
  std::vector<TVRXSession*> sessions_;
  std::vector<bool> autoNumbers_;
  std::unique_ptr<TVRXSession> default_;
};

class TVRXSession : public data::TComponent {
 public:
  explicit TVRXSession(data::TComponent* owner = nullptr);
  ~TVRXSession() override;

  bool Active() const { return active_; }
  void SetActive(bool value);
  bool AutoSessionName() const { return autoSessionName_; }
  void SetAutoSessionName(bool value);
  bool KeepConnections() const { return keepConnections_; }
  void SetKeepConnections(bool value) { keepConnections_ = value; }
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  void SetName(const std::string& name) override;
  std::function<void(TVRXSession&)> onStartup;
  // Told when one of the session's databases connects or disconnects.
  std::function<void(TVRXDatabase&, bool connected)> onDatabaseNotify;

  // The connected database component of that name, its reference count
  // raised; made as a temporary component when none carries the name.
  TVRXDatabase& OpenDatabase(const std::string& name, data::TComponent* owner = nullptr);
  // Gives a reference back.
  void CloseDatabase(TVRXDatabase& database);
  // The component of that name (one owned by `owner` preferred); nullptr
  // when none.
  TVRXDatabase* FindDatabase(const std::string& name, data::TComponent* owner = nullptr) const;
  int32_t DatabaseCount() const { return static_cast<int32_t>(databases_.size()); }
  TVRXDatabase& Databases(int32_t i) const { return *databases_.at(static_cast<size_t>(i)); }

  // Re-entrant entry into the process-wide engine lock; the first Lock also
  // makes the session active.
  void Lock();
  void Unlock();
  bool IsFirstSession() const { return firstSession_; }
  void Loaded() override;

 private:
  friend class TVRXDatabase;
  friend class TVRXSessionList;
  struct DefaultTag {};
  // The default session, made by the list.
  explicit TVRXSession(DefaultTag);
  bool IsDefault() const { return isDefault_; }
  void AddDatabase(TVRXDatabase& database);
  void RemoveDatabase(TVRXDatabase& database);
  // Frees a temporary component this session owns.
  void FreeTemporary(TVRXDatabase& database);

  bool active_ = false;
  bool autoSessionName_ = false;
  bool keepConnections_ = true;
  bool firstSession_ = false;
  bool isDefault_ = false;
  bool streamedActive_ = false;
  int32_t autoNumber_ = -1;
  int32_t lockCount_ = 0;
  std::string sessionName_;
  std::vector<TVRXDatabase*> databases_;
  std::vector<std::unique_ptr<TVRXDatabase>> temporaries_;
};

class TVRXDatabase : public data::TComponent {
 public:
  explicit TVRXDatabase(data::TComponent* owner = nullptr);
  ~TVRXDatabase() override;

  // --- settings --------------------------------------------------------------------------------
  bool Connected() const { return engineSession_ != nullptr; }
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }
  std::string CurrentVersion() const { return VRXCurrentVersion(); }
  const std::string& DatabaseFileName() const { return databaseFileName_; }
  // Disconnects first.
  void SetDatabaseFileName(const std::string& name);
  const std::string& DatabaseName() const { return databaseName_; }
  // "Cannot perform this operation on an open database" while connected or
  // when another component of the session carries the name.
  void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  bool exclusive = false;
  std::string password;
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  bool handleShared = false;
  bool KeepConnection() const { return keepConnection_; }
  void SetKeepConnection(bool value) { keepConnection_ = value; }
  int32_t maxConnections = kDefaultMaxConnections;
  bool multiUser = false;
  bool silentMode = false;
  bool disableTempFiles = false;
  int32_t pageSize = kDefaultPageSize;
  int32_t extentSize = kDefaultExtentSize;
  uint8_t encryption = 0;
  std::function<void(TVRXDatabase&, std::string& password, bool& ok)> onPassword;
  std::function<void(TVRXDatabase&)> beforeRepair, afterRepair;
  // The percent done of a repair; setting `stop` ends it with failure.
  std::function<void(TVRXDatabase&, int32_t percent, bool& stop)> onRepairProgress;
  // Whether a file that was not closed correctly is repaired on connecting
  // (without a handler it is opened as it is).
  std::function<bool(TVRXDatabase&)> onNeedRepair;

  // --- operations ----------------------------------------------------------------------------
  void CreateDatabase();
  void DeleteDatabase();
  bool Exists() const;
  void GetTableNames(std::vector<std::string>& names);
  bool TableExists(const std::string& name);
  // Copies every table into a fresh file (DatabaseFileName + ".tmp") and
  // puts it in place of the old file. The component must be disconnected.
  // Returns "" on success, else the collected error texts ("Unknown error"
  // when there are none); the old file then stays as it was.
  std::string RepairDatabase();
  void StartTransaction();
  void Commit(bool flush = true);
  void Rollback();
  bool InTransaction() const;

  // --- what datasets and sessions use ------------------------------------------------------
  TVRXSession& Session();
  // nullptr while disconnected.
  TVRXLocalSession* EngineSession() const { return engineSession_; }
  bool Temporary() const { return temporary_; }
  int32_t RefCount() const { return refCount_; }
  const std::vector<TVRXDataSet*>& DataSets() const { return dataSets_; }
  void AddDataSet(TVRXDataSet& dataSet);
  void RemoveDataSet(TVRXDataSet& dataSet);
  void Loaded() override;

 private:
  friend class TVRXSession;
  void DoConnect();
  void DoDisconnect();
  // Binds to the session named by SessionName.
  TVRXSession& BindSession();
  void CheckInactive() const;
  void CheckConnected() const;
  std::unique_ptr<TVRXLocalSession> MakeEngineSession() const;
  bool IsBuiltIn() const;

  std::string databaseFileName_;
  std::string databaseName_;
  std::string sessionName_;
  bool readOnly_ = false;
  bool keepConnection_ = true;
  bool temporary_ = false;
  bool streamedConnected_ = false;
  bool sharedHandle_ = false;
  bool destroying_ = false;
  bool inRepair_ = false;
  bool disconnecting_ = false;
  int32_t refCount_ = 0;
  TVRXSession* session_ = nullptr;
  TVRXLocalSession* engineSession_ = nullptr;
  std::unique_ptr<TVRXLocalSession> ownSession_;
  std::vector<TVRXDataSet*> dataSets_;
};

}  // namespace vrx
