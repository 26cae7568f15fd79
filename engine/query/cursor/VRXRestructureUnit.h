// TVRXRestructureUnit: what makes a table's restructure safe against a
// crash. A restructure creates the new table, copies every record into it,
// drops the old table and gives the new one its name: several catalog
// changes and many record changes. In a database file the unit turns all of
// them into one commit (TVRXDiskDatabaseData's catalog unit): a process
// that stops at any moment leaves the old table with its definition and
// records, or the new one complete, never a table under a temporary name
// or no table at all; a failure half-way discards everything at once.
// The in-memory and temporary databases have nothing to lose in a crash:
// there the unit holds nothing and the caller undoes a failed restructure
// step by step.
//
// Used by ALTER TABLE (VRXSQLDefinition.cpp) and the table component's
// RestructureTable, which both run their steps between the unit's start and
// Commit. Everything the session and the catalog change meanwhile belongs
// to the unit; other sessions of the process see the catalog as the unit
// leaves it only once it commits (catalog changes of other threads and
// processes wait for it).
#pragma once

namespace vrx {

class TVRXLocalSession;
class TVRXDiskDatabaseData;

class TVRXRestructureUnit {
 public:
  // Refused inside the session's explicit transaction ("Cannot perform
  // '%s' operation on a database in transaction", RestructureTable, 20180):
  // the unit commits, and it must not commit the transaction's changes.
  explicit TVRXRestructureUnit(TVRXLocalSession& session);
  // Discards what was not committed.
  ~TVRXRestructureUnit();
  TVRXRestructureUnit(const TVRXRestructureUnit&) = delete;
  TVRXRestructureUnit& operator=(const TVRXRestructureUnit&) = delete;

  // True on a database file: everything from the start to Commit is one
  // change, and Discard undoes it whole.
  bool Atomic() const { return database_ != nullptr; }
  // Commits the restructure as one change. A step that failed inside (its
  // changes cancelled) makes the whole unit fail here, discarded.
  void Commit();
  // Drops every change since the start (nothing for a unit that is not
  // atomic).
  void Discard();

 private:
  TVRXDiskDatabaseData* database_ = nullptr;  // while the unit is open
};

}  // namespace vrx
