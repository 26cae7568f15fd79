// Adapts a data source of the dataset framework to Qt's item views: one
// row per record of the source's dataset, one column per visible field in
// field order, headers from the fields' display labels. Rows are read in
// blocks as the view asks for more (canFetchMore / fetchMore), never all at
// once; a read row keeps its bookmark and its values.
//
// Changes made through the model (setData, insertRows at the end,
// removeRows) edit and post the records and update the rows they touch.
// Changes made through the dataset reach the model through its data link:
// a field edited in the current record updates that row; a change of the
// records themselves (post, delete, refresh, filter, range, index, open,
// close) starts the rows again; moving through the records changes nothing.
//
// A failed edit is cancelled and reported through editFailed (and
// lastError); it never throws out of a Qt call. The data source must
// outlive the model. The model moves its dataset while it reads rows and
// puts it back on the record it stood on.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QVariant>

#include <vector>

#include "platform/data/DataSet.h"
#include "platform/data/DataSource.h"

namespace pelvaro {

class DataSetModel : public QAbstractTableModel, private vrx::data::TDataLink {
  Q_OBJECT

 public:
  // Rows read per fetchMore.
  static constexpr int kFetchBlock = 256;

  explicit DataSetModel(vrx::data::TDataSource& source, QObject* parent = nullptr);
  ~DataSetModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  // Only at the end: appends `count` records with their default values.
  bool insertRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
  bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

  // The field shown in `column`; nullptr outside the columns.
  vrx::data::TField* FieldOfColumn(int column) const;
  // Puts the dataset on the record of `row`; false when the row is not
  // read or its record is gone.
  bool SyncCurrent(int row);
  bool DeleteRow(int row) { return removeRows(row, 1); }
  // Appends a record with the given values (by column; an invalid value
  // leaves the field as the new record has it); false on failure.
  bool AppendRow(const std::vector<QVariant>& values);
  // The row of the dataset's current record when it has been read, else -1.
  int CurrentRow() const;
  // Reads every remaining row.
  void FetchAll();
  const QString& LastError() const { return lastError_; }

 signals:
  void editFailed(const QString& message);

 private:
  struct Row {
    vrx::data::TBookmark bookmark;
    std::vector<QVariant> values;  // typed, invalid for NULL
    std::vector<QString> texts;    // as the field shows it
  };

  // TDataLink
  void ActiveChanged() override { Reset(); }
  void LayoutChanged() override { Reset(); }
  void DataSetChanged() override;
  void DataSetScrolled(int32_t) override {}
  void RecordChanged(vrx::data::TField* field) override;

  vrx::data::TDataSet* OpenDataSet() const;
  void Reset();
  void ReadColumns();
  Row ReadRow() const;
  // Reads the current record into `row` and tells the views.
  void RefreshRow(int row);
  void Fail(const std::exception& error);
  // Runs `change` on the dataset without the link reacting to it.
  template <class Change>
  bool Quietly(Change&& change);

  std::vector<vrx::data::TField*> columns_;
  std::vector<Row> rows_;
  bool atEnd_ = false;
  bool fetching_ = false;
  int64_t seenGeneration_ = -1;
  QString lastError_;
};

}  // namespace pelvaro
