// The item model over a data source, on a real table of a few thousand
// records, watched by Qt's model tester while records are read in blocks,
// edited through the model and through the dataset, inserted, deleted and
// filtered.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QSignalSpy>

#include <memory>

#include "app/gui/DataSetModel.h"
#include "engine/components/VRXDatabase.h"
#include "engine/components/VRXTable.h"

namespace pelvaro {
namespace {

// Enough records that a single fetch block cannot cover them all.
constexpr int kRecords = 3000;

class DataSetModelTest : public ::testing::Test {
 protected:
  // The QCoreApplication is made only if none exists yet. Its argc and argv are static because Qt
  // keeps using them for the application's lifetime. The table gets an autoincrement id, a
  // 20-character name and a rating of i % 100, all appended in one transaction. It is left on its
  // first record before the data source is bound.
  void SetUp() override {
    static int argc = 1;
    static char name[] = "dataset_model_tests";
    static char* argv[] = {name, nullptr};
    if (QCoreApplication::instance() == nullptr) app_ = std::make_unique<QCoreApplication>(argc, argv);
    database.SetDatabaseName("turnaj");
    database.SetDatabaseFileName("model.vrx");
    database.CreateDatabase();
    database.Open();
    table.SetDatabaseName("turnaj");
    table.SetTableName("hraci");
    table.FieldDefs().Add("id", vrx::data::TFieldType::ftAutoInc);
    table.FieldDefs().Add("Jmeno", vrx::data::TFieldType::ftString, 20);
    table.FieldDefs().Add("Rating", vrx::data::TFieldType::ftInteger);
    table.CreateTable();
    table.Open();
    database.StartTransaction();
    for (int i = 1; i <= kRecords; ++i)
      table.AppendRecord({vrx::data::TValue(), "Hrac " + std::to_string(i), i % 100});
    database.Commit(true);
    table.First();
    source.SetDataSet(&table);
  }

  // Declared first, so it is destroyed after the source, table and database.
  std::unique_ptr<QCoreApplication> app_;
  vrx::TVRXDatabase database;
  vrx::TVRXTable table;
  vrx::data::TDataSource source;
};

// Reads the display role as text.
QString Text(const DataSetModel& model, int row, int column) {
  return model.data(model.index(row, column)).toString();
}

// The header shows the field's display label once one is set, and the field name otherwise.
TEST_F(DataSetModelTest, ReadsInBlocksAndFollowsEveryChangeUnderTheTester) {
  DataSetModel model(source);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  ASSERT_EQ(model.columnCount(), 3);
  table.FieldByName("Jmeno").SetDisplayLabel("Jméno");
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QString("Jméno"));
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QString("id"));

  // Rows come in blocks, and reading them leaves the dataset where it was.
  table.Next();
  // Moves the dataset to record 2 first, so that the later check of id 2 shows fetching did not
  // move the current record.
  EXPECT_LT(model.rowCount(), kRecords);
  while (model.rowCount() < DataSetModel::kFetchBlock * 2 && model.canFetchMore({}))
    model.fetchMore({});
  EXPECT_GE(model.rowCount(), DataSetModel::kFetchBlock * 2);
  EXPECT_LT(model.rowCount(), kRecords);
  EXPECT_TRUE(model.canFetchMore({}));
  EXPECT_EQ(table.FieldByName("id").AsInteger(), 2);
  EXPECT_EQ(Text(model, 0, 1), "Hrac 1");
  // The edit role returns the raw integer, and row 9 holds id 10.
  EXPECT_EQ(model.data(model.index(9, 0), Qt::EditRole), QVariant(qlonglong{10}));
  model.FetchAll();
  EXPECT_EQ(model.rowCount(), kRecords);
  EXPECT_FALSE(model.canFetchMore({}));
  EXPECT_EQ(Text(model, kRecords - 1, 1), "Hrac 3000");

  // Editing through the model posts the record.
  ASSERT_TRUE(model.setData(model.index(10, 1), "Novak"));
  EXPECT_EQ(Text(model, 10, 1), "Novak");
  EXPECT_EQ(model.rowCount(), kRecords) << "an edit keeps the rows";
  vrx::TVRXTable check;
  check.SetDatabaseName("turnaj");
  check.SetTableName("hraci");
  check.Open();
  ASSERT_TRUE(check.Locate("id", {11}, vrx::data::loNone));
  EXPECT_EQ(check.FieldByName("Jmeno").AsString(), "Novak");
  check.Close();

  // A refused value is reported, not thrown, and nothing stays half done.
  QSignalSpy failed(&model, &DataSetModel::editFailed);
  EXPECT_FALSE(model.setData(model.index(3, 2), "abc"));
  ASSERT_EQ(failed.count(), 1);
  EXPECT_EQ(failed.at(0).at(0).toString(), "'abc' is not a valid integer value");
  EXPECT_EQ(table.State(), vrx::data::TDataSetState::dsBrowse);
  EXPECT_EQ(Text(model, 3, 2), "4");

  // An edit through the dataset shows in its row before it is posted.
  table.Last();
  table.Edit();
  table.FieldByName("Jmeno").SetAsString("Posledni");
  EXPECT_EQ(Text(model, kRecords - 1, 1), "Posledni");
  table.Post();
  model.FetchAll();
  EXPECT_EQ(model.rowCount(), kRecords);
  EXPECT_EQ(Text(model, kRecords - 1, 1), "Posledni");

  // Records inserted and deleted through the dataset.
  table.AppendRecord({vrx::data::TValue(), "Novy", 5});
  model.FetchAll();
  EXPECT_EQ(model.rowCount(), kRecords + 1);
  EXPECT_EQ(Text(model, kRecords, 1), "Novy");
  // Deleting the first record leaves "Hrac 2" in row 0 once the model has fetched again.
  table.First();
  table.Delete();
  model.FetchAll();
  EXPECT_EQ(model.rowCount(), kRecords);
  EXPECT_EQ(Text(model, 0, 1), "Hrac 2");

  // Rows removed and appended through the model.
  ASSERT_TRUE(model.removeRows(5, 2));
  EXPECT_EQ(model.rowCount(), kRecords - 2);
  EXPECT_EQ(table.RecordCount(), kRecords - 2);
  EXPECT_EQ(Text(model, 5, 1), "Hrac 9");
  ASSERT_TRUE(model.insertRows(model.rowCount(), 1));
  model.FetchAll();
  EXPECT_EQ(model.rowCount(), kRecords - 1);
  // Row 3 is Hrac 5 (rows 0..3 are Hrac 2..5), and SyncCurrent makes it the dataset's current
  // record.
  EXPECT_TRUE(model.SyncCurrent(3));
  EXPECT_EQ(table.FieldByName("Jmeno").AsString(), "Hrac 5");
  EXPECT_EQ(model.CurrentRow(), 3);

  // A filter shows fewer rows; closing empties the model.
  table.SetFilter("Rating < 10");
  table.SetFiltered(true);
  model.FetchAll();
  EXPECT_EQ(model.rowCount(), table.RecordCount());
  EXPECT_LT(model.rowCount(), kRecords / 5);
  // Once the dataset is closed, the model has no rows and no columns and nothing left to fetch.
  table.Close();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.columnCount(), 0);
  EXPECT_FALSE(model.canFetchMore({}));
}

// The table is closed so that fields can be defined on it. Dvakrat is calculated as id * 2, so row
// 4, which is id 5, shows "10".
TEST_F(DataSetModelTest, ReadOnlyDatasetsAndCalculatedFieldsAreNotEditable) {
  table.Close();
  table.AddField(std::make_unique<vrx::data::TIntegerField>("id"));
  table.AddField(std::make_unique<vrx::data::TStringField>("Jmeno", 20));
  table.AddField(std::make_unique<vrx::data::TIntegerField>("Dvakrat", 0,
                                                          vrx::data::TFieldKind::fkCalculated));
  table.onCalcFields = [](vrx::data::TDataSet& d) {
    d.FieldByName("Dvakrat").SetAsInteger(d.FieldByName("id").AsInteger() * 2);
  };
  table.Open();
  DataSetModel model(source);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.fetchMore({});
  ASSERT_EQ(model.columnCount(), 3);
  EXPECT_EQ(Text(model, 4, 2), "10");
  // The stored name column is editable while the calculated column is not, and setData on the
  // calculated column is refused.
  EXPECT_TRUE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);
  EXPECT_FALSE(model.flags(model.index(0, 2)) & Qt::ItemIsEditable);
  EXPECT_FALSE(model.setData(model.index(0, 2), 5));
  table.Close();
  // Reopening the table read-only makes even the stored name column non-editable.
  table.SetReadOnly(true);
  table.Open();
  model.fetchMore({});
  EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);
}

}  // namespace
}  // namespace pelvaro
