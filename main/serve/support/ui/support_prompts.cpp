#include "main/serve/support/ui/support_prompts.h"

#include <QApplication>
#include <QFrame>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/qt_text.h"
#include "main/serve/support/support_guard.h"
#include "main/serve/support/support_protocol.h"
#include "main/serve/support/ui/support_scope.h"
#include "main/kit/conn_info.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Companion {

namespace {

using Base::Lang;
using UI::Ui;
namespace P = RoomProtocol;

using UI::Q;

// An answer set once; the first set runs the release (the guard's hold).
struct Answer {
  std::mutex m;
  std::promise<std::string> promise;
  bool set = false;
  std::function<void()> release;
  bool Set(const std::string& value) {
    std::function<void()> r;
    {
      std::lock_guard lock(m);
      if (set) return false;
      set = true;
      promise.set_value(value);
      r = std::move(release);
    }
    if (r) r();
    return true;
  }
  bool IsSet() {
    std::lock_guard lock(m);
    return set;
  }
};

QFrame* Box(const UI::Tone& tone, uint8_t alpha, QWidget* content) {
  auto* box = new QFrame;
  const QColor c = QColor::fromRgba(UI::Tone::Resolve(tone));
  box->setObjectName("supportPromptBox");
  box->setStyleSheet(QString("#supportPromptBox { background: rgba(%1,%2,%3,%4); border-radius: 8px; }")
                         .arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha));
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(10, 8, 10, 8);
  l->addWidget(content);
  return box;
}

// A question's frame: kept above other windows, gone when closed; its content is a stack.
QVBoxLayout* Prepare(UI::Modal* dialog, const char* name, QWidget*& content) {
  dialog->setObjectName(name);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
  content = new QWidget;
  auto* stack = new QVBoxLayout(content);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(10);
  return stack;
}

// The tip's watch lives with its prompt.
class TipWatch final : public QObject {
 public:
  TipWatch(QObject* parent, QWidget* box, std::shared_ptr<SupportGuard> guard)
      : QObject(parent), box_(box), guard_(std::move(guard)), since_(Sys::TickMs()) {
    timer_.Start(SupportPrompts::TipTickMs, SupportPrompts::TipTickMs, [this] {
      if (box_ && !box_->isVisible() && guard_->LastBlockedPress() >= since_) {
        Base::App::Log("Support prompt: remote input was stopped; the tip shows");
        box_->show();
        timer_.Stop();
      }
    });
  }

 private:
  QPointer<QWidget> box_;
  std::shared_ptr<SupportGuard> guard_;
  int64_t since_;
  UI::UiTimer timer_;
};

}  // namespace

struct SupportPrompts::Core : std::enable_shared_from_this<SupportPrompts::Core> {
  QPointer<QWidget> window;
  std::shared_ptr<SupportGuard> guard;
  std::function<bool(const std::string&)> local;
  QPointer<UI::Modal> consent, file;
  std::shared_ptr<Answer> consentAnswer, fileAnswer;
  UI::UiTimer consentTimer, fileTimer;
  // One file question at a time, in the order they were asked: the front ticket's turn.
  std::mutex slot;
  std::condition_variable slotFree;
  std::deque<uint64_t> queue;
  uint64_t tickets = 0;
  std::mutex workersLock;
  std::vector<std::thread> workers;
  std::atomic<bool> stopping{false};
  SupportScope::Sources sources = SupportScope::DesktopSources();

  void ShowConsent(const std::string& helper, const std::string& note, std::shared_ptr<Answer> answer);
  void ShowFile(const std::string& peer, const std::string& file, int64_t size, std::shared_ptr<Answer> answer);
  std::string RunFile(uint64_t ticket, const std::string& peer, const std::string& file, int64_t size,
                      const std::function<bool()>& cancelled);
};

SupportPrompts::SupportPrompts(QWidget* window, std::shared_ptr<SupportGuard> guard) : core_(std::make_shared<Core>()) {
  core_->window = window;
  core_->guard = std::move(guard);
  LocalClick = [guard = core_->guard](const std::string& tag) { return guard->FromLocalUser(tag, true); };
  core_->local = [this](const std::string& tag) { return LocalClick && LocalClick(tag); };
}

SupportPrompts::~SupportPrompts() {
  core_->stopping = true;
  if (core_->consentAnswer) core_->consentAnswer->Set(P::Refuse);
  if (core_->fileAnswer) core_->fileAnswer->Set(P::FileDeclined);
  core_->slotFree.notify_all();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(core_->workersLock);
    workers.swap(core_->workers);
  }
  for (auto& t : workers) t.join();
  if (core_->consent) delete core_->consent.data();
  if (core_->file) delete core_->file.data();
}

void SupportPrompts::SetScopeSources(SupportScope::Sources sources) { core_->sources = std::move(sources); }

UI::Modal* SupportPrompts::Consent() const { return core_->consent; }
UI::Modal* SupportPrompts::FileQuestion() const { return core_->file; }

bool SupportPrompts::IsRiskyFile(const std::string& name) {
  static const std::array<const char*, 24> kinds = {
      "js",  "exe", "msi", "bat", "cmd", "com", "scr", "pif", "vbs", "vbe", "jse", "wsf",
      "wsh", "ps1", "psm", "hta", "cpl", "msc", "jar", "sh",  "run", "deb", "desktop", "appimage"};
  const std::string ext = std::filesystem::path(name).extension().string();
  if (ext.size() < 2) return false;
  const std::string lower = Sys::AsciiLower(ext.substr(1));
  return std::find(kinds.begin(), kinds.end(), lower) != kinds.end();
}

std::function<void()> SupportPrompts::AddTip(QWidget* prompt, QVBoxLayout* content, std::shared_ptr<SupportGuard> guard) {
  QFrame* box = Box(Ui::AccentTone, 35,
                    Ui::Points(Q(Lang::Tr("원격 입력으로는 답할 수 없습니다.\n이 PC의 마우스나 키보드로 직접 누르세요.")), 13));
  box->setObjectName("supportTip");
  box->setStyleSheet(box->styleSheet().replace("#supportPromptBox", "#supportTip"));
  box->hide();
  content->addWidget(box);
  new TipWatch(prompt, box, std::move(guard));
  QPointer<QFrame> alive = box;
  return [alive] {
    if (alive) alive->show();
  };
}

std::future<std::string> SupportPrompts::AskConsent(const std::string& helper, const std::string& note) {
  auto answer = std::make_shared<Answer>();
  auto future = answer->promise.get_future();
  std::weak_ptr<Core> weak = core_;
  UI::UiTimer::Post([weak, helper, note, answer] {
    auto core = weak.lock();
    if (!core || !core->window) {
      answer->Set(P::Refuse);
      return;
    }
    core->ShowConsent(helper, note, answer);
  });
  return future;
}

void SupportPrompts::Core::ShowConsent(const std::string& helper, const std::string& note, std::shared_ptr<Answer> answer) {
  if (consent) consent->Close(std::nullopt);
  consentAnswer = answer;
  if (window->isMinimized()) window->showNormal();
  const auto [guarded, failure] = guard->HooksWorking();
  auto* dialog = new UI::Modal(window, Q(note.empty() ? Lang::TrFormat("{0} 님이 이 PC를 보려고 합니다", helper)
                                                      : Lang::TrFormat("{0} 님이 이 PC를 보려고 합니다: {1}", helper, note)),
                               Q(Lang::Tr("허락한 것만 지원자가 할 수 있습니다")), QString(QChar(0x26A0)), Ui::WarningTone, 520);
  QWidget* content = nullptr;
  QVBoxLayout* stack = Prepare(dialog, "supportConsent", content);
  consent = dialog;
  // The warning says what the helper will see of the choice below, as the choice changes.
  auto* warning = new QWidget;
  warning->setObjectName("supportConsentWarning");
  auto* warningLines = new QVBoxLayout(warning);
  warningLines->setContentsMargins(0, 0, 0, 0);
  stack->addWidget(Box(Ui::WarningTone, 35, warning));
  // So do the lines on what watching and control give the helper.
  auto* modes = new QWidget;
  modes->setObjectName("supportConsentModes");
  auto* modeLines = new QVBoxLayout(modes);
  modeLines->setContentsMargins(0, 0, 0, 0);
  stack->addWidget(modes);
  auto warnFor = [warningLines, modeLines](const std::string& key) {
    for (QVBoxLayout* lines : {warningLines, modeLines})
      while (QLayoutItem* item = lines->takeAt(0)) {
        delete item->widget();
        delete item;
      }
    warningLines->addWidget(Ui::Points(Q(SupportScope::WarningOf(key)), 13));
    modeLines->addWidget(Ui::Points(Q(SupportScope::ModesOf(key)), 14, Ui::SubTone));
  };
  if (!guarded)
    stack->addWidget(Box(Ui::DangerTone, 35, Ui::Text(Q(Lang::Tr("입력 보호가 동작하지 않아 제어는 허락할 수 없습니다.")), 13,
                                                      std::nullopt, std::nullopt, true)));
  auto selected = std::make_shared<std::function<std::string()>>();
  stack->addWidget(SupportScope::Build(*selected, sources, warnFor));
  auto showTip = SupportPrompts::AddTip(dialog, stack, guard);
  dialog->SetContent(content);
  answer->release = guard->Hold(ConsentTag);
  auto allow = [this, answer, selected, showTip, dialog = QPointer<UI::Modal>(dialog)](const char* kind) {
    if (!local(ConsentTag)) {
      showTip();
      return;
    }
    const std::string scope = *selected ? (*selected)() : std::string(P::WholeScreenScope);
    answer->Set(std::string(kind) + P::ScopeSeparator + scope);
    if (dialog) dialog->Close(true);
  };
  dialog->AddButton(Q(Lang::Tr("거절")), false, [answer] { answer->Set(P::Refuse); })->setObjectName("supportDecline");
  dialog->AddButton(Q(Lang::Tr("보기 허락")), true, [allow] { allow(P::ViewOnly); }, std::nullopt, false)
      ->setObjectName("supportAllowView");
  if (guarded)
    dialog->AddButton(Q(Lang::Tr("제어 허락")), false, [allow] { allow(P::FullControl); }, std::nullopt, false)
        ->setObjectName("supportAllowControl");
  else
    Base::App::Log("Support consent: no control button, the input guard is not working: " + failure);
  QObject::connect(dialog, &QObject::destroyed, [answer] { answer->Set(P::Refuse); });
  dialog->Closed.connect([this, answer] {
    answer->Set(P::Refuse);
    consentTimer.Stop();
  });
  dialog->show();
  dialog->activateWindow();
  Base::App::Log(std::string("Support consent: asked") + (guarded ? "" : " (view only)"));
  consentTimer.Start(AnswerMs, 0, [answer, dialog = QPointer<UI::Modal>(dialog)] {
    if (answer->Set(P::Refuse)) Base::App::Log("Support consent: no answer in time");
    if (dialog) dialog->Close(std::nullopt);
  });
}

void SupportPrompts::CloseConsent() {
  if (auto* dialog = core_->consent.data()) {
    core_->consent = nullptr;
    dialog->Close(std::nullopt);
  }
}

std::future<std::string> SupportPrompts::AskFile(const std::string& peer, const std::string& file, int64_t size,
                                                 std::function<bool()> cancelled) {
  auto result = std::make_shared<std::promise<std::string>>();
  auto future = result->get_future();
  uint64_t ticket;
  {
    std::lock_guard lock(core_->slot);
    ticket = core_->tickets++;
    core_->queue.push_back(ticket);
  }
  std::lock_guard lock(core_->workersLock);
  core_->workers.emplace_back([core = core_, ticket, peer, file, size, cancelled = std::move(cancelled), result] {
    std::string answer = P::FileDeclined;
    try {
      answer = core->RunFile(ticket, peer, file, size, cancelled);
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Support file question failed: ") + e.what());
    }
    result->set_value(answer);
  });
  return future;
}

std::string SupportPrompts::Core::RunFile(uint64_t ticket, const std::string& peer, const std::string& file, int64_t size,
                                          const std::function<bool()>& cancelled) {
  auto isCancelled = [&] { return stopping.load() || (cancelled && cancelled()); };
  // Leaves the queue however the question ends, so the next one gets its turn.
  struct Leave {
    Core& core;
    uint64_t ticket;
    ~Leave() {
      {
        std::lock_guard lock(core.slot);
        core.queue.erase(std::remove(core.queue.begin(), core.queue.end(), ticket), core.queue.end());
      }
      core.slotFree.notify_all();
    }
  } leave{*this, ticket};
  {
    std::unique_lock lock(slot);
    while (queue.empty() || queue.front() != ticket) {
      if (isCancelled()) return P::FileDeclined;
      slotFree.wait_for(lock, std::chrono::milliseconds(100));
    }
  }
  if (isCancelled()) return P::FileDeclined;
  auto answer = std::make_shared<Answer>();
  answer->release = guard->Hold(FileTag);
  auto future = answer->promise.get_future().share();
  std::weak_ptr<Core> weak = weak_from_this();
  UI::UiTimer::Post([weak, peer, file, size, answer] {
    auto core = weak.lock();
    if (!core || core->stopping) {
      answer->Set(P::FileDeclined);
      return;
    }
    core->ShowFile(peer, file, size, answer);
  });
  while (future.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
    if (isCancelled()) answer->Set(Cancelled);
  const std::string got = future.get();
  if (!stopping)
    UI::UiTimer::Post([weak, answer] {
      auto core = weak.lock();
      if (core && core->fileAnswer == answer && core->file) {
        QPointer<UI::Modal> dialog = core->file;
        core->file = nullptr;
        dialog->Close(std::nullopt);
      }
    });
  Base::App::Log("Support file question: " + got);
  return got == Cancelled ? std::string(P::FileDeclined) : got;
}

void SupportPrompts::Core::ShowFile(const std::string& peer, const std::string& name, int64_t size, std::shared_ptr<Answer> answer) {
  if (answer->IsSet()) return;
  fileAnswer = answer;
  auto* dialog = new UI::Modal(nullptr, Q(Lang::TrFormat("{0} 님이 파일을 보냅니다", peer)), Q(Lang::Tr("저장할지 고르세요")),
                               QString(QChar(0x25A4)), Ui::AccentTone, 440);
  QWidget* content = nullptr;
  QVBoxLayout* stack = Prepare(dialog, "supportFileQuestion", content);
  dialog->setAttribute(Qt::WA_ShowWithoutActivating);
  file = dialog;
  stack->addWidget(Ui::Text(Q(Lang::TrFormat("{0} ({1})", name, UI::ConnInfo::FormatBytes(size))), 15, std::nullopt, 600, true));
  const std::string folder = Base::Prefs::DownloadFolder().filename().string();
  stack->addWidget(Ui::Points(Q(Lang::TrFormat("저장하면 {0} 폴더에 들어갑니다.\n모르는 파일은 거절하세요.", folder)), 13, Ui::SubTone));
  if (SupportPrompts::IsRiskyFile(name)) {
    auto* warn = Box(Ui::WarningTone, 35, Ui::Points(Q(Lang::Tr("실행할 수 있는 파일입니다.\n믿을 수 있을 때만 여세요.")), 13));
    warn->setObjectName("supportRisky");
    warn->setStyleSheet(warn->styleSheet().replace("#supportPromptBox", "#supportRisky"));
    stack->addWidget(warn);
  }
  auto showTip = SupportPrompts::AddTip(dialog, stack, guard);
  dialog->SetContent(content);
  dialog->AddButton(Q(Lang::Tr("거절")), false, [answer] { answer->Set(P::FileDeclined); })->setObjectName("supportFileDecline");
  dialog->AddButton(Q(Lang::Tr("저장")), true, [this, answer, showTip, dialog = QPointer<UI::Modal>(dialog)] {
    if (!local(FileTag)) {
      showTip();
      return;
    }
    answer->Set(P::FileAccepted);
    if (dialog) dialog->Close(true);
  }, std::nullopt, false)->setObjectName("supportFileSave");
  QObject::connect(dialog, &QObject::destroyed, [answer] { answer->Set(P::FileDeclined); });
  dialog->Closed.connect([this, answer] {
    answer->Set(P::FileDeclined);
    if (fileAnswer == answer) fileTimer.Stop();
  });
  dialog->show();
  QApplication::alert(dialog);
  Base::App::Log("Support file question: asked");
  fileTimer.Start(AnswerMs, 0, [answer, dialog = QPointer<UI::Modal>(dialog)] {
    answer->Set(P::FileTimedOut);
    if (dialog) dialog->Close(std::nullopt);
  });
}

}  // namespace Pylonar::Companion
