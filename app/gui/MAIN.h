// TMainForm, the program's frame: a multiple-document frame whose children
// are the players window, the seating window and the pairing window. It
// opens the tournament at start (New), keeps the current round in its tool
// bar, moves the seating between the database and the pairing grid ("Win >
// Sys", "Sys > Win"), pairs the next round in one command ("Seskup") and
// offers a minimal SQL window.
//
// The windows it creates last are reached through HraciWin(), SeskupeniWin()
// and SystemWin(). Commands run through the top-level error handler
// (ErrorHandler.h); "Seskup" and "Sys > Win" are all or nothing: when a step
// fails the database and the grid are as they were, and the message names
// the step.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <memory>
#include <string>

class QAction;
class QLineEdit;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QToolBox;
class QToolButton;

namespace pelvaro {

class TAboutBox;
class THraciWin;
class TSeskupeniWin;
class TSystemWin;
class FieldEditLink;

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TMainForm(QWidget* parent = nullptr);
  ~TMainForm() override;

  // --- commands ------------------------------------------------------------------------------
  void FileNew();
  void FileOpen();
  void FileClose();
  void FileSave();
  // "Win > Sys": the pairing grid from "seskupeni".
  void TableToGrid();
  // "Sys > Win": "seskupeni" from the pairing grid, whole or not at all.
  void GridToTable();
  // "Seskup": Win > Sys, the full pairing of the next round, Sys > Win.
  void PairNextRound();
  // The SQL window: asks for a statement and shows the first column.
  void SqlWindow();
  // Makes k the current round; nothing for k <= 0 or without an open
  // tournament; a round past the rounds paired is refused with a message.
  void ChangeRound(int k);
  void LowerRound();
  void RaiseRound();
  // Sets the caption and re-creates the three child windows.
  void OpenTournamentWindows();
  // One more pairing window, which SystemWin() then names.
  TSystemWin* NewSystemWindow();

  const std::string& TournamentFileName() const { return tournamentFileName_; }
  QMdiArea& MdiArea() const { return *mdiArea_; }
  QLineEdit& RoundEdit() const { return *edKolo_; }
  QToolBox& OutlookBar() const { return *outlookBar_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateActions();
  void CreateMenus();
  void CreateToolBar();
  void CreateOutlookBar();
  void UpdateWindowMenu();
  void ArrangeTournamentWindows(QMdiSubWindow* players, QMdiSubWindow* seating,
                                QMdiSubWindow* pairing);
  QToolButton* AddOutlookButton(QWidget* page, const QString& objectName, const QString& text,
                                const QIcon& icon, void (TMainForm::*command)());
  void RoundTextEdited(const QString& text);
  // Runs a command through the top-level error handler.
  void Guard(void (TMainForm::*command)());
  void TableToGridNow();
  void GridToTableNow();

  std::string tournamentFileName_;
  bool newRun_ = false;
  QMdiArea* mdiArea_ = nullptr;
  QLineEdit* edKolo_ = nullptr;
  QToolBox* outlookBar_ = nullptr;
  std::unique_ptr<FieldEditLink> roundLink_;
  TAboutBox* aboutBox_ = nullptr;

  QMenu* fileMenu_ = nullptr;
  QMenu* editMenu_ = nullptr;
  QMenu* windowMenu_ = nullptr;
  QMenu* helpMenu_ = nullptr;
  QAction* fileNew1_ = nullptr;
  QAction* fileOpen1_ = nullptr;
  QAction* fileClose1_ = nullptr;
  QAction* fileSave1_ = nullptr;
  QAction* fileSaveAs1_ = nullptr;
  QAction* fileExit1_ = nullptr;
  QAction* editCut1_ = nullptr;
  QAction* editCopy1_ = nullptr;
  QAction* editPaste1_ = nullptr;
  QAction* sqlWindow1_ = nullptr;
  QAction* systemWindow1_ = nullptr;
  QAction* windowCascade1_ = nullptr;
  QAction* windowTileHorizontal1_ = nullptr;
  QAction* windowTileVertical1_ = nullptr;
  QAction* windowMinimizeAll1_ = nullptr;
  QAction* windowArrangeAll1_ = nullptr;
  QAction* helpAbout1_ = nullptr;
  QAction* windowListSeparator_ = nullptr;
};

// The child windows created last (null when there is none).
THraciWin* HraciWin();
TSeskupeniWin* SeskupeniWin();
TSystemWin* SystemWin();

}  // namespace pelvaro
