// The common vocabulary of the dataset framework: field kinds and data
// types, dataset states and events, the value a field hands out (TValue),
// the framework's error (EDatabaseError) and the component base that names
// and owns datasets, data sources and the engine's components.
//
// The framework knows no database engine and no user interface: the
// engine's dataset components derive from TDataSet (DataSet.h) and the
// windows adapt data sources (DataSource.h). Not thread-safe: a dataset and
// everything bound to it are used by one thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vrx::data {

// Data types of fields, numbered as the engine numbers its dataset field
// kinds (the numbers appear in "Unknown DataType: '%s'").
enum class TFieldType : uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftADT = 26,
  ftArray = 27,
  ftReference = 28,
  ftDataSet = 29,
  ftOraBlob = 30,
  ftOraClob = 31,
  ftVariant = 32,
  ftInterface = 33,
  ftIDispatch = 34,
  ftGuid = 35,
  ftTimeStamp = 36,
  ftFMTBcd = 37,
};

// The name of a data type ("Integer", "String", ...), as error texts show it.
std::string_view FieldTypeName(TFieldType type);
bool IsBlobFieldType(TFieldType type);

enum class TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };

enum class TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening,
};

// What a dataset tells its data sources and their links.
enum class TDataEvent : uint8_t {
  deFieldChange,      // info: the field
  deRecordChange,     // info: the field, or none for the whole record
  deDataSetChange,    // the records in view changed
  deDataSetScroll,    // the dataset moved
  deLayoutChange,     // fields appeared, vanished or changed their look
  deUpdateRecord,     // controls write their pending edits into the fields
  deUpdateState,      // the state changed
  deCheckBrowseMode,  // controls finish what they edit
  deFocusControl,
};

enum class TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum class TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum class TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };
enum class TDataAction : uint8_t { daFail, daAbort, daRetry };

// Options of Locate and of filters; combine with |.
enum TLocateOptions : uint8_t { loNone = 0, loCaseInsensitive = 1, loPartialKey = 2 };
enum TFilterOptions : uint8_t { foNone = 0, foCaseInsensitive = 1, foNoPartialCompare = 2 };

// A bookmark: the bytes a dataset identifies a record by; empty = none.
using TBookmark = std::vector<uint8_t>;

// A field's value as the application handles it: nothing (NULL), a
// boolean, an integer, a floating-point number, a UTF-8 text or a date
// and time (days since 30 December 1899, the fraction the time of day).
class TValue {
 public:
  enum class Kind : uint8_t { Null, Boolean, Integer, Float, String, DateTime };

  TValue() = default;
  static TValue Null() { return {}; }
  static TValue Boolean(bool v) { return TValue(Kind::Boolean, v); }
  static TValue Integer(int64_t v) { return TValue(Kind::Integer, v); }
  static TValue Float(double v) { return TValue(Kind::Float, v); }
  static TValue String(std::string v) { return TValue(Kind::String, std::move(v)); }
  static TValue DateTime(double v) { return TValue(Kind::DateTime, v); }

  // Implicit forms for key lists: {1, "Adam"}.
  TValue(int v) : TValue(Kind::Integer, int64_t{v}) {}          // NOLINT
  TValue(int64_t v) : TValue(Kind::Integer, v) {}               // NOLINT
  TValue(double v) : TValue(Kind::Float, v) {}                  // NOLINT
  TValue(bool v) : TValue(Kind::Boolean, v) {}                  // NOLINT
  TValue(const char* v) : TValue(Kind::String, std::string(v)) {}  // NOLINT
  TValue(std::string v) : TValue(Kind::String, std::move(v)) {}    // NOLINT

  Kind GetKind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }

  // Conversions; a NULL value reads as false, 0, 0.0 and "". A text that
  // does not convert raises EDatabaseError ("'%s' is not a valid integer
  // value", ... floating point ..., ... boolean ...).
  bool AsBoolean() const;
  int64_t AsInteger() const;
  double AsFloat() const;
  std::string AsString() const;

  bool operator==(const TValue& other) const = default;

 private:
  using Payload = std::variant<std::monostate, bool, int64_t, double, std::string>;
  TValue(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_ = Kind::Null;
  Payload payload_;
};

// The framework's error; the engine's dataset errors derive from it.
class EDatabaseError : public std::exception {
 public:
  explicit EDatabaseError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// Raised when the user or a handler stops an operation silently.
class EAbort : public EDatabaseError {
 public:
  EAbort() : EDatabaseError("Operation aborted") {}
};

// The application's handler of exceptions that cannot travel further (an
// exception in a filter handler or a BLOB stream's change event). Without
// one installed, the message goes to standard error.
using TExceptionHandler = std::function<void(const std::exception&)>;
void SetApplicationExceptionHandler(TExceptionHandler handler);
void ApplicationHandleException(const std::exception& error);

// Formats `format` with %s and %d conversions taken in order from `args`
// (the texts of the framework's messages).
std::string FormatMessage(std::string_view format, const std::vector<std::string>& args);

class TComponent;

// Raises EDatabaseError with `text`; when `component` has a name, the
// message is that name, ": " and the text.
[[noreturn]] void DatabaseError(const std::string& text, const TComponent* component = nullptr);
[[noreturn]] void DatabaseErrorFmt(std::string_view format, const std::vector<std::string>& args,
                                   const TComponent* component = nullptr);

// A named object that may belong to an owner (a window or a data module).
// The owner only groups its components (sessions look their databases up by
// owner); who frees a component is visible in the code that holds it.
class TComponent {
 public:
  explicit TComponent(TComponent* owner = nullptr) : owner_(owner) {}
  virtual ~TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return name_; }
  virtual void SetName(const std::string& name) { name_ = name; }
  TComponent* Owner() const { return owner_; }

  // Set while the component's settings are being read from a stored form;
  // Loaded applies what was deferred (Connected, Active).
  bool Loading() const { return loading_; }
  void BeginLoading() { loading_ = true; }
  virtual void Loaded() { loading_ = false; }

 private:
  std::string name_;
  TComponent* owner_;
  bool loading_ = false;
};

// Splits a field list separated by ";" (and, where `commas`, by ",") into
// trimmed names; empty entries are dropped.
std::vector<std::string> SplitFieldNames(std::string_view list, bool commas = false);
// ASCII case-insensitive equality of names.
bool SameName(std::string_view a, std::string_view b);

}  // namespace vrx::data
