// The commands panel of an SSH view: ready commands and a command line; a command runs over its
// own channel of the session (its output shows below, or a card that explains a failure, an
// empty output or no answer) or is typed into the terminal. It also opens the server monitor.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QWidget>

#include "main/ssh/assist/ui/assist_host.h"

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QLabel;
class QPushButton;

namespace Pylonar::Ssh {

class CommandsPanel : public QWidget {
 public:
  static constexpr int RunSeconds = 60;
  struct Preset {
    std::string Label;  // translated
    const char* Command;
  };
  static std::vector<Preset> Presets();

  explicit CommandsPanel(AssistHost& host, QWidget* parent = nullptr);
  ~CommandsPanel() override;

  // Runs the command line's text over the session (worker thread; the output shows when done).
  void RunLine();
  void TypeLine();
  void OpenMonitor();
  // Puts a path on the server that the person picks (quoted for the shell) into the command
  // line at its caret.
  void PickPath();
  QLineEdit* Line() const { return line_; }
  QPlainTextEdit* Output() const { return output_; }
  // The card shown in place of the output, or none.
  QWidget* Card() const { return card_; }
  bool Running() const { return running_; }

 private:
  // The output, or the card that stands for it (none: the output is shown).
  void ShowResult(QWidget* card, const std::string& output);
  AssistHost& host_;
  QLineEdit* line_;
  QPushButton* pick_ = nullptr;
  QListWidget* list_;
  QPlainTextEdit* output_;
  QLabel* status_;
  QWidget* card_ = nullptr;
  bool running_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::vector<std::thread> workers_;
};

}  // namespace Pylonar::Ssh
