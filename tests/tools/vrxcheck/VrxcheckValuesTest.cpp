// vrxcheck on the values inside record data: one record of every kind of
// field is sound; a byte changed inside it that leaves no value of the
// field's type (text not UTF-8 or not ended, dates, times and logicals out
// of range, numbers not finite, NULL in a NOT NULL field, a value beyond
// its MAXVALUE) is one line naming the record and the field.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/VRXBytes.h"
#include "engine/query/cursor/VRXCursor.h"
#include "engine/storage/metadata/VRXConstraintDef.h"
#include "engine/values/VRXValueBytes.h"
#include "tests/support/TableTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/vrxcheck/VRXCheck.h"

namespace vrx {
namespace {

using pelvaro::test::ReadAll;
using pelvaro::test::WriteAll;

// Layout used to find the record in the file: the code places page N at kStart + N * kPageSize,
// and a page's record slots come after a kPageHeader-byte header and a bitmap with one bit per
// slot.
constexpr int64_t kStart = 380;
constexpr int64_t kPageSize = 4096;
constexpr int64_t kPageHeader = 40;

// Where the test's single record sits, so each case can overwrite bytes of one chosen field.
struct Record {
  int64_t at = 0;                 // file offset of the disk record
  std::vector<int32_t> offsets;   // disk offset of each field in it
  // The record page reported by the table's record page index; the expected lines name the record
  // as (pageNo, 0).
  int32_t pageNo = 0;
};

// Table V with one record: Jmeno STRING(8) 'Ema', Sirka WIDESTRING(4)
// 'Eva', Den DATE, Cas TIME, Kdy DATETIME, Ano LOGICAL true, Body FLOAT
// 2.5, Stul INTEGER NOT NULL between 1 and 50 (7).
Record MakeDatabase(const std::string& name) {
  pelvaro::test::CreateDatabaseFile(name);
  TVRXLocalSession session;
  pelvaro::test::ConnectSession(session, name);
  TVRXFieldDefs fields;
  fields.AddField("Jmeno", TVRXAdvancedFieldType::String, 8);
  fields.AddField("Sirka", TVRXAdvancedFieldType::WideString, 4);
  fields.AddField("Den", TVRXAdvancedFieldType::Date);
  fields.AddField("Cas", TVRXAdvancedFieldType::Time);
  fields.AddField("Kdy", TVRXAdvancedFieldType::DateTime);
  fields.AddField("Ano", TVRXAdvancedFieldType::Logical);
  fields.AddField("Body", TVRXAdvancedFieldType::Float);
  fields.AddField("Stul", TVRXAdvancedFieldType::Integer);
  TVRXIndexDefs indexes;
  TVRXConstraintDefs constraints;
  auto notNull = std::make_unique<TVRXConstraintDefNotNull>();
  notNull->Target().Name = "Stul";
  constraints.Add(std::move(notNull));
  auto range = std::make_unique<TVRXConstraintDefCheck>();
  range->SetName("StulRange");
  range->Target().Name = "Stul";
  range->MinValue().SetAsInteger(1);
  range->MaxValue().SetAsInteger(50);
  constraints.Add(std::move(range));
  TVRXLocalCursor cursor;
  cursor.session = &session;
  cursor.tableName = "V";
  cursor.CreateTable(fields, indexes, constraints);
  cursor.OpenTable();
  TVRXRecordBuffer buffer(cursor);
  cursor.recordBuffer = buffer;
  cursor.InitRecord(buffer, true);
  std::vector<TVRXVariant> values(8);
  values[0].SetAsString("Ema");
  values[1].SetAsWideString(u"Eva");
  values[2].SetAsDate(739'000);
  values[3].SetAsTime(3'600'000);
  values[4].SetAsDateTime({739'000, 60'000});
  values[5].SetAsLogical(true);
  values[6].SetAsFloat(2.5);
  values[7].SetAsInteger(7);
  for (int32_t i = 0; i < 8; ++i) cursor.SetFieldValue(values[static_cast<size_t>(i)], i, buffer);
  cursor.Post(true);
  EXPECT_EQ(cursor.lastResult, 0);
  Record record;
  // Keeps the page number the index passes to the callback; the record is in slot 0 of that page.
  cursor.TableData()->RecordPageIndex()->ForEachPage(session.sessionID, [&](int32_t page, int32_t) {
    record.pageNo = page;
    return false;
  });
  const TVRXFieldDefs& stored = cursor.physicalFieldDefs;
  const int32_t diskSize = stored.DiskRecordSize();
  // Slots per page: each slot costs diskSize bytes plus one bitmap bit (0.125 byte), out of the
  // page less its header and one byte. If diskSize were 60, 4055 / 60.125 gives 67 slots.
  const int32_t perPage = static_cast<int32_t>((kPageSize - kPageHeader - 1) / (diskSize + 0.125));
  // Slot 0 starts right after the header and the slot bitmap of (perPage + 7) / 8 bytes, 9 for 67
  // slots; its first byte holds the record's null bitmap.
  record.at = kStart + record.pageNo * kPageSize + kPageHeader + (perPage + 7) / 8;
  // The disk offsets are relative to the record start, so field() adds them to record.at.
  for (int32_t i = 0; i < stored.Count(); ++i) record.offsets.push_back(stored.Field(i).DiskOffset());
  cursor.CloseTable();
  session.SetConnected(false);
  return record;
}

// Runs the checker on the file and returns its report, passing the exit code back through code.
std::string Check(const std::string& name, int& code) {
  std::ostringstream out;
  code = check::CheckDatabaseFile(name, out);
  return out.str();
}

// Two bytes, low byte first.
std::vector<uint8_t> U16(uint16_t value) { return {uint8_t(value & 0xFF), uint8_t(value >> 8)}; }
// Four bytes in the engine's own storage order, as bytes::StoreI32 writes them.
std::vector<uint8_t> I32(int32_t value) {
  std::vector<uint8_t> b(4);
  bytes::StoreI32(b.data(), value);
  return b;
}

TEST(VrxcheckValuesTest, AValueBrokenInsideItsRecordIsNamed) {
  const Record record = MakeDatabase("base.vrx");
  int code = -1;
  // The undamaged file must be sound first, so any later problem can only come from that case's
  // damage.
  const std::string sound = Check("base.vrx", code);
  ASSERT_EQ(code, check::kSound) << sound;
  const auto base = ReadAll("base.vrx");
  const std::string at =
      "table 'V' record (" + std::to_string(record.pageNo) + ", 0): field '";
  // Absolute file offset of field i of the record.
  const auto field = [&](int i) { return record.at + record.offsets[static_cast<size_t>(i)]; };
  std::vector<uint8_t> nan(8);
  const double quietNaN = std::numeric_limits<double>::quiet_NaN();
  // The NaN's bytes are copied as the host stores a double.
  std::memcpy(nan.data(), &quietNaN, 8);
  // Each case overwrites bytes at offset and expects one line. 0xFF at 'Ema'+1 is reported as byte
  // 2, so bytes count from 1. Nine 'a' fill all 8 bytes of Jmeno and one more, leaving no end
  // byte. Kdy+4 is the time half of the date-time. 0x80 in the null bitmap's first byte sets bit
  // 7, the eighth field, Stul.
  const struct {
    const char* what;
    int64_t offset;
    std::vector<uint8_t> bytes;
    std::string line;
  } cases[] = {
      {"a text byte that is no UTF-8", field(0) + 1, {0xFF},
       at + "Jmeno': the text is not UTF-8 (byte 2)"},
      {"a text cut inside a two-byte letter", field(0) + 2, {0xC5},
       at + "Jmeno': the text is not UTF-8 (byte 3)"},
      {"a text without its end", field(0), std::vector<uint8_t>(9, 'a'),
       at + "Jmeno': the text has no end within its field"},
      {"a lone surrogate in a wide text", field(1) + 2, U16(0xD800),
       at + "Sirka': the text is not UTF-16"},
      {"a day number 0", field(2), I32(0),
       at + "Den': the date's day number 0 lies outside the years 1 to 9999"},
      {"a time past the day", field(3), I32(86'400'000),
       at + "Cas': the time 86400000 ms lies outside the day"},
      {"a date-time whose time is negative", field(4) + 4, I32(-1),
       at + "Kdy': the time -1 ms lies outside the day"},
      {"a logical neither 0 nor 0xFFFF", field(5), U16(0x00FF),
       at + "Ano': the logical value is 0x00FF, not 0 or 0xFFFF"},
      {"a number that is not finite", field(6), nan, at + "Body': the number is not finite"},
      {"NULL in a NOT NULL field (bit 7 of the null bitmap)", record.at, {0x80},
       at + "Stul': NULL in a NOT NULL field"},
      {"a value above MAXVALUE", field(7), I32(99), at + "Stul': 99 lies above MAXVALUE 50"},
      {"a value below MINVALUE", field(7), I32(-3), at + "Stul': -3 lies below MINVALUE 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto bytes = base;
    // Overwrites in place, so the file keeps its size and only these bytes change.
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + c.offset);
    WriteAll("damaged.vrx", bytes);
    const std::string out = Check("damaged.vrx", code);
    EXPECT_EQ(code, check::kProblems);
    // The newlines on both sides make the whole line match, not a fragment of a longer one.
    EXPECT_NE(out.find("\n" + c.line + "\n"), std::string::npos) << out;
    // The damage must yield exactly one problem, not follow-on errors in other fields.
    EXPECT_NE(out.find("\n1 problem\n"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace vrx
