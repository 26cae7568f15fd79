/*
 * Ties engine sessions, database components and datasets together. A process-wide session list
 * builds the default session, finds sessions by name and hands out the numbers used for automatic
 * session names. Each session lists its database components and owns the temporary ones that
 * OpenDatabase makes on demand; OpenDatabase and CloseDatabase share a reference count that
 * decides when a temporary is freed or a named database closed. A database component connects an
 * engine local session, either its own or one borrowed from a connected sibling with the same
 * name, and closes its datasets when it disconnects. One recursive engine lock, taken through
 * Lock/Unlock, serialises connecting, opening and numbering.
 */
#include "engine/components/VRXDatabase.h"

#include <algorithm>
#include <filesystem>

#include "engine/base/VRXExcept.h"
#include "engine/base/VRXRandom.h"
#include "engine/components/VRXDataSet.h"
#include "engine/components/VRXTable.h"
#include "engine/storage/tables/VRXDiskTableData.h"

namespace vrx {

using data::DatabaseError;
using data::DatabaseErrorFmt;
using data::SameName;

namespace {

// Recursive, so a thread that already holds it can lock it again, as nested SessionLocks on the
// same thread do.
std::recursive_mutex& EngineLock() {
  static std::recursive_mutex lock;
  return lock;
}

// Built-in names need no database file: DoConnect skips the existence check for them and
// MakeEngineSession never uses them as a file name.
bool IsBuiltInName(const std::string& name) {
  return SameName(name, "MEMORY") || SameName(name, "TEMP");
}

}  // namespace

std::string VRXCurrentVersion() { return "4.80 "; }

// --- session list ---------------------------------------------------------------------------

TVRXSessionList::TVRXSessionList() {
  // The engine's start-up: the disk table layer, then the default session.
  TVRXDiskTableData::Register();
  // The default session is made with DefaultTag, not through AddSession, so it never runs the
  // owner checks and sets firstSession_ itself.
  default_.reset(new TVRXSession(TVRXSession::DefaultTag{}));
  sessions_.push_back(default_.get());
}

TVRXSessionList::~TVRXSessionList() = default;

TVRXSessionList& TVRXSessionList::Instance() {
  // Built once and never destroyed: components living in other static
  // objects may still leave the list while the process ends.
  static TVRXSessionList* list = new TVRXSessionList();
  return *list;
}

// The constructor has already placed the default session in the list, so firstSession_ is false
// for every session added here unless the list has been emptied.
void TVRXSessionList::AddSession(TVRXSession& session) {
  std::lock_guard hold(mutex_);
  session.firstSession_ = sessions_.empty();
  sessions_.push_back(&session);
}

void TVRXSessionList::RemoveSession(TVRXSession& session) {
  std::lock_guard hold(mutex_);
  std::erase(sessions_, &session);
}

TVRXSession* TVRXSessionList::FindSession(const std::string& name) const {
  std::lock_guard hold(mutex_);
  // An empty name means the default session.
  if (name.empty()) return default_.get();
  // The first match in list order wins, and the default session, named "Default", is in the list
  // as well.
  for (TVRXSession* session : sessions_)
    if (SameName(session->SessionName(), name)) return session;
  return nullptr;
}

TVRXSession& TVRXSessionList::GetSession(const std::string& name) const {
  TVRXSession* session = FindSession(name);
  if (session == nullptr) DatabaseErrorFmt("Invalid session name '%s'", {name});
  return *session;
}

// Reuses the lowest free slot. For example, with 0 and 1 taken and 0 then released, the next call
// returns 0 again; the session name shows the number plus one.
int32_t TVRXSessionList::TakeAutoNumber() {
  std::lock_guard hold(mutex_);
  for (size_t i = 0; i < autoNumbers_.size(); ++i)
    if (!autoNumbers_[i]) {
      autoNumbers_[i] = true;
      return static_cast<int32_t>(i);
    }
  autoNumbers_.push_back(true);
  return static_cast<int32_t>(autoNumbers_.size() - 1);
}

void TVRXSessionList::ReleaseAutoNumber(int32_t number) {
  std::lock_guard hold(mutex_);
  // A number of -1 or one out of range is ignored, so releasing without a prior take does no harm.
  if (number >= 0 && static_cast<size_t>(number) < autoNumbers_.size())
    autoNumbers_[static_cast<size_t>(number)] = false;
}

// --- session ------------------------------------------------------------------------------------

TVRXSession::TVRXSession(DefaultTag) : TComponent(nullptr) {
  sessionName_ = "Default";
  firstSession_ = true;
  isDefault_ = true;
}

// Refuses a second session under an owner whose existing session auto-names itself, and checks
// this before the session enters the list.
TVRXSession::TVRXSession(data::TComponent* owner) : TComponent(owner) {
  TVRXSessionList& list = TVRXSessionList::Instance();
  if (owner != nullptr)
    for (int32_t i = 0; i < list.Count(); ++i) {
      TVRXSession& other = list.Sessions(i);
      if (other.Owner() == owner && other.autoSessionName_)
        DatabaseErrorFmt(
            "Cannot add a session to the form or data-module while session '%s' has "
            "AutoSessionName enabled",
            {other.sessionName_});
    }
  list.AddSession(*this);
}

// SetActive(false) frees temporaries and closes the other databases. temporaries_.clear() then
// destroys whatever is left, and each destructor removes itself from databases_ before the
// remaining components are detached below.
TVRXSession::~TVRXSession() {
  try {
    SetActive(false);
  } catch (...) {
    // Destruction goes on whatever a database did on closing.
  }
  temporaries_.clear();
  for (TVRXDatabase* database : std::vector<TVRXDatabase*>(databases_)) {
    // Components that outlive their session fall back to the default one.
    database->session_ = nullptr;
  }
  if (autoNumber_ >= 0) TVRXSessionList::Instance().ReleaseAutoNumber(autoNumber_);
  if (!IsDefault()) TVRXSessionList::Instance().RemoveSession(*this);
}

// While loading, the value is only stored, and Loaded applies it. Activating runs onStartup before
// the name check and activates the default session first.
void TVRXSession::SetActive(bool value) {
  if (Loading()) {
    streamedActive_ = value;
    return;
  }
  if (value == active_) return;
  if (value) {
    if (onStartup) onStartup(*this);
    if (sessionName_.empty()) DatabaseError("Session name missing", this);
    TVRXSession& fallback = TVRXSessionList::Instance().DefaultSession();
    if (this != &fallback) fallback.SetActive(true);
    active_ = true;
    return;
  }
  // Temporary components go; the others are closed.
  for (TVRXDatabase* database : std::vector<TVRXDatabase*>(databases_)) {
    if (database->temporary_)
      FreeTemporary(*database);
    else
      database->Close();
  }
  active_ = false;
}

// Enabling is refused while active or when the owner has another session. The number is taken
// under the engine lock and forms the name, e.g. Name "S" with number 0 gives "S_1". Disabling
// releases the number but leaves the generated name in place.
void TVRXSession::SetAutoSessionName(bool value) {
  if (value == autoSessionName_) return;
  if (value) {
    if (active_) DatabaseError("Cannot perform this operation on an active session", this);
    TVRXSessionList& list = TVRXSessionList::Instance();
    if (Owner() != nullptr)
      for (int32_t i = 0; i < list.Count(); ++i)
        if (&list.Sessions(i) != this && list.Sessions(i).Owner() == Owner())
          DatabaseError(
              "Cannot enable AutoSessionName property with more than one session on a form or "
              "data-module",
              this);
    std::lock_guard hold(EngineLock());
    autoNumber_ = list.TakeAutoNumber();
    autoSessionName_ = true;
    const std::string old = sessionName_;
    sessionName_ = data::FormatMessage("%s_%d", {Name(), std::to_string(autoNumber_ + 1)});
    // Components of the same owner follow the new name.
    for (TVRXDatabase* database : databases_) database->sessionName_ = sessionName_;
    return;
  }
  TVRXSessionList::Instance().ReleaseAutoNumber(autoNumber_);
  autoNumber_ = -1;
  autoSessionName_ = false;
}

void TVRXSession::SetSessionName(const std::string& name) {
  // An empty name skips the duplicate search below.
  if (name == sessionName_) return;
  if (autoSessionName_)
    DatabaseError("Cannot modify SessionName while AutoSessionName is enabled", this);
  if (active_) DatabaseError("Cannot perform this operation on an active session", this);
  TVRXSession* other = name.empty() ? nullptr : TVRXSessionList::Instance().FindSession(name);
  if (other != nullptr && other != this) DatabaseErrorFmt("Duplicate session name '%s'", {name}, this);
  sessionName_ = name;
}

// A rename keeps the same auto number, so "S_1" becomes "T_1".
void TVRXSession::SetName(const std::string& name) {
  TComponent::SetName(name);
  if (autoSessionName_)
    sessionName_ = data::FormatMessage("%s_%d", {name, std::to_string(autoNumber_ + 1)});
}

void TVRXSession::Loaded() {
  TComponent::Loaded();
  if (streamedActive_) SetActive(true);
}

// lockCount_ counts this session's nested locks on the global mutex. Only the first lock activates
// the session, and if that throws, the count and the mutex are undone so the caller holds nothing.
void TVRXSession::Lock() {
  EngineLock().lock();
  ++lockCount_;
  if (lockCount_ == 1 && !active_) {
    try {
      SetActive(true);
    } catch (...) {
      --lockCount_;
      EngineLock().unlock();
      throw;
    }
  }
}

void TVRXSession::Unlock() {
  // An Unlock without a matching Lock leaves the mutex untouched.
  if (lockCount_ == 0) return;
  --lockCount_;
  EngineLock().unlock();
}

namespace {
// Holds the session's engine lock for one scope and releases it on every exit, including
// exceptions.
class SessionLock {
 public:
  explicit SessionLock(TVRXSession& session) : session_(session) { session_.Lock(); }
  ~SessionLock() { session_.Unlock(); }
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

 private:
  TVRXSession& session_;
};
}  // namespace

// Prefers a component with the same owner; otherwise the first with the name in list order. A null
// owner always gets that first match.
TVRXDatabase* TVRXSession::FindDatabase(const std::string& name, data::TComponent* owner) const {
  TVRXDatabase* found = nullptr;
  for (TVRXDatabase* database : databases_) {
    if (!SameName(database->databaseName_, name)) continue;
    if (owner != nullptr && database->Owner() == owner) return database;
    if (found == nullptr) found = database;
  }
  return found;
}

// When no component has the name, a silent temporary is made, registered in databases_ and owned
// by temporaries_. It is freed again if opening fails. Every successful call raises refCount_,
// even for an existing component, and must be paired with CloseDatabase.
TVRXDatabase& TVRXSession::OpenDatabase(const std::string& name, data::TComponent* owner) {
  SessionLock hold(*this);
  TVRXDatabase* database = FindDatabase(name, owner);
  TVRXDatabase* made = nullptr;
  if (database == nullptr) {
    auto temporary = std::make_unique<TVRXDatabase>();
    temporary->temporary_ = true;
    temporary->sessionName_ = sessionName_;
    temporary->session_ = this;
    temporary->databaseName_ = name;
    temporary->keepConnection_ = keepConnections_;
    temporary->silentMode = true;
    AddDatabase(*temporary);
    made = temporary.get();
    database = made;
    temporaries_.push_back(std::move(temporary));
  }
  try {
    database->Open();
  } catch (...) {
    if (made != nullptr) FreeTemporary(*made);
    throw;
  }
  ++database->refCount_;
  return *database;
}

void TVRXSession::CloseDatabase(TVRXDatabase& database) {
  // The count never drops below zero. Nothing happens while other users remain or keepConnection_
  // is set.
  if (database.refCount_ > 0) --database.refCount_;
  if (database.refCount_ > 0 || database.keepConnection_) return;
  if (database.temporary_) {
    // A temporary that is being destroyed is already closing itself, and freeing it here would
    // destroy it a second time.
    if (!database.destroying_) FreeTemporary(database);
  } else {
    database.Close();
  }
}

void TVRXSession::AddDatabase(TVRXDatabase& database) {
  if (std::find(databases_.begin(), databases_.end(), &database) == databases_.end())
    databases_.push_back(&database);
}

void TVRXSession::RemoveDatabase(TVRXDatabase& database) { std::erase(databases_, &database); }

// An unknown component is left alone. It is moved out and erased from the list before being
// destroyed, so its destructor runs while temporaries_ no longer holds it.
void TVRXSession::FreeTemporary(TVRXDatabase& database) {
  const auto it = std::find_if(temporaries_.begin(), temporaries_.end(),
                               [&](const auto& held) { return held.get() == &database; });
  if (it == temporaries_.end()) return;
  std::unique_ptr<TVRXDatabase> gone = std::move(*it);
  temporaries_.erase(it);
  gone.reset();
}

// --- database ---------------------------------------------------------------------------------

TVRXDatabase::TVRXDatabase(data::TComponent* owner) : TComponent(owner) {}

TVRXDatabase::~TVRXDatabase() {
  // Set before Close so that CloseDatabase calls, made while datasets give the database back, do
  // not free this object again.
  destroying_ = true;
  try {
    Close();
  } catch (...) {
    // The engine session is gone all the same.
  }
  if (session_ != nullptr) session_->RemoveDatabase(*this);
}

void TVRXDatabase::Loaded() {
  TComponent::Loaded();
  // Without a streamed connection, the component only joins its session.
  if (streamedConnected_)
    Open();
  else
    BindSession();
}

bool TVRXDatabase::IsBuiltIn() const { return IsBuiltInName(databaseName_); }

// Resolves the session by name on each call and raises "Invalid session name" when there is none.
// The component's registration moves from the old session to the new one.
TVRXSession& TVRXDatabase::BindSession() {
  TVRXSession& wanted = TVRXSessionList::Instance().GetSession(sessionName_);
  if (session_ != &wanted) {
    if (session_ != nullptr) session_->RemoveDatabase(*this);
    session_ = &wanted;
    session_->AddDatabase(*this);
  }
  return *session_;
}

TVRXSession& TVRXDatabase::Session() { return session_ != nullptr ? *session_ : BindSession(); }

void TVRXDatabase::CheckInactive() const {
  if (Connected()) DatabaseError("Cannot perform this operation on an open database", this);
}

void TVRXDatabase::CheckConnected() const {
  if (!Connected()) DatabaseError("Cannot perform this operation on a closed database", this);
}

void TVRXDatabase::SetDatabaseName(const std::string& name) {
  if (name == databaseName_) return;
  CheckInactive();
  TVRXSession& session = Session();
  TVRXDatabase* other = session.FindDatabase(name);
  // Another component holding the name is acceptable only when it is an unused temporary, which is
  // freed so the name can move here.
  if (other != nullptr && other != this) {
    // A temporary component nobody uses gives the name up.
    if (!other->temporary_ || other->refCount_ > 0)
      DatabaseError("Cannot perform this operation on an open database", this);
    session.FreeTemporary(*other);
  }
  databaseName_ = name;
}

void TVRXDatabase::SetSessionName(const std::string& name) {
  if (name == sessionName_) return;
  CheckInactive();
  TVRXSession& target = TVRXSessionList::Instance().GetSession(name);
  // Refuses the move when the target session already has a component with this database name.
  TVRXDatabase* other = databaseName_.empty() ? nullptr : target.FindDatabase(databaseName_);
  if (other != nullptr && other != this)
    DatabaseError("Cannot perform this operation on an open database", this);
  sessionName_ = name;
  BindSession();
}

void TVRXDatabase::SetDatabaseFileName(const std::string& name) {
  if (name == databaseFileName_) return;
  // Changing the file closes the database first, so the next connect uses the new file.
  Close();
  databaseFileName_ = name;
}

void TVRXDatabase::SetConnected(bool value) {
  if (Loading()) {
    streamedConnected_ = value;
    return;
  }
  if (value == Connected()) return;
  if (value)
    DoConnect();
  else
    DoDisconnect();
}

// Copies this component's settings into a new engine session. A temporary "Sales" with no file
// name gets the file "Sales", while a temporary "MEMORY" keeps the empty file name.
std::unique_ptr<TVRXLocalSession> TVRXDatabase::MakeEngineSession() const {
  auto engine = std::make_unique<TVRXLocalSession>();
  engine->databaseName = databaseName_;
  // A temporary component names its file by its DatabaseName.
  engine->databaseFileName =
      databaseFileName_.empty() && temporary_ && !IsBuiltIn() ? databaseName_ : databaseFileName_;
  engine->password = password;
  engine->encryption = encryption;
  engine->pageSize = pageSize;
  engine->extentSize = extentSize;
  engine->maxConnections = maxConnections;
  engine->readOnly = readOnly_;
  engine->exclusive = exclusive;
  engine->multiUser = multiUser;
  return engine;
}

void TVRXDatabase::DoConnect() {
  // Only a temporary may connect without a name.
  if (databaseName_.empty() && !temporary_) DatabaseError("Database name missing", this);
  TVRXSession& session = BindSession();
  session.SetActive(true);
  // With handleShared, the engine session of the first connected sibling with the same name and
  // handleShared is borrowed. That path returns early, without taking the lock, reading back
  // settings or notifying the session.
  if (handleShared) {
    for (TVRXDatabase* other : session.databases_) {
      if (other == this || !other->Connected() || !other->handleShared ||
          !SameName(other->databaseName_, databaseName_))
        continue;
      engineSession_ = other->engineSession_;
      sharedHandle_ = true;
      return;
    }
  }
  SessionLock hold(session);
  // Temporary and built-in databases skip the file check.
  if (!temporary_ && !IsBuiltIn() && !std::filesystem::exists(databaseFileName_))
    DatabaseErrorFmt("Database file '%s' does not exist", {databaseFileName_}, this);
  std::unique_ptr<TVRXLocalSession> engine = MakeEngineSession();
  engine->SetConnected(true);  // a failure frees the engine session here
  // Repair is offered only when the engine asks for it, the component is not silent and not
  // already repairing, and the handler agrees. inRepair_ keeps the Open inside RepairDatabase from
  // offering repair again. A non-empty repair log is raised as the error before reconnecting.
  if (engine->repairNeeded && !silentMode && !inRepair_ && onNeedRepair && onNeedRepair(*this)) {
    engine->SetConnected(false);
    engine.reset();
    inRepair_ = true;
    std::string error;
    try {
      error = RepairDatabase();
    } catch (...) {
      inRepair_ = false;
      throw;
    }
    inRepair_ = false;
    if (!error.empty()) DatabaseError(error, this);
    engine = MakeEngineSession();
    engine->SetConnected(true);
  }
  // Reads back what the engine session settled on, which may differ from what was asked.
  readOnly_ = engine->readOnly;
  pageSize = engine->pageSize;
  extentSize = engine->extentSize;
  encryption = engine->encryption;
  maxConnections = engine->maxConnections;
  ownSession_ = std::move(engine);
  engineSession_ = ownSession_.get();
  sharedHandle_ = false;
  if (session.onDatabaseNotify) session.onDatabaseNotify(*this, true);
}

void TVRXDatabase::DoDisconnect() {
  // Datasets closing below give the database back; that must not start a
  // second disconnect.
  if (disconnecting_) return;
  disconnecting_ = true;
  // Clears disconnecting_ on every exit, including an exception from a dataset's Close.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{disconnecting_};
  if (session_ != nullptr && session_->onDatabaseNotify) session_->onDatabaseNotify(*this, false);
  // Queries first, the scan starting again after each; then the others
  // from the last to the first.
  for (bool again = true; again;) {
    again = false;
    // The scan restarts after each close because closing can change dataSets_.
    for (TVRXDataSet* dataSet : dataSets_)
      if (dataSet->IsQueryComponent() && dataSet->Active()) {
        dataSet->Close();
        again = true;
        break;
      }
  }
  for (size_t i = dataSets_.size(); i-- > 0;) {
    // A close may remove more than one entry, so the index is checked again.
    if (i >= dataSets_.size()) continue;
    if (dataSets_[i]->Active()) dataSets_[i]->Close();
  }
  engineSession_ = nullptr;
  // Only an engine session owned by this component is disconnected; a borrowed one is just
  // dropped.
  if (!sharedHandle_ && ownSession_ != nullptr) {
    std::unique_ptr<TVRXLocalSession> engine = std::move(ownSession_);
    engine->SetConnected(false);
  }
  ownSession_.reset();
  sharedHandle_ = false;
  // Counts from earlier OpenDatabase calls are forgotten, so the next OpenDatabase starts again
  // from one.
  refCount_ = 0;
}

// Creates the database through a fresh engine session without connecting this component, which
// must be closed.
void TVRXDatabase::CreateDatabase() {
  if (databaseName_.empty()) DatabaseError("Database name missing", this);
  TVRXSession& session = BindSession();
  session.SetActive(true);
  CheckInactive();
  SessionLock hold(session);
  std::unique_ptr<TVRXLocalSession> engine = MakeEngineSession();
  if (engine == nullptr) DatabaseError("Cannot create database", this);
  engine->CreateDatabase();
}

void TVRXDatabase::DeleteDatabase() {
  if (databaseName_.empty()) DatabaseError("Database name missing", this);
  BindSession().SetActive(true);
  CheckInactive();
  std::error_code error;
  // remove returns false both on error and when the file is absent, and both raise the error.
  if (!std::filesystem::remove(databaseFileName_, error))
    DatabaseErrorFmt("Cannot delete database file '%s'", {databaseFileName_}, this);
}

bool TVRXDatabase::Exists() const {
  std::error_code error;
  // An empty file name or a failed check gives false.
  return !databaseFileName_.empty() && std::filesystem::exists(databaseFileName_, error);
}

void TVRXDatabase::GetTableNames(std::vector<std::string>& names) {
  // Open connects first when needed.
  Open();
  engineSession_->GetTableNames(names);
}

bool TVRXDatabase::TableExists(const std::string& name) {
  Open();
  return engineSession_->TableExists(name);
}

std::string TVRXDatabase::RepairDatabase() {
  if (databaseName_.empty()) DatabaseError("Database name missing", this);
  BindSession().SetActive(true);
  CheckInactive();
  const std::string temporaryFile = databaseFileName_ + ".tmp";
  if (beforeRepair) beforeRepair(*this);
  std::string log;
  bool stopped = false;
  {
    // Scoped so the auxiliary database is destroyed, and closes with it, before the files are
    // removed and renamed.
    TVRXDatabase aux;
    aux.SetSessionName(sessionName_);
    aux.SetDatabaseName("TempDatabase" + std::to_string(VRXRandom(1000000000)));
    aux.SetDatabaseFileName(temporaryFile);
    aux.password = password;
    aux.encryption = encryption;
    aux.pageSize = pageSize;
    aux.extentSize = extentSize;
    aux.maxConnections = maxConnections;
    std::error_code ignored;
    std::filesystem::remove(temporaryFile, ignored);
    aux.CreateDatabase();
    aux.Open();
    const bool wasExclusive = exclusive;
    const bool wasSilent = silentMode;
    exclusive = true;
    silentMode = true;
    try {
      std::vector<std::string> names;
      Open();
      engineSession_->GetTableNames(names);
      for (size_t i = 0; i < names.size() && !stopped; ++i) {
        TVRXTable table;
        table.SetSessionName(sessionName_);
        table.SetDatabaseName(databaseName_);
        table.SetTableName(names[i]);
        // Each table gets a share of 0..99, e.g. with 3 tables: 0..32, 33..65 and 66..99. With 200
        // tables, the first gets low 0 and high -1, which std::max turns into 0.
        const auto low = static_cast<int32_t>(i * 100 / names.size());
        const auto high = static_cast<int32_t>((i + 1) * 100 / names.size()) - 1;
        table.onCopyProgress = [&](TVRXTable&, int32_t percent, bool& stop) {
          if (onRepairProgress) onRepairProgress(*this, percent, stop);
          stopped = stopped || stop;
        };
        table.Open();
        table.Close();
        if (!table.CopyTable(names[i], log, low, std::max(low, high), true, true, true, password,
                             temporaryFile))
          stopped = true;
      }
    } catch (const std::exception& e) {
      log += std::string(e.what()) + "\r\n";
      stopped = true;
    }
    // Restores the settings after the copy loop, whether it ended normally or through a caught
    // std::exception.
    exclusive = wasExclusive;
    silentMode = wasSilent;
    try {
      Close();
    } catch (...) {
    }
    if (afterRepair) afterRepair(*this);
  }
  std::error_code error;
  if (stopped || !log.empty()) {
    std::filesystem::remove(temporaryFile, error);
    return log.empty() ? "Unknown error" : log;
  }
  std::filesystem::remove(databaseFileName_, error);
  std::filesystem::rename(temporaryFile, databaseFileName_, error);
  // rename resets the shared error code on success, so only a rename failure is reported here.
  if (error) return error.message();
  return "";
}

void TVRXDatabase::StartTransaction() {
  CheckConnected();
  // Nested transactions are refused.
  if (engineSession_->inTransaction) DatabaseError("Database already in transaction", this);
  engineSession_->StartTransaction();
}

void TVRXDatabase::Commit(bool flush) {
  CheckConnected();
  engineSession_->Commit(flush);
}

void TVRXDatabase::Rollback() {
  CheckConnected();
  engineSession_->Rollback();
}

bool TVRXDatabase::InTransaction() const {
  // False while not connected.
  return engineSession_ != nullptr && engineSession_->inTransaction;
}

void TVRXDatabase::AddDataSet(TVRXDataSet& dataSet) {
  // A dataset registered twice is kept once.
  if (std::find(dataSets_.begin(), dataSets_.end(), &dataSet) == dataSets_.end())
    dataSets_.push_back(&dataSet);
}

void TVRXDatabase::RemoveDataSet(TVRXDataSet& dataSet) { std::erase(dataSets_, &dataSet); }

}  // namespace vrx
