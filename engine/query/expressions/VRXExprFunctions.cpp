// String functions, CAST, CASE, MIMETOBIN, the date functions, LASTAUTOINC,
// ROWNUM and subqueries.
#include <string>

#include "engine/base/VRXExcept.h"
#include "engine/query/expressions/VRXExprNode.h"
#include "engine/values/VRXConverts.h"
#include "engine/values/VRXStrUtils.h"
#include "engine/values/VRXTypesRoutines.h"
#include "platform/locale/Locale.h"

namespace vrx {

using B = TVRXBaseFieldType;

namespace {

// Makes `v` a NULL of `type` unless it already has that type, so that the
// typed setters store instead of converting into an earlier result's type.
void Retype(TVRXVariant& v, B type) {
  // Clears only when the types differ. A value_ that already has the type keeps its storage, and
  // the typed setter then overwrites it.
  if (v.DataType() != type) v.Clear(type);
}

// Strips characters with codes up to 0x20, which covers the blank and control characters. For
// std::string, a byte of 0x80 or above in a signed char casts to a large value, so UTF-8
// continuation bytes are never trimmed. Example: "  ab\t" with both flags becomes "ab".
template <typename Text>
Text Trimmed(Text text, bool leading, bool trailing) {
  size_t begin = 0;
  size_t end = text.size();
  if (leading)
    while (begin < end && static_cast<uint32_t>(text[begin]) <= 0x20) ++begin;
  if (trailing)
    while (end > begin && static_cast<uint32_t>(text[end - 1]) <= 0x20) --end;
  return text.substr(begin, end - begin);
}

// Byte offset of the character `index` (0-based) of UTF-8 text, clipped to
// its end.
size_t Utf8Offset(std::string_view text, int64_t index) {
  // Advances one character per Utf8Next step. An index of zero or less gives 0, and an index past
  // the end gives text.size(). Example: in "aéb" (é is two bytes), index 2 gives offset 3.
  size_t pos = 0;
  for (int64_t i = 0; i < index && pos < text.size(); ++i) Utf8Next(text, pos);
  return pos;
}

// Same as Utf8Offset, but for UTF-16: each Utf16Next step counts as one character.
size_t Utf16Offset(std::u16string_view text, int64_t index) {
  size_t pos = 0;
  for (int64_t i = 0; i < index && pos < text.size(); ++i) Utf16Next(text, pos);
  return pos;
}

// Counts the Utf16Next steps needed to reach the end.
size_t Utf16CharCount(std::u16string_view text) {
  size_t pos = 0;
  size_t n = 0;
  while (pos < text.size()) {
    Utf16Next(text, pos);
    ++n;
  }
  return n;
}

// Standard Base64 alphabet; -1 for every other byte.
int DecodeBase64Digit(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Base64 (MIME): line breaks and blanks are skipped, "=" ends the data.
std::string DecodeMime(std::string_view text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : text) {
    if (c == '=') break;
    if (c <= ' ') continue;
    const int digit = DecodeBase64Digit(c);
    if (digit < 0)
      throw EVRXException("Invalid MIME (Base64) data in function '%s'", {"MimeToBin()"},
                          kErrExprBadMime);
    bits = (bits << 6) | static_cast<uint32_t>(digit);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

}  // namespace

// ---- string functions ----

const TVRXVariant& TVRXExprNodeStringFunction::GetValue() {
  switch (operator_) {
    // A non-NULL first operand fixes the result type: text types stay as they are, and anything
    // else becomes String. A NULL first operand gives a NULL of its own text type, or of String.
    case eoConcat: {
      const TVRXVariant& first = children_.at(0)->GetValue();
      if (first.IsNull()) {
        value_.Clear(IsTextType(first.DataType()) ? first.DataType() : B::String);
      } else {
        value_.Assign(first, true);
        if (!IsTextType(value_.DataType())) value_.ChangeType(B::String);
      }
      // A NULL operand joins as nothing.
      for (size_t i = 1; i < children_.size(); ++i) {
        const TVRXVariant& v = children_[i]->GetValue();
        if (!v.IsNull()) value_.Add(v);
      }
      return value_;
    }
    case eoUpper:
    case eoLower:
    case eoTrim:
    case eoLTrim:
    case eoRTrim: {
      const TVRXVariant& v = children_.at(0)->GetValue();
      if (v.IsNull()) {
        // A NULL argument gives a NULL whose width matches the argument: WideString for wide text,
        // String otherwise.
        Retype(value_, IsWideTextType(v.DataType()) ? B::WideString : B::String);
        value_.SetNull();
        return value_;
      }
      // Only the trim cases use these flags. For example, LTRIM gives leading=true and
      // trailing=false.
      const bool leading = operator_ != eoRTrim;
      const bool trailing = operator_ != eoLTrim;
      if (IsWideTextType(v.DataType())) {
        const std::u16string text = v.GetAsWideString();
        std::u16string result = operator_ == eoUpper   ? locale::UpperCase(text)
                                : operator_ == eoLower ? locale::LowerCase(text)
                                                       : Trimmed<std::u16string>(text, leading, trailing);
        Retype(value_, B::WideString);
        value_.SetAsWideString(result);
      } else {
        const std::string text = v.GetAsString();
        std::string result = operator_ == eoUpper   ? locale::UpperCase(text)
                             : operator_ == eoLower ? locale::LowerCase(text)
                                                    : Trimmed<std::string>(text, leading, trailing);
        Retype(value_, B::String);
        value_.SetAsString(result);
      }
      return value_;
    }
    // Counts characters, not bytes. A NULL argument gives 0 rather than NULL, and the count is
    // narrowed to 32 bits.
    case eoLength: {
      const TVRXVariant& v = children_.at(0)->GetValue();
      int64_t length = 0;
      if (!v.IsNull())
        length = IsWideTextType(v.DataType())
                     ? static_cast<int64_t>(Utf16CharCount(v.GetAsWideString()))
                     : static_cast<int64_t>(Utf8CharCount(v.GetAsString()));
      Retype(value_, B::Integer);
      value_.SetAsInteger(static_cast<int32_t>(length));
      return value_;
    }
    // Result is the 1-based character position of the first match, or 0 when there is none. The
    // search is wide if either operand is wide. Example: POS('b','aéb') finds byte 3,
    // Utf8CharCount("aé")=2, so the result is 3. An empty needle gives 1.
    case eoPos: {
      const TVRXVariant& needle = children_.at(0)->GetValue();
      const TVRXVariant& haystack = children_.at(1)->GetValue();
      Retype(value_, B::Integer);
      if (needle.IsNull() || haystack.IsNull()) {
        value_.SetNull();
        return value_;
      }
      int64_t position = 0;
      if (IsWideTextType(needle.DataType()) || IsWideTextType(haystack.DataType())) {
        const std::u16string h = haystack.GetAsWideString();
        const size_t at = h.find(needle.GetAsWideString());
        if (at != std::u16string::npos)
          position = static_cast<int64_t>(Utf16CharCount(std::u16string_view(h).substr(0, at))) + 1;
      } else {
        const std::string h = haystack.GetAsString();
        const size_t at = h.find(needle.GetAsString());
        if (at != std::string::npos)
          position = static_cast<int64_t>(Utf8CharCount(std::string_view(h).substr(0, at))) + 1;
      }
      value_.SetAsInteger(static_cast<int32_t>(position));
      return value_;
    }
    // Width follows the string operand alone. A start below 1 is treated as 1, a negative length
    // as 0, a NULL length gives NULL, and a missing length runs to the end. Example:
    // SUBSTRING('aébc',2,2) gives start 1 and from=1, then rest "ébc" cut at byte 3, which is
    // "éb". A start past the end gives an empty string.
    case eoSubstring: {
      const TVRXVariant& v = children_.at(0)->GetValue();
      const TVRXVariant& startValue = children_.at(1)->GetValue();
      const bool wide = IsWideTextType(v.DataType());
      Retype(value_, wide ? B::WideString : B::String);
      if (v.IsNull() || startValue.IsNull()) {
        value_.SetNull();
        return value_;
      }
      int64_t start = startValue.GetAsLargeInt() - 1;
      if (start < 0) start = 0;
      int64_t length = -1;  // to the end
      if (children_.size() > 2) {
        const TVRXVariant& lengthValue = children_[2]->GetValue();
        if (lengthValue.IsNull()) {
          value_.SetNull();
          return value_;
        }
        length = lengthValue.GetAsLargeInt();
        if (length < 0) length = 0;
      }
      if (wide) {
        const std::u16string text = v.GetAsWideString();
        const size_t from = Utf16Offset(text, start);
        const std::u16string_view rest = std::u16string_view(text).substr(from);
        value_.SetAsWideString(length < 0 ? rest : rest.substr(0, Utf16Offset(rest, length)));
      } else {
        const std::string text = v.GetAsString();
        const size_t from = Utf8Offset(text, start);
        const std::string_view rest = std::string_view(text).substr(from);
        value_.SetAsString(length < 0 ? rest : rest.substr(0, Utf8Offset(rest, length)));
      }
      return value_;
    }
    default:
      ThrowUnknownOperator();
  }
}

// ---- CAST ----

TVRXExprNodeCast::TVRXExprNodeCast(TVRXAdvancedFieldType target,
                                   std::unique_ptr<TVRXExprNode> operand,
                                   std::unique_ptr<TVRXExprNode> size)
    : TVRXExprNode(eoCast), target_(target) {
  AddChild(std::move(operand));
  if (size) {
    size_ = size.get();
    AddChild(std::move(size));
  }
}

// A NULL operand gives a NULL of the target's base type. For text targets, the length comes from
// the size expression, and kDefaultStringSize is used when there is no size expression or it
// evaluates to NULL. ConvertValueToLength then cuts the value to that length. Other targets are
// copied and converted with ChangeType.
const TVRXVariant& TVRXExprNodeCast::GetValue() {
  const TVRXVariant& v = children_.at(0)->GetValue();
  const B base = BaseTypeOf(target_);
  if (v.IsNull()) {
    value_.Clear(base);
    return value_;
  }
  if (IsTextType(base)) {
    int32_t size = kDefaultStringSize;
    if (size_ != nullptr) {
      const TVRXVariant& s = size_->GetValue();
      if (!s.IsNull()) size = s.GetAsInteger();
    }
    TVRXConvertedValue cut = ConvertValueToLength(v.Data(), v.DataSize(), v.DataType(), base, size);
    value_.Clear(base);
    value_.SetData(cut.Data.get(), cut.Size, true, base);
    return value_;
  }
  value_.Assign(v, true);
  value_.ChangeType(base);
  return value_;
}

// ---- CASE ----

void TVRXExprNodeCase::SetInput(std::unique_ptr<TVRXExprNode> input) {
  input_ = input.get();
  AddChild(std::move(input));
}

// whens_ and thens_ grow together, so index i of one pairs with index i of the other. children_
// owns the nodes; these raw pointers only select among them.
void TVRXExprNodeCase::AddWhen(std::unique_ptr<TVRXExprNode> when,
                               std::unique_ptr<TVRXExprNode> then) {
  whens_.push_back(when.get());
  thens_.push_back(then.get());
  AddChild(std::move(when));
  AddChild(std::move(then));
}

void TVRXExprNodeCase::SetElse(std::unique_ptr<TVRXExprNode> otherwise) {
  else_ = otherwise.get();
  AddChild(std::move(otherwise));
}

// With an input expression, the first WHEN that compares equal wins. Without one, the first WHEN
// that is non-NULL and true wins. With no match and no ELSE, the result is a NULL of the CASE's
// type. An Unknown CASE type leaves the branch value unconverted.
const TVRXVariant& TVRXExprNodeCase::GetValue() {
  TVRXExprNode* chosen = else_;
  if (input_ != nullptr) {
    const TVRXVariant& input = input_->GetValue();
    for (size_t i = 0; i < whens_.size(); ++i) {
      // Ignoring case, a NULL equal to a NULL.
      if (input.Compare(whens_[i]->GetValue(), {.ignoreCase = true}) == kCompareEqual) {
        chosen = thens_[i];
        break;
      }
    }
  } else {
    for (size_t i = 0; i < whens_.size(); ++i) {
      const TVRXVariant& condition = whens_[i]->GetValue();
      if (!condition.IsNull() && condition.GetAsLogical()) {
        chosen = thens_[i];
        break;
      }
    }
  }
  const B type = BaseTypeOf(GetDataType());
  if (chosen == nullptr) {
    value_.Clear(type);
    return value_;
  }
  value_.Assign(chosen->GetValue(), true);
  // Every branch yields the CASE's one type.
  if (value_.IsNull())
    value_.Clear(type);
  else if (value_.DataType() != type && type != B::Unknown)
    value_.ChangeType(type);
  return value_;
}

// ---- MIMETOBIN ----

const TVRXVariant& TVRXExprNodeBlob::GetValue() {
  // Any other operator is an error. A NULL argument gives a NULL Blob; otherwise the text is
  // decoded with DecodeMime.
  if (operator_ != eoMimeToBin) ThrowUnknownOperator();
  const TVRXVariant& v = children_.at(0)->GetValue();
  Retype(value_, B::Blob);
  if (v.IsNull()) {
    value_.SetNull();
    return value_;
  }
  value_.SetAsBlob(DecodeMime(v.GetAsString()));
  return value_;
}

// ---- date functions ----

TVRXExprNodeDateFunction::TVRXExprNodeDateFunction(uint8_t op, std::string_view format)
    : TVRXExprNode(op) {
  // Only TODATE and TOSTRING get a formatter; for the other date operators formatter_ stays empty.
  if (op == eoToDate || op == eoToString) formatter_ = std::make_unique<TDateFormater>(format);
}

const TVRXVariant& TVRXExprNodeDateFunction::GetValue() {
  int32_t day = 0;
  int32_t ms = 0;
  switch (operator_) {
    // Each evaluation reads the clock again, so two SYSDATE calls in one row may differ.
    case eoSysDate:
      CurrentDayNumber(day, ms);
      Retype(value_, B::DateTime);
      value_.SetAsDateTime({day, ms});
      return value_;
    case eoCurrentDate:
      CurrentDayNumber(day, ms);
      Retype(value_, B::Date);
      value_.SetAsDate(day);
      return value_;
    case eoCurrentTime:
      CurrentDayNumber(day, ms);
      Retype(value_, B::Time);
      value_.SetAsTime(ms);
      return value_;
    // The node's data type decides what is kept: Date keeps the day, Time keeps the milliseconds,
    // and any other type keeps both. An EVRXException passes through as it is; any other Exception
    // is rethrown with code 30051 and the same message.
    case eoToDate: {
      const B type = BaseTypeOf(GetDataType());
      Retype(value_, type);
      const TVRXVariant& v = children_.at(0)->GetValue();
      if (v.IsNull()) {
        value_.SetNull();
        return value_;
      }
      try {
        DateTimeToDayNumber(formatter_->ParseDateTimeText(v.GetAsString()), day, ms);
      } catch (const EVRXException&) {
        throw;
      } catch (const Exception& e) {
        throw EVRXException(e.Message(), 30051);
      }
      if (type == B::Date)
        value_.SetAsDate(day);
      else if (type == B::Time)
        value_.SetAsTime(ms);
      else
        value_.SetAsDateTime({day, ms});
      return value_;
    }
    case eoToString: {
      Retype(value_, B::String);
      const TVRXVariant& v = children_.at(0)->GetValue();
      if (v.IsNull()) {
        value_.SetNull();
        return value_;
      }
      value_.SetAsString(formatter_->FormatDateTimeText(v.GetAsCalendarDateTime()));
      return value_;
    }
    default:
      ThrowUnknownOperator();
  }
}

// ---- LASTAUTOINC and ROWNUM ----

TVRXExprNodeSystem::TVRXExprNodeSystem(std::string table, std::string field, bool inMemory,
                                       std::unique_ptr<TVRXLastAutoincSource> source)
    : TVRXExprNode(eoLastAutoinc),
      table_(std::move(table)),
      field_(std::move(field)),
      inMemory_(inMemory),
      source_(std::move(source)) {}

// ROWNUM adds one on every evaluation, so it counts calls, not distinct rows. LASTAUTOINC lets the
// source fill a cleared value_; without a source it raises the unknown-operator error.
const TVRXVariant& TVRXExprNodeSystem::GetValue() {
  if (operator_ == eoRowNum) {
    ++counter_;
    Retype(value_, B::Integer);
    value_.SetAsInteger(counter_);
    return value_;
  }
  if (operator_ != eoLastAutoinc || !source_) ThrowUnknownOperator();
  value_.Clear();
  source_->LastValue(value_);
  return value_;
}

// ---- subqueries ----

TVRXExprNodeSubquery::TVRXExprNodeSubquery(int32_t statementIndex, int32_t firstToken,
                                           int32_t endToken, bool singleColumn, bool singleRow)
    : TVRXExprNode(eoNone),
      statementIndex_(statementIndex),
      firstToken_(firstToken),
      endToken_(endToken),
      singleColumn_(singleColumn),
      singleRow_(singleRow) {}

TVRXExprNodeSubquery::~TVRXExprNodeSubquery() = default;

// A new executor invalidates the cached rows, the correlation answer and the Contains cache.
void TVRXExprNodeSubquery::SetExecutor(std::unique_ptr<TVRXSubqueryExecutor> executor) {
  executor_ = std::move(executor);
  rows_.reset();
  correlationKnown_ = false;
  cacheValid_ = false;
}

void TVRXExprNodeSubquery::ThrowNotExecutable() const {
  throw EVRXException("Subquery cannot be executed without an SQL statement", kErrExprSubquery);
}

void TVRXExprNodeSubquery::Prepare() {}

// The outer row source used for execution is the caller's outer operator, or the outer cursor when
// there is none.
void TVRXExprNodeSubquery::BindToOperators(TVRXExprRowSource* op, TVRXExprRowSource* outerOperator,
                                           TVRXExprRowSource* outerCursor) {
  // The enclosing row is the subquery's outer row; the enclosing
  // statement's own outer row stays reachable one level further out.
  outerOperator_ = op;
  outerCursor_ = outerOperator != nullptr ? outerOperator : outerCursor;
  // A new binding is a new execution: nothing of an earlier one is reused.
  rows_.reset();
  correlationKnown_ = false;
  cacheValid_ = false;
}

// The cursor takes precedence over the operator. Passing no outer operator makes outerCursor the
// subquery's outer source.
void TVRXExprNodeSubquery::BindToCursor(TVRXExprRowSource* cursor, TVRXExprRowSource* op,
                                        TVRXExprRowSource* outerCursor) {
  BindToOperators(cursor != nullptr ? cursor : op, nullptr, outerCursor);
}

// Without an executor the subquery cannot be evaluated. The outer source is chosen the same way as
// in BindToOperators.
bool TVRXExprNodeSubquery::CanEvaluateOn(TVRXExprRowSource* op, TVRXExprRowSource* outerOperator,
                                         TVRXExprRowSource* outerCursor) {
  if (!executor_) return false;
  return executor_->CanEvaluateOn(op, outerOperator != nullptr ? outerOperator : outerCursor);
}

// Correlation is asked once per binding. An uncorrelated subquery runs once and its rows are
// reused. A correlated one runs again on every call, which also invalidates the Contains cache.
TVRXSubqueryRows& TVRXExprNodeSubquery::Rows() {
  if (!executor_) ThrowNotExecutable();
  if (!correlationKnown_) {
    correlated_ = executor_->Correlated(outerOperator_, outerCursor_);
    correlationKnown_ = true;
  }
  if (!rows_ || correlated_) {
    rows_.reset();
    cacheValid_ = false;
    rows_ = executor_->Execute(outerOperator_, outerCursor_);
  }
  return *rows_;
}

// The single-column and single-row checks run before the value is read. The value is always taken
// from the first field of the first row.
const TVRXVariant& TVRXExprNodeSubquery::GetValue() {
  TVRXSubqueryRows& rows = Rows();
  if (singleColumn_ && rows.FieldCount() != 1)
    throw EVRXException("Subquery must have only one result field, but subquery's FieldCount=%d",
                        {rows.FieldCount()}, kErrExprSubquery);
  if (singleRow_) {
    const int64_t count = rows.RowCount();
    if (count == 0)
      throw EVRXException("Subquery must have one row, but it contains 0 rows", kErrExprSubquery);
    if (count > 1) throw EVRXException("Subquery must have only one row", kErrExprSubquery);
  }
  value_.Clear();
  rows.FirstRowValue(0, value_);
  return value_;
}

// Needs an executor, like GetDataSize below.
TVRXAdvancedFieldType TVRXExprNodeSubquery::GetDataType() {
  if (!executor_) ThrowNotExecutable();
  return executor_->DataType();
}

int32_t TVRXExprNodeSubquery::GetDataSize() {
  if (!executor_) ThrowNotExecutable();
  return executor_->DataSize();
}

// Runs the subquery through Rows if needed and checks whether it returned any row.
bool TVRXExprNodeSubquery::HasRows() { return Rows().RowCount() > 0; }

// Only the latest probe is cached. A hit needs an uncorrelated subquery, the same data type and an
// equal value. Example: IN probing 5 twice reads the rows once; probing 6 in between replaces the
// cache.
bool TVRXExprNodeSubquery::Contains(const TVRXVariant& value) {
  TVRXSubqueryRows& rows = Rows();
  if (rows.FieldCount() != 1)
    throw EVRXException("Subquery must have only one result field, but subquery's FieldCount=%d",
                        {rows.FieldCount()}, kErrExprSubquery);
  // An uncorrelated subquery answers the same value the same way.
  if (!correlated_ && cacheValid_ && cachedProbe_.DataType() == value.DataType() &&
      cachedProbe_.Compare(value) == kCompareEqual)
    return cachedAnswer_;
  const bool found = rows.AnySatisfies(eoEqual, value);
  if (!correlated_) {
    cachedProbe_ = value;
    cachedAnswer_ = found;
    cacheValid_ = true;
  }
  return found;
}

// Single-field check as in Contains, but the answer is never cached.
bool TVRXExprNodeSubquery::AnySatisfies(uint8_t op, const TVRXVariant& value) {
  TVRXSubqueryRows& rows = Rows();
  if (rows.FieldCount() != 1)
    throw EVRXException("Subquery must have only one result field, but subquery's FieldCount=%d",
                        {rows.FieldCount()}, kErrExprSubquery);
  return rows.AnySatisfies(op, value);
}

}  // namespace vrx
