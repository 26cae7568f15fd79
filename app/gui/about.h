// TAboutBox: the program's about box (caption "About", one button "OK"),
// shown modally from the Help menu.
#pragma once

#include <QDialog>

namespace pelvaro {

class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit TAboutBox(QWidget* parent = nullptr);
};

}  // namespace pelvaro
