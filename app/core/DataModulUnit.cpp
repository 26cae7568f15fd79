/*
 * Builds and runs the tournament data module: the constructor wires one database component, four
 * table components, three data sources and a query in BuildComponents. OpenOrCreate or
 * OpenExisting then connect the database to a file, and ActivateTables opens the tables. Reads
 * walk a table through Walk, which puts the cursor back afterwards; writes of several records go
 * through InTransaction, whose depth counter lets nested calls share one database transaction.
 * tblSeskupeni and tblSeskupeniWin both sit on "seskupeni", so a write through one is followed by
 * Reread of the other. pointTotals_ feeds the calculated SumBody field and is cleared whenever the
 * database closes or the tables reopen.
 */
#include "app/core/DataModulUnit.h"

#include <algorithm>
#include <functional>

#include "app/core/CoreErrors.h"
#include "app/core/WindowTexts.h"
#include "platform/data/DataSet.h"

namespace pelvaro {

// Global handle; the destructor clears it only while it still points at the instance being
// destroyed, so tearing down another instance leaves it alone.
TData* Data = nullptr;

namespace {

using vrx::data::TDataSet;
using vrx::data::TField;
using vrx::data::TFieldKind;
using vrx::data::TFieldType;

// Alias given to the database component and set as the database name of every table component and
// of the query.
constexpr const char* kDatabaseName = "turnaj";
// The tables OpenExisting requires; their order only sets the order of names in its missing-tables
// message.
constexpr const char* kTableNames[] = {"hraci", "seskupeni", "param"};

// A tournament file that cannot be used: the message names it and the cause.
class ETournamentFileError : public vrx::Exception {
 public:
  // Message: fixed text, the file name in quotes, a colon, then the cause.
  ETournamentFileError(const std::string& file, const std::string& cause)
      : vrx::Exception("Soubor turnaje \"" + file + "\": " + cause) {}
};

// A NULL field maps to nullopt; any other value is narrowed from the engine integer to int.
std::optional<int> OptionalInt(const TField& field) {
  if (field.IsNull()) return std::nullopt;
  return static_cast<int>(field.AsInteger());
}

// Inverse of OptionalInt: nullopt clears the field to NULL rather than writing 0.
void SetOptionalInt(TField& field, const std::optional<int>& value) {
  if (value) {
    field.SetAsInteger(*value);
  } else {
    field.Clear();
  }
}

// Walks `set` from its first record with its controls disabled, and puts
// it back on the record it stood on.
void Walk(TDataSet& set, const std::function<void(TDataSet&)>& visit) {
  // Leaves any pending edit or insert state before the bookmark is taken, so the bookmark marks a
  // browsed record.
  set.CheckBrowseMode();
  // When the bookmark is empty or its record is no longer valid after the visits, the set stays
  // where the loop left it, past the last record.
  const vrx::data::TBookmark mark = set.GetBookmark();
  // Controls stay disabled for the whole walk; both the error path and the normal path enable them
  // again.
  set.DisableControls();
  try {
    for (set.First(); !set.Eof(); set.Next()) visit(set);
  } catch (...) {
    // On an error the set is not moved back to the bookmark; only the controls come back, and the
    // exception passes on.
    set.EnableControls();
    throw;
  }
  if (!mark.empty() && set.BookmarkValid(mark)) set.GotoBookmark(mark);
  set.EnableControls();
}

// Reads a table component again from its first record, after records it
// may have stood on were deleted through another component.
void Reread(TDataSet& set) {
  // An inactive component has nothing to reread.
  if (!set.Active()) return;
  // An unposted edit or insert is dropped before moving, since it may refer to a record that no
  // longer exists.
  if (set.State() != vrx::data::TDataSetState::dsBrowse) set.Cancel();
  set.First();
}

std::unique_ptr<vrx::TVRXTable> MakeTable(TData* owner, const char* componentName,
                                          const char* tableName) {
  auto table = std::make_unique<vrx::TVRXTable>(owner);
  table->SetName(componentName);
  table->SetDatabaseName(kDatabaseName);
  table->SetTableName(tableName);
  // Disk-backed, writable and not exclusive, so that two components such as tblSeskupeni and
  // tblSeskupeniWin can have the same table open.
  table->SetInMemory(false);
  table->SetReadOnly(false);
  table->SetExclusive(false);
  table->storeDefs = true;
  return table;
}

// Creates a persistent field of FieldClass and hands it to the table; the returned reference lets
// callers chain setters such as SetDisplayLabel.
template <class FieldClass>
TField& AddField(vrx::TVRXTable& table, const char* name, int32_t size = 0,
                 TFieldKind kind = TFieldKind::fkData) {
  return table.AddField(std::make_unique<FieldClass>(name, size, kind));
}

// The persistent fields of a table on "seskupeni", with the looked-up name.
void AddSeatingFields(vrx::TVRXTable& table, vrx::TVRXTable& players) {
  // The field definitions give the stored columns, all integers; the persistent fields added below
  // are what the component shows, including the lookup Jmeno, which has no column of its own.
  auto& fieldDefs = table.FieldDefs();
  for (const char* name : {"id_hrace", "Stul", "Kolo", "Body", "Skore"})
    fieldDefs.Add(name, TFieldType::ftInteger);
  AddField<vrx::data::TIntegerField>(table, "id_hrace").SetDisplayLabel("id");
  TField& name = AddField<vrx::data::TStringField>(table, "Jmeno", kPlayerNameSize,
                                                   TFieldKind::fkLookup);
  name.SetDisplayLabel("Jméno");
  // The record's id_hrace is matched against id in `players`, and that player's Jmeno is shown.
  name.keyFields = "id_hrace";
  name.lookupDataSet = &players;
  name.lookupKeyFields = "id";
  name.lookupResultField = "Jmeno";
  AddField<vrx::data::TIntegerField>(table, "Stul").SetDisplayLabel("Stůl");
  AddField<vrx::data::TIntegerField>(table, "Kolo");
  AddField<vrx::data::TIntegerField>(table, "Body");
  AddField<vrx::data::TIntegerField>(table, "Skore").SetDisplayLabel("Skóre");
}

}  // namespace

TData::TData() { BuildComponents(); }

TData::~TData() {
  // Clears the global only when it refers to this instance.
  if (Data == this) Data = nullptr;
  // Datasets and sources go before the database they use.
  SQL.reset();
  dsParam.reset();
  dsSeskupeniWin.reset();
  dsHraci.reset();
  tblParam.reset();
  tblSeskupeniWin.reset();
  tblSeskupeni.reset();
  tblHraci.reset();
  // An open connection is closed explicitly before the component is destroyed.
  if (Database && Database->Connected()) Database->Close();
  Database.reset();
}

void TData::BuildComponents() {
  SetName("Data");
  Database = std::make_unique<vrx::TVRXDatabase>(this);
  Database->SetName("Database");
  Database->SetDatabaseName(kDatabaseName);
  // The database starts on kDefaultTournamentFile; OpenOrCreate and OpenExisting set the file
  // actually used.
  Database->SetDatabaseFileName(std::string(kDefaultTournamentFile));
  Database->exclusive = false;
  Database->multiUser = false;
  Database->maxConnections = 500;
  Database->SetSessionName("Default");

  tblHraci = MakeTable(this, "tblHraci", "hraci");
  tblHraci->FieldDefs().Add("Jmeno", TFieldType::ftString, kPlayerNameSize);
  tblHraci->FieldDefs().Add("Rating", TFieldType::ftInteger);
  // id is an autoincrement column, yet ReplacePlayers writes it explicitly so that player numbers
  // are kept through a replace.
  tblHraci->FieldDefs().Add("id", TFieldType::ftAutoInc);
  AddField<vrx::data::TAutoIncField>(*tblHraci, "id").SetDisplayWidth(12);
  AddField<vrx::data::TStringField>(*tblHraci, "Jmeno", kPlayerNameSize).SetDisplayWidth(24);
  dsHraci = std::make_unique<vrx::data::TDataSource>(this);
  dsHraci->SetName("dsHraci");
  dsHraci->SetDataSet(tblHraci.get());

  tblSeskupeni = MakeTable(this, "tblSeskupeni", "seskupeni");
  AddSeatingFields(*tblSeskupeni, *tblHraci);
  // A second component on "seskupeni" for the window: it alone carries the calculated SumBody, the
  // round filter and the user sort index, while tblSeskupeni is the one the module walks and
  // writes.
  tblSeskupeniWin = MakeTable(this, "tblSeskupeniWin", "seskupeni");
  AddSeatingFields(*tblSeskupeniWin, *tblHraci);
  AddField<vrx::data::TIntegerField>(*tblSeskupeniWin, "SumBody", 0, TFieldKind::fkCalculated);
  // Captures this; the handler lives in tblSeskupeniWin, which the module owns and resets in its
  // destructor.
  tblSeskupeniWin->onCalcFields = [this](TDataSet& set) { CalcSeatingFields(set); };
  dsSeskupeniWin = std::make_unique<vrx::data::TDataSource>(this);
  dsSeskupeniWin->SetName("dsSeskupeniWin");
  dsSeskupeniWin->SetDataSet(tblSeskupeniWin.get());

  tblParam = MakeTable(this, "tblParam", "param");
  tblParam->FieldDefs().Add("Kolo", TFieldType::ftInteger);
  AddField<vrx::data::TIntegerField>(*tblParam, "Kolo");
  dsParam = std::make_unique<vrx::data::TDataSource>(this);
  dsParam->SetName("dsParam");
  dsParam->SetDataSet(tblParam.get());

  // One query serves both QueryInteger and RunUserSql; each closes it before setting new text.
  SQL = std::make_unique<vrx::TVRXQuery>(this);
  SQL->SetName("SQL");
  SQL->SetDatabaseName(kDatabaseName);
  SQL->SetReadOnly(true);
  SQL->SetInMemory(false);
  SQL->SetDataSource(dsParam.get());
}

// --- opening ---

void TData::OpenOrCreate(const std::string& fileName) {
  try {
    Database->SetDatabaseFileName(fileName);
    // The name is stored before connecting, so FileName reports the requested file even when
    // opening fails.
    fileName_ = fileName;
    // A missing file is created; an existing file is opened as it stands.
    if (!Database->Exists()) Database->CreateDatabase();
    Database->Open();
    CreateMissingTables();
  } catch (const ETournamentFileError&) {
    // Already carries the file name, so it passes on without being wrapped a second time.
    throw;
  } catch (const std::exception& e) {
    // Any other failure closes a half-opened connection and is rewrapped with the file name and
    // the original message as the cause.
    if (Database->Connected()) CloseDatabase();
    throw ETournamentFileError(fileName, e.what());
  }
  // Activation runs outside the try, so a failure there is not wrapped and leaves the database
  // connected.
  ActivateTables();
}

void TData::CreateMissingTables() {
  // Only the three primary components: tblSeskupeniWin shares "seskupeni" with tblSeskupeni and
  // needs no table of its own.
  for (vrx::TVRXTable* table : {tblHraci.get(), tblSeskupeni.get(), tblParam.get()}) {
    if (!Database->TableExists(table->TableName())) table->CreateTable();
  }
}

void TData::OpenExisting(const std::string& fileName) {
  // A previous connection is closed first, so a refused file leaves the module disconnected.
  if (Database->Connected()) CloseDatabase();
  try {
    Database->SetDatabaseFileName(fileName);
    fileName_ = fileName;
    if (!Database->Exists()) throw ETournamentFileError(fileName, "soubor neexistuje");
    Database->Open();
    std::string missing;
    // Every missing name is collected before refusing; a file holding only "hraci" gives the cause
    // ending in "seskupeni, param".
    for (const char* table : kTableNames) {
      if (!Database->TableExists(table)) missing += (missing.empty() ? "" : ", ") + std::string(table);
    }
    if (!missing.empty()) {
      throw ETournamentFileError(fileName, "není to soubor turnaje, chybí tabulky: " + missing);
    }
  } catch (const ETournamentFileError&) {
    // A refusal also closes the connection opened for the check.
    if (Database->Connected()) CloseDatabase();
    throw;
  } catch (const std::exception& e) {
    if (Database->Connected()) CloseDatabase();
    throw ETournamentFileError(fileName, e.what());
  }
  ActivateTables();
}

void TData::CloseDatabase() {
  // The totals belong to the file being closed and must not be shown for the next one.
  pointTotals_.clear();
  Database->Close();
}

bool TData::IsConnected() const { return Database->Connected(); }

void TData::ActivateTables() {
  // Refuses at once rather than letting each table component fail on its own.
  if (!IsConnected()) throw vrx::Exception(std::string(kNotConnectedError));
  // Reopening starts with no totals, so SumBody stays empty until FillPointTotals runs again.
  pointTotals_.clear();
  tblHraci->Open();
  tblSeskupeni->Open();
  tblSeskupeniWin->Open();
  tblParam->Open();
}

void TData::ApplyRoundFilter() {
  // Only a filter that is already on is renewed; an unfiltered window stays unfiltered.
  if (!tblSeskupeniWin->Filtered()) return;
  const int round = CurrentRound();
  // With no round stored, the previous filter text stays.
  if (round <= 0) return;
  // Round 3 gives the filter text "Kolo = 3".
  tblSeskupeniWin->SetFilter("Kolo = " + std::to_string(round));
  tblSeskupeniWin->SetFiltered(true);
}

// --- the current round ---

int TData::CurrentRound() const {
  // An inactive or empty param table reads as round 0, the same as a NULL Kolo.
  if (!tblParam->Active() || tblParam->IsEmpty()) return 0;
  TField& kolo = tblParam->FieldByName("Kolo");
  return kolo.IsNull() ? 0 : static_cast<int>(kolo.AsInteger());
}

void TData::SetCurrentRound(int k) {
  // An edit or insert already in progress is reused; otherwise an empty table gets its one record
  // appended, and a non-empty one is edited at its current record.
  if (tblParam->State() != vrx::data::TDataSetState::dsEdit &&
      tblParam->State() != vrx::data::TDataSetState::dsInsert) {
    if (tblParam->IsEmpty()) {
      tblParam->Append();
    } else {
      tblParam->Edit();
    }
  }
  tblParam->FieldByName("Kolo").SetAsInteger(k);
  tblParam->Post();
  // Renewed after the post, so the window follows the round just stored.
  ApplyRoundFilter();
}

// --- questions ---

int TData::RoundsPaired() { return QueryInteger("SELECT MAX(Kolo) as result FROM seskupeni;"); }

int TData::MaxPlayerId() { return QueryInteger("SELECT MAX(id) as result FROM hraci;"); }

int TData::QueryInteger(const std::string& text) {
  // Any earlier result is closed before the text changes, and the query is closed again afterwards
  // so the next caller finds it idle.
  SQL->Close();
  SQL->SetSQLText(text);
  SQL->Open();
  // 0 for no column, no row or NULL; MAX(Kolo) over an empty "seskupeni" gives NULL and so 0.
  const int value = SQL->FieldCount() == 0 || SQL->IsEmpty() || SQL->Fields(0).IsNull()
                        ? 0
                        : static_cast<int>(SQL->Fields(0).AsInteger());
  SQL->Close();
  return value;
}

// --- players ---

std::vector<PlayerEntry> TData::ReadPlayers() {
  std::vector<PlayerEntry> players;
  // Rows in table order; Walk puts the cursor back afterwards.
  Walk(*tblHraci, [&](TDataSet& set) {
    players.push_back({static_cast<int>(set.FieldByName("id").AsInteger()),
                       set.FieldByName("Jmeno").AsString()});
  });
  return players;
}

void TData::ReplacePlayers(const std::vector<PlayerEntry>& players) {
  TDataSet& set = *tblHraci;
  // Walk is not used: the table is rebuilt, so the old position has no meaning and the cursor ends
  // on the first record instead.
  set.CheckBrowseMode();
  set.DisableControls();
  try {
    InTransaction([&] {
      // Deleting from the first record until the set is empty removes every player inside the
      // transaction.
      set.First();
      while (!set.IsEmpty()) set.Delete();
      for (const PlayerEntry& player : players) {
        set.Append();
        // Written as text so the stored id equals the entry's number, not a new autoincrement
        // value.
        set.FieldByName("id").SetAsString(std::to_string(player.id));
        set.FieldByName("Jmeno").SetAsString(player.name);
        set.Post();
      }
    });
  } catch (...) {
    // A half-filled record is cancelled, the controls come back, and the set is reread because the
    // rollback changed the records under the cursor.
    if (set.State() != vrx::data::TDataSetState::dsBrowse) set.Cancel();
    set.EnableControls();
    Reread(set);
    throw;
  }
  set.EnableControls();
  set.First();
}

// --- seating ---

std::vector<SeatingRecord> TData::ReadSeating() {
  std::vector<SeatingRecord> records;
  Walk(*tblSeskupeni, [&](TDataSet& set) {
    // Each column stays optional, so empty cells come back unchanged through ReplaceSeating.
    records.push_back({OptionalInt(set.FieldByName("id_hrace")), OptionalInt(set.FieldByName("Stul")),
                       OptionalInt(set.FieldByName("Kolo")), OptionalInt(set.FieldByName("Body")),
                       OptionalInt(set.FieldByName("Skore"))});
  });
  return records;
}

void TData::DeleteEmptySeating() {
  TDataSet& set = *tblSeskupeni;
  set.CheckBrowseMode();
  InTransaction([&] {
    set.First();
    // After Delete the loop does not call Next, so the record now under the cursor is tested next;
    // Next runs only past a kept record.
    while (!set.Eof()) {
      if (set.FieldByName("id_hrace").IsNull()) {
        set.Delete();
      } else {
        set.Next();
      }
    }
  });
}

// No transaction of its own: callers run it inside one.
void TData::EmptySeatingRecords() {
  TDataSet& set = *tblSeskupeni;
  set.First();
  while (!set.IsEmpty()) set.Delete();
}

void TData::ReplaceSeating(const std::vector<SeatingRecord>& records) {
  TDataSet& set = *tblSeskupeni;
  set.CheckBrowseMode();
  // The window component must not hold an edit while its records are deleted underneath it.
  tblSeskupeniWin->CheckBrowseMode();
  try {
    InTransaction([&] {
      EmptySeatingRecords();
      for (const SeatingRecord& record : records) {
        set.Append();
        SetOptionalInt(set.FieldByName("id_hrace"), record.idHrace);
        SetOptionalInt(set.FieldByName("Stul"), record.stul);
        SetOptionalInt(set.FieldByName("Kolo"), record.kolo);
        SetOptionalInt(set.FieldByName("Body"), record.body);
        SetOptionalInt(set.FieldByName("Skore"), record.skore);
        set.Post();
      }
    });
  } catch (...) {
    // Both components are reread after a rollback; on success only the window needs it, since
    // tblSeskupeni did the writing.
    Reread(set);
    Reread(*tblSeskupeniWin);
    throw;
  }
  Reread(*tblSeskupeniWin);
}

void TData::AwardPoints(int round) {
  // Checked and computed whole before the first record changes.
  const std::map<size_t, int> points = AwardRoundPoints(ReadSeating(), round);
  TDataSet& set = *tblSeskupeni;
  tblSeskupeniWin->CheckBrowseMode();
  try {
    InTransaction([&] {
      size_t index = 0;
      // index counts records in table order, the order ReadSeating produced, so the keys of
      // `points` line up with the records.
      for (set.First(); !set.Eof(); set.Next(), ++index) {
        auto found = points.find(index);
        // Records not in the map, such as those of other rounds, keep their Body.
        if (found == points.end()) continue;
        set.Edit();
        set.FieldByName("Body").SetAsInteger(found->second);
        set.Post();
      }
    });
  } catch (...) {
    Reread(set);
    throw;
  }
  Reread(*tblSeskupeniWin);
}

void TData::FillPointTotals(int round) {
  // Totals over rounds up to `round`; rereading the window brings its records back so SumBody is
  // calculated from the new totals.
  pointTotals_ = PointTotals(ReadSeating(), round);
  Reread(*tblSeskupeniWin);
}

void TData::CalcSeatingFields(TDataSet& set) {
  // With no totals SumBody stays empty, as it does right after ActivateTables.
  if (pointTotals_.empty()) return;
  const TField& player = set.FieldByName("id_hrace");
  if (player.IsNull()) return;
  // A player without a total also leaves SumBody empty.
  auto found = pointTotals_.find(static_cast<int>(player.AsInteger()));
  if (found != pointTotals_.end()) set.FieldByName("SumBody").SetAsInteger(found->second);
}

void TData::SortSeating(const std::string& field) {
  // An unsortable field name is ignored without an error.
  if (!IsSortableField(field)) return;
  // Index changes need the table alone: both components on it close.
  tblSeskupeniWin->Close();
  tblSeskupeni->Close();
  try {
    // Any earlier user index is dropped, so only one sort is in force.
    tblSeskupeniWin->DeleteAllIndexes();
    tblSeskupeniWin->AddIndex("userindex", SortIndexFields(field), 0);
    tblSeskupeniWin->SetIndexName("userindex");
  } catch (...) {
    // On failure the window reopens with no index name and the error passes on.
    tblSeskupeni->Open();
    tblSeskupeniWin->SetIndexName("");
    tblSeskupeniWin->Open();
    throw;
  }
  // tblSeskupeni reopens first, then the window with its new index.
  tblSeskupeni->Open();
  tblSeskupeniWin->Open();
}

// --- SQL ---

TData::SqlResult TData::RunUserSql(const std::string& text) {
  SQL->Close();
  SQL->SetSQLText(text);
  SqlResult result;
  try {
    // Opening runs the text; a text without a result has run once by the
    // time the query finds that it has no rows to show.
    SQL->Open();
  } catch (const vrx::data::EDatabaseError& e) {
    // Only the engine's table-handle error is taken as a statement without rows; any other
    // database error passes on.
    if (std::string_view(e.what()).find("Error creating table handle") == std::string_view::npos) throw;
    result.rows = false;
    // A negative count is reported as 0.
    result.rowsAffected = std::max<int64_t>(SQL->RowsAffected(), 0);
    // The statement may have changed any table, so all four components are reread.
    Reread(*tblHraci);
    Reread(*tblSeskupeni);
    Reread(*tblSeskupeniWin);
    Reread(*tblParam);
    return result;
  }
  // Only the first column of each row is returned, as text.
  for (SQL->First(); !SQL->Eof(); SQL->Next()) result.values.push_back(SQL->Fields(0).AsString());
  SQL->Close();
  return result;
}

// --- transactions ---

void TData::BeginWork() {
  // Only the outermost BeginWork starts a transaction; the depth counts the nesting.
  if (transactionDepth_++ == 0) Database->StartTransaction();
}

void TData::EndWork() {
  // Only the outermost EndWork commits; an inner one only lowers the depth.
  if (--transactionDepth_ == 0) Database->Commit(true);
}

void TData::AbortWork() {
  // An inner abort only lowers the depth: with depth 2, an inner failure goes to 1, the rethrown
  // error reaches the outer InTransaction, and its abort at 0 rolls back all the work.
  if (--transactionDepth_ == 0) Database->Rollback();
}

}  // namespace pelvaro
