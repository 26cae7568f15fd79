/*
 * Runs SQL text for a dataset through an engine SQL processor. SetSQL stores the lines and rescans
 * them for ":name" parameters, keeping the values of names that survive. PrepareProcessor builds
 * the processor lazily from processedText_, Run binds parameters and executes, and InternalOpen
 * turns the returned cursor into the dataset's rows. The processor is released by EndOperation
 * once no operation bit is set. Owner gives the processor the held database's engine session, and
 * MasterLink reopens the query when the master dataset moves.
 */
#include "engine/components/VRXQuery.h"

#include <sstream>

#include "engine/components/VRXDatabase.h"
#include "engine/query/algebra/VRXRelationalAlgebra.h"
#include "engine/query/sql/VRXSQLProcessor.h"
#include "platform/data/Field.h"

namespace vrx {

// --- parameters ---------------------------------------------------------------------------------

TVRXQueryParam* TVRXQueryParams::FindParam(const std::string& name) {
  // Returns the first item whose name matches by data::SameName, as a pointer into items_.
  for (TVRXQueryParam& param : items_)
    if (data::SameName(param.name, name)) return &param;
  return nullptr;
}

TVRXQueryParam& TVRXQueryParams::ParamByName(const std::string& name) {
  TVRXQueryParam* param = FindParam(name);
  if (param == nullptr) data::DatabaseErrorFmt("Parameter '%s' not found", {name});
  return *param;
}

// Returns each parameter name once, in order of first appearance; for "x = :id and y = ':no' --
// :c" the result is just {"id"}, since quotes and comments are skipped.
std::vector<std::string> TVRXQueryParams::ParseSQL(const std::string& text) {
  std::vector<std::string> names;
  const auto isNameChar = [](char c) {
    // Bytes of 0x80 and above count as name characters, so a multi-byte UTF-8 name stays whole.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
  };
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      // A quoted text, a back-quoted or bracketed name: its closing
      // character written twice stands for itself.
      const char close = c == '[' ? ']' : c;
      for (++i; i < text.size(); ++i) {
        // Inside back quotes a backslash also escapes the next character; an unclosed quote runs
        // to the end of the text.
        if (c == '`' && text[i] == '\\') {
          ++i;
        } else if (text[i] == close) {
          if (i + 1 < text.size() && text[i + 1] == close)
            ++i;
          else
            break;
        }
      }
      // Steps past the closing character; after an unclosed quote this moves past the end, which
      // ends the loop.
      ++i;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      // An unclosed block comment swallows the rest of the text.
      const size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
    } else if (c == ':' && i + 1 < text.size() && isNameChar(text[i + 1])) {
      size_t end = i + 1;
      while (end < text.size() && isNameChar(text[end])) ++end;
      std::string name = text.substr(i + 1, end - i - 1);
      bool known = false;
      // A name already found, compared by SameName, is not added again.
      for (const std::string& n : names) known = known || data::SameName(n, name);
      if (!known) names.push_back(std::move(name));
      i = end;
    } else {
      ++i;
    }
  }
  return names;
}

// --- the processor's owner: the query's database -------------------------------------------

class TVRXQuery::Owner final : public TVRXSQLSessionOwner {
 public:
  explicit Owner(TVRXQuery& query) : query_(query) {}
  TVRXLocalSession& Session() override {
    TVRXDatabase* database = query_.HeldDatabase();
    // Both a missing database and a disconnected one raise the same error.
    if (database == nullptr || database->EngineSession() == nullptr)
      throw EVRXException("Nil pointer occured", 30541);
    return *database->EngineSession();
  }
  bool InMemory() const override { return query_.InMemory(); }
  std::string DatabaseName() const override { return query_.DatabaseName(); }
  void FillOperatorContext(TVRXAOContext& context) override {
    TVRXSQLSessionOwner::FillOperatorContext(context);
    // Temporary files are disabled if either the database disables them or the query runs in
    // memory.
    if (TVRXDatabase* database = query_.HeldDatabase())
      context.disableTempFiles = database->disableTempFiles || query_.InMemory();
  }

 private:
  TVRXQuery& query_;
};

// --- the master link --------------------------------------------------------------------------

class TVRXQuery::MasterLink final : public data::TDataLink {
 public:
  explicit MasterLink(TVRXQuery& query) : query_(query) {}

 protected:
  // Reopens only when the master becomes active, not when it closes.
  void ActiveChanged() override {
    if (Active()) query_.MasterChanged();
  }
  void RecordChanged(data::TField* field) override {
    // Only a call without a field reopens the query; an edit of a single master field does not.
    if (field == nullptr) query_.MasterChanged();
  }

 private:
  TVRXQuery& query_;
};

// --- the query ----------------------------------------------------------------------------------

TVRXQuery::TVRXQuery(data::TComponent* owner)
    : TVRXDataSet(owner),
      owner_(std::make_unique<Owner>(*this)),
      masterLink_(std::make_unique<MasterLink>(*this)) {}

TVRXQuery::~TVRXQuery() {
  try {
    Close();
    UnPrepare();
  } catch (...) {
    // Nothing can be reported from a destructor.
  }
  masterLink_->SetDataSource(nullptr);
}

std::string TVRXQuery::SQLText() const {
  std::string text;
  // Lines are joined with "\n" and no trailing newline: {"a","b"} gives "a\nb".
  for (size_t i = 0; i < sql_.size(); ++i) text += (i > 0 ? "\n" : "") + sql_[i];
  return text;
}

void TVRXQuery::SetSQLText(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  // A trailing '\r' is dropped so CRLF text splits like LF text; empty text gives no lines.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  SetSQL(lines);
}

void TVRXQuery::SetSQL(const std::vector<std::string>& lines) {
  // Identical lines keep the prepared processor and the parameters as they are.
  if (lines == sql_) return;
  if (!Loading()) {
    Close();
    UnPrepare();
  }
  sql_ = lines;
  const std::string text = SQLText();
  // Parameters are rebuilt only when checking is on or while loading; a name that disappears loses
  // its value.
  if (paramCheck_ || Loading()) {
    // A colon written between double quotes, as in the string ":", is no
    // parameter marker: the scan skips quoted texts.
    TVRXQueryParams found;
    for (const std::string& name : TVRXQueryParams::ParseSQL(text)) {
      found.Add(name);
      if (TVRXQueryParam* old = params_.FindParam(name)) {
        found.Items(found.Count() - 1).value = old->value;
        found.Items(found.Count() - 1).bound = old->bound;
      }
    }
    params_ = std::move(found);
  }
  processedText_ = text;
}

void TVRXQuery::SetRequestLive(bool value) {
  if (value == requestLive_) return;
  Close();
  UnPrepare();
  requestLive_ = value;
}

data::TDataSource* TVRXQuery::DataSource() const { return masterLink_->DataSource(); }

void TVRXQuery::SetDataSource(data::TDataSource* source) {
  // Refuses a source whose dataset already links back to this query.
  if (source != nullptr && source->IsLinkedTo(this))
    data::DatabaseError("Circular datalinks are not allowed", this);
  masterLink_->SetDataSource(source);
}

void TVRXQuery::Prepare() {
  if (Active()) data::DatabaseError("Cannot perform this operation on an open dataset", this);
  PrepareProcessor();
}

void TVRXQuery::PrepareProcessor() {
  // An existing processor is kept, and its counters are not reset.
  if (processor_ != nullptr) return;
  rowsAffected_ = -1;
  executed_ = false;
  noResult_ = true;
  // Texts shorter than two characters, such as "" or ";", are rejected.
  if (processedText_.size() < 2) data::DatabaseError("No SQL statement available", this);
  auto processor = std::make_unique<TVRXLocalSQLProcessor>(*owner_);
  processor->requestLive = requestLive_;
  processor->inMemory = InMemory();
  processor->SetSQL(processedText_);
  processor_ = std::move(processor);
}

void TVRXQuery::UnPrepare() {
  if (processor_ == nullptr) return;
  // Saves the count so RowsAffected still answers after the processor is freed.
  if (executed_) rowsAffected_ = processor_->RowsAffected();
  processor_.reset();
}

int64_t TVRXQuery::RowsAffected() const {
  return processor_ != nullptr && executed_ ? processor_->RowsAffected() : rowsAffected_;
}

void TVRXQuery::BindParams() {
  // Needs a prepared processor; Run calls PrepareProcessor first.
  TVRXSQLParams& engineParams = processor_->Params();
  engineParams.Clear();
  data::TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
  for (int32_t i = 0; i < params_.Count(); ++i) {
    TVRXQueryParam& param = params_.Items(i);
    data::TValue value = param.value;
    // An unbound parameter follows the master's field of its name.
    if (!param.bound && master != nullptr && master->Active())
      value = master->FieldByName(param.name).Value();
    TVRXSQLParam& engine = engineParams.Add(param.name);
    const TVRXVariant converted = ToVariant(value);
    static_cast<TVRXVariant&>(engine) = converted;
  }
}

// executed_ is set before Execute, so a throw still makes UnPrepare read the processor's count.
TVRXCursor* TVRXQuery::Run() {
  if (sql_.empty()) data::DatabaseError("No SQL statement available", this);
  PrepareProcessor();
  BindParams();
  executed_ = true;
  TVRXCursor* result = processor_->Execute();
  rowsAffected_ = processor_->RowsAffected();
  noResult_ = result == nullptr;
  return result;
}

// On success and on failure the bit is cleared and EndOperation frees the processor unless another
// operation is running.
void TVRXQuery::ExecSQL() {
  CheckInactive();
  SetOperation(opExecute);
  try {
    Run();
  } catch (...) {
    ClearOperation(opExecute);
    EndOperation();
    throw;
  }
  ClearOperation(opExecute);
  EndOperation();
}

void TVRXQuery::InternalOpen() {
  SetOperation(opExecute);
  try {
    // A cursor already handed in is used as it is, without running the statement.
    if (HandedInCursor() == nullptr) {
      TVRXDatabase& database = *HeldDatabase();
      const bool silent = database.silentMode;
      // Silent mode is forced during the run and restored on both paths.
      database.silentMode = true;
      TVRXCursor* result = nullptr;
      try {
        result = Run();
      } catch (...) {
        database.silentMode = silent;
        throw;
      }
      database.silentMode = silent;
      // A statement that yields no cursor cannot be opened as a dataset.
      if (result == nullptr) data::DatabaseError("Error creating table handle", this);
      SetHandedInCursor(result);
      TakeReadOnly(processor_->ReadOnly() || database.ReadOnly());
      result->readOnly = ReadOnly();
    }
    TVRXDataSet::InternalOpen();
  } catch (...) {
    SetHandedInCursor(nullptr);
    ClearOperation(opExecute);
    EndOperation();
    throw;
  }
  // Only the bit is cleared here, so the processor stays prepared while the dataset is open;
  // InternalClose's EndOperation releases it.
  ClearOperation(opExecute);
}

void TVRXQuery::InternalClose() {
  TVRXDataSet::InternalClose();
  EndOperation();
}

void TVRXQuery::EndOperation() {
  // Any set bit among the 16 checked keeps the processor alive.
  for (int32_t bit = 0; bit < 16; ++bit)
    if (InOperation(bit)) return;
  UnPrepare();
}

void TVRXQuery::MasterChanged() {
  if (!Active() || masterLink_->DataSet() == nullptr) return;
  // A master in dsSetKey state is editing search keys, so no reopen happens.
  if (masterLink_->DataSet()->State() == data::TDataSetState::dsSetKey) return;
  // Controls are re-enabled even when the reopen throws.
  DisableControls();
  try {
    Close();
    Open();
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

}  // namespace vrx
