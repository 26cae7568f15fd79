// Field objects and field definitions of the dataset framework.
//
// A TFieldDef describes a column as the dataset's source reports it (name,
// data type, size, required, number). A TField is the application's handle
// on one column of the current record: a data field reads and writes the
// record through its dataset (TDataSet::GetFieldData / SetFieldData); a
// calculated field holds a value the OnCalcFields handler assigns; a
// lookup field finds its value in another dataset by key.
//
// Field buffers: a field moves its value in a fixed representation of
// DataSize() bytes:
//   ftString, ftFixedChar, ftGuid   Size + 1 bytes, zero-terminated UTF-8
//   ftWideString                   (Size + 1) 16-bit units, zero-terminated
//   ftSmallint int16, ftWord uint16, ftInteger and ftAutoInc int32,
//   ftLargeint int64, ftBoolean uint16 (non-zero = true)
//   ftFloat, ftCurrency, ftBCD      double
//   ftDate                          int32 day number, day 1 = 1 January of year 1
//   ftTime                          int32 milliseconds since midnight
//   ftDateTime, ftTimeStamp         double: day number * 86,400,000 + milliseconds
//   ftBytes                         Size bytes; ftVarBytes: uint16 length + Size bytes
//   BLOB types                      none (read through the dataset's BLOB stream)
// A TValue of kind DateTime counts days since 30 December 1899 (day number
// 693,594), the fraction being the time of day.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/DataCommon.h"

namespace vrx::data {

class TDataSet;

// Day number of 30 December 1899, the origin of a DateTime value.
inline constexpr int32_t kDateDelta = 693594;
inline constexpr int32_t kMSecsPerDay = 86400000;

class TFieldDef {
 public:
  TFieldDef(std::string name, TFieldType type, int32_t size, bool required, int32_t fieldNo)
      : name(std::move(name)), dataType(type), size(size), required(required), fieldNo(fieldNo) {}
  std::string name;
  TFieldType dataType;
  int32_t size;
  bool required;
  int32_t fieldNo;  // 1-based position among the source's fields
};

class TFieldDefs {
 public:
  void Clear() { items_.clear(); }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TFieldDef& Add(const std::string& name, TFieldType type, int32_t size = 0, bool required = false);
  TFieldDef& operator[](int32_t i) { return items_.at(static_cast<size_t>(i)); }
  const TFieldDef& operator[](int32_t i) const { return items_.at(static_cast<size_t>(i)); }
  int32_t IndexOf(std::string_view name) const;
  const TFieldDef* Find(std::string_view name) const;
  void Assign(const TFieldDefs& other) { items_ = other.items_; }

 private:
  std::vector<TFieldDef> items_;
};

// Index descriptions as the framework knows them (used to create tables and
// to pick an index by its fields).
enum TIndexOption : uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32,
};

struct TIndexDef {
  std::string name;
  std::string fields;          // ";"-separated
  std::string descFields;
  std::string caseInsFields;
  uint8_t options = 0;         // TIndexOption bits
};

class TIndexDefs {
 public:
  void Clear() { items_.clear(); }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TIndexDef& Add(const std::string& name, const std::string& fields, uint8_t options = 0);
  TIndexDef& operator[](int32_t i) { return items_.at(static_cast<size_t>(i)); }
  const TIndexDef& operator[](int32_t i) const { return items_.at(static_cast<size_t>(i)); }
  int32_t IndexOf(std::string_view name) const;
  const TIndexDef* Find(std::string_view name) const;
  // The first index whose leading fields are exactly `fields` (";" or ","
  // separated, compared ignoring case); nullptr when none.
  const TIndexDef* GetIndexForFields(std::string_view fields, bool caseInsensitive) const;
  void Assign(const TIndexDefs& other) { items_ = other.items_; }
  std::vector<TIndexDef>& Items() { return items_; }

 private:
  std::vector<TIndexDef> items_;
};

class TField {
 public:
  using TFieldNotify = std::function<void(TField&)>;

  TField(TFieldType type, std::string name, int32_t size = 0, TFieldKind kind = TFieldKind::fkData);
  virtual ~TField();
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  TDataSet* DataSet() const { return dataSet_; }
  const std::string& FieldName() const { return fieldName_; }
  TFieldType DataType() const { return dataType_; }
  TFieldKind FieldKind() const { return fieldKind_; }
  void SetFieldKind(TFieldKind kind) { fieldKind_ = kind; }
  bool IsCalculated() const { return fieldKind_ != TFieldKind::fkData; }
  bool IsLookup() const { return fieldKind_ == TFieldKind::fkLookup; }
  bool IsBlob() const { return IsBlobFieldType(dataType_); }
  int32_t Size() const { return size_; }
  void SetSize(int32_t size) { size_ = size; }
  // 1-based number of the column among the dataset's field definitions;
  // 0 for fields that are not data fields or while unbound.
  int32_t FieldNo() const { return fieldNo_; }
  // Position among the dataset's fields.
  int32_t Index() const;

  const std::string& DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  void SetDisplayLabel(std::string label) { displayLabel_ = std::move(label); }
  int32_t DisplayWidth() const;
  void SetDisplayWidth(int32_t width) { displayWidth_ = width; }
  bool Visible() const { return visible_; }
  void SetVisible(bool value) { visible_ = value; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  bool Required() const { return required_; }
  void SetRequired(bool value) { required_ = value; }

  // Lookup settings: the value of a lookup field is the LookupResultField
  // of the LookupDataSet record whose LookupKeyFields equal this record's
  // KeyFields.
  std::string keyFields;
  TDataSet* lookupDataSet = nullptr;
  std::string lookupKeyFields;
  std::string lookupResultField;

  TFieldNotify onValidate;  // before a new value is stored; may raise
  TFieldNotify onChange;    // after a value was stored

  // Bytes of the field buffer (see the file comment).
  int32_t DataSize() const;

  // The raw field buffer through the dataset; false when NULL.
  bool GetData(void* buffer) const;
  // Stores a field buffer (nullptr = NULL) through the dataset.
  void SetData(const void* buffer);

  bool IsNull() const;
  void Clear() { SetData(nullptr); }
  TValue Value() const;
  void SetValue(const TValue& value);
  std::string AsString() const;
  void SetAsString(const std::string& text);
  int64_t AsInteger() const;
  void SetAsInteger(int64_t value);
  double AsFloat() const;
  void SetAsFloat(double value);
  bool AsBoolean() const;
  void SetAsBoolean(bool value);
  // Days since 30 December 1899.
  double AsDateTime() const;
  void SetAsDateTime(double value);
  std::string DisplayText() const { return AsString(); }
  // Whether a value can be stored now: the dataset can modify and the field
  // is not read-only.
  bool CanModify() const;

  // The value of a field buffer and back (used by the dataset for
  // calculated fields and by the engine for conversions).
  TValue DecodeBuffer(const void* buffer) const;
  std::vector<uint8_t> EncodeValue(const TValue& value) const;

 private:
  friend class TDataSet;
  void Validate(const void* buffer);

  TDataSet* dataSet_ = nullptr;
  std::string fieldName_;
  TFieldType dataType_;
  int32_t size_;
  TFieldKind fieldKind_;
  int32_t fieldNo_ = 0;
  // Offset in the dataset's calculated-field area (calculated and lookup).
  int32_t offset_ = 0;
  std::string displayLabel_;
  int32_t displayWidth_ = 0;
  bool visible_ = true;
  bool readOnly_ = false;
  bool required_ = false;
  // Whether the dataset made this field for a definition (no persistent
  // fields): such fields go when the dataset closes.
  bool defaultField_ = false;
};

// The usual field classes: a data type fixed at construction.
#define VRX_DATA_FIELD_CLASS(Class, Type)                                          \
  class Class : public TField {                                                   \
   public:                                                                        \
    explicit Class(std::string name, int32_t size = 0,                            \
                   TFieldKind kind = TFieldKind::fkData)                           \
        : TField(TFieldType::Type, std::move(name), size, kind) {}                \
  };
VRX_DATA_FIELD_CLASS(TStringField, ftString)
VRX_DATA_FIELD_CLASS(TWideStringField, ftWideString)
VRX_DATA_FIELD_CLASS(TSmallintField, ftSmallint)
VRX_DATA_FIELD_CLASS(TIntegerField, ftInteger)
VRX_DATA_FIELD_CLASS(TWordField, ftWord)
VRX_DATA_FIELD_CLASS(TAutoIncField, ftAutoInc)
VRX_DATA_FIELD_CLASS(TLargeintField, ftLargeint)
VRX_DATA_FIELD_CLASS(TBooleanField, ftBoolean)
VRX_DATA_FIELD_CLASS(TFloatField, ftFloat)
VRX_DATA_FIELD_CLASS(TCurrencyField, ftCurrency)
VRX_DATA_FIELD_CLASS(TDateField, ftDate)
VRX_DATA_FIELD_CLASS(TTimeField, ftTime)
VRX_DATA_FIELD_CLASS(TDateTimeField, ftDateTime)
VRX_DATA_FIELD_CLASS(TBytesField, ftBytes)
VRX_DATA_FIELD_CLASS(TVarBytesField, ftVarBytes)
VRX_DATA_FIELD_CLASS(TBlobField, ftBlob)
VRX_DATA_FIELD_CLASS(TMemoField, ftMemo)
VRX_DATA_FIELD_CLASS(TGuidField, ftGuid)
#undef VRX_DATA_FIELD_CLASS

// A field of `type` for a definition; nullptr for a type without field class.
std::unique_ptr<TField> CreateFieldForType(TFieldType type, const std::string& name, int32_t size);

}  // namespace vrx::data
