/*
 * Builds the players window: a table view over a DataSetModel of the data module's dsHraci, with
 * NameDelegate checking names in column 1 before they reach the model. The Delete key (through
 * AskOnDeleteKey) and the pop-up menu delete the current row, and the menu also saves or loads the
 * whole list through the players-file functions. Edit failures come back through the model's
 * editFailed and are shown with ShowError.
 */
#include "app/gui/HraciWinUnit.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "app/core/DataModulUnit.h"
#include "app/core/PlayersFile.h"
#include "app/core/TextLines.h"
#include "app/core/WindowTexts.h"
#include "app/gui/DataSetModel.h"
#include "app/gui/ErrorHandler.h"
#include "app/gui/TournamentDialogs.h"

namespace pelvaro {
namespace {

// Refuses a typed name that does not fit the field, naming the cell,
// instead of letting the field cut it.
class NameDelegate : public QStyledItemDelegate {
 public:
  NameDelegate(int nameColumn, QObject* parent)
      : QStyledItemDelegate(parent), nameColumn_(nameColumn) {}
  // A name CheckPlayerName rejects is reported with its 1-based row and never written, so the
  // editor closes with the cell unchanged; other columns and other editor types go straight to the
  // model.
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    if (index.column() == nameColumn_) {
      if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
        const std::string problem = CheckPlayerName(edit->text().toStdString());
        if (!problem.empty()) {
          ShowError(QStringLiteral("Hráči, řádek %1, sloupec Jmeno: %2")
                        .arg(index.row() + 1)
                        .arg(QString::fromStdString(problem)));
          return;
        }
      }
    }
    // The model write runs through RunGuarded, as the menu commands do.
    RunGuarded([&] { QStyledItemDelegate::setModelData(editor, model, index); });
  }

 private:
  int nameColumn_;
};

}  // namespace

THraciWin::THraciWin(TData& data, QWidget* parent) : TMDIChild(parent), data_(data) {
  setObjectName(QStringLiteral("HraciWin"));
  setWindowTitle(QString::fromUtf8(kPlayersCaption.data(), static_cast<qsizetype>(kPlayersCaption.size())));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  model_ = new DataSetModel(*data_.dsHraci, this);
  grid_ = new QTableView;
  grid_->setObjectName(QStringLiteral("Grid"));
  grid_->setModel(model_);
  // A value the record refuses is cancelled by the model and shown here.
  connect(model_, &DataSetModel::editFailed, this, [](const QString& message) { ShowError(message); });
  grid_->setSelectionBehavior(QAbstractItemView::SelectItems);
  grid_->setSelectionMode(QAbstractItemView::SingleSelection);
  grid_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                         QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
  // Rows a few pixels taller than one line of the font.
  grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
  // The player number is a column of its own: no row numbers beside it.
  grid_->verticalHeader()->hide();
  grid_->horizontalHeader()->setStretchLastSection(true);
  // Column 1 is the one the delegate checks, the column given the name width below.
  grid_->setItemDelegate(new NameDelegate(1, grid_));
  // Fixed widths for the first two columns; the last column stretches to the frame.
  grid_->setColumnWidth(0, 46);
  grid_->setColumnWidth(1, 131);
  AskOnDeleteKey(*grid_, [this] { DeleteCurrent(); });
  layout->addWidget(grid_);

  popup_ = new QMenu(this);
  popup_->setObjectName(QStringLiteral("PopupMenu1"));
  // Each menu command runs through RunGuarded, like the Delete key's action.
  popup_->addAction(QStringLiteral("Delete"), this, [this] { RunGuarded([this] { DeleteCurrent(); }); });
  popup_->addSeparator();
  popup_->addAction(QStringLiteral("SaveAll"), this, [this] { RunGuarded([this] { SaveAll(); }); });
  popup_->addAction(QStringLiteral("LoadAll"), this, [this] { RunGuarded([this] { LoadAll(); }); });
  grid_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(grid_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { popup_->popup(grid_->viewport()->mapToGlobal(at)); });
  resize(240, 420);
}

THraciWin::~THraciWin() = default;

// With no current cell the row is -1, which removeRows refuses, so nothing is deleted.
void THraciWin::DeleteCurrent() { model_->DeleteRow(grid_->currentIndex().row()); }

// The players come from the data module rather than the grid, so rows not yet fetched are saved
// too; a cancelled or empty file name saves nothing.
void THraciWin::SaveAll() {
  TextLines lines;
  for (const PlayerEntry& player : data_.ReadPlayers())
    lines.push_back(FormatPlayerLine(player.id, player.name));
  const std::optional<QString> name =
      Dialogs().InputText(this, QStringLiteral("Save Grid"), QStringLiteral("Save to filename"), QString());
  if (!name || name->isEmpty()) return;
  SaveLinesToFile(lines, name->toStdString());
}

// Nothing is replaced unless the dialog gives a non-empty name and the whole file parses.
void THraciWin::LoadAll() {
  const std::optional<QString> name =
      Dialogs().InputText(this, QStringLiteral("Load Grid"), QStringLiteral("Load from filename"), QString());
  if (!name || name->isEmpty()) return;
  const std::string path = name->toStdString();
  // Read and checked whole before the players are replaced.
  const std::vector<PlayerEntry> players = ParsePlayerLines(LoadLinesFromFile(path), path);
  data_.ReplacePlayers(players);
}

}  // namespace pelvaro
