#include "app/gui/CHILDWIN.h"

#include <QMdiArea>
#include <QMdiSubWindow>

namespace pelvaro {

TMDIChild::TMDIChild(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_DeleteOnClose); }

QMdiSubWindow* TMDIChild::ShowIn(QMdiArea& area) {
  QMdiSubWindow* sub = area.addSubWindow(this);
  sub->setAttribute(Qt::WA_DeleteOnClose);
  sub->show();
  return sub;
}

}  // namespace pelvaro
