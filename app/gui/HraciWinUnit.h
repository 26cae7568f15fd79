// THraciWin, the players window ("Hráči"): the players of the tournament
// (table "hraci", through the data module's dsHraci) in a grid where the
// user adds, edits and deletes players, and saves or loads the whole list
// as a players file (PlayersFile.h) from the grid's pop-up menu.
//
// A name that does not fit the field is refused with a message naming the
// cell; "LoadAll" reads and checks the whole file before it replaces the
// players, so a broken file leaves them as they were. Closing the window
// destroys it.
#pragma once

#include "app/gui/CHILDWIN.h"

class QMenu;
class QTableView;

namespace pelvaro {

class DataSetModel;
class TData;

class THraciWin : public TMDIChild {
  Q_OBJECT

 public:
  explicit THraciWin(TData& data, QWidget* parent = nullptr);
  ~THraciWin() override;

  QTableView& Grid() const { return *grid_; }
  DataSetModel& Model() const { return *model_; }
  QMenu& PopupMenu() const { return *popup_; }

  // The pop-up menu's commands.
  void DeleteCurrent();
  void SaveAll();
  void LoadAll();


 private:
  TData& data_;
  QTableView* grid_ = nullptr;
  DataSetModel* model_ = nullptr;
  QMenu* popup_ = nullptr;
};

}  // namespace pelvaro
