// BLOB values of a table in a database file, written and read through
// cursors: memo, BLOB (zlib in small blocks) and wide memo fields through
// inserts, updates that write only some fields, deletes, emptying,
// dropping, transactions and cancelled edits; the cursor's BLOB streams;
// and after every step vrxcheck finds each page with exactly one owner.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/VRXExcept.h"
#include "engine/query/cursor/VRXCursor.h"
#include "engine/query/cursor/VRXLocalBLOBStream.h"
#include "engine/values/VRXStrUtils.h"
#include "tests/support/TableTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tools/vrxcheck/VRXCheck.h"

namespace vrx {
namespace {

using Text = std::optional<std::string>;

constexpr const char* kFile = "blob-table.vrx";
// Field numbers follow the order of AddField in SetUp, with ID as field 0.
constexpr int32_t kNote = 1;
constexpr int32_t kData = 2;
constexpr int32_t kWide = 3;

// Text from ten words, including a tab and a newline, cut to exactly size; the same size and seed
// always give the same text.
std::string Words(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"table ", "round ", "score ", "player ", "points ",
                                       "seat\t", "four\n", "game ",  "next ",   "pair "};
  std::string out;
  uint32_t x = seed;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    out += kWords[(x >> 16) % 10];
  }
  out.resize(size);
  return out;
}

std::string Binary(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t x = seed;
  for (char& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>((x >> 24) & 0x3F);  // compressible, not trivially
  }
  return out;
}

// Runs the checker on the file as it is now and returns its full report, whatever the verdict.
std::string CheckReport() {
  std::ostringstream out;
  check::CheckDatabaseFile(kFile, out);
  return out.str();
}

// A report counts as sound when it ends in ok and a newline.
bool Sound(const std::string& report) {
  return report.size() >= 3 && report.compare(report.size() - 3, 3, "ok\n") == 0;
}

class BlobTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::remove(kFile);
    // Each test starts from a new file holding table B, with an autoinc key, a memo, a compressed
    // BLOB and a wide memo field, and an open cursor on it.
    pelvaro::test::CreateDatabaseFile(kFile);
    Connect();
    TVRXFieldDefs fields;
    fields.AddField("ID", TVRXAdvancedFieldType::AutoInc);
    fields.AddField("Note", TVRXAdvancedFieldType::Memo);
    TVRXFieldDef& data = fields.AddField("Data", TVRXAdvancedFieldType::Blob);
    data.SetBlobCompressionAlgorithm(1);
    data.SetBlobCompressionMode(6);
    // The 5000-byte blocks make the read at offset 4995 in the stream test cross a block boundary.
    data.SetBlobBlockSize(5000);
    fields.AddField("Wide", TVRXAdvancedFieldType::WideMemo);
    TVRXIndexDefs indexes;
    pelvaro::test::AddIndexDef(indexes, "ByID", {"ID"}, {"ASC"}, {"CASE"}).SetUnique(true);
    TVRXConstraintDefs constraints;
    TVRXLocalCursor creator;
    creator.session = session.get();
    creator.tableName = "B";
    creator.CreateTable(fields, indexes, constraints);
    OpenCursor();
  }
  void TearDown() override {
    Disconnect();
    std::remove(kFile);
  }

  void Connect() {
    session = std::make_unique<TVRXLocalSession>();
    pelvaro::test::ConnectSession(*session, kFile);
  }
  void OpenCursor() {
    cursor = std::make_unique<TVRXLocalCursor>();
    cursor->session = session.get();
    cursor->tableName = "B";
    cursor->OpenTable();
    buffer = std::make_unique<TVRXRecordBuffer>(*cursor);
    cursor->recordBuffer = *buffer;
  }
  // Releases in reverse order: the buffer, built on the cursor, goes before the table closes, and
  // the cursor goes before the session disconnects.
  void Disconnect() {
    buffer.reset();
    if (cursor) cursor->CloseTable();
    cursor.reset();
    if (session) session->SetConnected(false);
    session.reset();
  }
  // The check of the file as it is committed now.
  std::string Check() {
    // Closes every handle, so the checker reads the file alone, then reconnects. The fresh cursor
    // has no position, so callers call Go again afterwards.
    Disconnect();
    std::string report = CheckReport();
    Connect();
    OpenCursor();
    return report;
  }

  // nullopt stores NULL; wide text goes in as UTF-16, Data as a BLOB and Note as a memo.
  void Set(int32_t field, const Text& text) {
    TVRXVariant v;
    if (!text) {
      v.SetNull();
    } else if (field == kWide) {
      v.SetAsString(Utf8ToUtf16(*text));
    } else if (field == kData) {
      v.SetAsBlob(*text);
    } else {
      v.SetAsMemo(*text);
    }
    cursor->SetFieldValue(v, field, *buffer);
  }
  Text Get(int32_t field) {
    TVRXVariant v;
    // GetFieldValue returns false for NULL, which comes back as nullopt.
    if (!cursor->GetFieldValue(v, field, *buffer)) return std::nullopt;
    if (field == kWide) {
      // A wide value's DataSize counts bytes. Halving it gives the UTF-16 code units copied out
      // and turned back into UTF-8.
      std::u16string units(static_cast<size_t>(v.DataSize()) / 2, u'\0');
      std::memcpy(units.data(), v.Data(), units.size() * 2);
      return Utf16ToUtf8(units);
    }
    return field == kData ? v.GetAsBlob() : v.GetAsMemo();
  }
  void Insert(const Text& note, const Text& data, const Text& wide) {
    cursor->InitRecord(*buffer, true);
    Set(kNote, note);
    Set(kData, data);
    Set(kWide, wide);
    cursor->Post(true);
    ASSERT_EQ(cursor->lastResult, 0) << cursor->LastResultMessage();
  }
  // Positions on the n-th record (from 0) in storage order.
  void Go(int n) {
    // After First, n + 1 steps of kNext land on record n; each step must return 0.
    cursor->First();
    for (int i = 0; i <= n; ++i) ASSERT_EQ(cursor->GetRecord(TVRXReadRequest::kNext), 0);
  }
  TVRXBlobReference Ref(int32_t field) {
    // The reference stored in the current record for a field: {-1, -1} when NULL, kLargeBlobID as
    // ID for a large value, otherwise a small value's ID and page.
    return cursor->TableData()->BlobManager()->Reference(cursor->CurrentRecordData(), field);
  }

  std::unique_ptr<TVRXLocalSession> session;
  std::unique_ptr<TVRXLocalCursor> cursor;
  std::unique_ptr<TVRXRecordBuffer> buffer;
};

TEST_F(BlobTableTest, ValuesOfEverySizeReadBackAfterReopening) {
  struct Row {
    Text note, data, wide;
  };
  // Rows cover 1 byte, both sides of the small/large boundary of a 4056-byte data area, NULLs,
  // non-ASCII wide text and 1 MiB values.
  const std::vector<Row> rows = {
      {Words(1, 1), Binary(1, 1), Words(1, 1)},
      {Words(4030, 2), Binary(12000, 2), Words(100, 2)},            // 4030 = D - 26: small
      {Words(4031, 3), std::nullopt, std::string("z\xc3\xa1pis")},  // D - 25: small
      {Words(4032, 4), Binary(70000, 4), std::nullopt},             // D - 24: large
      {std::nullopt, Binary(3, 5), Words(30000, 5)},
      {Words(1 << 20, 6), Binary(1 << 20, 6), Words(5000, 6)},
  };
  for (const Row& row : rows) Insert(row.note, row.data, row.wide);
  // Check reopens the file, so the reads below come from committed pages.
  EXPECT_TRUE(Sound(Check())) << CheckReport();
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    Go(static_cast<int>(i));
    EXPECT_EQ(Get(kNote), rows[i].note);
    EXPECT_EQ(Get(kData), rows[i].data);
    EXPECT_EQ(Get(kWide), rows[i].wide);
  }
  // Record 2's 4031-byte note is the largest small value; record 3's 4032 bytes make the smallest
  // large one.
  Go(2);
  EXPECT_GE(Ref(kNote).id, 0);
  Go(3);
  EXPECT_EQ(Ref(kNote).id, kLargeBlobID);
}

TEST_F(BlobTableTest, AnEmptyValueIsNullWithNoReference) {
  Insert(std::string(), std::string(), std::string());
  // A stream opened for writing and closed without a byte makes NULL too.
  cursor->InitRecord(*buffer, true);
  Set(kNote, Words(50, 1));
  // Opening the Note stream for writing drops the 50 words set just before. Closing it with
  // nothing written leaves NULL.
  ASSERT_NE(cursor->OpenBlob(true, false, TVRXLocalBLOBStream::kWrite, kNote), nullptr);
  cursor->CloseBlob(kNote);
  cursor->Post(true);
  for (int n : {0, 1}) {
    Go(n);
    for (int32_t field : {kNote, kData, kWide}) {
      EXPECT_EQ(Get(field), std::nullopt);
      // Neither kind of empty value holds a reference.
      EXPECT_EQ(Ref(field), (TVRXBlobReference{-1, -1}));
    }
  }
  EXPECT_TRUE(Sound(Check()));
}

TEST_F(BlobTableTest, AnUpdateRewritesOnlyTheFieldsWritten) {
  Insert(Words(200, 1), Binary(9000, 1), Words(8000, 1));
  Go(0);
  const TVRXBlobReference data = Ref(kData), wide = Ref(kWide);
  cursor->Edit();
  Set(kNote, Words(6000, 2));
  cursor->Post(false);
  ASSERT_EQ(cursor->lastResult, 0);
  Go(0);
  // Unchanged references show that Data and Wide were not stored again by an update that set only
  // Note.
  EXPECT_EQ(Ref(kData), data);
  EXPECT_EQ(Ref(kWide), wide);
  EXPECT_EQ(Get(kNote), Words(6000, 2));
  EXPECT_EQ(Get(kData), Binary(9000, 1));
  // Made NULL without a stream: the stored value goes.
  cursor->Edit();
  // Setting NULL without a stream frees the stored value and clears the reference.
  Set(kData, std::nullopt);
  cursor->Post(false);
  Go(0);
  EXPECT_EQ(Get(kData), std::nullopt);
  EXPECT_EQ(Ref(kData), (TVRXBlobReference{-1, -1}));
  EXPECT_TRUE(Sound(Check())) << CheckReport();
}

TEST_F(BlobTableTest, RewritingAFieldFreesTheOldValueBeforeStoringTheNew) {
  // Two values fill most of one small-value page (D = 4056): the new value
  // of the first fits there only once the old one is gone.
  Insert(Words(2000, 1), std::nullopt, std::nullopt);
  Insert(Words(1900, 2), std::nullopt, std::nullopt);
  Go(1);
  const int32_t shared = Ref(kNote).pageNo;
  Go(0);
  ASSERT_EQ(Ref(kNote).pageNo, shared);
  cursor->Edit();
  Set(kNote, Words(2000, 3));
  cursor->Post(false);
  Go(0);
  // The new value lands in the same page, so the old one was freed first.
  EXPECT_EQ(Ref(kNote).pageNo, shared);
  EXPECT_EQ(Get(kNote), Words(2000, 3));
  EXPECT_TRUE(Sound(Check())) << CheckReport();
}

TEST_F(BlobTableTest, DeletingEmptyingAndDroppingLeaveNoBlobPage) {
  // Twelve records with growing Note and Data; every third has a wide value, and record 0's Data
  // is empty, hence NULL.
  for (int i = 0; i < 12; ++i)
    Insert(Words(static_cast<size_t>(100 + i * 1500), i), Binary(static_cast<size_t>(i * 7000), i),
           i % 3 == 0 ? Text(Words(9000, i)) : std::nullopt);
  // Deleting from the highest position down keeps the positions of the records still to delete
  // unchanged.
  for (int n : {10, 7, 3, 0}) {
    Go(n);
    cursor->Delete();
    ASSERT_EQ(cursor->lastResult, 0);
  }
  std::string report = Check();
  EXPECT_TRUE(Sound(report)) << report;
  Go(0);
  // Record 0 is gone, so the first record is now the one inserted with i = 1: Words(100 + 1500,
  // 1).
  EXPECT_EQ(Get(kNote), Words(1600, 1));
  cursor->CloseTable();
  // The table is closed first; emptying it must leave no page owned as TableBlob in the report.
  cursor->EmptyTable();
  report = Check();
  EXPECT_TRUE(Sound(report)) << report;
  EXPECT_EQ(report.find("TableBlob"), std::string::npos) << report;
  // Check reopened the cursor, so a record can be inserted before the table is dropped.
  Insert(Words(90000, 1), Binary(20000, 1), Words(10, 1));
  cursor->CloseTable();
  cursor->DeleteTable();
  // With the table dropped, nothing is reopened; the checker runs on the closed file.
  Disconnect();
  report = CheckReport();
  EXPECT_TRUE(Sound(report)) << report;
}

TEST_F(BlobTableTest, ARolledBackTransactionAndACancelledEditKeepNothing) {
  Insert(Words(300, 1), std::nullopt, std::nullopt);
  // The insert with three values and the 70000-byte note written after StartTransaction must both
  // vanish at Rollback.
  session->StartTransaction();
  Insert(Words(50000, 2), Binary(50000, 2), Words(300, 2));
  Go(0);
  cursor->Edit();
  Set(kNote, Words(70000, 3));
  cursor->Post(false);
  session->Rollback();
  Go(0);
  EXPECT_EQ(Get(kNote), Words(300, 1));
  EXPECT_EQ(cursor->GetRecordCount(), 1);
  cursor->Edit();
  Set(kNote, Words(20000, 4));
  // A cancelled edit must leave no BLOB descriptor in the table's manager, and the stored note
  // must stay unchanged.
  cursor->Cancel(false);
  EXPECT_EQ(cursor->TableData()->BlobManager()->DescriptorCount(), 0u);
  Go(0);
  EXPECT_EQ(Get(kNote), Words(300, 1));
  const std::string report = Check();
  EXPECT_TRUE(Sound(report)) << report;
}

TEST_F(BlobTableTest, ValuesRewrittenInsideACommittedTransaction) {
  // Inside a transaction the replaced values go once the record is written.
  Insert(Words(40000, 1), Binary(300, 1), std::nullopt);
  Insert(Words(100, 2), std::nullopt, std::nullopt);
  session->StartTransaction();
  Go(0);
  // The old 40000-byte note is large, and the new sizes go small, large, small. Each post thus
  // replaces a value of the other kind; Data becomes NULL in the first pass.
  for (size_t size : {size_t{200}, size_t{60000}, size_t{3000}}) {
    cursor->Edit();
    Set(kNote, Words(size, static_cast<uint32_t>(size)));
    Set(kData, std::nullopt);
    cursor->Post(false);
    ASSERT_EQ(cursor->lastResult, 0);
    Go(0);
  }
  Go(1);
  cursor->Delete();
  session->Commit(true);
  Go(0);
  // The last of the three rewrites is the one kept.
  EXPECT_EQ(Get(kNote), Words(3000, 3000));
  EXPECT_EQ(Get(kData), std::nullopt);
  EXPECT_EQ(cursor->GetRecordCount(), 1);
  const std::string report = Check();
  EXPECT_TRUE(Sound(report)) << report;
}

TEST_F(BlobTableTest, AnInsertedCopyOfARecordOwnsItsOwnValues) {
  Insert(Words(100, 1), Binary(20000, 1), std::nullopt);
  Go(0);
  const TVRXBlobReference note = Ref(kNote), data = Ref(kData);
  cursor->Post(true);  // the buffer still refers to record 0's values
  ASSERT_EQ(cursor->lastResult, 0);
  Go(1);
  // Different references: the insert stored fresh copies rather than sharing record 0's values.
  EXPECT_NE(Ref(kNote), note);
  EXPECT_NE(Ref(kData), data);
  Go(0);
  // Deleting the original frees only its own values; the copy, now record 0, still reads whole.
  cursor->Delete();
  Go(0);
  EXPECT_EQ(Get(kNote), Words(100, 1));
  EXPECT_EQ(Get(kData), Binary(20000, 1));
  const std::string report = Check();
  EXPECT_TRUE(Sound(report)) << report;
}

TEST_F(BlobTableTest, BlobStreamsAppendReadAndRefuse) {
  Insert(Words(3000, 1), Binary(11000, 1), std::nullopt);
  Go(0);
  cursor->Edit();
  // Opened for reading and writing within the edit. A second open of the same field is refused
  // with the field's number and name.
  TVRXLocalBLOBStream* note = cursor->OpenBlob(false, true, TVRXLocalBLOBStream::kReadWrite, kNote);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(pelvaro::test::MessageOf([&] {
              cursor->OpenBlob(false, true, TVRXLocalBLOBStream::kWrite, kNote);
            }).rfind("BLOB field already opened. FieldNo = 1, FieldName = Note", 0),
            0u);
  const std::string more = Words(5000, 2);
  // Seeking to 0 from origin 2 puts the position at the end, as the appended results checked below
  // show.
  note->Seek(int64_t{0}, 2);
  ASSERT_EQ(note->Write(more.data(), static_cast<int32_t>(more.size())), 5000);
  // The note stream is closed before Post; the Data stream below is left open.
  cursor->CloseBlob(kNote);
  TVRXLocalBLOBStream* data = cursor->OpenBlob(false, true, TVRXLocalBLOBStream::kReadWrite, kData);
  data->Seek(int64_t{0}, 2);
  const std::string tail = Binary(4000, 2);
  ASSERT_EQ(data->Write(tail.data(), 4000), 4000);
  // Still open at Post: what was written is not lost.
  cursor->Post(false);
  ASSERT_EQ(cursor->lastResult, 0);
  Go(0);
  EXPECT_EQ(Get(kNote), Words(3000, 1) + more);
  EXPECT_EQ(Get(kData), Binary(11000, 1) + tail);
  TVRXLocalBLOBStream* read = cursor->OpenBlob(false, false, TVRXLocalBLOBStream::kRead, kData);
  ASSERT_NE(read, nullptr);
  std::string part(10, '\0');
  // Bytes 4995..5004 straddle the 5000-byte block size of the Data field.
  read->Seek(int64_t{4995}, 0);
  EXPECT_EQ(read->Read(part.data(), 10), 10);
  EXPECT_EQ(part, (Binary(11000, 1) + tail).substr(4995, 10));
  // A stream opened with kRead refuses writes with an engine message.
  EXPECT_EQ(pelvaro::test::MessageOf([&] {
              read->Write("x", 1);
            }).rfind("Cannot write to read only stream", 0),
            0u);
  cursor->CloseBlob(kData);
  EXPECT_TRUE(Sound(Check())) << CheckReport();
}

}  // namespace
}  // namespace vrx
