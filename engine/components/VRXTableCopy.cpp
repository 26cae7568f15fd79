// The table component's copying, importing and restructuring: one copy
// routine appends the records of a source dataset to a destination table,
// fields matched by name (or, in a restructure, by the identity of the
// field the target definition came from).
#include <algorithm>

#include "engine/base/VRXExcept.h"
#include "engine/base/VRXRandom.h"
#include "engine/components/VRXDatabase.h"
#include "engine/components/VRXTable.h"
#include "engine/query/cursor/VRXRestructureUnit.h"

namespace vrx {

using data::FormatMessage;
using data::SameName;
using data::TField;

namespace {

// The line break added after every log entry, so each error in the log string stands on its own
// line.
constexpr const char* kCrLf = "\r\n";

// Puts the source back where it stood, whatever happens to the copy.
class SourcePlace {
 public:
  // The bookmark is taken before anything moves the source. Controls are disabled so that walking
  // through every record does not update the attached controls once per record.
  explicit SourcePlace(data::TDataSet& source) : source_(source), bookmark_(source.GetBookmark()) {
    source_.DisableControls();
  }
  // Runs when Copy returns or throws. It goes back only when a bookmark was taken, the source is
  // still open and the bookmark is still valid. Any error from that move is swallowed so it cannot
  // replace the copy's own exception.
  ~SourcePlace() {
    try {
      if (!bookmark_.empty() && source_.Active() && source_.BookmarkValid(bookmark_))
        source_.GotoBookmark(bookmark_);
    } catch (...) {
      // The position is only a courtesy.
    }
    // Outside the try, so it always pairs with the DisableControls in the constructor.
    source_.EnableControls();
  }
  // A copy would run the destructor twice and enable controls twice for one disabling.
  SourcePlace(const SourcePlace&) = delete;
  SourcePlace& operator=(const SourcePlace&) = delete;

 private:
  data::TDataSet& source_;
  data::TBookmark bookmark_;
};

}  // namespace

// The copy routine; a friend of the table for its progress events.
class TVRXTableCopy {
 public:
  // Returns false when the copy was stopped; errors are raised unless
  // `ignoreErrors`, which logs them instead.
  static bool Copy(data::TDataSet& source, TVRXTable& destination, std::string& log,
                   bool ignoreErrors, const std::vector<std::pair<TField*, TField*>>& pairs,
                   const TVRXProgressEvent& progress, int32_t low, int32_t high) {
    SourcePlace place(source);
    // Clamped to at least 1, so the percent division below never divides by zero when the source
    // reports no records.
    const int64_t total = std::max<int64_t>(source.RecordCount(), 1);
    source.First();
    int64_t number = 0;
    // Each source record becomes one appended destination record; `number` counts from 1 for the
    // log messages.
    while (!source.Eof()) {
      ++number;
      destination.Append();
      for (const auto& [from, to] : pairs) {
        try {
          // Without ignoreErrors, the half-filled record is cancelled before the exception goes
          // on, so the destination is not left in insert state. With ignoreErrors, the field is
          // cleared to Null and logged with its record number and field name, and the remaining
          // fields are still copied.
          to->SetValue(from->Value());
        } catch (const std::exception& e) {
          if (!ignoreErrors) {
            destination.Cancel();
            throw;
          }
          to->Clear();
          log += FormatMessage(
                     "Error copying table. Record #%d, field '%s' was copied with Null value due "
                     "to error: %s",
                     {std::to_string(number), to->FieldName(), e.what()}) +
                 kCrLf;
        }
      }
      try {
        // A failed post always cancels the record. With ignoreErrors the record is dropped and
        // logged, and the copy moves on to the next source record.
        destination.Post();
      } catch (const std::exception& e) {
        destination.Cancel();
        if (!ignoreErrors) throw;
        log += FormatMessage("Error copying table. Record #%d was not imported due to error: %s",
                             {std::to_string(number), e.what()}) +
               kCrLf;
      }
      if (progress) {
        bool stop = false;
        // Maps record `number` onto low..high. For example, low 20, high 60 and total 4 give 20 +
        // 40*2/4 = 40 after record 2. The min keeps the result at `high` when the source yields
        // more records than RecordCount reported.
        const auto percent = static_cast<int32_t>(low + (high - low) * std::min(number, total) / total);
        progress(destination, percent, stop);
        // Records already posted stay in the destination. The SourcePlace still restores the
        // source position on this return.
        if (stop) {
          log += std::string("Terminated by User.") + kCrLf;
          return false;
        }
      }
      // Advancing after the progress call means a stop comes with the current record already
      // copied.
      source.Next();
    }
    return true;
  }

  // Pairs of fields with the same name.
  static std::vector<std::pair<TField*, TField*>> ByName(data::TDataSet& source,
                                                         data::TDataSet& destination) {
    std::vector<std::pair<TField*, TField*>> pairs;
    // Walks the destination's fields, so a pair exists only for a data field present under the
    // same name on both sides. Destination fields without a match are not set by the copy.
    for (int32_t i = 0; i < destination.FieldCount(); ++i) {
      TField& to = destination.Fields(i);
      if (to.FieldKind() != data::TFieldKind::fkData) continue;
      TField* from = source.FindField(to.FieldName());
      if (from != nullptr && from->FieldKind() == data::TFieldKind::fkData)
        pairs.emplace_back(from, &to);
    }
    return pairs;
  }

  // Pairs of the destination fields with the source fields whose identity
  // their target definitions carry.
  static std::vector<std::pair<TField*, TField*>> ByObjectID(TVRXTable& source,
                                                             TVRXTable& destination,
                                                             const TVRXAdvFieldDefs& target) {
    std::vector<std::pair<TField*, TField*>> pairs;
    // Each target definition's objectID is looked up among the source cursor's physical field
    // definitions. Definitions with a negative ID, or whose ID is no longer there, are skipped and
    // their fields get no value. The source field is found by its physical name and the
    // destination field by the definition's name, so a renamed field keeps its data.
    const TVRXFieldDefs& physical = source.Cursor().physicalFieldDefs;
    for (const TVRXAdvFieldDef& def : target.Items()) {
      if (def.objectID < 0) continue;
      const int32_t at = physical.IndexOfID(def.objectID);
      if (at < 0) continue;
      TField* from = source.FindField(physical.Field(at).Name());
      TField* to = destination.FindField(def.name);
      if (from != nullptr && to != nullptr) pairs.emplace_back(from, to);
    }
    return pairs;
  }
};

namespace {

// A table component on the same database as `like`.
void ConfigureLike(TVRXTable& table, const TVRXTable& like, const std::string& name) {
  // The session and database names come from `like`. The table name is set last, and the component
  // must still be closed, since SetTableName is refused on an open table.
  table.SetSessionName(like.SessionName());
  table.SetDatabaseName(like.DatabaseName());
  table.SetTableName(name);
}

std::string ErrorText(const std::exception& e) { return e.what(); }

}  // namespace

bool TVRXTable::CopyTable(const std::string& newName, std::string& log, int32_t progressMin,
                          int32_t progressMax, bool copyIndexes, bool overwrite,
                          bool ignoreErrors, const std::string& destinationPassword,
                          const std::string& destinationFile) {
  // The result is true only if the log did not grow, so errors logged under ignoreErrors make it
  // false even when every record was processed.
  const size_t logSize = log.size();
  // The table is closed again at the end only if this call opened it.
  const bool wasActive = Active();
  std::unique_ptr<TVRXDatabase> temporaryDatabase;
  bool copied = false;
  try {
    Open();
    const data::TBookmark bookmark = GetBookmark();
    TVRXTable destination;
    std::string destinationName = DatabaseName();
    // "MEMORY" names the in-memory database directly. Any other file gets a temporary database
    // component in this session, with a random name, the given password and the file. With no file
    // the copy stays in this database, where copying onto the table's own name is refused with
    // 30447.
    if (!destinationFile.empty() && SameName(destinationFile, "MEMORY")) {
      destinationName = "MEMORY";
      destination.SetDatabaseName("MEMORY");
    } else if (!destinationFile.empty()) {
      temporaryDatabase = std::make_unique<TVRXDatabase>();
      destinationName = "TempDb" + std::to_string(VRXRandom(1000000000));
      temporaryDatabase->SetSessionName(SessionName());
      temporaryDatabase->SetDatabaseName(destinationName);
      temporaryDatabase->SetDatabaseFileName(destinationFile);
      temporaryDatabase->password = destinationPassword;
      temporaryDatabase->Open();
      destination.SetSessionName(SessionName());
      destination.SetDatabaseName(destinationName);
    } else {
      destination.SetSessionName(SessionName());
      destination.SetDatabaseName(DatabaseName());
      if (SameName(newName, tableName_))
        throw EVRXException("Cannot copy table '%s.%s' into it self", {DatabaseName(), newName},
                            30447);
    }
    destination.SetTableName(newName);
    // A temporary source gives a temporary destination.
    if (temporary_) destination.temporary_ = true;
    if (beforeCopy) beforeCopy(*this);
    // The destination's structure comes from this table's target definitions, not from FieldDefs
    // or IndexDefs.
    destination.AdvFieldDefs().Assign(targetFieldDefs_);
    if (copyIndexes) destination.AdvIndexDefs().AssignFrom(targetIndexDefs_, true);
    // An existing destination raises 30448 unless `overwrite` is set, in which case it is dropped
    // first.
    if (destination.Exists()) {
      if (!overwrite)
        throw EVRXException("Table '%s.%s' already exists", {destinationName, newName}, 30448);
      destination.DeleteTable();
    }
    try {
      // Creation errors are raised again with the database and table names and code 30450.
      destination.CreateTable();
    } catch (const std::exception& e) {
      throw EVRXException("Create table '%s.%s' error: '%s'",
                          {destinationName, newName, ErrorText(e)}, 30450);
    }
    destination.Open();
    // Copy returns false when the progress handler set `stop`.
    copied = TVRXTableCopy::Copy(*this, destination, log, ignoreErrors,
                                 TVRXTableCopy::ByName(*this, destination), onCopyProgress,
                                 progressMin, progressMax);
    destination.Close();
    if (afterCopy) afterCopy(*this);
    if (!bookmark.empty() && BookmarkValid(bookmark)) GotoBookmark(bookmark);
  } catch (const std::exception& e) {
    // On any error the table is closed if it was closed before; close errors are ignored so the
    // first error is the one rethrown or logged. With ignoreErrors the message is logged and false
    // returned.
    if (!wasActive) {
      try {
        Close();
      } catch (...) {
      }
    }
    if (!ignoreErrors) throw;
    log += ErrorText(e) + kCrLf;
    return false;
  }
  if (!wasActive) Close();
  // True only when the copy ran to its end and nothing was logged.
  return copied && log.size() == logSize;
}

bool TVRXTable::ImportTable(data::TDataSet& source, std::string& log,
                            const data::TIndexDefs* indexDefs) {
  const size_t logSize = log.size();
  // CheckInactive requires the table to be closed. All four definition lists are cleared so
  // CreateTable sees only what comes from `source`.
  TDataSet::SetFiltered(false);
  CheckInactive();
  advFieldDefs_.Clear();
  advIndexDefs_.Clear();
  FieldDefs().Clear();
  indexDefs_.Clear();
  // A table source gives its own definitions, read first if they are empty or stale. The field
  // definitions get objectID -1, so none of them claims the identity of a field in the source
  // table.
  if (auto* table = dynamic_cast<TVRXTable*>(&source)) {
    if (table->currentFieldDefs_.Count() == 0) table->UpdateFieldDefs();
    if (table->indexDefsStale_) table->UpdateIndexDefs();
    advFieldDefs_.Assign(table->currentFieldDefs_);
    for (TVRXAdvFieldDef& def : advFieldDefs_.Items()) def.objectID = -1;
    advIndexDefs_.AssignFrom(table->currentIndexDefs_, true);
  } else {
    // For any other dataset, only framework field definitions are taken, plus indexes when
    // `indexDefs` is given. An index without fields is skipped and logged. Only the first unnamed
    // index is named "idxPrimaryKey"; later unnamed ones keep an empty name.
    if (source.FieldDefs().Count() == 0) source.UpdateFieldDefs();
    FieldDefs().Assign(source.FieldDefs());
    bool named = false;
    if (indexDefs != nullptr)
      for (const data::TIndexDef& index : const_cast<data::TIndexDefs*>(indexDefs)->Items()) {
        if (index.fields.empty()) {
          log += FormatMessage("Cannot import index '%s'. Index type is not supported, index skipped",
                               {index.name}) +
                 kCrLf;
          continue;
        }
        data::TIndexDef copy = index;
        if (copy.name.empty() && !named) {
          copy.name = "idxPrimaryKey";
          named = true;
        }
        indexDefs_.Items().push_back(copy);
      }
  }
  // A creation failure is logged and returns false instead of raising.
  try {
    CreateTable();
  } catch (const std::exception& e) {
    log += FormatMessage("Error importing table. Cannot create table due to error: %s",
                         {ErrorText(e)}) +
           kCrLf;
    return false;
  }
  Open();
  // EndTableAccess below runs on both the normal and the error path.
  Cursor().BeginTableAccess();
  try {
    if (beforeImport) beforeImport(*this);
    if (!source.Active()) source.Open();
    // With ignoreErrors false, the first field or post error ends the copy. It is caught below,
    // the pending record is cancelled and the error logged, and records already posted remain. A
    // stop from the progress handler writes to the log, which makes the result false.
    TVRXTableCopy::Copy(source, *this, log, false, TVRXTableCopy::ByName(source, *this),
                        onImportProgress, 0, 100);
    if (afterImport) afterImport(*this);
  } catch (const std::exception& e) {
    if (State() != data::TDataSetState::dsBrowse && Active()) Cancel();
    log += FormatMessage("Error importing table. Cannot copy data due to error: %s",
                         {ErrorText(e)}) +
           kCrLf;
  }
  Cursor().EndTableAccess();
  Close();
  return log.size() == logSize;
}

bool TVRXTable::RestructureTable(std::string& log) {
  CheckInactive();
  CheckTableName();
  const size_t logSize = log.size();
  // The database stays connected from here to the end, whatever the
  // table-level operations below do with their own hold.
  SetOperation(opRestructure);
  // The destructor clears opRestructure on every exit, including returns and exceptions,
  // swallowing its own errors.
  const struct Hold {
    TVRXTable& table;
    ~Hold() {
      try {
        table.ClearOperation(opRestructure);
      } catch (...) {
        // The restructure's own outcome is the one to report.
      }
    }
  } hold{*this};
  // Checked after Hold exists, so a refusal also clears the operation.
  CheckNoTransaction("RestructureTable", 20180);
  if (currentFieldDefs_.Count() == 0 && targetFieldDefs_.Count() == 0) UpdateFieldDefs();
  // In a database file every step below is part of one commit: a failure
  // or a crash anywhere leaves the table as it was (VRXRestructureUnit.h).
  // Elsewhere a failed step is undone by the steps after it.
  TVRXRestructureUnit unit(EngineSession());
  const bool atomic = unit.Atomic();
  const std::string name = tableName_;
  TVRXTable old;
  ConfigureLike(old, *this, name);
  std::string oldName;
  do {
    // Picks "OLD_<name>_<random>" repeatedly, probing with a fresh closed component each time,
    // until no table of that name exists.
    oldName = "OLD_" + name + "_" + std::to_string(VRXRandom(1000000));
  } while ([&] {
    TVRXTable probe;
    ConfigureLike(probe, *this, oldName);
    return probe.Exists();
  }());
  // Moves the original out of the way so the new table can take its name. `old` then reads the
  // records and renames the table back on failure.
  old.RenameTable(oldName);

  // The table is created from the target definitions; what it was made
  // from before comes back afterwards.
  TVRXAdvFieldDefs savedFields;
  TVRXAdvIndexDefs savedIndexes;
  // CreateTable builds from AdvFieldDefs/AdvIndexDefs, so the caller's definitions are saved here
  // and restored afterwards.
  savedFields.Assign(advFieldDefs_);
  savedIndexes.Assign(advIndexDefs_);
  // A fixed copy for the pairing, so ByObjectID uses the definitions the table was created from
  // even if targetFieldDefs_ changes while the tables are opened.
  const TVRXAdvFieldDefs target = [&] {
    TVRXAdvFieldDefs copy;
    copy.Assign(targetFieldDefs_);
    return copy;
  }();
  advFieldDefs_.Assign(targetFieldDefs_);
  advIndexDefs_.AssignFrom(targetIndexDefs_, true);
  const auto restoreDefs = [&] {
    advFieldDefs_.Assign(savedFields);
    advIndexDefs_.Assign(savedIndexes);
  };
  // A failed rename back is logged, not raised.
  const auto putBack = [&] {
    try {
      old.RenameTable(name);
    } catch (const std::exception& e) {
      log += FormatMessage("Error restructuring table. Cannot rename table back due to error: %s",
                           {ErrorText(e)}) +
             kCrLf;
    }
  };
  try {
    CreateTable();
  } catch (const std::exception& e) {
    restoreDefs();
    log += FormatMessage("Error restructuring table. Cannot create table due to error: %s",
                         {ErrorText(e)}) +
           kCrLf;
    // In a database file, discarding the unit undoes the rename; elsewhere the table is renamed
    // back.
    if (atomic)
      unit.Discard();
    else
      putBack();
    return false;
  }
  // Restored before opening, so the new table's definitions do not persist in AdvFieldDefs.
  restoreDefs();
  bool copied = false;
  try {
    old.Open();
    Open();
    if (beforeRestructure) beforeRestructure(*this);
    // Fields are paired by objectID, so renamed fields keep their values and fields new in the
    // target get none.
    copied = TVRXTableCopy::Copy(old, *this, log, false,
                                 TVRXTableCopy::ByObjectID(old, *this, target),
                                 onRestructureProgress, 0, 100);
    if (afterRestructure) afterRestructure(*this);
  } catch (const std::exception& e) {
    log += FormatMessage("Error restructuring table. Cannot copy data due to error: %s",
                         {ErrorText(e)}) +
           kCrLf;
    copied = false;
  }
  try {
    // Each cleanup step has its own try so one failure cannot skip the others; a pending record is
    // cancelled before closing.
    if (Active() && State() != data::TDataSetState::dsBrowse) Cancel();
  } catch (...) {
  }
  try {
    Close();
  } catch (...) {
  }
  try {
    old.Close();
  } catch (...) {
  }
  // The old table is dropped only after a complete copy.
  if (copied) {
    try {
      old.DeleteTable();
    } catch (const std::exception& e) {
      log += FormatMessage("Error restructuring table. Cannot delete table due to error: %s",
                           {ErrorText(e)}) +
             kCrLf;
      // Only the whole restructure can be undone in a database file.
      if (atomic) copied = false;
    }
  }
  if (copied && atomic) {
    try {
      unit.Commit();
    } catch (const std::exception& e) {
      log += FormatMessage("Error restructuring table. Cannot commit changes due to error: %s",
                           {ErrorText(e)}) +
             kCrLf;
      copied = false;
    }
  }
  // On success the definition lists are emptied for the next reading. On failure in a database
  // file the whole unit is discarded. Elsewhere the partial new table is dropped and the old one
  // renamed back.
  if (copied) {
    currentFieldDefs_.Clear();
    targetFieldDefs_.Clear();
  } else if (atomic) {
    try {
      unit.Discard();
    } catch (const std::exception& e) {
      log += FormatMessage("Error restructuring table. Cannot undo changes due to error: %s",
                           {ErrorText(e)}) +
             kCrLf;
    }
  } else {
    try {
      DeleteTable();
    } catch (const std::exception& e) {
      log += FormatMessage("Error restructuring table. Cannot delete table due to error: %s",
                           {ErrorText(e)}) +
             kCrLf;
    }
    putBack();
  }
  // Forces the indexes to be read again before IndexDefs is next used.
  indexDefsStale_ = true;
  return copied && log.size() == logSize;
}

}  // namespace vrx
