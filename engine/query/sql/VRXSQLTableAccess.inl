// Template part of VRXSQLTableAccess.h.
#pragma once

#include "engine/query/cursor/VRXSession.h"

namespace vrx {

inline constexpr int32_t kWriteLock = 4;
// A failed statement inside a transaction whose changes could not be put back.
inline constexpr int32_t kErrStatementUndo = 30601;
inline constexpr int32_t kWriteLockAttempts = 2250;
inline constexpr int32_t kWriteLockDelayMs = 40;

template <typename Change>
void RunAsUnit(TVRXSQLTableCursor& table, TVRXStatementUndo& undo, int32_t lockCode,
               Change&& change) {
  TVRXLocalCursor& cursor = table.Cursor();
  const bool explicitTransaction = cursor.session->inTransaction;
  if (!cursor.LockTable(kWriteLock, kWriteLockAttempts, kWriteLockDelayMs))
    throw EVRXException("Table is locked", lockCode);
  try {
    if (explicitTransaction) {
      try {
        change();
      } catch (const std::exception& failure) {
        try {
          undo.Undo();
        } catch (const std::exception& e) {
          // Half a statement must not pass unnoticed into a COMMIT.
          throw EVRXException("%s (its changes could not be undone: %s)",
                              {failure.what(), e.what()}, kErrStatementUndo);
        }
        throw;
      }
    } else {
      cursor.BeginImplicitTransaction();
      try {
        change();
        cursor.CommitImplicitTransaction();
      } catch (...) {
        cursor.RollbackImplicitTransaction();
        throw;
      }
    }
  } catch (...) {
    cursor.UnlockTable(kWriteLock, false);
    throw;
  }
  cursor.UnlockTable(kWriteLock, false);
}

}  // namespace vrx
