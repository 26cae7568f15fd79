// Damaged BLOB storage: a table whose memo and zlib BLOB values were
// written through cursors has its small-value pages, its large values'
// first pages and page lists, its stored blocks and the references in its
// record pages damaged in the file, one damage at a time. Each time the
// database is opened again, every value is read in both directions, values
// are rewritten and a record deleted, and vrxcheck checks the file. Only
// engine errors may come out: no other exception, no endless walk, no read
// outside a buffer (under the sanitizers), and never a value of another
// table.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "engine/base/VRXBytes.h"
#include "engine/base/VRXExcept.h"
#include "engine/query/cursor/VRXCursor.h"
#include "engine/storage/records/VRXRecordPage.h"
#include "tests/support/TableTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/vrxcheck/VRXCheck.h"

namespace vrx {
namespace {

using pelvaro::test::ReadAll;
using pelvaro::test::WriteAll;

// The raw offsets computed below assume pages of this size.
constexpr int32_t kPageSize = 4096;
constexpr int32_t kD = kPageSize - kPageHeaderSize;
// The file offset of page 0, as HeaderAt and DataAt use it.
constexpr int64_t kFirstPageAt = 380;
// Field numbers in the order Create adds them: ID 0, Note 1, Data 2.
constexpr int32_t kNote = 1;
constexpr int32_t kData = 2;
// Prefix of table U's value. A read of table T that returns it has crossed into another table's
// data.
const std::string kForeign = "FOREIGN VALUE OF TABLE U";

// Start of a page's data, past its header. For example, page 2 is at 380 + 2·4096 +
// kPageHeaderSize.
int64_t DataAt(int32_t pageNo) {
  return kFirstPageAt + int64_t{pageNo} * kPageSize + kPageHeaderSize;
}
int64_t HeaderAt(int32_t pageNo) { return kFirstPageAt + int64_t{pageNo} * kPageSize; }

// A deterministic linear congruential sequence of words "word0" to "word96", separated by spaces
// and cut to exactly `size` bytes. Each seed gives a fixed, compressible text.
std::string Words(size_t size, uint32_t seed) {
  std::string out;
  uint32_t x = seed;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    out += "word" + std::to_string((x >> 16) % 97) + ' ';
  }
  out.resize(size);
  return out;
}

// Keeps the record buffer alive as long as cursor.recordBuffer points at it. The buffer is built
// only after OpenTable, from the opened cursor, so Open must come before any use.
struct Cursor {
  Cursor(TVRXLocalSession& session, const std::string& table) {
    cursor.session = &session;
    cursor.tableName = table;
  }
  void Open() {
    cursor.OpenTable();
    holder = std::make_unique<TVRXRecordBuffer>(cursor);
    cursor.recordBuffer = *holder;
  }
  TVRXLocalCursor cursor;
  std::unique_ptr<TVRXRecordBuffer> holder;
};

// The Data field is compressed with a 3000-byte block size, so each 7000-byte value of T is stored
// as several blocks.
void Create(TVRXLocalSession& session, const std::string& name) {
  TVRXFieldDefs fields;
  fields.AddField("ID", TVRXAdvancedFieldType::AutoInc);
  fields.AddField("Note", TVRXAdvancedFieldType::Memo);
  TVRXFieldDef& data = fields.AddField("Data", TVRXAdvancedFieldType::Blob);
  data.SetBlobCompressionAlgorithm(1);
  data.SetBlobCompressionMode(1);
  data.SetBlobBlockSize(3000);
  TVRXIndexDefs indexes;
  TVRXConstraintDefs constraints;
  TVRXLocalCursor creator;
  creator.session = &session;
  creator.tableName = name;
  creator.CreateTable(fields, indexes, constraints);
}

// Sets a value in the current record buffer only. The caller posts the record.
void Write(TVRXLocalCursor& cursor, int32_t field, const std::string& text) {
  TVRXVariant v;
  if (field == kData)
    v.SetAsBlob(text);
  else
    v.SetAsMemo(text);
  cursor.SetFieldValue(v, field, cursor.recordBuffer);
}

// Where the parts of table T lie in the base file.
struct Layout {
  TVRXBlobReference smallNote;  // record 0's note: a small value
  TVRXBlobReference largeNote;  // record 1's note: a large value
  TVRXBlobReference data;       // record 1's data: zlib blocks on a small page
  int32_t largeListPage = -1;   // where record 1's page list starts
  // Byte offset of the page list within largeListPage's data, read from the large value's first
  // page.
  int32_t largeListOffset = 0;
  int32_t foreignPage = -1;  // table U's large value
  int64_t noteRefAt = -1;    // record 0's note reference in the file
};

// U is written first, with one 9000-byte note starting with kForeign. T then gets four records
// with notes of 300, 9000, 50 and 20000 bytes and data of 7000 to 7003 bytes. Only records 0 and 1
// are recorded in the layout.
Layout MakeBase(const std::string& name) {
  pelvaro::test::CreateDatabaseFile(name);
  TVRXLocalSession session;
  pelvaro::test::ConnectSession(session, name);
  Create(session, "T");
  Create(session, "U");
  Layout layout;
  {
    Cursor u(session, "U");
    u.Open();
    u.cursor.InitRecord(u.cursor.recordBuffer, true);
    Write(u.cursor, kNote, kForeign + Words(9000, 9));
    u.cursor.Post(true);
    layout.foreignPage =
        u.cursor.TableData()->BlobManager()->Reference(u.cursor.CurrentRecordData(), kNote).pageNo;
  }
  Cursor t(session, "T");
  t.Open();
  TVRXLocalCursor& cursor = t.cursor;
  const size_t notes[] = {300, 9000, 50, 20000};
  for (int i = 0; i < 4; ++i) {
    cursor.InitRecord(cursor.recordBuffer, true);
    Write(cursor, kNote, Words(notes[i], static_cast<uint32_t>(i)));
    Write(cursor, kData, Words(7000 + static_cast<size_t>(i), static_cast<uint32_t>(i + 10)));
    cursor.Post(true);
    EXPECT_EQ(cursor.lastResult, 0);
    TVRXDiskBlobManager& blobs = *cursor.TableData()->BlobManager();
    if (i == 0) {
      layout.smallNote = blobs.Reference(cursor.CurrentRecordData(), kNote);
      const int32_t perPage = cursor.TableData()->DiskRecordManager()->RecordsPerPage();
      const int32_t recordSize = cursor.TableData()->DiskRecordManager()->DiskRecordSize();
      // Record page data start, plus (perPage+7)/8 bytes (one bit per slot rounded up to whole
      // bytes, so 30 slots give 4), plus the slot times the record size, plus the field's offset
      // within the record.
      layout.noteRefAt = DataAt(cursor.currentRecordID.PageNo) + (perPage + 7) / 8 +
                         int64_t{cursor.currentRecordID.Slot} * recordSize +
                         cursor.physicalFieldDefs.Field(kNote).DiskOffset();
    }
    if (i == 1) {
      layout.largeNote = blobs.Reference(cursor.CurrentRecordData(), kNote);
      layout.data = blobs.Reference(cursor.CurrentRecordData(), kData);
    }
  }
  // Disconnecting comes before the raw read, so the bytes read are those the session left in the
  // file.
  session.SetConnected(false);
  const std::vector<uint8_t> file = ReadAll(name);
  const uint8_t* first = file.data() + DataAt(layout.largeNote.pageNo);
  // The first page's locator holds the list's page as an int32 at kBlobLocatorOffset and its
  // offset as a uint16 at +4. A damage below writes its entry count at +6.
  layout.largeListPage = bytes::LoadI32(first + kBlobLocatorOffset);
  layout.largeListOffset = bytes::LoadU16(first + kBlobLocatorOffset + 4);
  return layout;
}

// `bytes` overwrite the file at `offset`. When checkSees is false, the test does not require
// vrxcheck to report problems for that damage.
struct Damage {
  std::string what;
  int64_t offset;
  std::vector<uint8_t> bytes;
  bool checkSees = true;  // vrxcheck reports it
};

// Encoded with the engine's own store functions, so the bytes match the file's encoding.
std::vector<uint8_t> I16(int16_t v) {
  std::vector<uint8_t> out(2);
  bytes::StoreI16(out.data(), v);
  return out;
}
std::vector<uint8_t> I32(int32_t v) {
  std::vector<uint8_t> out(4);
  bytes::StoreI32(out.data(), v);
  return out;
}
std::vector<uint8_t> I64(int64_t v) {
  std::vector<uint8_t> out(8);
  bytes::StoreI64(out.data(), v);
  return out;
}

// The offset of the value with `id` on the small-value page in `file`.
int64_t EntryAt(const std::vector<uint8_t>& file, int32_t pageNo, int16_t id) {
  // The page data starts with a uint16 entry count. Entries follow from byte 2, each with an int16
  // ID at 0 and an int64 size at 6, then kBlobValueHeaderSize plus size bytes. Returns -1 if the
  // ID is absent, which the test's offset assertion catches.
  const int64_t data = DataAt(pageNo);
  int64_t at = 2;
  for (int k = 0; k < bytes::LoadU16(file.data() + data); ++k) {
    if (bytes::LoadI16(file.data() + data + at) == id) return data + at;
    at += kBlobValueHeaderSize + bytes::LoadI64(file.data() + data + at + 6);
  }
  return -1;
}

std::vector<Damage> Damages(const Layout& l, const std::vector<uint8_t>& file) {
  std::vector<Damage> out;
  const int64_t note = EntryAt(file, l.smallNote.pageNo, l.smallNote.id);
  const int64_t data = EntryAt(file, l.data.pageNo, l.data.id);
  const int64_t large = DataAt(l.largeNote.pageNo);
  const int64_t list = DataAt(l.largeListPage) + l.largeListOffset;
  out.push_back({"small page count", DataAt(l.smallNote.pageNo), {0xFF, 0xFF}});
  out.push_back({"small page count 0", DataAt(l.smallNote.pageNo), {0, 0}});
  out.push_back({"small value size past the page", note + 6, I64(kD)});
  out.push_back({"small value size negative", note + 6, I64(-1)});
  out.push_back({"small value ID -1", note, I16(-1)});
  out.push_back({"small page of another type",
                 HeaderAt(l.smallNote.pageNo) + page_header::kPageType,
                 {10, 0}});
  out.push_back({"small page of another table",
                 HeaderAt(l.smallNote.pageNo) + kBlobPageTableIDOffset, I32(9999)});
  // These four write into the compressed Data entry's header and its first block.
  out.push_back({"block count above the blocks", data + 2, I32(9)});
  out.push_back({"uncompressed size above the blocks", data + 14, I64(99999)});
  out.push_back({"block header distance", data + kBlobValueHeaderSize + 12, I64(5)});
  out.push_back({"compressed byte", data + kBlobValueHeaderSize + 40, {0x5A, 0xA5}, false});
  out.push_back({"large entry count", large + kBlobLocatorOffset + 6, I32(2)});
  out.push_back({"large stored size", large + 6, I64(int64_t{kD} * 50)});
  out.push_back({"large stored size huge", large + 6, I64(INT64_MAX)});
  out.push_back(
      {"large list page leads back", large + kBlobLocatorOffset, I32(l.largeNote.pageNo)});
  out.push_back({"large list offset", large + kBlobLocatorOffset + 4, {0xF0, 0x0F}});
  // These three put a repeated page, another table's page and a page past the end of the file into
  // the same four bytes of the list.
  out.push_back({"large list names a page twice", list + 4, I32(l.largeNote.pageNo)});
  out.push_back({"large list names another table's page", list + 4, I32(l.foreignPage)});
  out.push_back({"large list names a page past the file", list + 4, I32(INT32_MAX)});
  out.push_back({"large first page of another table",
                 HeaderAt(l.largeNote.pageNo) + kBlobPageTableIDOffset, I32(9999)});
  // The reference holds the page as an int32 at noteRefAt and the ID as an int16 at +4.
  out.push_back({"reference to another table's value", l.noteRefAt, I32(l.foreignPage)});
  out.push_back({"reference to a missing ID", l.noteRefAt + 4, I16(77)});
  out.push_back({"reference ID 255", l.noteRefAt + 4, I16(255)});
  out.push_back({"reference page past the file", l.noteRefAt, I32(INT32_MAX)});
  out.push_back({"reference page negative", l.noteRefAt, I32(-7)});
  out.push_back({"reference to nothing", l.noteRefAt, I32(-1)});
  return out;
}

// An engine Exception is the expected outcome and is swallowed. Any other std::exception fails the
// test, naming the damage, the step and the exception's type.
void Guarded(const std::string& damage, const char* step, const std::function<void()>& call) {
  try {
    call();
  } catch (const Exception&) {
  } catch (const std::exception& e) {
    ADD_FAILURE() << damage << ", " << step << ": " << typeid(e).name() << " " << e.what();
  }
}

// Each step is guarded on its own, so a failure in one still lets the later steps run against the
// same damaged file.
void Exercise(const std::string& name, const Damage& damage) {
  TVRXLocalSession session;
  session.databaseFileName = name;
  Guarded(damage.what, "connect", [&] { session.SetConnected(true); });
  if (!session.IsConnected()) return;
  {
    Cursor t(session, "T");
    TVRXLocalCursor& cursor = t.cursor;
    Guarded(damage.what, "open", [&] { t.Open(); });
    if (cursor.opened) {
      // Walks forward from First and backward from Last. The cap of 10 records, above T's four,
      // stops a walk that would never end.
      for (int32_t mode : {TVRXReadRequest::kNext, TVRXReadRequest::kPrior}) {
        Guarded(damage.what, "walk", [&] {
          if (mode == TVRXReadRequest::kNext)
            cursor.First();
          else
            cursor.Last();
          for (int i = 0; i < 10 && cursor.GetRecord(mode) == 0; ++i)
            for (int32_t field : {kNote, kData})
              Guarded(damage.what, "read", [&] {
                TVRXVariant v;
                if (cursor.GetFieldValue(v, field, cursor.recordBuffer)) {
                  // A value read through T must never contain U's text.
                  EXPECT_EQ(v.GetAsMemo().find(kForeign), std::string::npos) << damage.what;
                }
              });
        });
      }
      Guarded(damage.what, "rewrite", [&] {
        cursor.First();
        for (int i = 0; i < 10 && cursor.GetRecord(TVRXReadRequest::kNext) == 0; ++i) {
          cursor.Edit();
          // Rewrites alternate between Note and Data with 5000 bytes, freeing old values and
          // storing new ones on the damaged pages.
          Write(cursor, i % 2 == 0 ? kNote : kData, Words(5000, 77));
          cursor.Post(false);
        }
      });
      Guarded(damage.what, "delete", [&] {
        cursor.First();
        if (cursor.GetRecord(TVRXReadRequest::kNext) == 0) cursor.Delete();
      });
      Guarded(damage.what, "close", [&] { cursor.CloseTable(); });
    }
  }
  {
    // Runs after T's writes. U's value must still start with kForeign, so T's frees cannot have
    // released U's page. The ASSERT inside the lambda only returns from the lambda.
    Cursor u(session, "U");
    Guarded(damage.what, "other table", [&] {
      u.Open();
      u.cursor.First();
      ASSERT_EQ(u.cursor.GetRecord(TVRXReadRequest::kNext), 0);
      TVRXVariant v;
      u.cursor.GetFieldValue(v, kNote, u.cursor.recordBuffer);
      EXPECT_EQ(v.GetAsMemo().rfind(kForeign, 0), 0u) << damage.what;
      u.cursor.CloseTable();
    });
  }
  Guarded(damage.what, "disconnect", [&] { session.SetConnected(false); });
}

TEST(BlobDamageTest, DamagedBlobStorageGivesEngineErrorsAndVrxcheckLines) {
  const std::string base = "blob-damage-base.vrx";
  const std::string work = "blob-damage.vrx";
  const Layout layout = MakeBase(base);
  const std::vector<uint8_t> file = ReadAll(base);
  {
    std::ostringstream report;
    // The base must be sound, so every problem reported later comes from the damage.
    ASSERT_EQ(check::CheckDatabaseFile(base, report), check::kSound) << report.str();
  }
  for (const Damage& damage : Damages(layout, file)) {
    SCOPED_TRACE(damage.what);
    // A fresh copy for each damage, so only one damage is present at a time.
    std::vector<uint8_t> damaged = file;
    ASSERT_GE(damage.offset, 0);
    std::copy(damage.bytes.begin(), damage.bytes.end(), damaged.begin() + damage.offset);
    WriteAll(work, damaged);
    if (damage.checkSees) {
      std::ostringstream report;
      EXPECT_EQ(check::CheckDatabaseFile(work, report), check::kProblems) << report.str();
    }
    Exercise(work, damage);
    // Only that vrxcheck throws nothing is tested here. Its result after the writes is not
    // checked.
    try {
      std::ostringstream report;
      check::CheckDatabaseFile(work, report);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "vrxcheck after the writes: " << e.what();
    }
  }
  std::remove(base.c_str());
  std::remove(work.c_str());
}

}  // namespace
}  // namespace vrx
