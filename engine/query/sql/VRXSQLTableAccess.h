// What the data-change and definition statements share for reaching a
// table: an open cursor of the statement's session with its record buffer,
// the assignment of an engine value to a field, the failure of a record
// operation as an exception, and the statement's own undo log.
//
// The undo log: inside an explicit transaction a statement's changes are
// not committed by themselves, and a statement that fails half-way must
// not leave half of its rows changed for a later COMMIT to store. The log
// records every record the statement inserted, changed or deleted (with
// the record as it was) and puts them back, newest first, when the
// statement fails; the transaction and its earlier statements stay.
// Outside a transaction the statement's implicit transaction is rolled
// back instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/cursor/VRXCursor.h"
#include "engine/query/sql/VRXSQLCommand.h"

namespace vrx {

// A cursor of the owner's session on one table, opened, with a record
// buffer of its own as the cursor's buffer.
class TVRXSQLTableCursor {
 public:
  // "Table not found, table name = %s" when the table does not exist.
  TVRXSQLTableCursor(TVRXSQLOwner& owner, const std::string& tableName, bool inMemory);
  ~TVRXSQLTableCursor();
  TVRXSQLTableCursor(const TVRXSQLTableCursor&) = delete;
  TVRXSQLTableCursor& operator=(const TVRXSQLTableCursor&) = delete;

  TVRXLocalCursor& Cursor() { return cursor_; }
  std::span<uint8_t> Buffer() const { return buffer_->Span(); }
  std::span<uint8_t> Data() const { return Buffer().first(static_cast<size_t>(cursor_.dataSize)); }

  // Reads the record `id` into the buffer; false when it is gone.
  bool MoveTo(const TVRXRecordID& id);
  // The record ID of the record in the buffer.
  TVRXRecordID CurrentID() const;

  // Post and Delete raising the cursor's failure as "Vraxonte Engine
  // Error # <code> <text>" (the text of a refused check is its message).
  void Post(bool isInsert);
  void Delete();
  void Edit();

  // Assigns `value` to visible field `fieldNo` of the buffer: nullptr
  // raises "Value is Null" (30359); NULL clears the field. A value the
  // field's type cannot take raises the conversion's message naming the
  // table and the field.
  void Assign(int32_t fieldNo, const TVRXVariant* value);

 private:
  TVRXLocalCursor cursor_;
  std::unique_ptr<TVRXRecordBuffer> buffer_;
};

// Raises the failure of the cursor's last record operation, if any.
void RaiseCursorResult(const TVRXCursor& cursor);

// The records one statement changed, to put back when it fails.
class TVRXStatementUndo {
 public:
  explicit TVRXStatementUndo(TVRXSQLTableCursor& table) : table_(table) {}
  void Inserted(const TVRXRecordID& id) { entries_.push_back({kInserted, id, {}}); }
  void Updated(const TVRXRecordID& id, std::vector<uint8_t> old) {
    entries_.push_back({kUpdated, id, std::move(old)});
  }
  void Deleted(std::vector<uint8_t> old) { entries_.push_back({kDeleted, {}, std::move(old)}); }
  // Puts every record back, newest change first. A step that cannot be
  // undone stops the undo with its error.
  void Undo();

 private:
  enum Kind : uint8_t { kInserted, kUpdated, kDeleted };
  struct Entry {
    Kind kind;
    TVRXRecordID id;
    std::vector<uint8_t> record;
  };
  TVRXSQLTableCursor& table_;
  std::vector<Entry> entries_;
};

// Runs `change` over `table` as one unit: outside a transaction in an
// implicit transaction of the cursor (committed at the end, rolled back on
// error), inside the session's transaction with `undo` put back on error.
// The table's write lock is held throughout (`lockCode` names the "Table
// is locked" failure).
template <typename Change>
void RunAsUnit(TVRXSQLTableCursor& table, TVRXStatementUndo& undo, int32_t lockCode,
               Change&& change);

}  // namespace vrx

#include "engine/query/sql/VRXSQLTableAccess.inl"
