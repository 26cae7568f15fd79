#include "app/gui/FieldEditLink.h"

#include <QLineEdit>

#include "platform/data/DataSet.h"

namespace pelvaro {

FieldEditLink::FieldEditLink(QLineEdit& edit, std::string fieldName)
    : edit_(edit), fieldName_(std::move(fieldName)) {}

FieldEditLink::~FieldEditLink() { SetDataSource(nullptr); }

void FieldEditLink::Refresh() {
  QString text;
  if (Active()) {
    if (vrx::data::TField* field = DataSet()->FindField(fieldName_)) {
      text = QString::fromStdString(field->AsString());
    }
  }
  if (text == edit_.text()) return;
  // The cursor stays where the user types when the field echoes his text.
  edit_.setText(text);
  if (onFieldText) onFieldText(text);
}

}  // namespace pelvaro
