// A data-aware line edit: shows one field of the current record of a data
// source and tells its owner when that text changes because the record
// changed. Typing into the edit is the owner's to handle (the round edit of
// the main window posts the round itself). Used by the main window's round
// edit and by the seating window's hidden round watcher.
#pragma once

#include <QString>

#include <functional>
#include <string>

#include "platform/data/DataSource.h"

class QLineEdit;

namespace pelvaro {

class FieldEditLink : public vrx::data::TDataLink {
 public:
  // The edit must outlive the link.
  FieldEditLink(QLineEdit& edit, std::string fieldName);
  ~FieldEditLink() override;

  // Called after the edit shows a new text from the field.
  std::function<void(const QString&)> onFieldText;
  // Shows the field's text now.
  void Refresh();

 protected:
  void ActiveChanged() override { Refresh(); }
  void RecordChanged(vrx::data::TField*) override { Refresh(); }
  void EditingChanged() override { Refresh(); }

 private:
  QLineEdit& edit_;
  std::string fieldName_;
};

}  // namespace pelvaro
