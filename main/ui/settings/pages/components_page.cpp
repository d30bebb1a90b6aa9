// The components page: one row per component with its state and action, a summary with an
// install-all button, banners for other pages, and the install prompt and offer.
#include "main/ui/settings/pages/components_page.h"

#include <algorithm>
#include <thread>

#include <QGridLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/settings/pages/components.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/setting_rows.h"
#include "main/ui/settings/settings_window.h"

namespace Pylonar::UI {

using Base::Prefs;

const std::vector<int32_t>& Components::PageList() {
  static const std::vector<int32_t> list{Service, VirtualDisplay, GamepadBus, UsbClient, UsbShare};
  return list;
}
const std::vector<int32_t>& Components::PromptList() {
  static const std::vector<int32_t> list{VirtualDisplay, GamepadBus, UsbClient, Service};
  return list;
}
std::string Components::Key(int32_t id) {
  switch (id) {
    case Service: return "service";
    case VirtualDisplay: return "virtualDisplay";
    case GamepadBus: return "gamepadBus";
    case UsbClient: return "usbClient";
    case UsbShare: return "usbShare";
    default: return "unknown";
  }
}

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
Components* C() { return SettingsPagesSetup::Services().components.get(); }

// The shown rows and banners: each refreshes itself from the states; gone ones are skipped.
struct Shown {
  std::vector<std::pair<QPointer<QWidget>, std::function<void()>>> refreshers;
};
Shown& Views() {
  static Shown s;
  return s;
}
void Watch(QWidget* w, std::function<void()> refresh) {
  auto& r = Views().refreshers;
  r.erase(std::remove_if(r.begin(), r.end(), [](const auto& p) { return !p.first; }), r.end());
  r.push_back({QPointer<QWidget>(w), std::move(refresh)});
}

std::vector<int32_t> Offered(const std::vector<int32_t>& ids) {
  std::vector<int32_t> out;
  for (int32_t id : ids)
    if (C() && C()->Offered(id)) out.push_back(id);
  return out;
}

// Runs one operation on a thread of its own; busy until its end is back on the UI thread.
void Run(std::function<void()> operation) {
  auto& s = ComponentsPage::State();
  if (s.busy) return;
  s.busy = true;
  s.status.clear();
  ComponentsPage::RefreshAll();
  std::thread([operation] {
    try {
      operation();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Components: an operation failed: ") + e.what());
    }
    UiTimer::Post([] {
      auto& st = ComponentsPage::State();
      st.busy = false;
      st.status.clear();
      ComponentsPage::RefreshAll();
    });
  }).detach();
}

QString ActionCaption(int32_t state) {
  switch (state) {
    case Components::Ready: return Tr("제거");
    case Components::Outdated: return Tr("업데이트");
    case Components::Broken: return Tr("고치기");
    default: return Tr("설치");
  }
}

void RowAction(int32_t id, QWidget* owner) {
  Components* c = C();
  if (!c || ComponentsPage::State().busy) return;
  int32_t state = c->StateOf(id);
  auto keep = [id](std::optional<std::string> failure) {
    if (!failure) return;
    UiTimer::Post([id, failure] { ComponentsPage::State().messages[id] = *failure; });
  };
  QString title = Q(Base::Lang::TrFormat("{0} 제거", ComponentsPage::Title(id).toStdString()));
  if (state == Components::Ready) {
    if (Components::IsServicePart(id)) {
      QString question = id == Components::Service ? Tr("서비스를 끄면 서비스가 필요한 기능이 멈춥니다. 계속할까요?")
                                                   : Tr("가상 디스플레이를 지우면 화면 없이 이 PC를 쓸 수 없습니다. 계속할까요?");
      if (!Dialogs::Ask(owner, title, question, Tr("제거"), true)) return;
      ComponentsPage::State().messages.erase(id);
      Run([c, id, keep] { keep(c->Remove(id)); });
    } else {
      Dialogs::Info(owner, title, Q(Base::Lang::TrFormat("{0} 패키지는 시스템의 소프트웨어 관리자나 apt로 지웁니다.", c->RemovalEntry(id))));
    }
    return;
  }
  if (state == Components::Outdated || state == Components::Broken) {
    ComponentsPage::State().messages.erase(id);
    Run([c, id, keep] { keep(c->Repair(id)); });
    return;
  }
  if (state == Components::RestartPending) return;
  ComponentsPage::Install({id});
}

}  // namespace

ComponentsPage::Shared& ComponentsPage::State() {
  static Shared s;
  return s;
}

void ComponentsPage::ResetForTests() {
  State() = {};
  Views() = {};
}

std::pair<QString, Tone> ComponentsPage::Look(int32_t state) {
  switch (state) {
    case Components::Ready: return {Tr("준비됨"), Ui::AccentTone};
    case Components::Outdated: return {Tr("업데이트 필요"), Ui::WarningTone};
    case Components::RestartPending: return {Tr("다시 시작하면 준비됨"), Ui::WarningTone};
    case Components::Broken: return {Tr("작동하지 않음"), Ui::DangerTone};
    default: return {Tr("설치 안 됨"), Ui::SubTone};
  }
}

QString ComponentsPage::Title(int32_t id) {
  switch (id) {
    case Components::Service: return Tr("Pylonar 서비스");
    case Components::VirtualDisplay: return Tr("가상 디스플레이");
    case Components::GamepadBus: return Tr("가상 게임패드");
    case Components::UsbClient: return Tr("USB 받기 도구 (usbip)");
    default: return Tr("USB 공유 도구 (usbipd)");
  }
}

QString ComponentsPage::Description(int32_t id) {
  switch (id) {
    case Components::Service: return Tr("로그인 보호, 경로 유지, 원격 데스크톱 호스트처럼 관리자 권한이 필요한 일을 맡습니다.");
    case Components::VirtualDisplay: return Tr("모니터 없이도 다른 기기에서 이 PC의 화면을 볼 수 있게 합니다.");
    case Components::GamepadBus: return Tr("다른 기기의 게임패드를 이 PC에 연결합니다.");
    case Components::UsbClient: return Tr("휴대폰이나 다른 PC가 나눈 USB 장치를 이 PC에 붙입니다.");
    default: return Tr("이 PC의 USB 장치를 다른 기기에 나눕니다.");
  }
}

void ComponentsPage::RefreshAll() {
  auto refreshers = Views().refreshers;
  for (auto& [w, fn] : refreshers)
    if (w) fn();
}

void ComponentsPage::Install(const std::vector<int32_t>& ids) {
  Components* c = C();
  if (!c || ids.empty() || State().busy) return;
  for (int32_t id : ids) State().messages.erase(id);
  auto progress = [](const std::string& text) {
    UiTimer::Post([text] {
      if (!State().busy) return;
      State().status = text;
      RefreshAll();
    });
  };
  Run([c, ids, progress] {
    auto failures = c->Install(ids, progress);
    UiTimer::Post([failures] {
      for (const auto& [id, text] : failures)
        if (!text.empty()) State().messages[id] = text;
    });
  });
}

QWidget* ComponentsPage::Build(const SettingsPageContext& context) {
  QWidget* page = SettingRows::PageHead(Tr("구성 요소"), Tr("일부 기능은 프로그램과 따로 설치하는 구성 요소가 필요합니다."));
  QWidget* s = SettingRows::Section(page, Tr("구성 요소"), false,
                                    std::make_pair(Tr("구성 요소"), Tr("설치와 제거에는 관리자 암호를 묻습니다. 패키지는 Debian 저장소에서 받습니다.")));
  auto* v = qobject_cast<QVBoxLayout*>(s->layout());
  auto* head = new QWidget;
  auto* hg = new QGridLayout(head);
  hg->setContentsMargins(0, 0, 0, 0);
  auto* summary = Ui::Text("", 12.5, Ui::SubTone, std::nullopt, true);
  summary->setObjectName("componentsSummary");
  summary->setContentsMargins(0, 0, 16, 0);
  auto* all = Ui::Button(Tr("모두 설치"), true, QString(QChar(0x2B07)));
  all->setObjectName("componentsInstallAll");
  hg->addWidget(summary, 0, 0, Qt::AlignVCenter);
  hg->setColumnStretch(0, 1);
  hg->addWidget(all, 0, 1, Qt::AlignVCenter);
  v->addWidget(head);
  QObject::connect(all, &QPushButton::clicked, all, [] {
    std::vector<int32_t> ids;
    for (int32_t id : Offered(Components::PageList()))
      if (id != Components::UsbShare && Components::NeedsAction(C()->StateOf(id))) ids.push_back(id);
    Install(ids);
  });
  QPointer<TextBlock> sum(summary);
  QPointer<QPushButton> allButton(all);
  auto refreshSummary = [sum, allButton] {
    if (!sum || !allButton || !C()) return;
    int count = 0;
    for (int32_t id : Offered(Components::PageList()))
      if (id != Components::UsbShare && Components::NeedsAction(C()->StateOf(id))) ++count;
    allButton->setVisible(count > 0);
    allButton->setEnabled(!State().busy);
    if (State().busy) sum->setText(State().status.empty() ? Tr("작업하는 중입니다…") : Q(State().status));
    else if (count > 0) sum->setText(Q(Base::Lang::TrFormat("구성 요소 {0}개를 설치하거나 고쳐야 합니다.", count)));
    else sum->setText(Tr("모든 구성 요소가 준비되었습니다."));
  };

  QWidget* owner = context.dialog ? static_cast<QWidget*>(context.dialog) : context.owner;
  QPointer<QWidget> over(owner);
  for (int32_t id : Offered(Components::PageList())) {
    auto* row = new QWidget;
    row->setObjectName(Q("component_" + Components::Key(id)));
    auto* g = new QGridLayout(row);
    g->setContentsMargins(0, 16, 0, 0);
    g->setHorizontalSpacing(0);
    g->addWidget(Ui::Text(Title(id), 13.5, Ui::TextTone), 0, 0, Qt::AlignVCenter);
    auto* action = Ui::Button(Tr("설치"), false);
    action->setObjectName("componentAction");
    g->addWidget(action, 0, 1, Qt::AlignVCenter);
    g->setColumnStretch(0, 1);
    auto* texts = new QWidget;
    auto* tv = new QVBoxLayout(texts);
    tv->setContentsMargins(0, 0, 0, 0);
    tv->addWidget(SettingRows::HintText(Title(id), Description(id), 12, 4));
    auto* status = Ui::Text("", 12, Ui::SubTone, std::nullopt, true);
    status->setObjectName("componentStatus");
    status->setTextFormat(Qt::PlainText);
    status->setContentsMargins(0, 4, 0, 0);
    tv->addWidget(status);
    g->addWidget(texts, 1, 0, 1, 2);
    v->addWidget(row);
    QPointer<TextBlock> st(status);
    QPointer<QPushButton> act(action);
    QObject::connect(action, &QPushButton::clicked, action, [id, over] { RowAction(id, over); });
    Watch(row, [id, st, act, refreshSummary] {
      if (!st || !act || !C()) return;
      int32_t state = C()->StateOf(id);
      auto [label, tone] = Look(state);
      auto msg = State().messages.find(id);
      if (msg != State().messages.end() && state != Components::Ready && state != Components::RestartPending) {
        st->setText(Q(msg->second));
        st->SetTone(Ui::DangerTone);
      } else {
        st->setText(label);
        st->SetTone(tone);
      }
      act->setText(ActionCaption(state));
      act->setVisible(state != Components::RestartPending);
      act->setEnabled(!State().busy);
      refreshSummary();
    });
  }
  Watch(head, refreshSummary);
  RefreshAll();
  if (!context.forSearch && State().pending) {
    std::vector<int32_t> ids = *State().pending;
    State().pending.reset();
    UiTimer::Post([ids] { Install(ids); });
  }
  return page;
}

QWidget* ComponentsPage::Banner(QWidget* panel, int32_t id, SettingsOpener* opener) {
  if (!C() || !C()->Offered(id)) return nullptr;
  auto* row = new QWidget;
  row->setObjectName("componentBanner");
  auto* g = new QGridLayout(row);
  g->setContentsMargins(0, 8, 0, 0);
  auto* text = Ui::Text("", 12, Ui::SubTone, std::nullopt, true);
  text->setContentsMargins(0, 0, 10, 0);
  auto* go = Ui::Button(Tr("구성 요소"), false, QString(QChar(0x2699)));
  go->setObjectName("componentBannerButton");
  g->addWidget(text, 0, 0, Qt::AlignVCenter);
  g->setColumnStretch(0, 1);
  g->addWidget(go, 0, 1, Qt::AlignVCenter);
  QObject::connect(go, &QPushButton::clicked, go, [opener] {
    if (opener) opener->GoTo(Id);
  });
  QPointer<TextBlock> t(text);
  QPointer<QPushButton> b(go);
  auto refresh = [id, t, b] {
    if (!t || !b || !C()) return;
    auto [label, tone] = Look(C()->StateOf(id));
    t->setText(Title(id) + " · " + label);
    t->SetTone(tone);
    b->setEnabled(!State().busy);
  };
  refresh();
  Watch(row, refresh);
  if (auto* l = qobject_cast<QVBoxLayout*>(panel->layout())) l->addWidget(row);
  return row;
}

bool ComponentsPage::AskInstall(QWidget* owner, const QString& title, const std::vector<int32_t>& ids) {
  Modal m(owner, title, {}, QString(QChar(0x2B07)), std::nullopt, 520);
  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(10);
  for (int32_t id : ids) {
    auto* block = new QWidget;
    auto* bv = new QVBoxLayout(block);
    bv->setContentsMargins(0, 0, 0, 0);
    bv->addWidget(Ui::Text("• " + Title(id), 13.5, Ui::TextTone, 600));
    auto* d = Ui::Text(Description(id), 12.5, Ui::SubTone, std::nullopt, true);
    d->setContentsMargins(12, 2, 0, 0);
    bv->addWidget(d);
    v->addWidget(block);
  }
  auto* note = Ui::Text(Tr("나중에 설정의 구성 요소 페이지에서도 설치할 수 있습니다."), 12.5, Ui::SubTone, std::nullopt, true);
  note->setContentsMargins(0, 6, 0, 0);
  v->addWidget(note);
  m.SetContent(content);
  m.AddButton(Tr("나중에"), false);
  m.AddButton(Tr("설치"), true);
  return m.ShowModal() == std::optional<bool>(true);
}

void ComponentsPage::PromptComponents(QWidget* window, SettingsOpener* opener) {
  if (Prefs::GetBool(PromptShownKey, false)) return;
  QPointer<QWidget> w(window);
  static UiTimer timer;
  timer.Start(PromptDelayMs, 0, [w, opener] {
    if (Prefs::GetBool(PromptShownKey, false) || !w || !w->isVisible() || State().busy || !C()) return;
    std::vector<int32_t> ids;
    for (int32_t id : Offered(Components::PromptList()))
      if (Components::NeedsAction(C()->StateOf(id))) ids.push_back(id);
    if (ids.empty()) return;
    Prefs::SetBool(PromptShownKey, true);
    std::string keys;
    for (int32_t id : ids) keys += (keys.empty() ? "" : ", ") + Components::Key(id);
    Base::App::Log("Components: asked about " + keys);
    if (AskInstall(w, Tr("이 기능에 필요한 구성 요소"), ids)) {
      State().pending = ids;
      if (opener) opener->GoTo(Id);
    }
  });
}

void ComponentsPage::OfferRequested(QWidget* mainWindow, SettingsOpener& opener) {
  static bool offered = false;
  if (offered || !C()) return;
  if (opener.LockShown(mainWindow)) return;
  offered = true;
  std::vector<int32_t> ids = Offered(C()->Requested());
  if (ids.empty()) return;
  QPointer<QWidget> w(mainWindow);
  static UiTimer timer;
  timer.Start(OfferDelayMs, 0, [w, ids, o = &opener] {
    if (AskInstall(w, Tr("설치할 때 고른 구성 요소"), ids)) OpenComponents(w, ids, o);
  });
}

void ComponentsPage::OpenComponents(QWidget* owner, const std::vector<int32_t>& ids, SettingsOpener* opener) {
  if (!opener) return;
  if (!ids.empty()) State().pending = ids;
  opener->Show(owner, Id);
}

}  // namespace Pylonar::UI
