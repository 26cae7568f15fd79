// The dialogs the tournament windows ask the user through: input boxes,
// information boxes and the file-open dialog. By default they are Qt's;
// tests put scripted ones in place (SetTournamentDialogs), so that a window
// command that asks for a file name or shows a result runs without a user.
#pragma once

#include <QString>

#include <optional>

#include "app/core/PairingInterfaces.h"

class QWidget;

namespace pelvaro {

class TournamentDialogs {
 public:
  virtual ~TournamentDialogs() = default;
  // An input box; nullopt when the user cancels.
  virtual std::optional<QString> InputText(QWidget* parent, const QString& caption,
                                           const QString& prompt, const QString& value) = 0;
  // An information box; returns when it is closed.
  virtual void Message(QWidget* parent, const QString& text) = 0;
  // A warning with the buttons Yes and No; true for Yes.
  virtual bool AskYesNo(QWidget* parent, const QString& text) = 0;
  // The file-open dialog (all files); nullopt when cancelled.
  virtual std::optional<QString> OpenFileName(QWidget* parent) = 0;
};

// The pairing engine's dialogs of the pairing windows the main window
// creates, going through Dialogs().
class TournamentPairingDialogs : public PairingDialogs {
 public:
  void ShowMessage(std::string_view text) override;
  bool AskWarningYesNo(std::string_view text) override;
};

// The dialogs in use: the scripted ones set last, or Qt's.
TournamentDialogs& Dialogs();
// `dialogs` must outlive its use; nullptr brings back Qt's dialogs.
void SetTournamentDialogs(TournamentDialogs* dialogs);

}  // namespace pelvaro
