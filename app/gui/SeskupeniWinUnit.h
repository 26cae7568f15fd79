// TSeskupeniWin, the seating window ("Rozesazení"): the table "seskupeni"
// (one record per player and round) through the data module's
// dsSeskupeniWin, normally restricted to the current round. Here the user
// types the scores, awards the points from them, sorts by a clicked title,
// deletes records, copies points and scores to the clipboard and shows the
// players' point totals (SumBody).
//
// Rows of even players (or, sorted by table, of even tables) are shaded.
// Closing the window destroys it.
#pragma once

#include <QString>

#include <memory>
#include <string>

#include "app/gui/CHILDWIN.h"

class QAction;
class QLineEdit;
class QMenu;
class QTableView;

namespace pelvaro {

class DataSetModel;
class FieldEditLink;
class TData;

class TSeskupeniWin : public TMDIChild {
  Q_OBJECT

 public:
  explicit TSeskupeniWin(TData& data, QWidget* parent = nullptr);
  ~TSeskupeniWin() override;

  QTableView& Grid() const { return *grid_; }
  DataSetModel& Model() const { return *model_; }
  QMenu& PopupMenu() const { return *popup_; }
  const std::string& SortField() const { return sortField_; }

  // "Filtered" as the menu item is checked, then the round filter and the
  // caption.
  void ApplyFilterState();
  void UpdateCaption();
  // The pop-up menu's commands.
  void AwardPoints();
  void SetFiltered(bool on);
  void DeleteCurrent();
  void CopyPointsAndScores();
  void FillPointTotals();
  // Sorts by the field of a clicked title (stored fields only).
  void SortBy(const std::string& field);
  // Reads the records again (after the main window changed them).
  void Reload();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The round of the grid's current record; 0 when empty or none.
  int CurrentRecordRound() const;

  TData& data_;
  std::string sortField_;
  QTableView* grid_ = nullptr;
  DataSetModel* model_ = nullptr;
  QMenu* popup_ = nullptr;
  QAction* filtered_ = nullptr;
  QLineEdit* mainCaptionHlidac_ = nullptr;
  std::unique_ptr<FieldEditLink> roundWatcher_;
};

}  // namespace pelvaro
