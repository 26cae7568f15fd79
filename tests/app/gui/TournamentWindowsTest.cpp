// The organiser's windows on Qt's offscreen platform, over a real tournament
// file: the main window (New, its menus, tool bar and outlook bar, the
// current round), the transfers between the database and the pairing grid,
// "Seskup" as one command that is all or nothing, the players window's
// players file, the seating window (caption, sorting, points, export), the
// SQL window, and a whole tournament played through the windows.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolBox>
#include <QToolButton>

#include <deque>
#include <filesystem>
#include <map>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/core/CommandInterpreter.h"
#include "app/core/DataModulUnit.h"
#include "app/core/PointsAward.h"
#include "app/gui/DataSetModel.h"
#include "app/gui/ErrorHandler.h"
#include "app/gui/HraciWinUnit.h"
#include "app/gui/MAIN.h"
#include "app/gui/PairingGridModel.h"
#include "app/gui/SeskupeniWinUnit.h"
#include "app/gui/SystemWinUnit.h"
#include "app/gui/TournamentDialogs.h"
#include "platform/data/DataSet.h"
#include "tests/support/TestSupport.h"
#include "tools/vrxcheck/VRXCheck.h"
#include "tests/app/gui/QtTestSupport.h"

namespace pelvaro {
namespace {

using testing_support::CollectWarnings;
using testing_support::Warnings;

// Answers input boxes from a script and records what was shown.
class ScriptedTournamentDialogs : public TournamentDialogs {
 public:
  // Each call records caption and prompt joined by "|" and answers with the next queued input. An
  // empty queue answers like a cancelled box, and so does a queued nullopt.
  std::optional<QString> InputText(QWidget*, const QString& caption, const QString& prompt,
                                   const QString&) override {
    asked.push_back(caption + "|" + prompt);
    if (inputs.empty()) return std::nullopt;
    std::optional<QString> answer = inputs.front();
    inputs.pop_front();
    return answer;
  }
  // Messages and yes/no questions are only recorded; AskYesNo answers with answerYes, which starts
  // false.
  void Message(QWidget*, const QString& text) override { messages.push_back(text); }
  bool AskYesNo(QWidget*, const QString& text) override {
    questions.push_back(text);
    return answerYes;
  }
  // The name to open, or nullopt, which acts as a cancelled dialog.
  std::optional<QString> OpenFileName(QWidget*) override { return openFile; }

  std::deque<std::optional<QString>> inputs;
  std::vector<QString> asked;
  std::vector<QString> messages;
  std::optional<QString> openFile;
  std::vector<QString> questions;
  bool answerYes = false;
};

// Each test starts from a main window shown on the offscreen platform, with a fresh TData set as
// the global Data and the scripted dialogs installed. Errors are captured through the top-level
// handler and model-tester warnings are collected. The matching program is the one
// PELVARO_WMATCH_PATH names.
class TournamentWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Warnings().clear();
    previousHandler_ = qInstallMessageHandler(CollectWarnings);
    SetErrorHandler([this](const QString& text) { errors.push_back(text); });
    SetTournamentDialogs(&dialogs);
    // SeskupIsAllOrNothing points this elsewhere for one step; TearDown clears it.
    SetWmatchProgram(PELVARO_WMATCH_PATH);
    main = std::make_unique<TMainForm>();
    data = std::make_unique<TData>();
    // The windows read the global Data, so it is set before the main window is shown.
    Data = data.get();
    // Before the first showing the title is the unopened one; New, run on that showing, changes
    // it.
    EXPECT_EQ(main->windowTitle(), "Pelvaro [beta] - Dravune");
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));
    // The first showing runs New.
    QTRY_VERIFY(SystemWin() != nullptr);
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
  }
  void TearDown() override {
    // The windows are destroyed before the data module they use, and Data is cleared only after
    // both are gone.
    main.reset();
    data.reset();
    Data = nullptr;
    SetTournamentDialogs(nullptr);
    SetErrorHandler({});
    SetWmatchProgram("");
    qInstallMessageHandler(previousHandler_);
    EXPECT_TRUE(Warnings().empty()) << Warnings().front().toStdString();
  }

  // Clicks a tool button of the main window by its object name.
  void Click(const char* name) {
    // ASSERT in a void helper ends only the helper; the calling test goes on.
    auto* button = main->findChild<QToolButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    if (!button->isVisible()) {
      // Outlook pages hide their buttons: show the page first.
      for (int i = 0; i < main->OutlookBar().count(); ++i) {
        // Selects each page whose widget contains the button, so the click lands on a shown button
        // as a user's would.
        if (main->OutlookBar().widget(i)->isAncestorOf(button)) main->OutlookBar().setCurrentIndex(i);
      }
    }
    QTest::mouseClick(button, Qt::LeftButton);
  }
  QAction* Action(const char* name) {
    return main->findChild<QAction*>(QString::fromLatin1(name));
  }
  // Text of a main-window line edit found by its object name.
  std::string Edited(const char* name) {
    return main->findChild<QLineEdit*>(QString::fromLatin1(name))->text().toStdString();
  }

  // Players 1..n named "Hráč k" (and the last `byes` named "BYE k").
  void AddPlayers(int n, int byes = 0) {
    // For n = 5 and byes = 2 this gives "Hráč 1" to "Hráč 3", then "BYE 4" and "BYE 5";
    // ReplacePlayers puts this list in place of all players.
    std::vector<PlayerEntry> players;
    for (int k = 1; k <= n; ++k) {
      players.push_back({k, (k > n - byes ? "BYE " : "Hráč ") + std::to_string(k)});
    }
    data->ReplacePlayers(players);
  }

  PairingEngine& Engine() { return SystemWin()->Engine(); }

  // A snapshot of the engine grid: for each player the three cells of every round, each followed
  // by a comma, one line per player.
  std::string GridText() {
    std::string text;
    const PairingEngine& engine = Engine();
    for (int row = 1; row <= engine.PlayerCount(); ++row) {
      for (int col = 1; col <= 3 * engine.RoundCount(); ++col) text += engine.Grid().Cell(row, col) + ",";
      text += "\n";
    }
    return text;
  }

  ScriptedTournamentDialogs dialogs;
  std::vector<QString> errors;
  std::unique_ptr<TMainForm> main;
  std::unique_ptr<TData> data;

 private:
  QtMessageHandler previousHandler_ = nullptr;
};

TEST_F(TournamentWindowsTest, NewOpensKestrinWithItsWindows) {
  EXPECT_EQ(main->windowTitle(), "Pelvaro - Kestrin edition [kestrin]");
  // New creates the tournament file kestrin in the working directory and connects to it.
  EXPECT_TRUE(std::filesystem::exists("kestrin"));
  EXPECT_TRUE(data->IsConnected());
  ASSERT_NE(HraciWin(), nullptr);
  ASSERT_NE(SeskupeniWin(), nullptr);
  EXPECT_EQ(HraciWin()->windowTitle(), "Hráči");
  EXPECT_EQ(SeskupeniWin()->windowTitle(), "Rozesazení");  // round 0: no filter yet
  EXPECT_EQ(main->MdiArea().subWindowList().size(), 3);

  // New again re-creates the windows; the pairing window only minimizes.
  QPointer<THraciWin> players = HraciWin();
  QPointer<TSystemWin> pairing = SystemWin();
  Action("FileNew1")->trigger();
  QTRY_VERIFY(players == nullptr);
  EXPECT_NE(HraciWin(), nullptr);
  EXPECT_NE(SystemWin(), pairing.data());
  ASSERT_NE(pairing, nullptr);
  EXPECT_TRUE(qobject_cast<QMdiSubWindow*>(pairing->parentWidget())->isMinimized());
  EXPECT_TRUE(errors.empty());
}

TEST_F(TournamentWindowsTest, MenusToolBarAndOutlookBar) {
  // Formats each item as its text, then its shortcut if it has one, then "(disabled)" if it is
  // disabled; separators become "-".
  auto items = [](QMenu* menu) {
    std::vector<QString> texts;
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) {
        texts.push_back("-");
      } else {
        texts.push_back(a->text() + (a->shortcut().isEmpty() ? "" : " " + a->shortcut().toString()) +
                        (a->isEnabled() ? "" : " (disabled)"));
      }
    }
    return texts;
  };
  const QList<QAction*> menus = main->menuBar()->actions();
  ASSERT_EQ(menus.size(), 4);
  EXPECT_EQ(items(menus[0]->menu()),
            (std::vector<QString>{"&New Ctrl+N", "&Open Ctrl+O", "&Close", "&Save Ctrl+S",
                                  "Save &As... (disabled)", "-", "E&xit"}));
  EXPECT_EQ(items(menus[1]->menu()),
            (std::vector<QString>{"Cu&t Ctrl+X", "&Copy Ctrl+C", "&Paste Ctrl+V"}));
  const std::vector<QString> window = items(menus[2]->menu());
  // Only the first nine items are fixed; the window list follows them.
  EXPECT_EQ(std::vector<QString>(window.begin(), window.begin() + 9),
            (std::vector<QString>{"SQL window", "Sytem Window Ctrl+W", "-", "&Cascade",
                                  "Tile &Horizontally", "Tile &Vertically", "&Minimize All",
                                  "&Arrange All", "-"}));
  EXPECT_EQ(items(menus[3]->menu()), (std::vector<QString>{"&About..."}));
  EXPECT_EQ(menus[0]->statusTip(), "File related commands");
  EXPECT_EQ(menus[3]->statusTip(), "Help topics");
  EXPECT_EQ(Action("FileNew1")->toolTip(), "New");
  EXPECT_EQ(Action("FileNew1")->statusTip(), "Create a new file");
  EXPECT_EQ(Action("FileExit1")->statusTip(), "Exit application");

  // The window list lists the three children.
  emit menus[2]->menu()->aboutToShow();
  const std::vector<QString> listed = items(menus[2]->menu());
  EXPECT_EQ(listed.size(), 12u);
  EXPECT_TRUE(listed.back().startsWith("&3 "));

  // The status bar shows the long hint of the item under the mouse.
  Action("FileOpen1")->showStatusText(main.get());
  EXPECT_EQ(main->statusBar()->currentMessage(), "Open a file");

  QToolBox& bar = main->OutlookBar();
  ASSERT_EQ(bar.count(), 2);
  EXPECT_EQ(bar.itemText(0), "System Level");
  EXPECT_EQ(bar.itemText(1), "Use Level");
  EXPECT_EQ(bar.currentIndex(), 1);
  std::vector<QString> buttons;
  // Buttons are gathered page by page, System Level first.
  for (int page = 0; page < 2; ++page)
    for (QToolButton* b : bar.widget(page)->findChildren<QToolButton*>()) buttons.push_back(b->text());
  EXPECT_EQ(buttons, (std::vector<QString>{"Win > Sys", "Sys > Win", "Seskup", "SQL"}));

  auto* toolBar = main->findChild<QToolBar*>("ToolBar1");
  std::vector<QString> tools;
  // An entry whose action has no text but whose widget has a name is listed by the widget's name;
  // every other entry is listed by its action's name.
  for (QAction* a : toolBar->actions()) {
    if (a->isSeparator()) {
      tools.push_back("-");
    } else if (QWidget* w = toolBar->widgetForAction(a); w != nullptr && !w->objectName().isEmpty() &&
                                                          a->text().isEmpty()) {
      tools.push_back(w->objectName());
    } else {
      tools.push_back(a->objectName());
    }
  }
  EXPECT_EQ(tools, (std::vector<QString>{"ToolButton1", "-", "FileNew1", "FileOpen1", "FileSave1",
                                         "-", "WindowCascade1", "WindowTileHorizontal1",
                                         "WindowTileVertical1", "ToolButton2", "-", "edKolo",
                                         "BitBtn1", "BitBtn2"}));
}

TEST_F(TournamentWindowsTest, RoundButtons) {
  EXPECT_EQ(Edited("edKolo"), "");
  // BitBtn1 lowers and BitBtn2 raises the current round, which is kept in the single tblParam
  // record. Without that record, lowering does nothing and raising creates it at round 1.
  Click("BitBtn1");  // lower on a new file: nothing
  EXPECT_EQ(data->tblParam->RecordCount(), 0);
  Click("BitBtn2");  // raise on a new file: the record with round 1
  EXPECT_EQ(data->tblParam->RecordCount(), 1);
  EXPECT_EQ(data->CurrentRound(), 1);
  EXPECT_EQ(Edited("edKolo"), "1");
  Click("BitBtn1");  // lower at round 1: nothing
  EXPECT_EQ(data->CurrentRound(), 1);
  EXPECT_TRUE(errors.empty());
  // No round 2 is paired yet: refused with a word, the round stays.
  Click("BitBtn2");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Kolo 2 ještě nebylo nalosováno: poslední nalosované kolo je 1.");
  EXPECT_EQ(data->CurrentRound(), 1);
  EXPECT_EQ(Edited("edKolo"), "1");

  // With two rounds paired, typing 2 makes it the current round, filtered.
  AddPlayers(4);
  // Round 2 has one record, for player 1, without points or score, which is enough for round 2 to
  // count as paired.
  data->ReplaceSeating({{1, 1, 1, 8, 40}, {1, 1, 2, std::nullopt, std::nullopt}});
  QLineEdit& edit = main->RoundEdit();
  edit.selectAll();
  // The round changes as the digit is typed, without Enter; the seating window is then filtered to
  // round 2 and shows its one record.
  QTest::keyClicks(&edit, "2");
  EXPECT_EQ(data->CurrentRound(), 2);
  EXPECT_EQ(SeskupeniWin()->windowTitle(), "Rozesazení - kolo 2");
  EXPECT_EQ(data->tblSeskupeniWin->RecordCount(), 1);
}

TEST_F(TournamentWindowsTest, SysWinThenWinSysReproducesTheGrid) {
  AddPlayers(8);
  PairingEngine& engine = Engine();
  engine.SetPlayerCount(8);
  engine.SetRoundCount(2);
  engine.LayoutGrid();
  // Six cells per player over two rounds: p = 3 gives table 2, points 8 - 3 * 2 = 2, score 30, a
  // round-2 table of 2 and two empty cells.
  for (int p = 1; p <= 8; ++p) {
    const std::string c[6] = {std::to_string((p + 1) / 4 + 1), std::to_string(8 - p % 4 * 2),
                              std::to_string(10 * p), std::to_string((p + 2) / 4 + 1), "", ""};
    for (int col = 1; col <= 6; ++col) engine.Grid().SetCell(p, col, c[col - 1]);
  }
  // Exporting to the database, clearing the grid and importing back must give the same snapshot.
  const std::string before = GridText();
  Click("btnSysWin");
  ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
  // Eight players times two rounds.
  EXPECT_EQ(data->ReadSeating().size(), 16u);
  engine.ClearTable();
  Click("btnWinSys");
  ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
  EXPECT_EQ(engine.RoundCount(), 2);
  EXPECT_EQ(engine.PlayerCount(), 8);
  EXPECT_EQ(GridText(), before);

  // A cell that is not a number: refused naming it, the table untouched.
  engine.Grid().SetCell(3, 2, "x7");
  // The refusal names the row and column, and the database keeps the earlier export, whose third
  // record still holds 2 points.
  Click("btnSysWin");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Mřížka, řádek 3, sloupec 2: \"x7\" není celé číslo");
  EXPECT_EQ(data->ReadSeating().size(), 16u);
  EXPECT_EQ(data->ReadSeating()[2].body, 2);

  // An empty grid would replace every round's seating with nothing.
  errors.clear();
  engine.ClearTable();
  // Refused with its own text; the 16 records stay.
  Click("btnSysWin");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Mřížka párování je prázdná, rozesazení v databázi zůstává beze změny.");
  EXPECT_EQ(data->ReadSeating().size(), 16u);
}

// Three played rounds of 32 players at tables of four.
void PlayThreeRounds(TData& data) {
  // Each table expression adds three terms, and only the current round's term is nonzero because
  // (r == 1) and the like are 0 or 1. Round 1 seats players 1 to 4 at table 1. Round 2 seats
  // players 1, 9, 17 and 25 at table 1. Round 3 uses (p - 1) * 3 % 8, which also puts four players
  // at each of the eight tables.
  std::vector<SeatingRecord> records;
  for (int r = 1; r <= 3; ++r) {
    for (int p = 1; p <= 32; ++p) {
      // Round r seats player p at a table that mixes the earlier ones.
      const int table = ((p - 1) / 4 * (r == 1) + ((p - 1) % 8) * (r == 2) + ((p - 1) * 3 % 8) * (r == 3)) % 8 + 1;
      // The score is (p * 7 + r * 13) % 50, for example 20 for player 1 in round 1; points start
      // at 0 and AwardPoints then fills them round by round.
      records.push_back({p, table, r, 0, (p * 7 + r * 13) % 50});
    }
  }
  data.ReplaceSeating(records);
  for (int r = 1; r <= 3; ++r) data.AwardPoints(r);
}

// After Seskup, round 4's 32 records follow the 96 earlier ones, one per player in id order, each
// with a table but no points or score, four players at each of eight tables; the engine then holds
// four rounds.
TEST_F(TournamentWindowsTest, SeskupPairsTheNextRoundAndStoresIt) {
  AddPlayers(32);
  PlayThreeRounds(*data);
  Click("btnSeskup");
  ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
  const std::vector<SeatingRecord> records = data->ReadSeating();
  ASSERT_EQ(records.size(), 4u * 32u);
  std::map<int, int> seats;
  for (size_t i = 3 * 32; i < records.size(); ++i) {
    EXPECT_EQ(records[i].kolo, 4);
    EXPECT_EQ(records[i].idHrace, static_cast<int>(i - 3 * 32 + 1));
    EXPECT_FALSE(records[i].body);
    EXPECT_FALSE(records[i].skore);
    ASSERT_TRUE(records[i].stul);
    ++seats[*records[i].stul];
  }
  EXPECT_EQ(seats.size(), 8u);
  for (const auto& [table, count] : seats) EXPECT_EQ(count, 4) << table;
  EXPECT_EQ(Engine().RoundCount(), 4);
}

// A matching program that cannot be found makes step "2. Seskup !" fail. Nothing is written to the
// database, and the pairing grid keeps the snapshot taken before, with no rounds.
TEST_F(TournamentWindowsTest, SeskupIsAllOrNothing) {
  AddPlayers(32);
  PlayThreeRounds(*data);
  const std::vector<SeatingRecord> before = data->ReadSeating();
  SetWmatchProgram("/nonexistent/wmatch");
  const std::string grid = GridText();
  Click("btnSeskup");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].startsWith("Seskup: krok \"2. Seskup !\" selhal")) << errors[0].toStdString();
  EXPECT_EQ(data->ReadSeating(), before);
  EXPECT_EQ(GridText(), grid);
  EXPECT_EQ(Engine().RoundCount(), 0);

  // Missing results of the last round stop it the same way.
  SetWmatchProgram(PELVARO_WMATCH_PATH);
  errors.clear();
  // The last record read loses its points; Seskup fails at the same step and the seating stays
  // exactly as it was set.
  std::vector<SeatingRecord> gap = before;
  gap.back().body.reset();
  data->ReplaceSeating(gap);
  Engine().SetFewerRepeats(false);
  Click("btnSeskup");
  ASSERT_EQ(errors.size(), 1u) ;
  EXPECT_TRUE(errors[0].startsWith("Seskup: krok \"2. Seskup !\" selhal")) << errors[0].toStdString();
  EXPECT_EQ(data->ReadSeating(), gap);
}


// Types `text` key by key; letters beyond ASCII arrive as an input method
// commits them.
void TypeText(QWidget* widget, const QString& text) {
  // Characters below 0x80 are sent as key clicks; any other character, such as "á", is sent as an
  // input-method commit of that one character.
  for (const QChar ch : text) {
    if (ch.unicode() < 0x80) {
      QTest::keyClick(widget, static_cast<char>(ch.unicode()));
    } else {
      QInputMethodEvent commit;
      commit.setCommitString(QString(ch));
      QApplication::sendEvent(widget, &commit);
    }
  }
}

// Types `text` into the cell (row, column) of a grid, as a user would: the
// cell is made current, its editor opened, the text typed and Enter pressed.
void TypeIntoCell(QTableView& grid, int row, int column, const QString& text) {
  // Rows past the fetched part of a DataSetModel have no index yet, so everything is fetched
  // before the index is taken.
  if (auto* model = qobject_cast<DataSetModel*>(grid.model())) model->FetchAll();
  const QModelIndex index = grid.model()->index(row, column);
  ASSERT_TRUE(index.isValid()) << row << "," << column;
  grid.setCurrentIndex(index);
  grid.scrollTo(index);
  grid.edit(index);
  // The editor is normally the viewport's focus widget; if that is missing, the first QLineEdit
  // under the grid is used.
  auto* editor = grid.viewport()->focusWidget() != nullptr
                     ? qobject_cast<QLineEdit*>(grid.viewport()->focusWidget())
                     : nullptr;
  if (editor == nullptr) editor = grid.findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  // Selecting all makes the typed text replace the cell's value.
  editor->selectAll();
  TypeText(editor, text);
  QTest::keyClick(editor, Qt::Key_Return);
  // The delegate commits the text from the event loop.
  QCoreApplication::processEvents();
}

// Appends a player through the players window's grid and types his name.
void TypePlayer(THraciWin& window, const QString& name) {
  // The row is appended and only its name, in column 1, is typed; the ids 1, 2 and 3 seen in the
  // players-file test come without typing.
  DataSetModel& model = window.Model();
  model.FetchAll();
  const int row = model.rowCount();
  ASSERT_TRUE(model.insertRows(row, 1));
  TypeIntoCell(window.Grid(), row, 1, name);
}

// The index of the column whose display header equals title, or -1 if none does.
int ColumnOf(const QAbstractItemModel& model, const QString& title) {
  for (int c = 0; c < model.columnCount(); ++c)
    if (model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() == title) return c;
  return -1;
}

TEST_F(TournamentWindowsTest, PlayersFileRoundTripAndRefusals) {
  THraciWin& window = *HraciWin();
  QAbstractItemModelTester tester(&window.Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
  // The names must keep a comma, doubled and edge spaces, and letters beyond ASCII exactly as
  // typed.
  for (const char* name : {"Novák, Jan", "  Eva  Malá", "Žofie"}) TypePlayer(window, QString::fromUtf8(name));
  ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
  EXPECT_EQ(data->ReadPlayers(),
            (std::vector<PlayerEntry>{{1, "Novák, Jan"}, {2, "  Eva  Malá"}, {3, "Žofie"}}));

  // SaveAll asks for a file name, then writes one line per player: number, comma, the name in
  // double quotes, CR LF.
  dialogs.inputs = {QString("players.txt")};
  window.SaveAll();
  EXPECT_EQ(dialogs.asked.back(), "Save Grid|Save to filename");
  EXPECT_EQ(pelvaro::test::ReadFile("players.txt"),
            "1,\"Novák, Jan\"\r\n2,\"  Eva  Malá\"\r\n3,\"Žofie\"\r\n");

  pelvaro::test::WriteFile("two.txt", "7,\"A\"\r\n8,\"B C\"\r\n");
  dialogs.inputs = {QString("two.txt")};
  // Loading replaces the players, so 7 and 8 take the place of 1 to 3; loading the saved file then
  // brings the first three back.
  window.LoadAll();
  EXPECT_EQ(dialogs.asked.back(), "Load Grid|Load from filename");
  EXPECT_EQ(data->ReadPlayers(), (std::vector<PlayerEntry>{{7, "A"}, {8, "B C"}}));

  dialogs.inputs = {QString("players.txt")};
  window.LoadAll();
  EXPECT_EQ(data->ReadPlayers(),
            (std::vector<PlayerEntry>{{1, "Novák, Jan"}, {2, "  Eva  Malá"}, {3, "Žofie"}}));

  // A broken line: refused naming it, the players stay.
  pelvaro::test::WriteFile("broken.txt", "1,\"A\"\r\nx,\"B\"\r\n");
  dialogs.inputs = {QString("broken.txt")};
  // The load runs through RunGuarded. Its one refusal names the file, the line and the field, and
  // the three players stay.
  RunGuarded([&] { window.LoadAll(); });
  ASSERT_EQ(errors.size(), 1u) << errors.back().toStdString();
  EXPECT_EQ(errors[0], "Soubor hráčů \"broken.txt\", řádek 2: číslo hráče \"x\" není celé číslo");
  EXPECT_EQ(data->ReadPlayers().size(), 3u);

  // A name longer than the field: refused naming the cell.
  TypeIntoCell(window.Grid(), 0, 1, "123456789012345678901");
  // Twenty-one characters are refused with an error naming row 1 and column Jmeno, and the first
  // name stays.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[1].startsWith("Hráči, řádek 1, sloupec Jmeno: ")) << errors[1].toStdString();
  EXPECT_EQ(data->ReadPlayers()[0].name, "Novák, Jan");
}

// Answers the message box the next command opens with `answer`, noting
// its text.
void AnswerNextBox(QMessageBox::StandardButton answer, QString& shown) {
  // The box is modal, so keyClick does not return until it is answered. The timer polls every 5
  // ms; once a QMessageBox is the active modal widget, it notes the text, schedules its own
  // deletion and clicks the button. shown must outlive the box.
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, answer, &shown] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    shown = box->text();
    poll->deleteLater();
    box->button(answer)->click();
  });
  poll->start(5);
}

// The Delete key of the players' and the seating grid asks first: No keeps
// the current record, Yes deletes it.
TEST_F(TournamentWindowsTest, DeleteKeyAsksBeforeDeletingTheCurrentRecord) {
  AddPlayers(3);
  Click("BitBtn2");  // round 1
  data->ReplaceSeating({{1, 1, 1, 8, 40}, {2, 1, 1, 6, 30}});
  SeskupeniWin()->Reload();
  // Holds references, so each Grid copied in the loop still refers to the window's own view and
  // table.
  struct Grid {
    QTableView& view;
    vrx::data::TDataSet& records;
  };
  for (Grid grid : {Grid{HraciWin()->Grid(), *data->tblHraci},
                    Grid{SeskupeniWin()->Grid(), *data->tblSeskupeniWin}}) {
    const int before = grid.records.RecordCount();
    ASSERT_GE(before, 2);
    // All rows are fetched, so that row 0 and the record count are settled before anything is
    // deleted.
    QAbstractItemModel& rows = *grid.view.model();
    while (rows.canFetchMore({})) rows.fetchMore({});
    grid.view.setCurrentIndex(rows.index(0, 0));
    ASSERT_TRUE(grid.view.currentIndex().isValid());
    QString shown;
    // No must leave the count as it was and Yes must lower it by one; the question's text is
    // checked after the first answer.
    AnswerNextBox(QMessageBox::No, shown);
    QTest::keyClick(&grid.view, Qt::Key_Delete);
    EXPECT_EQ(shown, QString::fromUtf8("Smazat záznam?"));
    EXPECT_EQ(grid.records.RecordCount(), before);
    AnswerNextBox(QMessageBox::Yes, shown);
    QTest::keyClick(&grid.view, Qt::Key_Delete);
    EXPECT_EQ(grid.records.RecordCount(), before - 1);
  }
  EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
}

TEST_F(TournamentWindowsTest, SeatingWindowCaptionSortingPointsAndExport) {
  AddPlayers(8);
  // Round 1 seats players 1 to 4 at table 2, all with points. Round 2 seats players 5 to 8 at
  // table 1, and only player 8 has points.
  data->ReplaceSeating({{1, 2, 1, 8, 40}, {2, 2, 1, 6, 30}, {3, 2, 1, 4, 20}, {4, 2, 1, 2, 10},
                        {5, 1, 2, std::nullopt, 40}, {6, 1, 2, std::nullopt, 30},
                        {7, 1, 2, std::nullopt, 30}, {8, 1, 2, 3, 10}});
  data->SetCurrentRound(2);
  TSeskupeniWin& window = *SeskupeniWin();
  QAbstractItemModelTester tester(&window.Model(), QAbstractItemModelTester::FailureReportingMode::Warning);
  // With round 2 current the window is filtered to it: four rows, the first of them Hráč 5.
  EXPECT_EQ(window.windowTitle(), "Rozesazení - kolo 2");
  window.Model().FetchAll();
  EXPECT_EQ(window.Model().rowCount(), 4);
  std::vector<QString> titles;
  for (int c = 0; c < window.Model().columnCount(); ++c)
    titles.push_back(window.Model().headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
  EXPECT_EQ(titles, (std::vector<QString>{"id", "Jméno", "Stůl", "Kolo", "Body", "Skóre", "SumBody"}));
  EXPECT_EQ(window.Model().index(0, 1).data().toString(), "Hráč 5");

  // Points of the current round from its scores; round 1 keeps its points.
  window.Grid().setCurrentIndex(window.Model().index(0, 0));
  window.AwardPoints();
  ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
  const int body = ColumnOf(window.Model(), "Body");
  std::vector<int> points;
  window.Model().FetchAll();
  for (int r = 0; r < 4; ++r) points.push_back(window.Model().index(r, body).data().toInt());
  // From the scores 40, 30, 30 and 10; the two players on 30 get the same points, 5.
  EXPECT_EQ(points, (std::vector<int>{8, 5, 5, 2}));

  QApplication::clipboard()->clear();
  window.CopyPointsAndScores();
  // Points and score of each round-2 row, a tab between them and a CR after each row.
  EXPECT_EQ(QApplication::clipboard()->text(), "8\t40\r5\t30\r5\t30\r2\t10\r");

  window.FillPointTotals();
  window.Model().FetchAll();
  const int sum = ColumnOf(window.Model(), "SumBody");
  // Player 5 has points only in round 2, so the total is 8.
  EXPECT_EQ(window.Model().index(0, sum).data().toInt(), 8);

  // Unfiltered and sorted by "Stůl": by table, then points.
  window.SetFiltered(false);
  EXPECT_EQ(window.windowTitle(), "Rozesazení");
  // Clicks five pixels into header section 2, "Stůl"; the field sorted on is Stul.
  QTest::mouseClick(window.Grid().horizontalHeader()->viewport(), Qt::LeftButton, {},
                    QPoint(window.Grid().horizontalHeader()->sectionViewportPosition(2) + 5, 5));
  ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
  EXPECT_EQ(window.SortField(), "Stul");
  std::vector<int> order;
  window.Model().FetchAll();
  for (int r = 0; r < window.Model().rowCount(); ++r) order.push_back(window.Model().index(r, 0).data().toInt());
  // Table 1 (round 2) comes before table 2 (round 1), and each table is ordered by rising points:
  // 8 with 2, 6 and 7 with 5, 5 with 8, then 4, 3, 2 and 1 with 2, 4, 6 and 8.
  EXPECT_EQ(order, (std::vector<int>{8, 6, 7, 5, 4, 3, 2, 1}));
}

TEST_F(TournamentWindowsTest, SqlWindowListsTheFirstColumn) {
  AddPlayers(3);
  // The result lists each value of the first column followed by ", ".
  dialogs.inputs = {QString("SELECT Jmeno FROM hraci")};
  Click("btnSQL");
  ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
  EXPECT_EQ(dialogs.asked.back(), "Zadejte SQL|");
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0], "Result: Hráč 1, Hráč 2, Hráč 3, ");

  dialogs.inputs = {QString("SELECT Jmeno FROM hraci WHERE")};
  Click("btnSQL");
  ASSERT_EQ(errors.size(), 1u);
  // A syntax error arrives with its line and column.
  EXPECT_TRUE(errors[0].contains("line 1, column")) << errors[0].toStdString();

  // A data change runs once and says that it returns no rows.
  dialogs.inputs = {QString("UPDATE hraci SET Jmeno = 'X' WHERE id = 2")};
  // errors stays at one: the UPDATE runs once and its message counts one changed record.
  Click("btnSQL");
  ASSERT_EQ(errors.size(), 1u) << errors.back().toStdString();
  EXPECT_EQ(dialogs.messages.back(), "Příkaz proběhl a nevrací žádné řádky; změněné záznamy: 1.");
  EXPECT_EQ(data->ReadPlayers()[1].name, "X");

  // Cancelling the input box runs nothing.
  const size_t shown = dialogs.messages.size();
  // A nullopt answer acts as a cancelled box.
  dialogs.inputs = {std::nullopt};
  Click("btnSQL");
  EXPECT_EQ(dialogs.messages.size(), shown);
  EXPECT_EQ(errors.size(), 1u);
}

// Scores of the whole-tournament test: a fixed pattern by player and round.
int ScoreOf(int player, int round) { return (player * 37 + round * 11) % 50 + 5; }

// Eighteen players and two BYEs make twenty, five tables of four, played for four rounds through
// the windows. Players are typed into the players grid. Each round is paired with Seskup, made
// current with BitBtn2, has its scores typed into the seating grid and gets its points awarded.
// Then the totals, the SQL window, closing and reopening, and Win > Sys are checked.
TEST_F(TournamentWindowsTest, WholeTournament) {
  constexpr int kPlayers = 18;
  constexpr int kByes = 2;
  constexpr int kRounds = 4;
  THraciWin& players = *HraciWin();
  QAbstractItemModelTester playersTester(&players.Model(),
                                         QAbstractItemModelTester::FailureReportingMode::Warning);
  for (int k = 1; k <= kPlayers; ++k) TypePlayer(players, QStringLiteral("Hráč %1").arg(k));
  for (int k = 1; k <= kByes; ++k) TypePlayer(players, QStringLiteral("BYE %1").arg(k));
  ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
  ASSERT_EQ(data->MaxPlayerId(), kPlayers + kByes);

  auto* byes = SystemWin()->findChild<QLineEdit*>("edByes");
  // The BYE count in the pairing window, read when Seskup runs.
  byes->setText(QString::number(kByes));
  std::map<int, int> expectedTotals;
  for (int round = 1; round <= kRounds; ++round) {
    Click("btnSeskup");
    ASSERT_TRUE(errors.empty()) << round << ": " << errors.front().toStdString();
    Click("BitBtn2");
    ASSERT_TRUE(errors.empty()) << round << ": " << errors.front().toStdString();
    ASSERT_EQ(data->CurrentRound(), round);

    TSeskupeniWin& seating = *SeskupeniWin();
    // One tester per round, destroyed at the end of the iteration.
    QAbstractItemModelTester seatingTester(&seating.Model(),
                                           QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(seating.windowTitle(), QStringLiteral("Rozesazení - kolo %1").arg(round));
    seating.Model().FetchAll();
    QAbstractItemModel& model = seating.Model();
    ASSERT_EQ(model.rowCount(), kPlayers + kByes);
    const int skore = ColumnOf(model, "Skóre");
    std::map<int, std::vector<std::pair<int, int>>> tables;  // table -> (player, score)
    std::set<std::pair<int, int>> byePairs;
    for (int row = 0; row < model.rowCount(); ++row) {
      const int player = model.index(row, 0).data().toInt();
      const int table = model.index(row, 2).data().toInt();
      // BYEs score 0. Other players score (player * 37 + round * 11) % 50 + 5, for example 53 for
      // player 1 in round 1.
      const int score = player > kPlayers ? 0 : ScoreOf(player, round);
      TypeIntoCell(seating.Grid(), row, skore, QString::number(score));
      tables[table].push_back({player, score});
    }
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    ASSERT_EQ(tables.size(), 5u);
    for (const auto& [table, seated] : tables) {
      EXPECT_EQ(seated.size(), 4u) << "table " << table;
      int byeCount = 0;
      std::vector<std::optional<int64_t>> scores;
      for (const auto& [player, score] : seated) {
        byeCount += player > kPlayers;
        scores.emplace_back(score);
      }
      EXPECT_LE(byeCount, 1) << "BYEs share table " << table;
      // Points as the organiser's rules give them.
      for (size_t i = 0; i < seated.size(); ++i) {
        // Tied players share their places. With scores 53, 40, 40 and 10, a player on 40 has
        // higher = 1 and equal = 2, so gets the mean of kPlacePoints[1] and kPlacePoints[2],
        // rounded by nearbyint in the current rounding mode.
        int higher = 0;
        int equal = 0;
        for (const auto& other : seated) {
          higher += other.second > seated[i].second;
          equal += other.second == seated[i].second;
        }
        double sum = 0;
        for (int place = higher + 1; place <= higher + equal; ++place) sum += kPlacePoints[static_cast<size_t>(place - 1)];
        expectedTotals[seated[i].first] += static_cast<int>(std::nearbyint(sum / equal));
      }
    }
    seating.Grid().setCurrentIndex(model.index(0, 0));
    seating.AwardPoints();
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
  }

  // The standings after the last round.
  TSeskupeniWin& seating = *SeskupeniWin();
  seating.Grid().setCurrentIndex(seating.Model().index(0, 0));
  seating.FillPointTotals();
  seating.Model().FetchAll();
  const int sum = ColumnOf(seating.Model(), "SumBody");
  for (int row = 0; row < seating.Model().rowCount(); ++row) {
    const int player = seating.Model().index(row, 0).data().toInt();
    // Each player's total must be the sum of the four rounds' points computed above.
    EXPECT_EQ(seating.Model().index(row, sum).data().toInt(), expectedTotals[player]) << player;
  }

  // The SQL window lists the players.
  dialogs.inputs = {QString("SELECT Jmeno FROM hraci")};
  Click("btnSQL");
  ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_TRUE(dialogs.messages[0].startsWith("Result: Hráč 1, Hráč 2, "));
  EXPECT_TRUE(dialogs.messages[0].endsWith("BYE 1, BYE 2, "));

  // Closed and opened again: the same tournament.
  const std::vector<PlayerEntry> playersBefore = data->ReadPlayers();
  const std::vector<SeatingRecord> seatingBefore = data->ReadSeating();
  // Four rounds times twenty players.
  ASSERT_EQ(seatingBefore.size(), static_cast<size_t>(kRounds * (kPlayers + kByes)));
  Action("FileClose1")->trigger();
  EXPECT_FALSE(data->IsConnected());
  std::ostringstream report;
  // After closing, the database file must check as sound; the report is shown on failure.
  EXPECT_EQ(vrx::check::CheckDatabaseFile("kestrin", report), vrx::check::kSound) << report.str();
  // Reopened through the scripted open dialog, which returns this name.
  dialogs.openFile = QString("kestrin");
  Action("FileOpen1")->trigger();
  ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
  EXPECT_EQ(data->ReadPlayers(), playersBefore);
  EXPECT_EQ(data->ReadSeating(), seatingBefore);
  EXPECT_EQ(data->CurrentRound(), kRounds);
  EXPECT_EQ(main->windowTitle(), "Pelvaro - Kestrin edition [kestrin]");

  // The pairing grid through Win > Sys, under the model tester too.
  QAbstractItemModelTester gridTester(&SystemWin()->GridModel(),
                                      QAbstractItemModelTester::FailureReportingMode::Warning);
  // The pairing grid rebuilt from the database holds all four rounds and all twenty players.
  Click("btnWinSys");
  ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
  EXPECT_EQ(Engine().RoundCount(), kRounds);
  EXPECT_EQ(Engine().PlayerCount(), kPlayers + kByes);

  // For looking at the windows with this tournament in them: a copy of the
  // file where PELVARO_KEEP_TOURNAMENT says.
  if (const char* keep = std::getenv("PELVARO_KEEP_TOURNAMENT")) {
    Action("FileSave1")->trigger();
    std::filesystem::copy_file("kestrin", keep, std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace
}  // namespace pelvaro
