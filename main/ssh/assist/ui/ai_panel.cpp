/*
 * Shows a conversation with the assistant for one host, offers the commands it proposes as
 * buttons, and edits the stored keys. A question goes from Ask through the host's transcript to
 * Send, which works on a thread and posts its results back to ShowAnswer and OnEvent; a clicked
 * command takes the same way through RunProposed. One job runs at a time, guarded by busy_. The
 * shared alive_ flag lets posted steps notice that the panel is gone, so widgets are touched only
 * from posted steps, not from the worker itself.
 */
#include "main/ssh/assist/ui/ai_panel.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::Ssh {

using Base::Lang;

namespace {
using UI::Q;
}  // namespace

AiPanel::AiPanel(AssistHost& host, std::shared_ptr<AiKeyStore> store, Network::HttpOptions options,
                 std::shared_ptr<AiTerminal> history, QWidget* parent)
    : QWidget(parent),
      host_(host),
      store_(store ? std::move(store) : AiKeyStore::Shared()),
      assistant_(std::make_shared<AiAssistant>(options)),
      history_(std::move(history)) {
  // Without a vault history_ stays null; the panel then works, but nothing is loaded or saved.
  if (!history_)
    if (auto* vault = Base::Platform::Vault()) history_ = std::make_shared<AiTerminal>(*vault);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(10, 10, 10, 10);
  auto* head = new QHBoxLayout;
  auto* title = new QLabel(Q(Lang::Tr("AI 도우미")));
  title->setStyleSheet("font-weight: 600; font-size: 14px;");
  head->addWidget(title, 1);
  auto* keys = new QPushButton(Q(Lang::Tr("AI 키…")));
  head->addWidget(keys);
  box->addLayout(head);
  log_ = new QPlainTextEdit;
  log_->setReadOnly(true);
  box->addWidget(log_, 1);
  proposals_ = new QWidget;
  proposalBox_ = new QVBoxLayout(proposals_);
  proposalBox_->setContentsMargins(0, 0, 0, 0);
  box->addWidget(proposals_);
  status_ = new QLabel;
  status_->setWordWrap(true);
  box->addWidget(status_);
  auto* row = new QHBoxLayout;
  question_ = new QLineEdit;
  question_->setPlaceholderText(Q(Lang::Tr("서버에서 하고 싶은 일을 적으세요")));
  send_ = new QPushButton(Q(Lang::Tr("묻기")));
  stop_ = new QPushButton(Q(Lang::Tr("멈추기")));
  stop_->setEnabled(false);
  // The question gets the panel's whole width; its buttons go under it, to the right.
  box->addWidget(question_);
  row->addStretch(1);
  row->addWidget(send_);
  row->addWidget(stop_);
  box->addLayout(row);

  auto ask = [this] {
    std::string q = question_->text().trimmed().toStdString();
    if (q.empty()) return;
    question_->clear();
    Ask(q);
  };
  connect(question_, &QLineEdit::returnPressed, this, ask);
  connect(send_, &QPushButton::clicked, this, ask);
  connect(stop_, &QPushButton::clicked, this, &AiPanel::Stop);
  connect(keys, &QPushButton::clicked, this, [this] {
    // The active entry is looked up at the click, so the editor shows the current one. With none
    // it opens empty and adds a key.
    if (store_) AiKeyEditor::Show(this, *store_, store_->Active());
  });
  // The conversation of an earlier start goes on.
  if (history_) {
    // The log shows a user message through QuestionOf, while the assistant gets the stored content
    // unchanged. The list is moved away only after the loop has read it.
    auto earlier = history_->Load(host_.HostId());
    for (const auto& m : earlier)
      Append(m.Role == "user" ? Lang::Tr("나") : "AI", m.Role == "user" ? AiAssistant::QuestionOf(m.Content) : m.Content);
    assistant_->SetHistory(std::move(earlier));
  }
  if (!store_) status_->setText(Q(Lang::Tr("AI 키를 읽을 수 없습니다.")));
  else if (!store_->Active()) status_->setText(Q(Lang::Tr("AI 키가 없습니다. 'AI 키…'에서 추가하세요.")));
}

AiPanel::~AiPanel() {
  *alive_ = false;
  // Cancel comes before the join so that the wait is not for a whole run. The join is needed
  // because the worker uses the host by plain pointer, and destroying a joinable std::thread ends
  // the program.
  assistant_->Cancel();
  if (worker_.joinable()) worker_.join();
}

void AiPanel::Append(const std::string& who, const std::string& text) {
  log_->appendPlainText(Q(who + ": " + text + "\n"));
}

QString AiPanel::Conversation() const { return log_->toPlainText(); }

void AiPanel::SetBusy(bool busy) {
  busy_ = busy;
  send_->setEnabled(!busy);
  stop_->setEnabled(busy);
  if (busy) status_->setText(Q(Lang::Tr("AI가 생각하는 중…")));
}

void AiPanel::ClearProposals() {
  while (auto* item = proposalBox_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
}

// Reads the buttons from the layout itself, so there is no second list to keep in step with
// ClearProposals.
std::vector<QPushButton*> AiPanel::RunButtons() const {
  std::vector<QPushButton*> list;
  for (int i = 0; i < proposalBox_->count(); ++i)
    if (auto* b = qobject_cast<QPushButton*>(proposalBox_->itemAt(i)->widget())) list.push_back(b);
  return list;
}

void AiPanel::Work(std::function<void()> job) {
  // Assigning to a joinable std::thread would end the program, so the finished one is joined
  // first. The callers check busy_, so that job has already posted its last step and the wait is
  // short.
  if (worker_.joinable()) worker_.join();
  SetBusy(true);
  worker_ = std::thread(std::move(job));
}

void AiPanel::Ask(const std::string& question) {
  if (busy_) return;
  // A copy of the entry, taken now: editing or removing the key while the answer is awaited does
  // not change the running request.
  auto key = store_ ? store_->Active() : std::nullopt;
  if (!key) {
    status_->setText(Q(Lang::Tr("AI 키가 없습니다. 'AI 키…'에서 추가하세요.")));
    return;
  }
  ClearProposals();
  Append(Lang::Tr("나"), question);
  // The limits are also read once, here, so a settings change applies from the next question on.
  AiLimits limits = AiLimits::From(*store_);
  // Set before the transcript is requested, as that comes through a callback; a second question
  // could otherwise start in between.
  SetBusy(true);
  auto alive = alive_;
  host_.Transcript([this, alive, key = *key, limits, question](std::string transcript) {
    // The panel may have been closed while the transcript was on its way, so the flag is tested
    // before any member is used.
    if (*alive) Send(key, limits, question, transcript);
  });
}

void AiPanel::Send(const AiKeyStore::Entry& key, const AiLimits& limits, const std::string& question,
                   const std::string& transcript) {
  // The worker gets its own copies and a shared hold on the assistant; it passes this along only
  // for the posted steps, which test the flag first.
  auto alive = alive_;
  auto assistant = assistant_;
  AssistHost* host = &host_;
  Work([this, alive, assistant, host, key, limits, question, transcript] {
    // The flag is tested when the posted step runs, not when it is posted, since the panel can be
    // closed between the two.
    auto post = [alive](std::function<void()> f) {
      UI::UiTimer::Post([alive, f] {
        if (*alive) f();
      });
    };
    try {
      AiProposal p = assistant->Ask(key, limits, question, transcript);
      // With AutoRun on the first answer gets no run buttons, because the loop below runs its
      // commands itself.
      post([this, p, limits] { ShowAnswer(p, !limits.AutoRun); });
      if (limits.AutoRun && !p.Commands.empty()) {
        // Blocks this worker until the loop ends. Commands run through the host on this thread,
        // and each event is copied into a posted step.
        assistant->AutoRun(key, limits, p, [host](const std::string& c, int s) { return host->Run(c, s); },
                           [post, this](const AiAssistant::Event& e) { post([this, e] { OnEvent(e); }); });
      }
      post([this] {
        SetBusy(false);
        // Clears the status only if it is still the waiting text; a closing message set by
        // OnEvent, such as the one for reaching the step limit, must stay readable.
        if (status_->text() == Q(Lang::Tr("AI가 생각하는 중…"))) status_->clear();
      });
    } catch (const AiError& e) {
      // The text is copied because the exception is gone by the time the posted step runs.
      std::string what = e.what();
      post([this, what] {
        SetBusy(false);
        status_->setText(Q(what));
      });
    }
  });
}

void AiPanel::RunProposed(const std::string& command) {
  // A click during a running job is ignored, so a proposed command cannot overlap with it.
  if (busy_ || !store_) return;
  auto key = store_->Active();
  if (!key) return;
  ClearProposals();
  Append("$", command);
  AiLimits limits = AiLimits::From(*store_);
  auto alive = alive_;
  auto assistant = assistant_;
  AssistHost* host = &host_;
  Work([this, alive, assistant, host, key = *key, limits, command] {
    // Declared outside the try: if the command ran but the following request failed, the output
    // stored so far is still shown next to the error.
    std::optional<std::string> out;
    std::optional<AiProposal> next;
    std::string error;
    try {
      next = assistant->RunClicked(key, limits, command, [host](const std::string& c, int s) { return host->Run(c, s); },
                                   &out);
    } catch (const AiError& e) {
      error = e.what();
    }
    UI::UiTimer::Post([this, alive, out, next, error, limits] {
      if (!*alive) return;
      SetBusy(false);
      Append(Lang::Tr("출력"), out ? AiAssistant::Tail(*out, limits.OutputLines) : Lang::Tr("(출력이 없거나 실패했습니다)"));
      if (next) {
        status_->clear();
        // The next commands are offered as buttons even with AutoRun on; after a click each
        // further step needs another click.
        ShowAnswer(*next, true);
      } else {
        status_->setText(Q(error));
      }
    });
  });
}

// Only asks for the end. The panel stays busy until the worker has posted its last step, which
// enables the send button again.
void AiPanel::Stop() { assistant_->Cancel(); }

void AiPanel::ShowAnswer(const AiProposal& p, bool offerRuns) {
  Append("AI", p.Text);
  // Saved after each shown answer, so a conversation cut short by closing the program is kept up
  // to there.
  if (history_) history_->Save(host_.HostId(), assistant_->History());
  ClearProposals();
  // The old buttons are already removed at this point, so an answer without offers also clears the
  // earlier proposals.
  if (!offerRuns) return;
  for (const auto& c : p.Commands) {
    auto* b = new QPushButton(Q(Lang::TrFormat("실행: {0}", c)));
    // A risky command is marked by colour and tooltip, not blocked: the click itself is the
    // confirmation.
    b->setToolTip(Q(AiAssistant::Risky(c) ? Lang::Tr("위험할 수 있는 명령입니다. 확인한 뒤 실행하세요.") : c));
    if (AiAssistant::Risky(c)) b->setStyleSheet("color: #d9534f;");
    connect(b, &QPushButton::clicked, this, [this, c] { RunProposed(c); });
    proposalBox_->addWidget(b);
  }
}

void AiPanel::OnEvent(const AiAssistant::Event& e) {
  using K = AiAssistant::Event::Kind;
  switch (e.What) {
    case K::Ran:
      Append("$", e.Command);
      // Automatic runs show at most 20 lines per command in the log, independent of the
      // OutputLines setting that RunProposed uses.
      Append(Lang::Tr("출력"), e.Output ? AiAssistant::Tail(*e.Output, 20) : Lang::Tr("(출력이 없거나 실패했습니다)"));
      break;
    case K::Answer: ShowAnswer(e.Proposal, false); break;
    case K::Done: status_->setText(Q(Lang::Tr("자동 실행을 마쳤습니다."))); break;
    case K::StoppedRisky: {
      status_->setText(Q(Lang::TrFormat("위험할 수 있는 명령에서 자동 실행을 멈췄습니다: {0}", e.Command)));
      // Builds a proposal of its own with the held command as its single entry, so the person gets
      // a run button although AutoRun is on. It works once the job has ended and busy_ is off.
      ShowAnswer({Lang::Tr("이 명령은 직접 확인한 뒤 실행하세요."), {e.Command}}, true);
      break;
    }
    case K::StoppedSteps:
      status_->setText(Q(Lang::Tr("최대 단계 수에 이르러 자동 실행을 멈췄습니다."))); break;
    case K::Failed: status_->setText(Q(e.Error)); break;
    case K::Cancelled: status_->setText(Q(Lang::Tr("자동 실행을 멈췄습니다."))); break;
  }
}

std::optional<std::string> AiKeyEditor::Check(const AiKeyStore::Entry& e) {
  if (e.Name.empty()) return Lang::Tr("이름을 적으세요.");
  if (e.Key.empty()) return Lang::Tr("키를 적으세요.");
  if (e.Tier.empty()) return Lang::Tr("모델 이름을 적으세요.");
  try {
    // Called only for its check: the URL is dropped, and the message of the AiError becomes the
    // reason shown.
    AiAssistant::ChatUrl(e.Address);
  } catch (const AiError& err) {
    return std::string(err.what());
  }
  return std::nullopt;
}

bool AiKeyEditor::Show(QWidget* owner, AiKeyStore& store, const std::optional<AiKeyStore::Entry>& entry) {
  QDialog dlg(owner);
  dlg.setWindowTitle(Q(entry ? Lang::Tr("AI 키 고치기") : Lang::Tr("AI 키 추가")));
  auto* form = new QFormLayout(&dlg);
  auto* name = new QLineEdit(Q(entry ? entry->Name : ""));
  auto* address = new QLineEdit(Q(entry ? entry->Address : "https://"));
  auto* model = new QLineEdit(Q(entry ? entry->Tier : ""));
  auto* key = new QLineEdit(Q(entry ? entry->Key : ""));
  key->setEchoMode(QLineEdit::Password);
  form->addRow(Q(Lang::Tr("이름")), name);
  form->addRow(Q(Lang::Tr("서비스 주소")), address);
  form->addRow(Q(Lang::Tr("모델")), model);
  form->addRow(Q(Lang::Tr("키")), key);
  auto* error = new QLabel;
  error->setStyleSheet("color: #d9534f;");
  form->addRow(error);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Save)->setText(Q(Lang::Tr("저장")));
  buttons->button(QDialogButtonBox::Cancel)->setText(Q(Lang::Tr("취소")));
  form->addRow(buttons);
  // Starts as a copy of the entry so that the fields without an input, such as Id and Kind,
  // survive the edit. For a new entry the Id is empty and Put assigns one.
  AiKeyStore::Entry result = entry.value_or(AiKeyStore::Entry{});
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  // Capturing the locals by reference works because exec below does not return before the dialog
  // is closed.
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, [&] {
    result.Name = name->text().trimmed().toStdString();
    result.Address = address->text().trimmed().toStdString();
    result.Tier = model->text().trimmed().toStdString();
    result.Key = key->text().trimmed().toStdString();
    // Stops at the first problem and leaves the dialog open; nothing reaches the store until all
    // fields pass.
    if (auto why = Check(result)) {
      error->setText(Q(*why));  // what was typed stays
      return;
    }
    store.Put(result);
    dlg.accept();
  });
  // True only after Put has been called; cancelling or closing the dialog leaves the store as it
  // was.
  return dlg.exec() == QDialog::Accepted;
}

}  // namespace Pylonar::Ssh
