/*
 * Builds the main frame and runs the tournament's commands, each through Guard. The constructor
 * makes the actions, then the menus, the tool bar with the round edit, and the side bar of large
 * buttons that place them. Three QPointers track the child windows and are exposed by HraciWin,
 * SeskupeniWin and SystemWin. The first show queues FileNew, whose OpenTournamentWindows closes
 * the old windows, relinks the round edit to dsParam and creates the players, seating and pairing
 * windows. Transfers between the seating table and the pairing grid run in a database transaction
 * and restore the grid from a GridSnapshot when they fail.
 */
#include "app/gui/MAIN.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/CoreErrors.h"
#include "app/core/DataModulUnit.h"
#include "app/core/NumberText.h"
#include "app/core/SeatingTransfer.h"
#include "app/core/WindowTexts.h"
#include "app/gui/ErrorHandler.h"
#include "app/gui/FieldEditLink.h"
#include "app/gui/HraciWinUnit.h"
#include "app/gui/SeskupeniWinUnit.h"
#include "app/gui/SystemWinUnit.h"
#include "app/gui/TournamentDialogs.h"
#include "app/gui/about.h"

namespace pelvaro {
namespace {

// A QPointer becomes null when its window is deleted, so the nullptr checks below hold after the
// user closes a window.
QPointer<THraciWin> gHraciWin;
QPointer<TSeskupeniWin> gSeskupeniWin;
QPointer<TSystemWin> gSystemWin;

// Uses the view's explicit length, so the text need not be null-terminated.
QString Q(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The icons of the window arrangements: frames of child windows drawn as
// the arrangement leaves them (overlapping, stacked, side by side).
QIcon ArrangementIcon(const std::vector<QRect>& frames) {
  // A transparent 20 by 20 pixmap; each frame is white with a 3-pixel blue title strip and a grey
  // outline.
  QPixmap pixmap(20, 20);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  for (const QRect& frame : frames) {
    painter.fillRect(frame, QColor(255, 255, 255));
    painter.fillRect(QRect(frame.left(), frame.top(), frame.width(), 3), QColor(40, 90, 170));
    painter.setPen(QColor(60, 60, 60));
    // The outline is shrunk by one pixel because a one-pixel pen draws the rectangle one pixel
    // beyond its width and height.
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
  }
  return QIcon(pixmap);
}

// Tiles the shown (not minimised) children of `area`: stacked above one
// another, each as wide as the frame, or side by side, each as high.
void TileShownWindows(QMdiArea& area, bool sideBySide) {
  QList<QMdiSubWindow*> shown;
  for (QMdiSubWindow* w : area.subWindowList())
    if (!w->isMinimized() && w->isVisible()) shown << w;
  if (shown.isEmpty()) return;
  const QRect frame = area.viewport()->rect();
  const int count = static_cast<int>(shown.size());
  // Integer division: three windows side by side in a 1000-pixel frame get 333 pixels each, and
  // the last pixel stays empty.
  const int width = sideBySide ? frame.width() / count : frame.width();
  const int height = sideBySide ? frame.height() : frame.height() / count;
  for (int i = 0; i < count; ++i) {
    // showNormal first, so a maximised window takes the given geometry.
    shown[i]->showNormal();
    shown[i]->setGeometry(sideBySide ? i * width : 0, sideBySide ? 0 : i * height, width, height);
  }
}

// A hint "Short|Long": the short part is the tool tip, the long part the
// status bar text.
void SetHint(QAction* action, const QString& hint) {
  // Without a bar both tips get the whole hint; "New|Create a new file" gives the tool tip "New"
  // and the status tip "Create a new file".
  const qsizetype bar = hint.indexOf(QLatin1Char('|'));
  action->setToolTip(bar < 0 ? hint : hint.left(bar));
  action->setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
}

// What a step of a compound command was doing when it failed.
class StepError : public vrx::Exception {
 public:
  using vrx::Exception::Exception;
};

// The grid and counts of a pairing window, to put back when a command that
// changed them fails.
struct GridSnapshot {
  // Taken before the command changes anything: the grid contents and the round and player counts.
  explicit GridSnapshot(PairingEngine& engine)
      : contents(engine.Grid().Save()),
        rounds(engine.RoundCount()),
        players(engine.PlayerCount()) {}
  // The counts are put back and shown before the contents are restored into the grid.
  void Restore(PairingEngine& engine) const {
    engine.SetRoundCount(rounds);
    engine.SetPlayerCount(players);
    engine.ShowGridState();
    engine.Grid().Restore(contents);
  }
  PairingGrid::Contents contents;
  int rounds;
  int players;
};

// With no pairing window open, throws a StepError naming the menu command that opens one.
TSystemWin& RequireSystemWin() {
  if (gSystemWin == nullptr) throw StepError("Okno párování není otevřené (Window > Sytem Window).");
  return *gSystemWin;
}

// A missing data module and a closed database both count as no open tournament.
TData& RequireData() {
  if (Data == nullptr || !Data->IsConnected()) {
    throw StepError("Turnaj není otevřený: otevřete soubor turnaje (File > New nebo Open).");
  }
  return *Data;
}

}  // namespace

// Each accessor gives null once its window has been destroyed.
THraciWin* HraciWin() { return gHraciWin; }
TSeskupeniWin* SeskupeniWin() { return gSeskupeniWin; }
TSystemWin* SystemWin() { return gSystemWin; }

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(Q(kMainCaptionAtStart));
  mdiArea_ = new QMdiArea;
  mdiArea_->setObjectName(QStringLiteral("MdiArea"));
  mdiArea_->setBackground(QApplication::palette().brush(QPalette::Dark));
  mdiArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mdiArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setCentralWidget(mdiArea_);

  // Actions come first; the menus, tool bar and side bar only place existing actions.
  CreateActions();
  CreateMenus();
  CreateToolBar();
  CreateOutlookBar();
  statusBar()->setObjectName(QStringLiteral("StatusBar"));
  aboutBox_ = new TAboutBox(this);
  resize(1100, 760);
}

TMainForm::~TMainForm() {
  // The link watches the data module's source; it goes before the edit.
  roundLink_.reset();
}

void TMainForm::CreateActions() {
  QStyle* st = style();
  // The action is connected through Guard only when a command is given; Save As gets none and
  // stays disabled.
  auto make = [this](const char* name, const QString& text, void (TMainForm::*command)()) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(name));
    if (command != nullptr) connect(action, &QAction::triggered, this, [this, command] { Guard(command); });
    return action;
  };
  fileNew1_ = make("FileNew1", QStringLiteral("&New"), &TMainForm::FileNew);
  fileNew1_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
  fileNew1_->setIcon(st->standardIcon(QStyle::SP_FileIcon));
  SetHint(fileNew1_, QStringLiteral("New|Create a new file"));
  fileOpen1_ = make("FileOpen1", QStringLiteral("&Open"), &TMainForm::FileOpen);
  fileOpen1_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  fileOpen1_->setIcon(st->standardIcon(QStyle::SP_DialogOpenButton));
  SetHint(fileOpen1_, QStringLiteral("Open|Open a file"));
  fileClose1_ = make("FileClose1", QStringLiteral("&Close"), &TMainForm::FileClose);
  SetHint(fileClose1_, QStringLiteral("Close|Close current file"));
  fileSave1_ = make("FileSave1", QStringLiteral("&Save"), &TMainForm::FileSave);
  fileSave1_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  fileSave1_->setIcon(st->standardIcon(QStyle::SP_DialogSaveButton));
  SetHint(fileSave1_, QStringLiteral("Save|Save current file"));
  fileSaveAs1_ = make("FileSaveAs1", QStringLiteral("Save &As..."), nullptr);
  SetHint(fileSaveAs1_, QStringLiteral("Save As|Save current file with different name"));
  fileSaveAs1_->setEnabled(false);
  // Exit only closes the frame, which passes through closeEvent.
  fileExit1_ = new QAction(QStringLiteral("E&xit"), this);
  fileExit1_->setObjectName(QStringLiteral("FileExit1"));
  SetHint(fileExit1_, QStringLiteral("Exit|Exit application"));
  connect(fileExit1_, &QAction::triggered, this, &QWidget::close);

  // The standard clipboard actions on the focused edit field.
  auto editAction = [this](const char* name, const QString& text, QKeySequence key,
                           const char* slot, const QString& hint) {
    auto* action = new QAction(text, this);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(key);
    SetHint(action, hint);
    // The slot is invoked by name on whatever widget has the focus; a widget without such a slot
    // is left alone, as invokeMethod then does nothing.
    connect(action, &QAction::triggered, this, [slot] {
      if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, slot);
    });
    return action;
  };
  editCut1_ = editAction("EditCut1", QStringLiteral("Cu&t"), QKeySequence(Qt::CTRL | Qt::Key_X),
                         "cut", QStringLiteral("Cut|Cuts the selection and puts it on the Clipboard"));
  editCopy1_ = editAction("EditCopy1", QStringLiteral("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C),
                          "copy", QStringLiteral("Copy|Copies the selection and puts it on the Clipboard"));
  editPaste1_ = editAction("EditPaste1", QStringLiteral("&Paste"), QKeySequence(Qt::CTRL | Qt::Key_V),
                           "paste", QStringLiteral("Paste|Inserts Clipboard contents"));
  // In an edit field the field's own shortcuts act; the actions serve the menu.
  for (QAction* action : {editCut1_, editCopy1_, editPaste1_})
    action->setShortcutContext(Qt::WidgetShortcut);

  sqlWindow1_ = make("SQLWindow1", QStringLiteral("SQL window"), &TMainForm::SqlWindow);
  // Ctrl+W opens a further pairing window; NewSystemWindow points gSystemWin at the newest one.
  systemWindow1_ = new QAction(QStringLiteral("Sytem Window"), this);
  systemWindow1_->setObjectName(QStringLiteral("SytemWindow1"));
  systemWindow1_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
  connect(systemWindow1_, &QAction::triggered, this, [this] { NewSystemWindow(); });

  windowCascade1_ = new QAction(QStringLiteral("&Cascade"), this);
  windowCascade1_->setObjectName(QStringLiteral("WindowCascade1"));
  // Three overlapping frames shifted 3 pixels right and 4 down each, matching the cascade.
  windowCascade1_->setIcon(ArrangementIcon({QRect(1, 1, 12, 10), QRect(4, 5, 12, 10), QRect(7, 9, 12, 10)}));
  SetHint(windowCascade1_, QStringLiteral("Cascade|Cascade"));
  connect(windowCascade1_, &QAction::triggered, mdiArea_, &QMdiArea::cascadeSubWindows);
  windowTileHorizontal1_ = new QAction(QStringLiteral("Tile &Horizontally"), this);
  windowTileHorizontal1_->setObjectName(QStringLiteral("WindowTileHorizontal1"));
  windowTileHorizontal1_->setIcon(ArrangementIcon({QRect(1, 2, 18, 8), QRect(1, 10, 18, 8)}));
  SetHint(windowTileHorizontal1_, QStringLiteral("Tile Horizontal|Tile horizontal"));
  // The tiling actions skip minimised windows, unlike Arrange All, which uses the frame's own
  // tiling.
  connect(windowTileHorizontal1_, &QAction::triggered, this,
          [this] { TileShownWindows(*mdiArea_, false); });
  windowTileVertical1_ = new QAction(QStringLiteral("Tile &Vertically"), this);
  windowTileVertical1_->setObjectName(QStringLiteral("WindowTileVertical1"));
  windowTileVertical1_->setIcon(ArrangementIcon({QRect(1, 2, 9, 16), QRect(10, 2, 9, 16)}));
  SetHint(windowTileVertical1_, QStringLiteral("Tile Vertical|Tile vertical"));
  connect(windowTileVertical1_, &QAction::triggered, this,
          [this] { TileShownWindows(*mdiArea_, true); });
  windowMinimizeAll1_ = new QAction(QStringLiteral("&Minimize All"), this);
  windowMinimizeAll1_->setObjectName(QStringLiteral("WindowMinimizeAll1"));
  SetHint(windowMinimizeAll1_, QStringLiteral("Minimize All|Minimize all"));
  connect(windowMinimizeAll1_, &QAction::triggered, this, [this] {
    for (QMdiSubWindow* w : mdiArea_->subWindowList()) w->showMinimized();
  });
  windowArrangeAll1_ = new QAction(QStringLiteral("&Arrange All"), this);
  windowArrangeAll1_->setObjectName(QStringLiteral("WindowArrangeAll1"));
  SetHint(windowArrangeAll1_, QStringLiteral("Arrange All|Arrange all"));
  connect(windowArrangeAll1_, &QAction::triggered, mdiArea_, &QMdiArea::tileSubWindows);
  helpAbout1_ = new QAction(QStringLiteral("&About..."), this);
  helpAbout1_->setObjectName(QStringLiteral("HelpAbout1"));
  SetHint(helpAbout1_, QStringLiteral("About|About"));
  connect(helpAbout1_, &QAction::triggered, this, [this] { aboutBox_->exec(); });
}

void TMainForm::CreateMenus() {
  fileMenu_ = menuBar()->addMenu(QStringLiteral("&File"));
  fileMenu_->menuAction()->setStatusTip(QStringLiteral("File related commands"));
  fileMenu_->addActions({fileNew1_, fileOpen1_, fileClose1_, fileSave1_, fileSaveAs1_});
  fileMenu_->addSeparator();
  fileMenu_->addAction(fileExit1_);
  editMenu_ = menuBar()->addMenu(QStringLiteral("&Edit"));
  editMenu_->menuAction()->setStatusTip(QStringLiteral("Edit commands"));
  editMenu_->addActions({editCut1_, editCopy1_, editPaste1_});
  windowMenu_ = menuBar()->addMenu(QStringLiteral("&Window"));
  windowMenu_->menuAction()->setStatusTip(QStringLiteral("Window related commands"));
  windowMenu_->addActions({sqlWindow1_, systemWindow1_});
  windowMenu_->addSeparator();
  windowMenu_->addActions({windowCascade1_, windowTileHorizontal1_, windowTileVertical1_,
                           windowMinimizeAll1_, windowArrangeAll1_});
  // Kept so UpdateWindowMenu knows where the list of windows starts.
  windowListSeparator_ = windowMenu_->addSeparator();
  // The list of windows is rebuilt each time the menu opens rather than kept in step with the
  // frame.
  connect(windowMenu_, &QMenu::aboutToShow, this, &TMainForm::UpdateWindowMenu);
  helpMenu_ = menuBar()->addMenu(QStringLiteral("&Help"));
  helpMenu_->menuAction()->setStatusTip(QStringLiteral("Help topics"));
  helpMenu_->addAction(helpAbout1_);
}

// Removes every action after windowListSeparator_, then adds one numbered, checkable item per
// sub-window, e.g. "&1 " plus the first window's title, checked when it is the active one.
void TMainForm::UpdateWindowMenu() {
  // The open child windows after the last separator, the active one checked.
  const QList<QAction*> actions = windowMenu_->actions();
  bool after = false;
  for (QAction* action : actions) {
    if (after) {
      windowMenu_->removeAction(action);
      // deleteLater rather than delete, as this runs from the menu's aboutToShow signal.
      action->deleteLater();
    }
    if (action == windowListSeparator_) after = true;
  }
  int number = 1;
  for (QMdiSubWindow* sub : mdiArea_->subWindowList()) {
    QAction* item = windowMenu_->addAction(
        QStringLiteral("&%1 %2").arg(number++).arg(sub->windowTitle()));
    item->setCheckable(true);
    item->setChecked(sub == mdiArea_->activeSubWindow());
    // Holding the sub-window by QPointer makes an item do nothing when its window closed after the
    // menu was built.
    connect(item, &QAction::triggered, this, [this, sub = QPointer<QMdiSubWindow>(sub)] {
      if (sub == nullptr) return;
      if (sub->isMinimized()) sub->showNormal();
      mdiArea_->setActiveSubWindow(sub);
    });
  }
}

void TMainForm::CreateToolBar() {
  QToolBar* bar = addToolBar(QStringLiteral("ToolBar1"));
  bar->setObjectName(QStringLiteral("ToolBar1"));
  bar->setMovable(false);
  auto* blank1 = new QToolButton;
  blank1->setObjectName(QStringLiteral("ToolButton1"));
  blank1->setAutoRaise(true);
  bar->addWidget(blank1);
  bar->addSeparator();
  bar->addActions({fileNew1_, fileOpen1_, fileSave1_});
  bar->addSeparator();
  bar->addActions({windowCascade1_, windowTileHorizontal1_, windowTileVertical1_});
  auto* blank2 = new QToolButton;
  blank2->setObjectName(QStringLiteral("ToolButton2"));
  blank2->setAutoRaise(true);
  bar->addWidget(blank2);
  bar->addSeparator();

  edKolo_ = new QLineEdit;
  edKolo_->setObjectName(QStringLiteral("edKolo"));
  edKolo_->setToolTip(QStringLiteral("Kolo"));
  edKolo_->setStatusTip(QStringLiteral("Aktuální kolo turnaje"));
  edKolo_->setAlignment(Qt::AlignRight);
  // Two digits and the frame: at least the 28 pixels of the design.
  edKolo_->setFixedWidth(std::max(28, edKolo_->fontMetrics().horizontalAdvance(QStringLiteral("000")) + 12));
  bar->addWidget(edKolo_);
  // textEdited fires only for the user's typing, not for setText from the link, so a refresh from
  // the field never changes the round.
  connect(edKolo_, &QLineEdit::textEdited, this, &TMainForm::RoundTextEdited);
  auto roundButton = [this, bar](const char* name, Qt::ArrowType arrow, const QString& tip,
                                 void (TMainForm::*command)()) {
    auto* button = new QToolButton;
    button->setObjectName(QString::fromLatin1(name));
    button->setArrowType(arrow);
    button->setToolTip(tip);
    button->setStatusTip(tip);
    // The arrow buttons step the round through Guard like every other command.
    connect(button, &QToolButton::clicked, this, [this, command] { Guard(command); });
    bar->addWidget(button);
  };
  roundButton("BitBtn1", Qt::DownArrow, QStringLiteral("O kolo níž"), &TMainForm::LowerRound);
  roundButton("BitBtn2", Qt::UpArrow, QStringLiteral("O kolo výš"), &TMainForm::RaiseRound);
  // Created after the edit it shows; it gets a data source only when a tournament is opened.
  roundLink_ = std::make_unique<FieldEditLink>(*edKolo_, "Kolo");
}

// The page must already have a QVBoxLayout; the cast below relies on it.
QToolButton* TMainForm::AddOutlookButton(QWidget* page, const QString& objectName,
                                         const QString& text, const QIcon& icon,
                                         void (TMainForm::*command)()) {
  auto* button = new QToolButton;
  button->setObjectName(objectName);
  button->setText(text);
  button->setIcon(icon);
  button->setIconSize(QSize(32, 32));
  button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  button->setAutoRaise(true);
  button->setMinimumWidth(96);
  connect(button, &QToolButton::clicked, this, [this, command] { Guard(command); });
  page->layout()->addWidget(button);
  static_cast<QVBoxLayout*>(page->layout())->setAlignment(button, Qt::AlignHCenter);
  return button;
}

void TMainForm::CreateOutlookBar() {
  outlookBar_ = new QToolBox;
  outlookBar_->setObjectName(QStringLiteral("JvOutlookBar1"));
  QStyle* st = style();
  auto* systemPage = new QWidget;
  systemPage->setObjectName(QStringLiteral("SystemLevel"));
  auto* systemLayout = new QVBoxLayout(systemPage);
  AddOutlookButton(systemPage, QStringLiteral("btnWinSys"), QStringLiteral("Win > Sys"),
                   st->standardIcon(QStyle::SP_ArrowRight), &TMainForm::TableToGrid);
  AddOutlookButton(systemPage, QStringLiteral("btnSysWin"), QStringLiteral("Sys > Win"),
                   st->standardIcon(QStyle::SP_ArrowLeft), &TMainForm::GridToTable);
  systemLayout->addStretch(1);
  auto* usePage = new QWidget;
  usePage->setObjectName(QStringLiteral("UseLevel"));
  auto* useLayout = new QVBoxLayout(usePage);
  AddOutlookButton(usePage, QStringLiteral("btnSeskup"), QStringLiteral("Seskup"),
                   st->standardIcon(QStyle::SP_BrowserReload), &TMainForm::PairNextRound);
  AddOutlookButton(usePage, QStringLiteral("btnSQL"), QStringLiteral("SQL"),
                   st->standardIcon(QStyle::SP_FileDialogContentsView), &TMainForm::SqlWindow);
  useLayout->addStretch(1);
  outlookBar_->addItem(systemPage, QStringLiteral("System Level"));
  outlookBar_->addItem(usePage, QStringLiteral("Use Level"));
  // The Use Level page is open at start.
  outlookBar_->setCurrentIndex(1);

  auto* dock = new QWidget;
  auto* dockLayout = new QVBoxLayout(dock);
  dockLayout->setContentsMargins(0, 0, 0, 0);
  dockLayout->addWidget(outlookBar_);
  // Wide enough for the page titles and the large buttons' texts.
  dock->setFixedWidth(std::max(
      110, outlookBar_->fontMetrics().horizontalAdvance(QStringLiteral("System Level")) + 48));
  // The side bar sits in a fixed, unmovable tool bar on the left so it keeps its width beside the
  // frame.
  auto* holder = new QToolBar(QStringLiteral("Outlook"));
  holder->setObjectName(QStringLiteral("OutlookHolder"));
  holder->setMovable(false);
  holder->addWidget(dock);
  addToolBar(Qt::LeftToolBarArea, holder);
}

// The one path every command takes, so all commands share RunGuarded's handling.
void TMainForm::Guard(void (TMainForm::*command)()) {
  RunGuarded([this, command] { (this->*command)(); });
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // newRun_ limits the automatic FileNew to the first show.
  if (newRun_) return;
  newRun_ = true;
  // The first showing opens the tournament of the current directory.
  QMetaObject::invokeMethod(this, [this] { Guard(&TMainForm::FileNew); }, Qt::QueuedConnection);
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // The message is shown on every close, and the close is then always accepted.
  Dialogs().Message(this, QStringLiteral("konec"));
  event->accept();
}

// --- file commands ---

void TMainForm::FileNew() {
  // Always the default tournament file, with any open database closed first.
  tournamentFileName_ = std::string(kDefaultTournamentFile);
  if (Data->IsConnected()) Data->CloseDatabase();
  Data->OpenOrCreate(tournamentFileName_);
  OpenTournamentWindows();
}

void TMainForm::FileOpen() {
  const std::optional<QString> name = Dialogs().OpenFileName(this);
  if (!name) return;
  // The old tournament is saved and its windows closed only after a file was chosen; a cancelled
  // dialog changes nothing.
  FileClose();
  tournamentFileName_ = name->toStdString();
  Data->OpenExisting(tournamentFileName_);
  OpenTournamentWindows();
}

void TMainForm::FileSave() {
  // Every posted edit is already in the file; saving releases it.
  if (Data->IsConnected()) Data->CloseDatabase();
  // Refreshed after the close so the round edit shows what the link sees now.
  roundLink_->Refresh();
}

void TMainForm::FileClose() {
  FileSave();
  // Only the players and seating windows close; the pairing window stays with its grid.
  if (gHraciWin != nullptr) gHraciWin->close();
  if (gSeskupeniWin != nullptr) gSeskupeniWin->close();
}

void TMainForm::OpenTournamentWindows() {
  setWindowTitle(Q(TournamentCaption(tournamentFileName_)));
  // The old windows go before the new ones are created, and the QPointers then point at the new
  // windows.
  if (gHraciWin != nullptr) gHraciWin->close();
  if (gSeskupeniWin != nullptr) gSeskupeniWin->close();
  if (gSystemWin != nullptr) gSystemWin->close();
  // The round edit follows the parameter dataset of the newly opened database.
  roundLink_->SetDataSource(Data->dsParam.get());
  roundLink_->Refresh();

  auto* players = new THraciWin(*Data);
  gHraciWin = players;
  QMdiSubWindow* playersSub = players->ShowIn(*mdiArea_);
  auto* seating = new TSeskupeniWin(*Data);
  gSeskupeniWin = seating;
  QMdiSubWindow* seatingSub = seating->ShowIn(*mdiArea_);
  TSystemWin* pairing = NewSystemWindow();

  // Side by side: the players narrow on the left, the seating beside them,
  // the pairing window over the rest.
  ArrangeTournamentWindows(playersSub, seatingSub,
                           qobject_cast<QMdiSubWindow*>(pairing->parentWidget()));
}

// With a viewport 1200 wide: players min(240, 300) = 240, seating min(480, 480) = 480, rest 480,
// so the pairing window fills x 720 to 1200. At 900 wide: 225 and 360 leave 315, below 360, so the
// pairing window covers x 300 to 900 over the others.
void TMainForm::ArrangeTournamentWindows(QMdiSubWindow* players, QMdiSubWindow* seating,
                                         QMdiSubWindow* pairing) {
  // Side by side, each as wide as its content wants: the players narrow on
  // the left, the seating beside them, the pairing window over the rest.
  const QRect area = mdiArea_->viewport()->rect();
  const int playersWidth = std::min(240, area.width() / 4);
  const int seatingWidth = std::min(480, area.width() * 2 / 5);
  const int rest = area.width() - playersWidth - seatingWidth;
  players->setGeometry(0, 0, playersWidth, area.height());
  seating->setGeometry(playersWidth, 0, seatingWidth, area.height());
  if (pairing == nullptr) return;
  if (rest >= 360) {
    pairing->setGeometry(playersWidth + seatingWidth, 0, rest, area.height());
  } else {
    // A small frame: the pairing window over the others, as wide as it fits.
    pairing->setGeometry(area.width() / 3, 0, area.width() - area.width() / 3, area.height());
  }
}

TSystemWin* TMainForm::NewSystemWindow() {
  // Its questions go through the tournament's dialogs; one instance that
  // outlives every window.
  static TournamentPairingDialogs pairingDialogs;
  // Created without a parent; addSubWindow puts it into a new sub-window.
  auto* pairing = new TSystemWin(nullptr, &pairingDialogs);
  gSystemWin = pairing;
  QMdiSubWindow* sub = mdiArea_->addSubWindow(pairing);
  // Unlike the other children, this sub-window is not deleted when closed.
  sub->setAttribute(Qt::WA_DeleteOnClose, false);
  sub->show();
  return pairing;
}

// --- the current round ---

void TMainForm::ChangeRound(int k) {
  // Rounds below 1 and an inactive parameter table are ignored without a message, so lowering from
  // round 1 asks for 0 and does nothing.
  if (k <= 0 || Data == nullptr || Data->dsParam == nullptr || !Data->tblParam->Active()) return;
  const std::string refusal = CheckRoundChange(k, Data->RoundsPaired());
  // A refusal first resets the edit to the stored round, then throws the reason.
  if (!refusal.empty()) {
    roundLink_->Refresh();
    throw StepError(refusal);
  }
  Data->SetCurrentRound(k);
  roundLink_->Refresh();
}

// The step is taken from the number the edit shows, not from the stored round.
void TMainForm::LowerRound() { ChangeRound(LeadingNumber(edKolo_->text().toStdString()) - 1); }

void TMainForm::RaiseRound() { ChangeRound(LeadingNumber(edKolo_->text().toStdString()) + 1); }

void TMainForm::RoundTextEdited(const QString& text) {
  RunGuarded([&] {
    if (Data == nullptr || !Data->tblParam->Active()) return;
    int k = 0;
    try {
      k = StrToInt(text.toStdString());
    } catch (const EConvertError&) {
      return;  // still typing: the round is taken once the text is a number
    }
    // Zero and negative numbers are ignored like unfinished text.
    if (k <= 0) return;
    if (k != Data->CurrentRound()) ChangeRound(k);
    // Applied after every accepted number, even when the round stays the same.
    Data->ApplyRoundFilter();
  });
}

// --- transfers ---

void TMainForm::TableToGridNow() {
  // Empty seating is deleted first; with no seating records the round count is 0. The player count
  // is the highest player id, not the number of players, and zero or less is refused.
  TData& data = RequireData();
  PairingEngine& engine = RequireSystemWin().Engine();
  data.DeleteEmptySeating();
  const std::vector<SeatingRecord> records = data.ReadSeating();
  const int rounds = records.empty() ? 0 : data.RoundsPaired();
  const int players = data.MaxPlayerId();
  if (players <= 0) throw StepError("V tabulce hraci nejsou žádní hráči.");
  SeatingToGrid(records, rounds, players, engine);
}

void TMainForm::GridToTableNow() {
  TData& data = RequireData();
  const std::vector<SeatingRecord> records = GridToSeating(RequireSystemWin().Engine());
  // The seating of every round is replaced by the grid's: an empty grid
  // (nothing loaded or typed yet) would wipe the tournament without a word.
  if (records.empty())
    throw StepError("Mřížka párování je prázdná, rozesazení v databázi zůstává beze změny.");
  data.ReplaceSeating(records);
}

// Runs inside a database transaction; on any exception the grid goes back to the snapshot and the
// exception is rethrown unchanged.
void TMainForm::TableToGrid() {
  TData& data = RequireData();
  PairingEngine& engine = RequireSystemWin().Engine();
  const GridSnapshot before(engine);
  try {
    data.InTransaction([this] { TableToGridNow(); });
  } catch (...) {
    before.Restore(engine);
    throw;
  }
}

// No snapshot or transaction here; the seating window is reloaded only after a successful replace,
// since an exception skips the Reload.
void TMainForm::GridToTable() {
  GridToTableNow();
  if (gSeskupeniWin != nullptr) gSeskupeniWin->Reload();
}

// All three steps share one transaction; `step` names the step running when something threw, and
// the message joins it with the original text.
void TMainForm::PairNextRound() {
  TData& data = RequireData();
  TSystemWin& pairing = RequireSystemWin();
  PairingEngine& engine = pairing.Engine();
  const GridSnapshot before(engine);
  std::string step = "Win > Sys";
  try {
    data.InTransaction([&] {
      TableToGridNow();
      step = "2. Seskup !";
      engine.FullPairing();
      step = "Sys > Win";
      GridToTableNow();
    });
  } catch (const std::exception& e) {
    // The seating window is reloaded on failure too, so it shows the table as it stands after the
    // failed command.
    before.Restore(engine);
    if (gSeskupeniWin != nullptr) gSeskupeniWin->Reload();
    throw StepError("Seskup: krok \"" + step + "\" selhal, turnaj i mřížka zůstaly beze změny.\n" +
                    e.what());
  }
  if (gSeskupeniWin != nullptr) gSeskupeniWin->Reload();
}

// --- SQL window ---

void TMainForm::SqlWindow() {
  // The tournament must be open before the prompt appears; a cancelled prompt runs nothing.
  TData& data = RequireData();
  const std::optional<QString> text =
      Dialogs().InputText(this, Q(kSqlPrompt), QString(), QString());
  if (!text) return;
  const TData::SqlResult result = data.RunUserSql(text->toStdString());
  // A command that returns no rows may have changed the seating, so the seating window is
  // reloaded; returned rows are shown as text in a message.
  if (!result.rows) {
    Dialogs().Message(this, QStringLiteral("Příkaz proběhl a nevrací žádné řádky; změněné záznamy: %1.")
                                .arg(result.rowsAffected));
    if (gSeskupeniWin != nullptr) gSeskupeniWin->Reload();
    return;
  }
  Dialogs().Message(this, Q(SqlResultText(result.values)));
}

}  // namespace pelvaro
