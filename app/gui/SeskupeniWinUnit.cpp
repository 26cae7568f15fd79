/*
 * The seating window's grid shows the data module's seating records through a DataSetModel and
 * shades rows with a delegate. Header clicks sort the records, and a pop-up menu offers commands
 * that run through RunGuarded. A hidden line edit is bound to the "Kolo" field of dsParam, so each
 * change of the current round re-titles the window. Commands that change records in the data
 * module end with Reload, so the grid shows the refreshed records and repaints its shading. The
 * table's filter follows the checked state of the "Filtered" menu item and is applied again on
 * every show.
 */
#include "app/gui/SeskupeniWinUnit.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "app/core/DataModulUnit.h"
#include "app/core/WindowTexts.h"
#include "app/gui/DataSetModel.h"
#include "app/gui/ErrorHandler.h"
#include "app/gui/FieldEditLink.h"
#include "platform/data/DataSet.h"

namespace pelvaro {
namespace {

const QColor kShade(238, 238, 238);

// Yields nothing when the conversion fails or the text is empty, so an empty cell counts as no
// number rather than 0: "12" gives 12, while "" or "x" give nothing.
std::optional<int> IntOf(const QVariant& value) {
  bool ok = false;
  const int number = value.toInt(&ok);
  if (!ok || value.toString().isEmpty()) return std::nullopt;
  return number;
}

// Shades the rows of even players, or of even tables while sorted by table.
class ShadeDelegate : public QStyledItemDelegate {
 public:
  ShadeDelegate(const TSeskupeniWin& window, QObject* parent)
      : QStyledItemDelegate(parent), window_(window) {}
  // Whatever column is painted, the player (column 0) and the table (column 2) come from the same
  // row, so a whole row shades together; the window's current sort field decides which of the two
  // counts.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QAbstractItemModel* model = index.model();
    const std::optional<int> player = IntOf(model->index(index.row(), 0).data(Qt::EditRole));
    const std::optional<int> table = IntOf(model->index(index.row(), 2).data(Qt::EditRole));
    if (IsShadedRow(window_.SortField(), player, table)) option->backgroundBrush = kShade;
  }

 private:
  // The delegate's parent is the grid, which the layout makes a child of this window, so the
  // referenced window outlives the delegate.
  const TSeskupeniWin& window_;
};

}  // namespace

TSeskupeniWin::TSeskupeniWin(TData& data, QWidget* parent) : TMDIChild(parent), data_(data) {
  setObjectName(QStringLiteral("SeskupeniWin"));
  setWindowTitle(QString::fromUtf8(kSeatingCaption.data(), static_cast<qsizetype>(kSeatingCaption.size())));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  // Hidden: its only use is to hear of every change of the current round.
  mainCaptionHlidac_ = new QLineEdit(this);
  mainCaptionHlidac_->setObjectName(QStringLiteral("MainCaptionHlidac"));
  mainCaptionHlidac_->hide();
  roundWatcher_ = std::make_unique<FieldEditLink>(*mainCaptionHlidac_, "Kolo");
  // Only the caption reacts: the text itself is read back from the hidden edit in UpdateCaption.
  roundWatcher_->onFieldText = [this](const QString&) { UpdateCaption(); };
  roundWatcher_->SetDataSource(data_.dsParam.get());

  model_ = new DataSetModel(*data_.dsSeskupeniWin, this);
  grid_ = new QTableView;
  grid_->setObjectName(QStringLiteral("Grid"));
  grid_->setModel(model_);
  // A value the record refuses is cancelled by the model and shown here.
  connect(model_, &DataSetModel::editFailed, this, [](const QString& message) { ShowError(message); });
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  grid_->setItemDelegate(new ShadeDelegate(*this, grid_));
  grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
  // The player number is a column of its own: no row numbers beside it.
  grid_->verticalHeader()->hide();
  grid_->horizontalHeader()->setSectionsClickable(true);
  grid_->horizontalHeader()->setStretchLastSection(true);
  // The clicked column is taken as a field index of tblSeskupeniWin, so the model's columns must
  // keep that table's field order; clicks outside the field range are ignored.
  connect(grid_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
    vrx::data::TDataSet& set = *data_.tblSeskupeniWin;
    if (column < 0 || column >= set.FieldCount()) return;
    const std::string field = set.Fields(column).FieldName();
    RunGuarded([&] { SortBy(field); });
  });
  // Widths: wide enough for the titles and the values they hold.
  const QFontMetrics fm = grid_->fontMetrics();
  // The width of four digits plus 16 px of padding: if "0000" is 28 px wide, this gives 44, which
  // is above both the 29 and the 40 px floors below.
  const int digits = fm.horizontalAdvance(QStringLiteral("0000")) + 16;
  grid_->setColumnWidth(0, std::max(29, digits));
  // Room for a long Czech first name and surname, the common case of the lookup.
  grid_->setColumnWidth(1, fm.horizontalAdvance(QStringLiteral("Kateřina Čermáková")) + 16);
  for (int col = 2; col <= 4; ++col) grid_->setColumnWidth(col, std::max(40, digits));
  grid_->setColumnWidth(5, std::max(40, digits));
  AskOnDeleteKey(*grid_, [this] { DeleteCurrent(); });
  layout->addWidget(grid_);

  popup_ = new QMenu(this);
  popup_->setObjectName(QStringLiteral("PopupMenu1"));
  popup_->addAction(QStringLiteral("Uděl body dle skóre"), this,
                    [this] { RunGuarded([this] { AwardPoints(); }); });
  // Starts checked, so the first show restricts the grid to the current round.
  filtered_ = popup_->addAction(QStringLiteral("Filtered"));
  filtered_->setCheckable(true);
  filtered_->setChecked(true);
  connect(filtered_, &QAction::triggered, this, [this] { RunGuarded([this] { ApplyFilterState(); }); });
  popup_->addAction(QStringLiteral("Delete"), this, [this] { RunGuarded([this] { DeleteCurrent(); }); });
  popup_->addAction(QStringLiteral("Body/Skore > Clipboard"), this,
                    [this] { RunGuarded([this] { CopyPointsAndScores(); }); });
  popup_->addAction(QStringLiteral("Prepocitej cisla stolu"), this,
                    [this] { RunGuarded([this] { FillPointTotals(); }); });
  grid_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(grid_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { popup_->popup(grid_->viewport()->mapToGlobal(at)); });
  resize(480, 420);
}

TSeskupeniWin::~TSeskupeniWin() = default;

void TSeskupeniWin::showEvent(QShowEvent* event) {
  TMDIChild::showEvent(event);
  RunGuarded([this] { ApplyFilterState(); });
}

void TSeskupeniWin::ApplyFilterState() {
  vrx::data::TDataSet& set = *data_.tblSeskupeniWin;
  // The filter is switched only when it differs from the menu item, but the round filter and the
  // caption are applied again every time.
  if (set.Filtered() != filtered_->isChecked()) set.SetFiltered(filtered_->isChecked());
  data_.ApplyRoundFilter();
  UpdateCaption();
}

void TSeskupeniWin::UpdateCaption() {
  const bool filtered = data_.tblSeskupeniWin->Filtered();
  setWindowTitle(QString::fromStdString(
      SeatingCaption(filtered, mainCaptionHlidac_->text().toStdString())));
}

void TSeskupeniWin::SetFiltered(bool on) {
  filtered_->setChecked(on);
  ApplyFilterState();
}

int TSeskupeniWin::CurrentRecordRound() const {
  vrx::data::TDataSet& set = *data_.tblSeskupeniWin;
  if (!set.Active() || set.IsEmpty()) return 0;
  // Moves the dataset's current record to the grid's selected row first, so "Kolo" is read from
  // the row the user sees selected.
  model_->SyncCurrent(grid_->currentIndex().row());
  vrx::data::TField& kolo = set.FieldByName("Kolo");
  return kolo.IsNull() ? 0 : static_cast<int>(kolo.AsInteger());
}

void TSeskupeniWin::AwardPoints() {
  int round = CurrentRecordRound();
  // With no record, or a record whose round is null, points go to the data module's current round
  // instead.
  if (round <= 0) round = data_.CurrentRound();
  data_.AwardPoints(round);
  Reload();
}

void TSeskupeniWin::FillPointTotals() {
  const int round = CurrentRecordRound();
  // Unlike AwardPoints there is no fallback: without a record carrying a round, nothing is
  // recalculated.
  if (round <= 0) return;
  data_.FillPointTotals(round);
  Reload();
}

void TSeskupeniWin::DeleteCurrent() {
  if (!grid_->currentIndex().isValid()) return;
  model_->DeleteRow(grid_->currentIndex().row());
}

void TSeskupeniWin::CopyPointsAndScores() {
  vrx::data::TDataSet& set = *data_.tblSeskupeniWin;
  std::vector<std::pair<std::string, std::string>> rows;
  if (set.Active()) {
    // The walk starts from browse mode, not from an edit in progress, and it leaves the cursor
    // past the last record.
    set.CheckBrowseMode();
    set.First();
    while (!set.Eof()) {
      rows.emplace_back(set.FieldByName("Body").AsString(), set.FieldByName("Skore").AsString());
      set.Next();
    }
  }
  QApplication::clipboard()->setText(QString::fromStdString(PointsScoresText(rows)));
}

void TSeskupeniWin::SortBy(const std::string& field) {
  // A field that cannot be sorted changes neither the order nor the header indicator.
  if (!IsSortableField(field)) return;
  data_.SortSeating(field);
  sortField_ = field;
  grid_->horizontalHeader()->setSortIndicatorShown(true);
  // The indicator is always shown as ascending, matching the single direction SortSeating is asked
  // for.
  grid_->horizontalHeader()->setSortIndicator(data_.tblSeskupeniWin->FieldByName(field).Index(),
                                              Qt::AscendingOrder);
  Reload();
}

void TSeskupeniWin::Reload() {
  vrx::data::TDataSet& set = *data_.tblSeskupeniWin;
  // An inactive table is not refreshed, but the viewport is still repainted.
  if (set.Active()) set.Refresh();
  grid_->viewport()->update();
}

}  // namespace pelvaro
