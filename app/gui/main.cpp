// pelvaro: the desktop program. It creates the main window (with its about
// box) and the tournament data module, in this order; when the main window
// is first shown it opens the tournament file "kestrin" of the current
// directory, creating it when it is missing. The matching files wm.in and
// wm.out are written to the current directory as well.
#include <QApplication>
#include <QScreen>

#include <memory>

#include "app/core/DataModulUnit.h"
#include "app/gui/MAIN.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Pelvaro"));

  // Declared first so that it goes last: the windows bound to its data
  // sources are destroyed with the main window before it.
  std::unique_ptr<pelvaro::TData> data;
  pelvaro::TMainForm mainForm;
  data = std::make_unique<pelvaro::TData>();
  pelvaro::Data = data.get();
  // The whole screen, also where no window manager maximizes it.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    mainForm.setGeometry(screen->availableGeometry());
  }
  mainForm.showMaximized();
  return app.exec();
}
