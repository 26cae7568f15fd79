#include "engine/query/sql/VRXSQLTableAccess.h"

#include <algorithm>

#include "engine/query/cursor/VRXCursorResult.h"
#include "engine/query/cursor/VRXSession.h"
#include "engine/storage/records/VRXRecord.h"

namespace vrx {

TVRXSQLTableCursor::TVRXSQLTableCursor(TVRXSQLOwner& owner, const std::string& tableName,
                                       bool inMemory) {
  cursor_.inMemory = inMemory || owner.InMemory();
  cursor_.session = &owner.SessionFor(cursor_.inMemory);
  cursor_.tableName = tableName;
  cursor_.OpenTable();
  buffer_ = std::make_unique<TVRXRecordBuffer>(cursor_);
  cursor_.recordBuffer = buffer_->Span();
}

TVRXSQLTableCursor::~TVRXSQLTableCursor() {
  try {
    cursor_.CloseTable();
  } catch (...) {
    // Closing after a failure: the failure is the one reported.
  }
}

bool TVRXSQLTableCursor::MoveTo(const TVRXRecordID& id) {
  cursor_.RestorePosition({false, false, id});
  return cursor_.GetRecord(TVRXReadRequest::kCurrent) == TVRXReadRequest::kFound;
}

TVRXRecordID TVRXSQLTableCursor::CurrentID() const {
  return LoadRecordID(Buffer().data() + cursor_.dataSize);
}

void RaiseCursorResult(const TVRXCursor& cursor) {
  if (cursor.lastResult == crOk) return;
  // The text a dataset shows for the code; it carries its own number.
  throw Exception(EngineErrorText(cursor.lastResult, cursor.lastErrorText));
}

void TVRXSQLTableCursor::Post(bool isInsert) {
  cursor_.Post(isInsert);
  if (cursor_.lastResult == crCheckFailed) {
    // A refused record names its table: a statement may write several.
    throw Exception(EngineErrorText(cursor_.lastResult, cursor_.lastErrorText) + " (table " +
                    cursor_.tableName + ")");
  }
  RaiseCursorResult(cursor_);
}

void TVRXSQLTableCursor::Delete() {
  cursor_.Delete();
  RaiseCursorResult(cursor_);
}

void TVRXSQLTableCursor::Edit() {
  cursor_.Edit();
  RaiseCursorResult(cursor_);
}

void TVRXSQLTableCursor::Assign(int32_t fieldNo, const TVRXVariant* value) {
  if (value == nullptr) throw EVRXException("Value is Null", 30359);
  try {
    cursor_.SetFieldValue(*value, fieldNo, Buffer());
  } catch (const EVRXException& e) {
    throw EVRXException("%s (table %s, field %s)",
                        {e.Text(), cursor_.tableName, cursor_.fieldDefs.Field(fieldNo).Name()},
                        e.NativeError());
  }
}

void TVRXStatementUndo::Undo() {
  // The statement may have left a filter or a range on the cursor: the
  // records to put back are reached by their IDs alone.
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    switch (entry->kind) {
      case kInserted:
        if (!table_.MoveTo(entry->id)) throw EVRXException("Record not found", 30602);
        table_.Delete();
        break;
      case kUpdated:
        if (!table_.MoveTo(entry->id)) throw EVRXException("Record not found", 30602);
        table_.Edit();
        std::copy(entry->record.begin(), entry->record.end(), table_.Buffer().begin());
        table_.Post(false);
        break;
      case kDeleted:
        std::copy(entry->record.begin(), entry->record.end(), table_.Buffer().begin());
        table_.Post(true);
        break;
    }
  }
  entries_.clear();
}

}  // namespace vrx
