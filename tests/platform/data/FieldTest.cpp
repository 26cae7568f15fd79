// Field buffers and values: what each data type stores, the conversions
// from text and numbers, ranges, texts cut without splitting a UTF-8
// sequence, and the errors of values that do not fit.
#include <gtest/gtest.h>

#include "platform/data/Field.h"

namespace vrx::data::test {
namespace {

std::string Round(const TField& field, const TValue& value) {
  try {
    const std::vector<uint8_t> buffer = field.EncodeValue(value);
    EXPECT_EQ(static_cast<int32_t>(buffer.size()), field.DataSize());
    const TValue back = field.DecodeBuffer(buffer.data());
    return back.GetKind() == TValue::Kind::DateTime ? "dt " + back.AsString() : back.AsString();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
}

TEST(FieldValues, RoundTripsAndRefusals) {
  struct Case {
    TFieldType type;
    int32_t size;
    TValue in;
    const char* out;
  };
  const std::vector<Case> cases = {
      {TFieldType::ftInteger, 0, TValue("42"), "42"},
      {TFieldType::ftInteger, 0, TValue(" -7 "), "-7"},
      {TFieldType::ftInteger, 0, TValue("4x"), "'4x' is not a valid integer value"},
      {TFieldType::ftInteger, 0, TValue(2.5), "2"},
      {TFieldType::ftInteger, 0, TValue(int64_t{1} << 40),
       "1099511627776 is not a valid value for field 'f'. The allowed range is -2147483648 to "
       "2147483647"},
      {TFieldType::ftSmallint, 0, TValue(40000),
       "40000 is not a valid value for field 'f'. The allowed range is -32768 to 32767"},
      {TFieldType::ftWord, 0, TValue(65535), "65535"},
      {TFieldType::ftLargeint, 0, TValue("9000000000"), "9000000000"},
      {TFieldType::ftFloat, 0, TValue("2,5"), "2.5"},
      {TFieldType::ftFloat, 0, TValue("abc"), "'abc' is not a valid floating point value"},
      {TFieldType::ftBoolean, 0, TValue("true"), "True"},
      {TFieldType::ftBoolean, 0, TValue("maybe"), "'maybe' is not a valid boolean value"},
      {TFieldType::ftString, 5, TValue("abcdefgh"), "abcde"},
      // A cut never splits a UTF-8 sequence: "ž" is two bytes.
      {TFieldType::ftString, 4, TValue("abcž"), "abc"},
      {TFieldType::ftWideString, 3, TValue("žluť"), "žlu"},
      {TFieldType::ftDate, 0, TValue("2024-02-29"), "dt 45351"},
      {TFieldType::ftDate, 0, TValue("2024-13-01"), "'2024-13-01' is not a valid date and time"},
      {TFieldType::ftTime, 0, TValue("06:00"), "dt 0.25"},
      {TFieldType::ftDateTime, 0, TValue::DateTime(45351.5), "dt 45351.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FieldTypeName(c.type)) + " " + c.in.AsString());
    TField field(c.type, "f", c.size);
    EXPECT_EQ(Round(field, c.in), c.out);
  }
}

TEST(FieldValues, DefinitionsAndIndexSearch) {
  TIndexDefs indexes;
  indexes.Add("ByStulBody", "Stul;Body");
  indexes.Add("ByStul", "Stul");
  indexes.Add("ByName", "Jmeno", ixCaseInsensitive);
  EXPECT_EQ(indexes.GetIndexForFields("stul", false)->name, "ByStul");
  EXPECT_EQ(indexes.GetIndexForFields("Stul,Body", false)->name, "ByStulBody");
  EXPECT_EQ(indexes.GetIndexForFields("Body", false), nullptr);
  EXPECT_EQ(indexes.GetIndexForFields("Jmeno", true)->name, "ByName");
  EXPECT_EQ(SplitFieldNames(" a ; b,c ;", true), (std::vector<std::string>{"a", "b", "c"}));

  TField string(TFieldType::ftString, "Jmeno", 20);
  EXPECT_EQ(string.DisplayLabel(), "Jmeno");
  string.SetDisplayLabel("Jméno");
  EXPECT_EQ(string.DisplayLabel(), "Jméno");
  EXPECT_EQ(string.DisplayWidth(), 20);
  string.SetDisplayWidth(24);
  EXPECT_EQ(string.DisplayWidth(), 24);
  EXPECT_EQ(CreateFieldForType(TFieldType::ftADT, "x", 0), nullptr);
}

}  // namespace
}  // namespace vrx::data::test
