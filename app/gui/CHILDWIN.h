// TMDIChild, the base of the tournament's child windows (players and
// seating): a widget shown in a sub-window of the main window's frame that
// is destroyed when it is closed. The pairing window has its own closing
// rule (it only minimizes) and does not derive from it.
#pragma once

#include <QWidget>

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
};

}  // namespace pelvaro
