// Cut text keys in a Czech index: the order of keys cut inside "ch", and
// an index written by a build that ordered cut keys by their stored text
// alone (so that "…c|harlotta" sat before "…dana"), whose records must all
// still be found, numbered and deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/storage/btree/VRXBTree.h"
#include "engine/storage/btree/VRXBTreeIndex.h"
#include "platform/locale/Locale.h"
#include "tests/engine/storage/btree/BTreeTestSupport.h"
#include "tests/support/LocaleForTest.h"

namespace vrx::test {
namespace {

constexpr int32_t kSession = 1;
// 19 bytes: byte 20 of a key is the first letter of the given name.
const std::string kSurname = "Novakova-Dvorakova ";

// Cut keys ordered by their stored text, a tie only where both stored
// texts are equal and reach the cut: how indexes were written before.
class StoredTextKeys final : public TVRXRecordKeyRef {
 public:
  using TVRXRecordKeyRef::TVRXRecordKeyRef;
  TVRXKeyCompare CompareKeys(const uint8_t* left, const uint8_t* right) const override {
    const TVRXKeyPart& part = Parts()[0];
    if (left[0] != 0 || right[0] != 0)
      return {left[0] == right[0] ? 0 : (left[0] != 0 ? -1 : 1), false};
    const auto text = [&](const uint8_t* key) {
      return std::string(reinterpret_cast<const char*>(key + 1), static_cast<size_t>(part.Size - 3));
    };
    const std::string l = text(left).c_str();
    const std::string r = text(right).c_str();
    const int order = locale::CompareText(l, r, false);
    const int32_t nearCut = part.Size - 3 - 3;
    return {order, order == 0 && static_cast<int32_t>(l.size()) >= nearCut &&
                       static_cast<int32_t>(r.size()) >= nearCut};
  }
};

class FullValues final : public TVRXBTreeTieResolver {
 public:
  FullValues(const TVRXRecordKeyRef& keys, RecordTable& table) : keys_(keys), table_(table) {}
  int ResolveCutTie(int32_t sessionID, const TVRXSearchRef& search,
                    const TVRXRecordID& entry) override {
    std::vector<uint8_t> other(static_cast<size_t>(keys_.RecordSize()));
    if (search.Record.empty() || !table_.ReadRecord(sessionID, entry, other)) return 0;
    return keys_.CompareRecords(search.Record, other);
  }

 private:
  const TVRXRecordKeyRef& keys_;
  RecordTable& table_;
};

class CutKeyTest : public testing::Test {
 protected:
  CutKeyTest() : pages_(256) {
    fields_.AddField("Num", TVRXAdvancedFieldType::Integer);
    fields_.AddField("Name", TVRXAdvancedFieldType::String, 30);
    fields_.ComputeOffsets();
    definition_.SetColumns({"Name"}, {"ASC"}, {"CASE"});
  }

  std::vector<uint8_t> Row(int32_t num, const std::string& name) {
    return RecordBuilder(fields_).Int(0, num).Text(1, name).Done();
  }

  pelvaro::test::ScopedLocale czech_{"cs_CZ"};
  MapPages pages_;
  TVRXFieldDefs fields_;
  TVRXIndexDef definition_;
  RecordTable table_;
};

TEST_F(CutKeyTest, CutKeysDecideOnlyWhatTheWholeTextsCannotChange) {
  TVRXRecordKeyRef keys(definition_, fields_);
  struct Case {
    std::string left;
    std::string right;
    int order;   // of the keys: -1, 0, +1
    bool open;   // the order is left to the whole texts
  };
  const std::string q = kSurname;
  const Case cases[] = {
      // "C" before the cut may begin "ch", which sorts after "h", or be a
      // "c" that sorts before "d": it may stand for anything from "c" on.
      {q + "Charlotta", q + "Dana", 0, true},
      {q + "Charlotta", q + "Ivana", 0, true},
      {q + "Bara", q + "Charlotta", 0, true},
      // Letters before the cut decide.
      {q + "Dana", q + "Hana", -1, false},
      {q + "Hana", q + "Ivana", -1, false},
      {"Novak", q + "Charlotta", -1, false},
      {q + "Eva", "Zlatà Koruna Turnaj A", -1, false},
      // An accent within the cut decides only the whole texts' order when
      // their letters agree to the end.
      {"Zlatá Koruna Turnaj B", "Zlatà Koruna Turnaj A", 0, true},
      // Equal stored texts at the cut: nothing known.
      {q + "Dana", q + "Danuse", 0, true},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> l(static_cast<size_t>(keys.KeySize()));
    std::vector<uint8_t> r(static_cast<size_t>(keys.KeySize()));
    keys.BuildKey(Row(1, c.left), l.data());
    keys.BuildKey(Row(2, c.right), r.data());
    const TVRXKeyCompare forth = keys.CompareKeys(l.data(), r.data());
    const TVRXKeyCompare back = keys.CompareKeys(r.data(), l.data());
    EXPECT_EQ(forth.Order, c.order) << c.left << " / " << c.right;
    EXPECT_EQ(forth.CutTie, c.open) << c.left << " / " << c.right;
    EXPECT_EQ(back.Order, -c.order) << c.right << " / " << c.left;
    EXPECT_EQ(back.CutTie, c.open) << c.right << " / " << c.left;
  }
}

TEST_F(CutKeyTest, RecordsOfAnIndexOrderedByStoredTextAreStillFoundAndDeleted) {
  const char* given[] = {"Cecilie", "Charlotta", "Chana", "Cyril", "Dana", "Hana", "Hynek", "Ivana"};
  StoredTextKeys legacy(definition_, fields_);
  FullValues resolver(legacy, table_);
  TVRXBTree tree(pages_, legacy, true, &resolver);
  definition_.SetRootPage(tree.Create(kSession));
  std::vector<TVRXRecordID> ids;
  for (int32_t round = 0; round < 8; ++round) {
    for (const char* name : given) {
      const TVRXRecordID id{static_cast<int32_t>(ids.size()), 0};
      const int64_t key = RecordTable::Key(id);
      table_.rows[key] = Row(round, kSurname + name + " " + std::to_string(round));
      std::vector<uint8_t> entry(static_cast<size_t>(legacy.KeySize()));
      legacy.BuildKey(table_.rows[key], entry.data());
      uint8_t value[kRecordIDSize];
      StoreRecordID(value, id);
      tree.Insert(kSession, TVRXSearchRef{entry.data(), &id, table_.rows[key]}, value);
      ids.push_back(id);
    }
  }
  pages_.ApplyChanges(kSession);
  ASSERT_GE(tree.Depth(kSession), 2);

  TVRXBTreeRecordIndex index(pages_, fields_, &table_);
  index.OpenIndex(definition_);
  // The stored order is not the collation's order of the whole texts.
  std::vector<TVRXRecordID> stored;
  TVRXKeyPath path;
  ASSERT_TRUE(index.Tree().First(kSession, path));
  do stored.push_back(index.RecordIDAt(kSession, path));
  while (index.StepNext(kSession, path));
  ASSERT_EQ(stored.size(), ids.size());
  EXPECT_FALSE(std::is_sorted(stored.begin(), stored.end(),
                              [&](const TVRXRecordID& a, const TVRXRecordID& b) {
                                return index.CompareRecordKeys(table_.rows[RecordTable::Key(a)],
                                                               table_.rows[RecordTable::Key(b)],
                                                               0) < 0;
                              }));

  for (size_t i = 0; i < stored.size(); ++i) {
    const TVRXRecordID id = stored[i];
    const std::vector<uint8_t>& row = table_.rows[RecordTable::Key(id)];
    TVRXKeyPath at;
    ASSERT_TRUE(index.FindRecordPosition(kSession, id, at, row)) << i;
    EXPECT_EQ(index.RecordIDAt(kSession, at), id);
    EXPECT_EQ(index.GetRecordNumber(kSession, id, row), static_cast<int64_t>(i) + 1);
  }
  for (const TVRXRecordID& id : ids)
    index.DeleteKey({kSession, {}, table_.rows[RecordTable::Key(id)], id});
  EXPECT_FALSE(index.Tree().First(kSession, path));
}

}  // namespace
}  // namespace vrx::test
