/*
 * Provides Qt's standard dialogs and the switch to scripted ones. Dialogs() returns the
 * implementation set last by SetTournamentDialogs, or a function-local QtDialogs when none is set.
 * TournamentPairingDialogs forwards the engine's requests to it, with the active window as parent
 * and UTF-8 text turned into QString.
 */
#include "app/gui/TournamentDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace pelvaro {
namespace {

class QtDialogs : public TournamentDialogs {
 public:
  std::optional<QString> InputText(QWidget* parent, const QString& caption, const QString& prompt,
                                   const QString& value) override {
    bool ok = false;
    QString text = QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, value, &ok);
    // Cancel yields nullopt; an accepted empty text is still a value.
    if (!ok) return std::nullopt;
    return text;
  }
  void Message(QWidget* parent, const QString& text) override {
    QMessageBox::information(parent, QApplication::applicationName(), text);
  }
  bool AskYesNo(QWidget* parent, const QString& text) override {
    return QMessageBox::warning(parent, QApplication::applicationName(), text,
                                QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  }
  std::optional<QString> OpenFileName(QWidget* parent) override {
    QString name = QFileDialog::getOpenFileName(parent, QString(), QString(),
                                                QStringLiteral("All files (*)"));
    // The dialog returns an empty name on cancel, which becomes nullopt.
    if (name.isEmpty()) return std::nullopt;
    return name;
  }
};

// A function-local static, set up before its first use.
TournamentDialogs*& Current() {
  static TournamentDialogs* current = nullptr;
  return current;
}

}  // namespace

TournamentDialogs& Dialogs() {
  static QtDialogs qtDialogs;
  return Current() != nullptr ? *Current() : qtDialogs;
}

void SetTournamentDialogs(TournamentDialogs* dialogs) { Current() = dialogs; }

void TournamentPairingDialogs::ShowMessage(std::string_view text) {
  // The size is given explicitly because a string_view need not end in a null character.
  Dialogs().Message(QApplication::activeWindow(),
                    QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

bool TournamentPairingDialogs::AskWarningYesNo(std::string_view text) {
  return Dialogs().AskYesNo(QApplication::activeWindow(),
                            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace pelvaro
