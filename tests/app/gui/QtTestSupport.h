// What the tests of the Qt windows share: one QApplication for the whole
// test executable (gone before main returns), and the reports of
// QAbstractItemModelTester collected so that a test can fail on them.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <memory>
#include <string_view>
#include <vector>

namespace pelvaro::testing_support {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "pelvaro_gui_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};
inline ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// What the model tester reported since the list was last cleared.
inline std::vector<QString>& Warnings() {
  static std::vector<QString> warnings;
  return warnings;
}
// A Qt message handler keeping the model tester's warnings and failures.
inline void CollectWarnings(QtMsgType type, const QMessageLogContext& context,
                            const QString& text) {
  const bool fromTester =
      context.category != nullptr && std::string_view(context.category) == "qt.modeltest";
  if (fromTester && type != QtDebugMsg && type != QtInfoMsg) Warnings().push_back(text);
}

}  // namespace pelvaro::testing_support
