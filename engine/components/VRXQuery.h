// TVRXQuery: the dataset that runs SQL text through the engine's SQL
// processor and shows the result of the text's last statement. It keeps
// the text (lines), the parameters found in it, and an optional master
// data source whose current record gives unbound parameters their values
// (and re-runs the open query when it moves).
//
// Lifecycle: closed and unprepared -> (Prepare, implicit in running)
// prepared -> (Open) open on the result cursor, which belongs to the
// processor -> (Close) prepared -> (when no operation of the query is left,
// a text change or destruction) unprepared. Every run lexes and parses the
// whole text again.
//
// Errors: "No SQL statement available", "Cannot perform this operation on
// an open dataset", "Error creating table handle" (a statement without
// rows opened), "Circular datalinks are not allowed"; lexer, parser and
// statement errors pass through as the engine raises them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/VRXDataSet.h"
#include "engine/query/sql/VRXSQLCommand.h"
#include "platform/data/DataSource.h"

namespace vrx {

class TVRXSQLProcessor;

// One parameter of a query: its name, value and whether the program set
// it (a parameter left unbound follows the master's field of its name).
struct TVRXQueryParam {
  std::string name;
  data::TValue value;
  bool bound = false;

  void SetValue(const data::TValue& v) {
    value = v;
    bound = true;
  }
  void Clear() {
    value = data::TValue();
    bound = false;
  }
};

class TVRXQueryParams {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TVRXQueryParam& Items(int32_t i) { return items_.at(static_cast<size_t>(i)); }
  const TVRXQueryParam& Items(int32_t i) const { return items_.at(static_cast<size_t>(i)); }
  // Names compared ignoring case; nullptr when none.
  TVRXQueryParam* FindParam(const std::string& name);
  // "Parameter '%s' not found" when none.
  TVRXQueryParam& ParamByName(const std::string& name);
  void Clear() { items_.clear(); }
  // The parameters of `text`: a colon followed by a name, outside quoted
  // texts, comments and bracketed names; each name once, in the order of
  // first appearance.
  static std::vector<std::string> ParseSQL(const std::string& text);
  void Add(const std::string& name) { items_.push_back({name, {}, false}); }

 private:
  std::vector<TVRXQueryParam> items_;
};

class TVRXQuery : public TVRXDataSet {
 public:
  explicit TVRXQuery(data::TComponent* owner = nullptr);
  ~TVRXQuery() override;

  // --- the text ---------------------------------------------------------------------------
  const std::vector<std::string>& SQL() const { return sql_; }
  // Replaces the lines when their text differs: the query closes and
  // unprepares, and the parameters are found again (values of parameters
  // that keep their names are kept).
  void SetSQL(const std::vector<std::string>& lines);
  // The lines of `text` (split at line ends).
  void SetSQLText(const std::string& text);
  std::string SQLText() const;
  bool ParamCheck() const { return paramCheck_; }
  void SetParamCheck(bool value) { paramCheck_ = value; }
  bool RequestLive() const { return requestLive_; }
  void SetRequestLive(bool value);
  TVRXQueryParams& Params() { return params_; }
  TVRXQueryParam& ParamByName(const std::string& name) { return params_.ParamByName(name); }

  // --- the master -------------------------------------------------------------------------
  data::TDataSource* DataSource() const;
  // "Circular datalinks are not allowed" for a source that depends on the
  // query itself.
  void SetDataSource(data::TDataSource* source);
  data::TDataSource* MasterDataSource() const override { return DataSource(); }

  // --- running ----------------------------------------------------------------------------
  bool Prepared() const { return processor_ != nullptr; }
  void Prepare();
  void UnPrepare();
  // Runs the text; the query stays closed.
  void ExecSQL();
  // Rows affected by the last run, summed over its statements; -1 before
  // any.
  int64_t RowsAffected() const;
  bool IsQueryComponent() const override { return true; }

 protected:
  std::unique_ptr<TVRXCursor> CreateCursor() override { return nullptr; }
  void InternalOpen() override;
  void InternalClose() override;

 private:
  class Owner;
  class MasterLink;
  // Prepare without the state check (opening runs it).
  void PrepareProcessor();
  // Runs the processor (the database held); the last result or nullptr.
  TVRXCursor* Run();
  // Fills the processor's parameters from Params and the master.
  void BindParams();
  void MasterChanged();
  // Unprepares once no operation of the query is left.
  void EndOperation();

  std::vector<std::string> sql_;
  std::string processedText_;
  bool paramCheck_ = true;
  bool requestLive_ = false;
  TVRXQueryParams params_;
  std::unique_ptr<Owner> owner_;
  std::unique_ptr<TVRXSQLProcessor> processor_;
  std::unique_ptr<MasterLink> masterLink_;
  int64_t rowsAffected_ = -1;
  bool executed_ = false;
  bool noResult_ = true;
};

}  // namespace vrx
