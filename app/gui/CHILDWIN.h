// TMDIChild, the base of the tournament's child windows (players and
// seating): a widget shown in a sub-window of the main window's frame that
// is destroyed when it is closed. The pairing window has its own closing
// rule (it only minimizes) and does not derive from it.
#pragma once

#include <QWidget>

#include <functional>

class QAbstractItemView;

class QMdiArea;
class QMdiSubWindow;

namespace pelvaro {

class TMDIChild : public QWidget {
  Q_OBJECT

 public:
  explicit TMDIChild(QWidget* parent = nullptr);

  // Puts the window into `area` (default position, visible) and returns its
  // sub-window, which is deleted together with the window when it closes.
  QMdiSubWindow* ShowIn(QMdiArea& area);

 protected:
  // The Delete key on `grid` asks "Smazat záznam?" and, answered Yes, runs
  // `deleteRecord` through RunGuarded. An open cell editor has the focus,
  // so its own Delete key never comes here.
  void AskOnDeleteKey(QAbstractItemView& grid, std::function<void()> deleteRecord);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QAbstractItemView* deleteGrid_ = nullptr;
  std::function<void()> deleteRecord_;
};

}  // namespace pelvaro
