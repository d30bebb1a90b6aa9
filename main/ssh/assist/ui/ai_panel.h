// The AI panel of an SSH view: the person asks, the assistant answers and proposes commands.
// A proposed command runs only when the person clicks it, unless automatic runs are on; an
// automatic run stops at a risky command unless those are allowed (the key store's settings).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QWidget>

#include "main/ssh/assist/ai_assistant.h"
#include "main/ssh/assist/ai_terminal.h"
#include "main/ssh/assist/ui/assist_host.h"

class QLineEdit;
class QPlainTextEdit;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace Pylonar::Ssh {

class AiPanel : public QWidget {
 public:
  // `store` none: the application's store; `options` reach the HTTPS client (tests give a CA);
  // `history` none: the stored history of the application's vault (none without a vault).
  explicit AiPanel(AssistHost& host, std::shared_ptr<AiKeyStore> store = nullptr,
                   Network::HttpOptions options = {}, std::shared_ptr<AiTerminal> history = nullptr,
                   QWidget* parent = nullptr);
  ~AiPanel() override;

  void Ask(const std::string& question);
  // Runs a proposed command (the person's click) and sends its output back.
  void RunProposed(const std::string& command);
  void Stop();
  // The run buttons of the last answer (none while a request runs or automatic runs are on).
  std::vector<QPushButton*> RunButtons() const;
  bool Busy() const { return busy_; }
  QString Conversation() const;
  QLineEdit* Question() const { return question_; }

 private:
  void Work(std::function<void()> job);
  void Send(const AiKeyStore::Entry& key, const AiLimits& limits, const std::string& question,
            const std::string& transcript);
  void ShowAnswer(const AiProposal& p, bool offerRuns);
  void OnEvent(const AiAssistant::Event& e);
  void Append(const std::string& who, const std::string& text);
  void SetBusy(bool busy);
  void ClearProposals();

  AssistHost& host_;
  std::shared_ptr<AiKeyStore> store_;
  std::shared_ptr<AiAssistant> assistant_;
  std::shared_ptr<AiTerminal> history_;
  QPlainTextEdit* log_;
  QWidget* proposals_;
  QVBoxLayout* proposalBox_;
  QLineEdit* question_;
  QPushButton* send_;
  QPushButton* stop_;
  QLabel* status_;
  bool busy_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::thread worker_;
};

// The modal editor of one AI key entry: creates or changes it and saves the store.
class AiKeyEditor {
 public:
  // True when an entry was saved.
  static bool Show(QWidget* owner, AiKeyStore& store, const std::optional<AiKeyStore::Entry>& entry);
  // The text to show for an entry that cannot be saved, or none when it can.
  static std::optional<std::string> Check(const AiKeyStore::Entry& entry);
};

}  // namespace Pylonar::Ssh
