// The dataset base on a list-backed dataset: the order of events of each
// operation, failures that keep the edit, error handlers that retry or
// abort, required fields, calculated fields, bookmarks, and the links of
// data sources.
#include <gtest/gtest.h>

#include <memory>

#include "platform/data/DataSource.h"
#include "tests/platform/data/ListDataSet.h"

namespace vrx::data::test {
namespace {

using Strings = std::vector<std::string>;

std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "no exception";
}

class DataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d.AddRow(1, "Adam");
    d.AddRow(2, "Bea");
    d.AddRow(3, "Cyril");
  }
  // The log since the last call.
  Strings Take() {
    Strings taken = std::move(d.log);
    d.log.clear();
    return taken;
  }
  ListDataSet d;
};

TEST_F(DataSetTest, OperationsRaiseTheirEventsInOrder) {
  struct Case {
    const char* name;
    std::function<void()> call;
    Strings events;
  };
  const std::vector<Case> cases = {
      {"open", [&] { d.Open(); }, {"BeforeOpen", "open", "AfterOpen", "AfterScroll"}},
      {"next", [&] { d.Next(); }, {"BeforeScroll", "AfterScroll"}},
      {"edit", [&] { d.Edit(); }, {"BeforeEdit", "edit", "AfterEdit"}},
      {"post", [&] {
         d.FieldByName("Name").SetAsString("Beata");
         d.Post();
       },
       {"BeforePost", "post", "AfterPost"}},
      {"insert", [&] { d.Insert(); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"cancel", [&] { d.Cancel(); }, {"BeforeCancel", "cancel", "AfterCancel"}},
      {"delete", [&] { d.Delete(); },
       {"BeforeDelete", "BeforeScroll", "delete", "AfterDelete", "AfterScroll"}},
      // Moving while editing posts (modified) first.
      {"edit and move", [&] {
         d.Edit();
         d.FieldByName("Name").SetAsString("X");
         Take();
         d.First();
       },
       {"BeforePost", "post", "AfterPost", "BeforeScroll", "AfterScroll"}},
      {"close in insert", [&] {
         d.Append();
         Take();
         d.Close();
       },
       {"BeforeClose", "cancel", "close", "AfterClose"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Take();
    c.call();
    EXPECT_EQ(Take(), c.events);
  }
  EXPECT_EQ(d.rows.size(), 2u);  // one deleted, the inserts cancelled
}

TEST_F(DataSetTest, FailedPostKeepsTheEditAndHandlersDecide) {
  d.Open();
  d.Append();
  d.FieldByName("Name").SetAsString("Dana");
  d.failPosts = 1;
  EXPECT_EQ(ErrorOf([&] { d.Post(); }), "post refused");
  EXPECT_EQ(d.State(), TDataSetState::dsInsert);
  EXPECT_EQ(d.FieldByName("Name").AsString(), "Dana");
  d.Post();
  EXPECT_EQ(d.rows.size(), 4u);
  EXPECT_EQ(d.FieldByName("Name").AsString(), "Dana");

  // Retry until the post goes through; abort stops silently.
  int calls = 0;
  d.onPostError = [&](TDataSet&, EDatabaseError&, TDataAction& action) {
    ++calls;
    action = TDataAction::daRetry;
  };
  d.Edit();
  d.FieldByName("Name").SetAsString("Dora");
  d.failPosts = 2;
  d.Post();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(d.State(), TDataSetState::dsBrowse);
  d.onPostError = [](TDataSet&, EDatabaseError&, TDataAction& action) {
    action = TDataAction::daAbort;
  };
  d.Edit();
  d.FieldByName("Name").SetAsString("Dita");
  d.failPosts = 1;
  EXPECT_THROW(d.Post(), EAbort);
  EXPECT_EQ(d.State(), TDataSetState::dsEdit);
}

TEST_F(DataSetTest, StateChecksAndRequiredFields) {
  EXPECT_EQ(ErrorOf([&] { d.Edit(); }), "Cannot perform this operation on a closed dataset");
  EXPECT_EQ(ErrorOf([&] { d.Post(); }), "Cannot perform this operation on a closed dataset");
  d.SetName("List");
  d.Open();
  EXPECT_EQ(ErrorOf([&] { d.Post(); }), "List: Dataset not in edit or insert mode");
  EXPECT_EQ(ErrorOf([&] { d.FieldByName("Name").SetAsString("x"); }),
            "List: Dataset not in edit or insert mode");
  EXPECT_EQ(ErrorOf([&] { d.AddField(std::make_unique<TIntegerField>("X")); }),
            "List: Cannot perform this operation on an open dataset");
  d.Append();
  d.FieldByName("ID").SetAsInteger(9);
  EXPECT_EQ(ErrorOf([&] { d.Post(); }), "List: Field 'Name' must have a value");
  d.FieldByName("Name").SetAsString("Ema");
  d.Post();
  d.FieldByName("Name").SetReadOnly(true);
  d.Edit();
  EXPECT_EQ(ErrorOf([&] { d.FieldByName("Name").SetAsString("x"); }),
            "List: Field 'Name' cannot be modified");
  d.Cancel();
  // The empty dataset: Edit inserts, Delete refuses.
  while (!d.IsEmpty()) d.Delete();
  EXPECT_EQ(ErrorOf([&] { d.Delete(); }),
            "List: Cannot perform this operation on an empty dataset");
  d.Edit();
  EXPECT_EQ(d.State(), TDataSetState::dsInsert);
}

TEST_F(DataSetTest, CalculatedFieldsValidationAndBookmarks) {
  d.AddField(std::make_unique<TIntegerField>("ID"));
  d.AddField(std::make_unique<TStringField>("Name", 10));
  d.AddField(std::make_unique<TIntegerField>("Twice", 0, TFieldKind::fkCalculated));
  d.onCalcFields = [](TDataSet& set) {
    set.FieldByName("Twice").SetAsInteger(set.FieldByName("ID").AsInteger() * 2);
  };
  d.FieldByName("Name").onValidate = [](TField& field) {
    if (field.AsString() == "bad") throw EDatabaseError("bad name");
  };
  d.Open();
  EXPECT_FALSE(d.DefaultFields());
  Strings twice;
  for (d.First(); !d.Eof(); d.Next()) twice.push_back(d.FieldByName("Twice").AsString());
  EXPECT_EQ(twice, (Strings{"2", "4", "6"}));
  d.Edit();
  d.FieldByName("ID").SetAsInteger(10);
  EXPECT_EQ(d.FieldByName("Twice").AsInteger(), 20);
  EXPECT_EQ(ErrorOf([&] { d.FieldByName("Name").SetAsString("bad"); }), "bad name");
  EXPECT_EQ(d.FieldByName("Name").AsString(), "Cyril");
  d.Post();

  d.First();
  const TBookmark first = d.GetBookmark();
  d.Last();
  EXPECT_EQ(d.CompareBookmarks(first, d.GetBookmark()), -1);
  EXPECT_EQ(d.CompareBookmarks({}, first), 1);
  d.GotoBookmark(first);
  EXPECT_EQ(d.FieldByName("Name").AsString(), "Adam");
  d.Insert();
  EXPECT_TRUE(d.GetBookmark().empty());
  d.Cancel();
  EXPECT_EQ(d.FieldByName("Name").AsString(), "Adam");
}

class CountingLink : public TDataLink {
 public:
  Strings seen;

 protected:
  void ActiveChanged() override { seen.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { seen.emplace_back("changed"); }
  void DataSetScrolled(int32_t) override { seen.emplace_back("scrolled"); }
  void RecordChanged(TField* field) override {
    seen.push_back("record " + (field != nullptr ? field->FieldName() : std::string()));
  }
  void EditingChanged() override { seen.push_back(Editing() ? "editing" : "browsing"); }
  void UpdateData() override { seen.emplace_back("update"); }
};

TEST_F(DataSetTest, LinksHearWhatTheDatasetDoes) {
  TDataSource source;
  source.SetDataSet(&d);
  CountingLink link;
  link.SetDataSource(&source);
  d.Open();
  d.Next();
  d.Edit();
  d.FieldByName("Name").SetAsString("B");
  d.Post();
  d.DisableControls();
  d.First();
  d.Last();
  d.EnableControls();
  d.Close();
  EXPECT_EQ(link.seen, (Strings{"active", "changed", "scrolled", "editing", "record ",
                                "record Name", "update", "browsing", "changed", "changed",
                                "inactive"}));
  // A source cannot follow a dataset that follows it.
  EXPECT_EQ(source.IsLinkedTo(&d), true);
  source.SetEnabled(false);
  EXPECT_FALSE(link.Active());
}

}  // namespace
}  // namespace vrx::data::test
