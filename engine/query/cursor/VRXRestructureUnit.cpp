/*
 * Groups a table restructure's catalog changes into one unit on a disk database: the constructor
 * refuses a session in a transaction and begins the unit, Commit or Discard ends it, and the
 * destructor discards a unit still open. For other databases no unit is begun and both calls do
 * nothing.
 */
#include "engine/query/cursor/VRXRestructureUnit.h"

#include "engine/base/VRXExcept.h"
#include "engine/query/cursor/VRXSession.h"
#include "engine/storage/catalog/VRXDiskDatabaseData.h"

namespace vrx {

TVRXRestructureUnit::TVRXRestructureUnit(TVRXLocalSession& session) {
  if (session.inTransaction)
    throw EVRXException("Cannot perform '%s' operation on a database in transaction",
                        {"RestructureTable"}, 20180);
  auto* database = dynamic_cast<TVRXDiskDatabaseData*>(&session.DatabaseData());
  if (database == nullptr) return;
  database->BeginCatalogUnit(session.sessionID);
  database_ = database;
}

TVRXRestructureUnit::~TVRXRestructureUnit() {
  try {
    Discard();
  } catch (...) {
    // The restructure's own failure is the one reported.
  }
}

void TVRXRestructureUnit::Commit() {
  if (database_ == nullptr) return;
  TVRXDiskDatabaseData* database = database_;
  // database_ is cleared before the call, so the unit is ended at most once even when that call
  // throws.
  database_ = nullptr;
  database->CommitCatalogUnit();
}

void TVRXRestructureUnit::Discard() {
  if (database_ == nullptr) return;
  TVRXDiskDatabaseData* database = database_;
  database_ = nullptr;
  database->DiscardCatalogUnit();
}

}  // namespace vrx
