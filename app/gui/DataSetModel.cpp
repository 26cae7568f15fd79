/*
 * Serves Qt's views from a cache of read rows (bookmark, typed values, display texts) over the
 * data source's dataset. The dataset is touched only when fetchMore reads the next block, when a
 * change goes through Quietly, and when the data link reports something. seenGeneration_ holds the
 * dataset's data generation as of the last read or own change: a link notification with another
 * generation resets all rows, and one with the same generation refreshes at most the current row.
 * Own changes run with `updating` set, and any failure goes through Fail, which cancels the
 * dataset and emits editFailed.
 */
#include "app/gui/DataSetModel.h"

#include <algorithm>

namespace pelvaro {

using vrx::data::TDataSet;
using vrx::data::TDataSetState;
using vrx::data::TField;
using vrx::data::TFieldType;
using vrx::data::TValue;

namespace {

// EditRole gets a QVariant of matching type: bool, qlonglong or double. Null gives an invalid
// QVariant, and String and DateTime fall out of the switch to the value's string form.
QVariant Typed(const TValue& value) {
  switch (value.GetKind()) {
    case TValue::Kind::Null:
      return {};
    case TValue::Kind::Boolean:
      return value.AsBoolean();
    case TValue::Kind::Integer:
      return static_cast<qlonglong>(value.AsInteger());
    case TValue::Kind::Float:
      return value.AsFloat();
    case TValue::Kind::String:
    case TValue::Kind::DateTime:
      break;
  }
  return QString::fromStdString(value.AsString());
}

// data() aligns these types to the right.
bool IsNumeric(TFieldType type) {
  switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftWord:
    case TFieldType::ftAutoInc:
    case TFieldType::ftLargeint:
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
      return true;
    default:
      return false;
  }
}

// Stores a value typed in a view; an empty text or an invalid value
// empties the field.
void Assign(TField& field, const QVariant& value) {
  // A value whose string form is empty clears the field, so erasing a cell's text stores NULL
  // rather than an empty string.
  if (!value.isValid() || value.isNull() || value.toString().isEmpty()) {
    field.Clear();
    return;
  }
  // Only booleans keep their type; every other value, numbers included, goes through the field's
  // string conversion, e.g. an integer 12 becomes SetAsString("12").
  if (value.typeId() == QMetaType::Bool) {
    field.SetAsBoolean(value.toBool());
    return;
  }
  field.SetAsString(value.toString().toStdString());
}

}  // namespace

// The link is set first so OpenDataSet finds the dataset; only the columns are read here, and the
// rows come with the first fetchMore.
DataSetModel::DataSetModel(vrx::data::TDataSource& source, QObject* parent)
    : QAbstractTableModel(parent) {
  SetDataSource(&source);
  ReadColumns();
}

// Detaches the link from the source before the model is destroyed.
DataSetModel::~DataSetModel() { SetDataSource(nullptr); }

// An unlinked dataset and a closed one both give nullptr, so every caller treats closed as absent.
TDataSet* DataSetModel::OpenDataSet() const {
  TDataSet* dataSet = DataSet();
  return dataSet != nullptr && dataSet->Active() ? dataSet : nullptr;
}

// Invisible fields are skipped, so a column index differs from the field index once any earlier
// field is hidden.
void DataSetModel::ReadColumns() {
  columns_.clear();
  if (TDataSet* dataSet = OpenDataSet())
    for (int32_t i = 0; i < dataSet->FieldCount(); ++i)
      if (dataSet->Fields(i).Visible()) columns_.push_back(&dataSet->Fields(i));
}

// fetching_ keeps canFetchMore false while the views react to the reset; atEnd_ false lets the
// next fetchMore start again at the first record. A closed dataset stores generation -1.
void DataSetModel::Reset() {
  fetching_ = true;
  beginResetModel();
  rows_.clear();
  atEnd_ = false;
  ReadColumns();
  TDataSet* dataSet = OpenDataSet();
  seenGeneration_ = dataSet != nullptr ? dataSet->DataGeneration() : -1;
  endResetModel();
  fetching_ = false;
}

// Only a change of generation resets, so notifications that leave the records as read keep the
// cached rows.
void DataSetModel::DataSetChanged() {
  TDataSet* dataSet = OpenDataSet();
  if (dataSet == nullptr || dataSet->DataGeneration() != seenGeneration_) Reset();
}

void DataSetModel::RecordChanged(TField* field) {
  TDataSet* dataSet = OpenDataSet();
  if (dataSet == nullptr) return;
  // Another generation means the records themselves changed, so the rows read before cannot be
  // reused.
  if (dataSet->DataGeneration() != seenGeneration_) {
    Reset();
    return;
  }
  // Without a field nothing is refreshed; an edited field updates only the current row, and only
  // when that record has been read.
  if (field == nullptr) return;
  const int row = CurrentRow();
  if (row >= 0) RefreshRow(row);
}

// `updating` is saved and restored rather than cleared, so a call made while it is already set
// leaves it set; an exception goes to Fail and becomes false, never a throw into Qt.
template <class Change>
bool DataSetModel::Quietly(Change&& change) {
  TDataSet* dataSet = OpenDataSet();
  if (dataSet == nullptr) return false;
  const bool was = updating;
  updating = true;
  try {
    change(*dataSet);
  } catch (const std::exception& e) {
    updating = was;
    Fail(e);
    return false;
  }
  updating = was;
  return true;
}

// Cancel runs with the link muted so a pending edit or insert is dropped; an exception from Cancel
// is swallowed so the original error is the one reported.
void DataSetModel::Fail(const std::exception& error) {
  if (TDataSet* dataSet = OpenDataSet()) {
    const bool was = updating;
    updating = true;
    try {
      dataSet->Cancel();
    } catch (...) {
      // What failed is reported below.
    }
    updating = was;
  }
  lastError_ = QString::fromUtf8(error.what());
  emit editFailed(lastError_);
}

// The dataset must be open and on the record to read; every caller checks OpenDataSet before this.
DataSetModel::Row DataSetModel::ReadRow() const {
  Row row;
  TDataSet* dataSet = OpenDataSet();
  row.bookmark = dataSet->GetBookmark();
  for (TField* field : columns_) {
    // Blob fields get empty entries so values and texts keep one entry per column.
    if (field->IsBlob()) {
      row.values.emplace_back();
      row.texts.emplace_back();
      continue;
    }
    // A field whose value cannot be read shows the exception text with an invalid EditRole value,
    // instead of aborting the whole block.
    try {
      const TValue value = field->Value();
      row.values.push_back(Typed(value));
      row.texts.push_back(QString::fromStdString(field->AsString()));
    } catch (const std::exception& e) {
      row.values.emplace_back();
      row.texts.push_back(QString::fromUtf8(e.what()));
    }
  }
  return row;
}

// Rereads the dataset's current record, so the caller must have put the dataset on this row's
// record.
void DataSetModel::RefreshRow(int row) {
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return;
  Row fresh = ReadRow();
  // An empty bookmark from the read keeps the row's old one, so CurrentRow and SyncCurrent still
  // find the row.
  if (fresh.bookmark.empty()) fresh.bookmark = rows_[static_cast<size_t>(row)].bookmark;
  rows_[static_cast<size_t>(row)] = std::move(fresh);
  if (!columns_.empty())
    emit dataChanged(index(row, 0), index(row, static_cast<int>(columns_.size()) - 1));
}

int DataSetModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

TField* DataSetModel::FieldOfColumn(int column) const {
  if (column < 0 || static_cast<size_t>(column) >= columns_.size()) return nullptr;
  return columns_[static_cast<size_t>(column)];
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()) ||
      index.column() >= static_cast<int>(columns_.size()))
    return {};
  const Row& row = rows_[static_cast<size_t>(index.row())];
  const auto column = static_cast<size_t>(index.column());
  switch (role) {
    case Qt::DisplayRole:
      return row.texts[column];
    case Qt::EditRole:
      return row.values[column];
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment(
          (IsNumeric(columns_[column]->DataType()) ? Qt::AlignRight : Qt::AlignLeft) |
          Qt::AlignVCenter));
    default:
      return {};
  }
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Rows are numbered from 1 in the vertical header.
  if (orientation == Qt::Vertical) return section + 1;
  if (TField* field = FieldOfColumn(section)) return QString::fromStdString(field->DisplayLabel());
  return {};
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
  TField* field = FieldOfColumn(index.column());
  TDataSet* dataSet = OpenDataSet();
  // Editable only when the dataset can be modified, the field is a writable fkData field and not a
  // blob, and the link is not read-only; other cells stay selectable.
  if (field != nullptr && dataSet != nullptr && dataSet->CanModify() && !field->ReadOnly() &&
      field->FieldKind() == vrx::data::TFieldKind::fkData && !field->IsBlob() && !ReadOnly())
    flags |= Qt::ItemIsEditable;
  return flags;
}

// Only in dsBrowse, so no rows are read while a record is being edited or inserted, and never
// while a reset or insert is notifying views.
bool DataSetModel::canFetchMore(const QModelIndex& parent) const {
  TDataSet* dataSet = OpenDataSet();
  return !parent.isValid() && dataSet != nullptr && !atEnd_ && !fetching_ &&
         dataSet->State() == TDataSetState::dsBrowse;
}

// Reads at most kFetchBlock rows after the last read row, with controls disabled and the link
// muted, then returns the dataset to its record. With 600 records three calls read 256, 256 and 88
// rows; after the 600th the Next sets Eof and atEnd_ becomes true.
void DataSetModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  TDataSet& dataSet = *OpenDataSet();
  std::vector<Row> block;
  bool end = false;
  const bool was = updating;
  updating = true;
  dataSet.DisableControls();
  const vrx::data::TBookmark here = dataSet.GetBookmark();
  try {
    if (rows_.empty()) {
      dataSet.First();
      end = dataSet.IsEmpty();
    } else {
      // Next at the last record stays on it and sets Eof.
      dataSet.GotoBookmark(rows_.back().bookmark);
      dataSet.Next();
      end = dataSet.Eof();
    }
    while (!end && static_cast<int>(block.size()) < kFetchBlock) {
      block.push_back(ReadRow());
      dataSet.Next();
      end = dataSet.Eof();
    }
    // A dataset that gave an empty bookmark is left where the read ended.
    if (!here.empty()) dataSet.GotoBookmark(here);
  } catch (const std::exception& e) {
    end = true;
    lastError_ = QString::fromUtf8(e.what());
  }
  dataSet.EnableControls();
  updating = was;
  // Taken after the moves, so later link notifications compare against the state these rows came
  // from.
  seenGeneration_ = dataSet.DataGeneration();
  atEnd_ = end;
  if (block.empty()) return;
  // Views (and the model tester) may ask for more while they hear of these
  // rows: that waits for the next call.
  fetching_ = true;
  const int first = static_cast<int>(rows_.size());
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(block.size()) - 1);
  for (Row& row : block) rows_.push_back(std::move(row));
  endInsertRows();
  fetching_ = false;
}

void DataSetModel::FetchAll() {
  while (canFetchMore(QModelIndex())) fetchMore(QModelIndex());
}

// Moves only when the dataset is elsewhere; a GotoBookmark that throws makes Quietly cancel
// through Fail and return false.
bool DataSetModel::SyncCurrent(int row) {
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return false;
  const vrx::data::TBookmark& bookmark = rows_[static_cast<size_t>(row)].bookmark;
  return Quietly([&](TDataSet& dataSet) {
    if (dataSet.GetBookmark() != bookmark) dataSet.GotoBookmark(bookmark);
  });
}

// A linear search of the read rows by bookmark; an unread record or an empty bookmark gives -1.
int DataSetModel::CurrentRow() const {
  TDataSet* dataSet = OpenDataSet();
  if (dataSet == nullptr) return -1;
  const vrx::data::TBookmark here = dataSet->GetBookmark();
  if (here.empty()) return -1;
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].bookmark == here) return static_cast<int>(i);
  return -1;
}

bool DataSetModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Checking flags here means a read-only field or a non-modifiable dataset never reaches Edit.
  if (role != Qt::EditRole || !index.isValid() || !(flags(index) & Qt::ItemIsEditable))
    return false;
  TField* field = FieldOfColumn(index.column());
  if (!SyncCurrent(index.row())) return false;
  // Edit, assign and post form one quiet step; a failure in any of them cancels the record and
  // emits editFailed.
  const bool done = Quietly([&](TDataSet& dataSet) {
    dataSet.Edit();
    Assign(*field, value);
    dataSet.Post();
  });
  if (!done) return false;
  // The own post changed the generation; storing it keeps the link's next notification from
  // resetting rows already up to date.
  seenGeneration_ = OpenDataSet()->DataGeneration();
  RefreshRow(index.row());
  return true;
}

// Values go to columns by position; values past the last column are ignored, and invalid ones
// leave the new record's default.
bool DataSetModel::AppendRow(const std::vector<QVariant>& values) {
  const bool done = Quietly([&](TDataSet& dataSet) {
    dataSet.Append();
    for (size_t i = 0; i < values.size() && i < columns_.size(); ++i)
      if (values[i].isValid()) Assign(*columns_[i], values[i]);
    dataSet.Post();
  });
  // Where the new record sorts is the dataset's business: the rows start
  // again.
  if (done) Reset();
  return done;
}

// Only an append at the current end is accepted; each appended record resets the model, so rows
// are read again afterwards.
bool DataSetModel::insertRows(int row, int count, const QModelIndex& parent) {
  if (parent.isValid() || count < 1 || row != rowCount()) return false;
  for (int i = 0; i < count; ++i)
    if (!AppendRow({})) return false;
  return true;
}

bool DataSetModel::removeRows(int row, int count, const QModelIndex& parent) {
  if (parent.isValid() || count < 1 || row < 0 || row + count > rowCount()) return false;
  // Deletes from the last row down so lower indexes stay valid while rows are erased; a failed
  // sync or delete stops with the higher rows already gone.
  for (int i = row + count - 1; i >= row; --i) {
    if (!SyncCurrent(i)) return false;
    if (!Quietly([](TDataSet& dataSet) { dataSet.Delete(); })) return false;
    beginRemoveRows(QModelIndex(), i, i);
    rows_.erase(rows_.begin() + i);
    endRemoveRows();
  }
  // The deletes changed the generation; storing it keeps the link from resetting the rows that
  // remain.
  if (TDataSet* dataSet = OpenDataSet()) seenGeneration_ = dataSet->DataGeneration();
  return true;
}

}  // namespace pelvaro
