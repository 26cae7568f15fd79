/*
 * Builds the about box: a bold product label at 1.3 times its default point size, a description
 * label, and one OK button whose accepted signal closes the dialog through accept.
 */
#include "app/gui/about.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelvaro {

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About"));
  auto* layout = new QVBoxLayout(this);
  auto* product = new QLabel(QStringLiteral("Pelvaro - Kestrin edition"));
  QFont bold = product->font();
  bold.setBold(true);
  // Scaling the label's own font keeps the size relative to the platform default.
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  product->setFont(bold);
  layout->addWidget(product);
  layout->addWidget(new QLabel(QStringLiteral(
      "Turnajový systém pro stoly po čtyřech hráčích\nnad vestavěnou databází VRX")));
  auto* buttons = new QDialogButtonBox;
  QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("OKButton"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

}  // namespace pelvaro
