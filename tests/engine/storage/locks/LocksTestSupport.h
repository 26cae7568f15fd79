// Helpers of the lock tests: a database file with table T, a database object
// of its own (so that a forked process opens the file with its own handle
// and its byte locks meet the parent's), and a child process that holds
// what it took until the parent lets it go.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/query/cursor/VRXCursor.h"
#include "engine/storage/catalog/VRXDiskDatabaseData.h"
#include "engine/storage/locks/VRXTableLockManager.h"
#include "engine/storage/tables/VRXDiskTableData.h"
#include "tests/support/TableTestSupport.h"

namespace vrx::test {

// A new database `name` holding table T (closed again).
inline void CreateDatabaseWithT(const std::string& name) {
  pelvaro::test::CreateDatabaseFile(name);
  TVRXLocalSession session;
  pelvaro::test::ConnectSession(session, name);
  TVRXFieldDefs fields;
  TVRXIndexDefs indexes;
  TVRXConstraintDefs constraints;
  pelvaro::test::DefineTableT(fields, indexes);
  TVRXLocalCursor cursor;
  cursor.session = &session;
  cursor.tableName = "T";
  cursor.CreateTable(fields, indexes, constraints);
}

// A cursor open on a table of table T's layout (ID AUTOINC, Name, Body)
// with its record buffer.
class TableCursor {
 public:
  TableCursor(TVRXLocalSession& session, const std::string& table = "T") {
    cursor.session = &session;
    cursor.tableName = table;
    cursor.OpenTable();
    holder = std::make_unique<TVRXRecordBuffer>(cursor);
    buffer = *holder;
    cursor.recordBuffer = buffer;
  }
  // Posts a new record; the cursor's result code.
  int32_t Insert(const std::string& name, int32_t body) {
    cursor.InitRecord(buffer, true);
    TVRXVariant value;
    value.SetAsString(name);
    cursor.SetFieldValue(value, 1, buffer);
    value.SetAsInteger(body);
    cursor.SetFieldValue(value, 2, buffer);
    cursor.Post(true);
    return cursor.lastResult;
  }
  int64_t Int(int32_t field) {
    TVRXVariant value;
    if (!cursor.GetFieldValue(value, field, buffer)) return INT64_MIN;
    return value.GetAsLargeInt();
  }
  // Every record in storage order: (ID, Body).
  std::vector<std::pair<int64_t, int64_t>> All() {
    std::vector<std::pair<int64_t, int64_t>> rows;
    cursor.First();
    while (cursor.GetRecord(TVRXReadRequest::kNext) == 0) rows.emplace_back(Int(0), Int(2));
    return rows;
  }

  TVRXLocalCursor cursor;
  std::unique_ptr<TVRXRecordBuffer> holder;
  std::span<uint8_t> buffer;
};

// Creates a table of table T's layout named `name` in the session's database.
inline void CreateTableLikeT(TVRXLocalSession& session, const std::string& name) {
  TVRXFieldDefs fields;
  TVRXIndexDefs indexes;
  TVRXConstraintDefs constraints;
  pelvaro::test::DefineTableT(fields, indexes);
  TVRXLocalCursor cursor;
  cursor.session = &session;
  cursor.tableName = name;
  cursor.CreateTable(fields, indexes, constraints);
}

// A session of the registry on `name`.
inline void Connect(TVRXLocalSession& session, const std::string& name, bool multiUser) {
  session.multiUser = multiUser;
  pelvaro::test::ConnectSession(session, name);
}

// An open database object of its own with one connected session.
class OpenDatabase {
 public:
  OpenDatabase(const std::string& name, bool multiUser) {
    TVRXDiskDatabaseOptions options;
    options.fileName = name;
    database = std::make_unique<TVRXDiskDatabaseData>(options);
    session.multiUser = multiUser;
    database->AddSession(session);
  }
  ~OpenDatabase() {
    try {
      database->RemoveSession(session);
    } catch (...) {
    }
  }
  TVRXDatabaseTableLockManager& Locks() {
    return dynamic_cast<TVRXDatabaseTableLockManager&>(*database->TableLockManager());
  }
  int32_t Table(const std::string& name = "T") {
    return database->FindTableEntry(name).lockFilePage;
  }
  int32_t Slot() const { return session.sessionID; }

  std::unique_ptr<TVRXDiskDatabaseData> database;
  TVRXDatabaseSession session;
};

// A forked process running `body`, which calls Ready() once it holds what
// the test needs and then waits until the parent calls Release (or the
// child's pipe closes). The child's exit status is body's result, 99 for an
// exception.
class Child {
 public:
  using Body = std::function<int(Child&)>;

  explicit Child(const Body& body) {
    if (pipe(ready_) != 0 || pipe(go_) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      close(ready_[0]);
      close(go_[1]);
      int code = 98;
      try {
        code = body(*this);
      } catch (...) {
        code = 99;
      }
      _exit(code);
    }
    close(ready_[1]);
    close(go_[0]);
    ready_[1] = go_[0] = -1;
  }
  ~Child() {
    if (pid_ > 0) {
      Release();
      Wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // In the child: tells the parent; then waits for Release.
  void Ready(char what = 'r') {
    if (write(ready_[1], &what, 1) != 1) _exit(97);
  }
  void WaitForRelease() {
    char c;
    while (read(go_[0], &c, 1) < 0) {
    }
  }
  // In the parent: the child's next Ready message, 0 when it ended first.
  char AwaitReady() {
    char c = 0;
    if (read(ready_[0], &c, 1) != 1) return 0;
    return c;
  }
  void Release() {
    if (go_[1] >= 0) {
      close(go_[1]);
      go_[1] = -1;
    }
  }
  void Kill() { kill(pid_, SIGKILL); }
  // The exit status; -1 when killed by a signal.
  int Wait() {
    if (pid_ <= 0) return status_;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    if (ready_[0] >= 0) close(ready_[0]);
    ready_[0] = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return status_;
  }

 private:
  pid_t pid_ = 0;
  int ready_[2] = {-1, -1};
  int go_[2] = {-1, -1};
  int status_ = -1;
};

}  // namespace vrx::test
