/*
 * Gives each child window a sub-window in the frame that is deleted along with it when closed, and
 * a confirmed Delete key on one grid. AskOnDeleteKey stores the grid and the action and installs
 * this widget as the grid's event filter, and eventFilter then catches that grid's Delete presses.
 */
#include "app/gui/CHILDWIN.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>

#include "app/gui/ErrorHandler.h"

namespace pelvaro {

// The widget itself is deleted on close; ShowIn gives its sub-window the same attribute.
TMDIChild::TMDIChild(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_DeleteOnClose); }

QMdiSubWindow* TMDIChild::ShowIn(QMdiArea& area) {
  QMdiSubWindow* sub = area.addSubWindow(this);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  sub->show();
  return sub;
}

void TMDIChild::AskOnDeleteKey(QAbstractItemView& grid, std::function<void()> deleteRecord) {
  deleteGrid_ = &grid;
  deleteRecord_ = std::move(deleteRecord);
  grid.installEventFilter(this);
}

bool TMDIChild::eventFilter(QObject* watched, QEvent* event) {
  if (deleteGrid_ != nullptr && watched == deleteGrid_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Delete)) {
    if (deleteGrid_->currentIndex().isValid() &&
        QMessageBox::question(this, windowTitle(), QStringLiteral("Smazat záznam?")) ==
            QMessageBox::Yes) {
      RunGuarded(deleteRecord_);
    }
    // The key is consumed even with no current row or a No answer, so the grid never handles
    // Delete itself.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace pelvaro
