// The record index's edge cases and messages, the page directories, and
// the index manager driving B-tree index objects. Runs in both locales.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "engine/base/VRXExcept.h"
#include "engine/storage/btree/VRXBTreeChecker.h"
#include "engine/storage/btree/VRXBTreeIndex.h"
#include "engine/storage/btree/VRXBTreePageIndex.h"
#include "tests/engine/storage/btree/BTreeTestSupport.h"
#include "tests/support/LocaleForTest.h"

namespace vrx::test {
namespace {

constexpr int32_t kSession = 1;

// Runs the statement and records a failure if it returns normally. If it throws EVRXException,
// both the message text and the native error number must match. Any other exception type is not
// caught here and leaves the test body.
#define EXPECT_VRX_ERROR(statement, text, number)                              \
  try {                                                                        \
    statement;                                                                 \
    ADD_FAILURE() << "no error from " #statement;                              \
  } catch (const EVRXException& e) {                                           \
    EXPECT_EQ(e.Text(), text);                                                 \
    EXPECT_EQ(e.NativeError(), number);                                        \
  }

// A table of (Num INTEGER, Name STRING(30)) and one index over it.
class IndexFixture : public testing::Test {
 protected:
  // The page size given to MapPages. The small default makes the trees in these tests split into
  // several levels after a few hundred or thousand entries.
  explicit IndexFixture(int32_t pageSize = 256) : pages_(pageSize) {
    fields_.AddField("Num", TVRXAdvancedFieldType::Integer);
    fields_.AddField("Name", TVRXAdvancedFieldType::String, 30);
    fields_.ComputeOffsets();
  }

  // Each call resets the definition's columns, all case-sensitive, and replaces index_ with a
  // freshly created index. The returned reference is only valid until the next Make.
  TVRXBTreeRecordIndex& Make(const std::vector<std::string>& columns,
                             const std::vector<std::string>& directions, bool unique = false) {
    definition_.SetColumns(columns, directions, std::vector<std::string>(columns.size(), "CASE"));
    definition_.SetUnique(unique);
    index_ = std::make_unique<TVRXBTreeRecordIndex>(pages_, fields_, &table_);
    index_->CreateIndex(kSession, nullptr, definition_);
    return *index_;
  }

  // The row goes into table_ before InsertKey, because the index was built with &table_ and can
  // read full records from it when cut keys tie. The change carries the record as its new value
  // and an empty old value, the reverse of DeleteKey's layout.
  TVRXRecordID Add(const std::vector<uint8_t>& record, TVRXRecordID id) {
    table_.rows[RecordTable::Key(id)] = record;
    index_->InsertKey({kSession, table_.rows[RecordTable::Key(id)], {}, id});
    return id;
  }

  // Walks from First through StepNext until it returns false. An empty index makes First fail, so
  // the result is an empty vector and StepNext is never called on an unset path.
  std::vector<int64_t> Order() {
    std::vector<int64_t> seen;
    TVRXKeyPath path;
    if (!index_->Tree().First(kSession, path)) return seen;
    do seen.push_back(RecordTable::Key(index_->RecordIDAt(kSession, path)));
    while (index_->StepNext(kSession, path));
    return seen;
  }

  // Only the Num field is set. The Name field is left however RecordBuilder leaves unset fields.
  std::vector<uint8_t> Num(int32_t value) { return RecordBuilder(fields_).Int(0, value).Done(); }
  std::vector<uint8_t> NullNum() { return RecordBuilder(fields_).Null(0).Done(); }

  MapPages pages_;
  TVRXFieldDefs fields_;
  TVRXIndexDef definition_;
  RecordTable table_;
  std::unique_ptr<TVRXBTreeRecordIndex> index_;
};

TEST_F(IndexFixture, EmptyIndexHasNoPositionsNumbersOrRecords) {
  TVRXBTreeRecordIndex& index = Make({"Num"}, {"ASC"});
  TVRXKeyPath path;
  EXPECT_FALSE(index.Tree().First(kSession, path));
  EXPECT_FALSE(index.Tree().Last(kSession, path));
  // An entry that is not found is reported as -1 rather than by an exception, unlike
  // GetRecordIDByNumber just below.
  EXPECT_EQ(index.GetRecordNumber(kSession, {1, 0}, Num(1)), -1);
  EXPECT_VRX_ERROR(index.GetRecordIDByNumber(kSession, 1),
                   "Cannot retreive record from empty index", 20074);
  TVRXIndexNavigation step;
  step.BeforeFirst = true;
  index.GetRecord(kSession, step, nullptr);
  // On an empty index, asking for the entry after BeforeFirst reports Result 2 instead of a
  // record.
  EXPECT_EQ(step.Result, 2);
  // grmCurrent is not accepted by the record index at all, not even on an empty tree.
  step.Mode = grmCurrent;
  EXPECT_VRX_ERROR(index.GetRecord(kSession, step, nullptr),
                   "Invalid get record mode for index: grmCurrent", 20053);
  // The path was never filled by a successful First, so both directions reject it. Forward and
  // backward report different numbers, 20068 and 20069.
  EXPECT_VRX_ERROR(index.StepNext(kSession, path), "Index error: invalid position", 20068);
  EXPECT_VRX_ERROR(index.StepPrior(kSession, path), "Index error: invalid position", 20069);
}

TEST_F(IndexFixture, EqualKeysOrderByRecordIDAndDeleteExactlyTheirOwnEntry) {
  Make({"Num"}, {"ASC"});
  // Page numbers compare signed, slots unsigned.
  for (TVRXRecordID id : {TVRXRecordID{5, 1}, TVRXRecordID{-3, 0}, TVRXRecordID{5, 0xFFFF},
                          TVRXRecordID{2, 7}})
    Add(Num(4), id);
  Add(Num(3), {9, 9});
  // Num 3 sorts first. The four Num 4 entries follow by record ID: pages -3 < 2 < 5, and within
  // page 5 slot 1 < slot 0xFFFF, because 0xFFFF counts as 65535 and not -1.
  EXPECT_EQ(Order(), (std::vector<int64_t>{RecordTable::Key({9, 9}), RecordTable::Key({-3, 0}),
                                           RecordTable::Key({2, 7}), RecordTable::Key({5, 1}),
                                           RecordTable::Key({5, 0xFFFF})}));
  // The key Num(4) matches four entries; the record ID picks {5,1}, so the other three stay.
  index_->DeleteKey({kSession, {}, Num(4), {5, 1}});
  EXPECT_EQ(Order().size(), 4u);
  // {5,0xFFFF} was fifth. With {5,1} gone it is fourth: {9,9}, {-3,0}, {2,7}, {5,0xFFFF}.
  EXPECT_EQ(index_->GetRecordNumber(kSession, {5, 0xFFFF}, Num(4)), 4);
  EXPECT_VRX_ERROR(index_->DeleteKey({kSession, {}, Num(4), {5, 1}}),
                   "Index error: cannot delete entry. Entry not found", 20027);
  // An update must first remove the old record's entry, so it fails with the same text but its own
  // number, 20250.
  EXPECT_VRX_ERROR(index_->UpdateKey({kSession, Num(8), Num(4), {5, 1}}),
                   "Index error: cannot delete entry. Entry not found", 20250);
}

TEST_F(IndexFixture, CutTextKeysTieUnlessBothRecordsAreAtHand) {
  TVRXBTreeRecordIndex& index = Make({"Name"}, {"ASC"});
  const std::string common = "abcdefghijklmnopqrst";  // the 20 bytes the key keeps
  const auto late = RecordBuilder(fields_).Text(1, common + "zz").Done();
  const auto early = RecordBuilder(fields_).Text(1, common + "aa").Done();
  // Inserted against the record order: the full values decide.
  Add(late, {1, 0});
  Add(early, {2, 0});
  EXPECT_EQ(Order(), (std::vector<int64_t>{RecordTable::Key({2, 0}), RecordTable::Key({1, 0})}));
  // Without the records, the keys alone tie.
  const std::vector<uint8_t> a = index.BuildKey(late);
  const std::vector<uint8_t> b = index.BuildKey(early);
  // The two keys hold the same 20 bytes, so the keys alone cannot order the records. The
  // comparison returns Order 0 and flags the tie as a cut.
  const TVRXKeyCompare c = index.KeyLayout().CompareKeys(a.data(), b.data());
  EXPECT_EQ(c.Order, 0);
  EXPECT_TRUE(c.CutTie);
  // With the full records, "…zz" sorts after "…aa".
  EXPECT_GT(index.CompareRecordKeys(late, early, 0), 0);
  // The key layout: NULL flag, 20 bytes, two zero bytes.
  ASSERT_EQ(a.size(), 23u);
  EXPECT_EQ(a[0], 0);
  EXPECT_EQ(std::string(a.begin() + 1, a.begin() + 21), common);
  EXPECT_EQ(a[21], 0);
  EXPECT_EQ(a[22], 0);
}

TEST_F(IndexFixture, CutNeverSplitsACharacter) {
  TVRXBTreeRecordIndex& index = Make({"Name"}, {"ASC"});
  // 19 ASCII bytes, then a two-byte letter across the cut.
  const auto record = RecordBuilder(fields_).Text(1, std::string(19, 'x') + "čx").Done();
  // The source literal "č" is two bytes, so it would take key bytes 20 and 21 and straddle the
  // 20-byte cut.
  const std::vector<uint8_t> key = index.BuildKey(record);
  EXPECT_EQ(std::string(key.begin() + 1, key.begin() + 20), std::string(19, 'x'));
  // The cut moves back to 19 bytes instead of keeping half a letter, and the freed byte stays
  // zero.
  EXPECT_EQ(key[20], 0);
}

TEST_F(IndexFixture, DescendingPartReversesOnlyItselfAndPutsNullsLast) {
  Make({"Num", "Name"}, {"DESC", "ASC"});
  auto row = [&](bool nullNum, int32_t num, const char* name) {
    RecordBuilder b(fields_);
    if (nullNum) b.Null(0); else b.Int(0, num);
    return b.Text(1, name).Done();
  };
  Add(row(false, 1, "b"), {1, 0});
  Add(row(true, 0, "a"), {2, 0});
  Add(row(false, 2, "a"), {3, 0});
  Add(row(false, 1, "a"), {4, 0});
  // Num descends, so 2 ({3,0}) comes first. The two Num 1 rows then follow by ascending Name, "a"
  // ({4,0}) before "b" ({1,0}). The NULL Num ({2,0}) ends up last under DESC.
  EXPECT_EQ(Order(), (std::vector<int64_t>{RecordTable::Key({3, 0}), RecordTable::Key({4, 0}),
                                           RecordTable::Key({1, 0}), RecordTable::Key({2, 0})}));
}

TEST_F(IndexFixture, RootPageSurvivesSplitsAndShrinking) {
  TVRXBTreeRecordIndex& index = Make({"Num"}, {"ASC"});
  // The root page number is taken before any split, so the checks below can compare against it.
  const int32_t root = index.RootPage();
  // Because 7 and 2000 share no factor, i*7%2000 hits each of 0..1999 exactly once but scatters
  // the order. For example, i=286 gives 2002%2000=2.
  for (int32_t i = 0; i < 2000; ++i) Add(Num(i * 7 % 2000), {i, 0});
  EXPECT_GE(index.Tree().Depth(kSession), 3);
  EXPECT_EQ(index.RootPage(), root);
  // The same key and record ID pairs are deleted, so every entry is removed exactly once.
  for (int32_t i = 0; i < 2000; ++i) index.DeleteKey({kSession, {}, Num(i * 7 % 2000), {i, 0}});
  EXPECT_EQ(index.Tree().Depth(kSession), 1);
  EXPECT_EQ(index.RootPage(), root);
  pages_.ApplyChanges(kSession);
  // Only after ApplyChanges does UsedPages show the freed pages. The tree must have given back
  // every page except its root.
  EXPECT_EQ(pages_.UsedPages(), std::set<int32_t>{root});
  EXPECT_TRUE(TVRXBTreeChecker::Check(index.Tree(), kSession).Ok());
}

TEST_F(IndexFixture, RangeEstimatesStayWithinZeroAndTheTotal) {
  TVRXBTreeRecordIndex& index = Make({"Num"}, {"ASC"});
  for (int32_t i = 0; i < 1000; ++i) Add(Num(i), {i, 0});
  auto bound = [&](TVRXConditionKind kind, int32_t value) {
    return TVRXIndexCondition{kind, index.BuildKey(Num(value)), 0};
  };
  struct Case {
    TVRXConditionKind lowKind;
    int32_t low;
    TVRXConditionKind highKind;
    int32_t high;
    int64_t atLeast, atMost;
  };
  using K = TVRXConditionKind;
  // The keys are 0..999. [100,300) holds exactly 200 entries, and the estimate may range from 150
  // to 250. Crossed bounds (600..200) and bounds past the last key must give 0. The range -5..5000
  // covers all 1000 entries.
  for (const Case& c : {Case{K::GreaterOrEqual, 100, K::Less, 300, 150, 250},
                        Case{K::GreaterOrEqual, 600, K::LessOrEqual, 200, 0, 0},   // crossed
                        Case{K::Greater, 5000, K::Less, 6000, 0, 0},               // beyond
                        Case{K::GreaterOrEqual, -5, K::LessOrEqual, 5000, 900, 1000}}) {
    // Either argument order: the direction picks the lower bound.
    const int64_t a = index.EstimateRangeCount(kSession, bound(c.lowKind, c.low),
                                               bound(c.highKind, c.high), 1000);
    const int64_t b = index.EstimateRangeCount(kSession, bound(c.highKind, c.high),
                                               bound(c.lowKind, c.low), 1000);
    EXPECT_EQ(a, b);
    EXPECT_GE(a, c.atLeast) << c.low << ".." << c.high;
    EXPECT_LE(a, c.atMost) << c.low << ".." << c.high;
  }
  // With 10 as the last argument, a range holding all 1000 entries must still be estimated at no
  // more than 10.
  EXPECT_LE(index.EstimateRangeCount(kSession, bound(K::GreaterOrEqual, 0),
                                     bound(K::LessOrEqual, 999), 10),
            10);
}

// A step from a cached position trusts the remembered path only while the
// tree is unchanged: entries inserted before the position by someone else,
// and a rollback of the session's changes, both move the entry the path
// names.
TEST_F(IndexFixture, CachedPositionsFollowChangesAndRollbacks) {
  TVRXBTreeRecordIndex& index = Make({"Num"}, {"ASC"});
  // Record i gets key 2i, so keys are 0, 2, …, 398 and odd numbers are free for later insertions.
  for (int32_t i = 0; i < 200; ++i) Add(Num(2 * i), {i, 0});
  // Committing here means the later CancelChanges rolls back only the insertions made after the
  // position is reached.
  pages_.ApplyChanges(kSession);
  TVRXIndexPositionCache cache;
  TVRXIndexNavigation step;
  step.BeforeFirst = true;
  // The first call fills the cache. Later calls with BeforeFirst cleared step on from the cached
  // position.
  index.GetRecord(kSession, step, &cache);
  step.BeforeFirst = false;
  auto next = [&] {
    index.GetRecord(kSession, step, &cache);
    EXPECT_EQ(step.Result, 0);
    // A failed step yields -1, which cannot be a record key returned by a successful step.
    return step.Result == 0 ? RecordTable::Key(step.RecordID) : int64_t{-1};
  };
  // On the entry of 100 (record 50).
  while (RecordTable::Key(step.RecordID) != RecordTable::Key({50, 0})) next();

  // Entries before the position (splits too) and one right after it.
  for (int32_t i = 0; i < 120; ++i) Add(Num(-1 - i), {1000 + i, 0});
  // Key 101 falls between the current 100 and 102, so it is the very next entry.
  Add(Num(101), {2000, 0});
  EXPECT_EQ(next(), RecordTable::Key({2000, 0}));
  EXPECT_EQ(next(), RecordTable::Key({51, 0}));

  // The path now names the entry in the tree with the insertions; after the
  // rollback the same entry sits elsewhere.
  pages_.CancelChanges(kSession);
  // The rolled-back entries' rows are removed from table_ as well, so the table matches the tree
  // again.
  for (int32_t i = 0; i < 120; ++i) table_.rows.erase(RecordTable::Key({1000 + i, 0}));
  table_.rows.erase(RecordTable::Key({2000, 0}));
  ASSERT_TRUE(TVRXBTreeChecker::Check(index.Tree(), kSession).Ok());
  // The position is still on record 51 (key 102), so the next entry after the rollback must be
  // record 52.
  EXPECT_EQ(next(), RecordTable::Key({52, 0}));
  EXPECT_EQ(next(), RecordTable::Key({53, 0}));

  // A deletion before the position, then the walk back to the start.
  index.DeleteKey({kSession, {}, Num(20), {10, 0}});
  // The step now runs backward from record 53 (key 106) until no entry is left.
  step.Mode = grmPrior;
  std::vector<int64_t> back;
  while (true) {
    index.GetRecord(kSession, step, &cache);
    if (step.Result != 0) break;
    back.push_back(RecordTable::Key(step.RecordID));
  }
  // Records 0..52 make 53 entries, minus the deleted record 10, which gives 52.
  ASSERT_EQ(back.size(), 52u);
  EXPECT_EQ(back.front(), RecordTable::Key({52, 0}));
  EXPECT_EQ(back.back(), RecordTable::Key({0, 0}));
  EXPECT_EQ(std::count(back.begin(), back.end(), RecordTable::Key({10, 0})), 0);
}

class Bitmap final : public TVRXIndexRecordSet {
 public:
  // ApplyDistinct sees the set only through Contains and Remove, so the ids set shows which
  // records it dropped.
  bool Contains(const TVRXRecordID& id) const override { return ids.count(RecordTable::Key(id)); }
  void Remove(const TVRXRecordID& id) override { ids.erase(RecordTable::Key(id)); }
  std::set<int64_t> ids;
};

TEST_F(IndexFixture, DistinctKeepsTheFirstRecordOfEachKey) {
  TVRXBTreeRecordIndex& index = Make({"Num"}, {"ASC"});
  Bitmap bitmap;
  int32_t page = 0;
  // Pages 0..5 get keys 1,1,2,2,2,3. The first record of each key by record ID is kept, which
  // leaves pages 0, 2 and 5.
  for (int32_t key : {1, 1, 2, 2, 2, 3}) {
    Add(Num(key), {page, 0});
    bitmap.ids.insert(RecordTable::Key({page++, 0}));
  }
  index.ApplyDistinct(kSession, bitmap);
  EXPECT_EQ(bitmap.ids, (std::set<int64_t>{RecordTable::Key({0, 0}), RecordTable::Key({2, 0}),
                                           RecordTable::Key({5, 0})}));
}

TEST_F(IndexFixture, UniqueChecksLookAtTheFullKey) {
  TVRXBTreeRecordIndex& index = Make({"Name"}, {"ASC"}, true);
  const std::string common = "abcdefghijklmnopqrst";
  const auto stored = RecordBuilder(fields_).Text(1, common + "1").Done();
  Add(stored, {1, 0});
  // A record with the same full value is already stored, so the check fails.
  EXPECT_FALSE(index.CheckUnique(kSession, stored));
  // "…1" and "…2" share the 20 bytes the key keeps, so only the full value tells them apart.
  EXPECT_TRUE(index.CheckUnique(kSession, RecordBuilder(fields_).Text(1, common + "2").Done()));
  EXPECT_TRUE(index.CheckUniqueOnUpdate(kSession, stored, stored));
  EXPECT_FALSE(index.CheckUniqueOnUpdate(kSession, RecordBuilder(fields_).Text(1, "x").Done(),
                                         stored));
}

TEST_F(IndexFixture, ScanStateMisuseAndMissingIndexAreReported) {
  TVRXBTreeRecordIndex& index = Make({"Num"}, {"ASC"});
  Add(Num(1), {1, 0});
  TVRXRecordID id;
  EXPECT_VRX_ERROR(index.ScanNext(kSession, false, nullptr, id, {}, nullptr, nullptr, true),
                   "Pointer is nil", 20077);
  auto state = index.CreateScanState();
  // The fresh state reaches the single entry, so the scan returns true.
  EXPECT_TRUE(index.ScanNext(kSession, false, state.get(), id, {}, nullptr, nullptr, true));
  EXPECT_VRX_ERROR(index.ScanNext(kSession, true, state.get(), id, {}, nullptr, nullptr, true),
                   "Index error: invalid params", 20078);
  EXPECT_VRX_ERROR(index.ComparePositions(nullptr, state->Current.get()), "Nil pointer occured",
                   10384);
  // After the drop the index has no valid root page, so a second drop and an empty fail with 20119
  // and 20120.
  index.DropIndex(kSession);
  EXPECT_VRX_ERROR(index.DropIndex(kSession), "Invalid page number", 20119);
  EXPECT_VRX_ERROR(index.EmptyIndex(kSession), "Invalid page number", 20120);
  TVRXIndexDef missing;
  missing.SetColumns({"Nope"}, {"ASC"}, {"CASE"});
  // The index cannot be opened over an unknown column, and the message names the column.
  EXPECT_VRX_ERROR(index.OpenIndex(missing), "Cannot find index field 'Nope'", 20043);
}

TEST(KeyPathTest, PathsOfDifferentShapesDoNotCompare) {
  TVRXKeyPath a;
  TVRXKeyPath b;
  a.Depth = 2;
  // Level 0 is at entry 1 of 3, and level 1 is on page 9 at entry 0 of 4.
  a.Levels[0] = {7, 1, 3};
  a.Levels[1] = {9, 0, 4};
  b.CopyFrom(a);
  b.Levels[1].EntryIndex = 2;
  // Same pages at every level, and entry 0 comes before entry 2 on the last level, so a is before
  // b.
  EXPECT_EQ(CompareKeyPaths(a, b), -1);
  // Level 0 gives 1/3. Level 1 adds 2/4 of that third, which is 2/12.
  EXPECT_NEAR(b.RelativePosition(), 1.0 / 3 + 2.0 / 12, 1e-12);
  b.Levels[1].PageNo = 10;
  // Paths that reach different pages at the same level cannot be ordered and are rejected (20052).
  EXPECT_VRX_ERROR(CompareKeyPaths(a, b), "Invalid index key path", 20052);
  b.Depth = 1;
  // A depth mismatch is reported separately, as 20051.
  EXPECT_VRX_ERROR(CompareKeyPaths(a, b), "Invalid index key path", 20051);
}

// --- page directories ------------------------------------------------------

TEST(PageIndexTest, AmountsComeAndGoWithTheirPages) {
  MapPages pages(128);
  // AddAmount below shows that page 4 cannot go beyond 3.
  TVRXBTreeRecordPageIndex index(pages, -1, 3);
  // Before CreateIndex there is no root page to add to.
  EXPECT_VRX_ERROR(index.AddAmount(kSession, 1, 1), "Invalid page number", 20121);
  const int32_t root = index.CreateIndex(kSession);
  // Enough pages for a few levels at this page size.
  for (int32_t page = 1000; page > 0; page -= 3) index.AddAmount(kSession, page, 1);
  EXPECT_TRUE(TVRXBTreeChecker::Check(index.Tree(), kSession).Ok());
  EXPECT_GE(index.Tree().Depth(kSession), 3);
  EXPECT_EQ(index.FirstPage(kSession), 1);
  EXPECT_EQ(index.LastPage(kSession), 1000);
  // The directory holds only pages of the form 3k+1, so the page after 1 is 4.
  EXPECT_EQ(index.NextPage(kSession, 1), 4);
  EXPECT_EQ(index.PriorPage(kSession, 4), 1);
  EXPECT_EQ(index.NextPage(kSession, 1000), -1);
  // Page 2 was never added, so stepping from it fails in both directions.
  EXPECT_VRX_ERROR(index.NextPage(kSession, 2), "Invalid page number", 20104);
  EXPECT_VRX_ERROR(index.PriorPage(kSession, 2), "Invalid page number", 20105);

  // Page 4 goes from 1 to 3, the limit. One more unit is refused.
  index.AddAmount(kSession, 4, 2);
  EXPECT_EQ(index.Amount(kSession, 4), 3);
  EXPECT_VRX_ERROR(index.AddAmount(kSession, 4, 1), "Cannot add data item to page. Page is full",
                   20106);
  int64_t before = 0;
  ASSERT_TRUE(index.AmountBefore(kSession, 7, before));
  // The pages before 7 are page 1 (1) and page 4 (3), which makes 4.
  EXPECT_EQ(before, 4);
  int32_t holder = 0;
  // Page 1 holds ordinal 1 and page 4 holds ordinals 2..4, so ordinal 3 is on page 4 with 1 before
  // it.
  ASSERT_TRUE(index.PageOfOrdinal(kSession, 3, holder, before));
  EXPECT_EQ(holder, 4);
  EXPECT_EQ(before, 1);

  index.SubtractAmount(kSession, 4, 3);
  // Taking away all 3 units removes the page from the directory, and Amount then returns -1.
  EXPECT_EQ(index.Amount(kSession, 4), -1);
  EXPECT_VRX_ERROR(index.SubtractAmount(kSession, 4, 1), "Invalid page number", 20110);

  // Everything out: only the root stays.
  for (int32_t page = 1000; page > 0; page -= 3)
    if (page != 4) index.SubtractAmount(kSession, page, 1);
  EXPECT_EQ(index.PageCount(kSession), 0);
  pages.ApplyChanges(kSession);
  EXPECT_EQ(pages.UsedPages(), std::set<int32_t>{root});
  // Dropping the emptied directory frees its root, which leaves no pages in use.
  index.DropIndex(kSession);
  pages.ApplyChanges(kSession);
  EXPECT_TRUE(pages.UsedPages().empty());
}

TEST(PageIndexTest, RoomIsSoughtInTheLastLeafThenTheFirst) {
  MapPages pages(128);
  TVRXBTreeRecordPageIndex index(pages, -1, 2);
  index.CreateIndex(kSession);
  // An empty directory has no page to offer.
  EXPECT_EQ(index.FindPageWithRoom(kSession, 1), -1);
  // Every page gets amount 2, which fills it at this limit.
  for (int32_t page = 1; page <= 200; ++page) index.AddAmount(kSession, page, 2);
  EXPECT_EQ(index.FindPageWithRoom(kSession, 1), -1);
  index.SubtractAmount(kSession, 100, 1);
  EXPECT_EQ(index.FindPageWithRoom(kSession, 1), -1) << "a middle leaf is not searched";
  index.SubtractAmount(kSession, 3, 1);
  // Page 3 lies in the first leaf, so it is found once it has room.
  EXPECT_EQ(index.FindPageWithRoom(kSession, 1), 3);
  index.SubtractAmount(kSession, 199, 1);
  // Both page 3 and page 199 now have room, and 199 is returned, so the last leaf is searched
  // first.
  EXPECT_EQ(index.FindPageWithRoom(kSession, 1), 199);

  TVRXBTreeBlobPageIndex blobs(pages);
  blobs.CreateIndex(kSession);
  blobs.AddAmount(kSession, 5, pages.DataSize() - 10);
  EXPECT_EQ(blobs.FindPageWithRoom(kSession, 7), 5);
  EXPECT_EQ(blobs.FindPageWithRoom(kSession, 8), -1);
}

}  // namespace
}  // namespace vrx::test
