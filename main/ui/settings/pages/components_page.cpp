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
#include "main/base/lang_count.h"
#include "main/base/prefs.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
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

// The components of the context's services, none without them.
std::shared_ptr<ComponentsWork> WorkOf(const std::shared_ptr<SettingsServices>& services) {
  return services ? services->components : nullptr;
}

QString ActionCaption(int32_t state) {
  switch (state) {
    case Components::Ready: return Tr("제거");
    case Components::Outdated: return Tr("업데이트");
    case Components::Broken: return Tr("고치기");
    default: return Tr("설치");
  }
}

void RowAction(const std::shared_ptr<ComponentsWork>& work, int32_t id, QWidget* owner) {
  Components* c = work->Parts();
  if (!c || work->State().busy) return;
  int32_t state = c->StateOf(id);
  std::weak_ptr<ComponentsWork> weak = work;
  auto keep = [weak, id](std::optional<std::string> failure) {
    if (!failure) return;
    UiTimer::Post([weak, id, failure] {
      if (auto w = weak.lock()) w->State().messages[id] = *failure;
    });
  };
  QString title = Q(Base::Lang::TrFormat("{0} 제거", ComponentsPage::Title(id).toStdString()));
  if (state == Components::Ready) {
    if (Components::IsServicePart(id)) {
      QString question = id == Components::Service ? Tr("서비스를 끄면 서비스가 필요한 기능이 멈춥니다. 계속할까요?")
                                                   : Tr("가상 디스플레이를 지우면 화면 없이 이 PC를 쓸 수 없습니다. 계속할까요?");
      if (!Dialogs::Ask(owner, title, question, Tr("제거"), true)) return;
      work->State().messages.erase(id);
      work->Run([c, id, keep] { keep(c->Remove(id)); });
    } else {
      Dialogs::Info(owner, title, Q(Base::Lang::TrFormat("{0} 패키지는 시스템의 소프트웨어 관리자나 apt로 지웁니다.", c->RemovalEntry(id))));
    }
    return;
  }
  if (state == Components::Outdated || state == Components::Broken) {
    work->State().messages.erase(id);
    work->Run([c, id, keep] { keep(c->Repair(id)); });
    return;
  }
  if (state == Components::RestartPending) return;
  work->Install({id});
}

}  // namespace

void ComponentsWork::Watch(QWidget* w, std::function<void()> refresh) {
  auto& r = refreshers_;
  r.erase(std::remove_if(r.begin(), r.end(), [](const auto& p) { return !p.first; }), r.end());
  r.push_back({QPointer<QWidget>(w), std::move(refresh)});
}

std::vector<int32_t> ComponentsWork::Offered(const std::vector<int32_t>& ids) const {
  std::vector<int32_t> out;
  for (int32_t id : ids)
    if (parts_ && parts_->Offered(id)) out.push_back(id);
  return out;
}

void ComponentsWork::Run(std::function<void()> operation) {
  if (state_.busy) return;
  state_.busy = true;
  state_.status.clear();
  RefreshAll();
  std::thread([operation, self = shared_from_this()] {
    try {
      operation();
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Components: an operation failed: ") + e.what());
    }
    UiTimer::Post([self] {
      self->state_.busy = false;
      self->state_.status.clear();
      self->RefreshAll();
    });
  }).detach();
}

void ComponentsWork::RefreshAll() {
  auto refreshers = refreshers_;
  for (auto& [w, fn] : refreshers)
    if (w) fn();
}

void ComponentsWork::Install(const std::vector<int32_t>& ids) {
  Components* c = parts_.get();
  if (!c || ids.empty() || state_.busy) return;
  for (int32_t id : ids) state_.messages.erase(id);
  std::weak_ptr<ComponentsWork> weak = weak_from_this();
  auto progress = [weak](const std::string& text) {
    UiTimer::Post([weak, text] {
      auto self = weak.lock();
      if (!self || !self->state_.busy) return;
      self->state_.status = text;
      self->RefreshAll();
    });
  };
  Run([c, ids, progress, weak] {
    auto failures = c->Install(ids, progress);
    UiTimer::Post([weak, failures] {
      auto self = weak.lock();
      if (!self) return;
      for (const auto& [id, text] : failures)
        if (!text.empty()) self->state_.messages[id] = text;
    });
  });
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

QWidget* ComponentsPage::Build(const SettingsPageContext& context) {
  std::shared_ptr<ComponentsWork> work = WorkOf(context.services);
  if (!work) work = std::make_shared<ComponentsWork>(nullptr);
  // The rows' refreshers are kept by the work itself: they reach it by its address.
  ComponentsWork* held = work.get();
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
  QObject::connect(all, &QPushButton::clicked, all, [work] {
    std::vector<int32_t> ids;
    for (int32_t id : work->Offered(Components::PageList()))
      if (id != Components::UsbShare && Components::NeedsAction(work->Parts()->StateOf(id))) ids.push_back(id);
    work->Install(ids);
  });
  QPointer<TextBlock> sum(summary);
  QPointer<QPushButton> allButton(all);
  auto refreshSummary = [held, sum, allButton] {
    Components* c = held->Parts();
    if (!sum || !allButton || !c) return;
    int count = 0;
    for (int32_t id : held->Offered(Components::PageList()))
      if (id != Components::UsbShare && Components::NeedsAction(c->StateOf(id))) ++count;
    const auto& state = held->State();
    allButton->setVisible(count > 0);
    allButton->setEnabled(!state.busy);
    if (state.busy) sum->setText(state.status.empty() ? Tr("작업하는 중입니다…") : Q(state.status));
    else if (count > 0) sum->setText(Q(Base::LangCount::Tr("구성 요소 {0}개를 설치하거나 고쳐야 합니다.", count)));
    else sum->setText(Tr("모든 구성 요소가 준비되었습니다."));
  };

  QWidget* owner = context.dialog ? static_cast<QWidget*>(context.dialog) : context.owner;
  QPointer<QWidget> over(owner);
  for (int32_t id : work->Offered(Components::PageList())) {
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
    QObject::connect(action, &QPushButton::clicked, action, [work, id, over] { RowAction(work, id, over); });
    work->Watch(row, [held, id, st, act, refreshSummary] {
      if (!st || !act || !held->Parts()) return;
      int32_t state = held->Parts()->StateOf(id);
      auto [label, tone] = Look(state);
      const auto& messages = held->State().messages;
      auto msg = messages.find(id);
      if (msg != messages.end() && state != Components::Ready && state != Components::RestartPending) {
        st->setText(Q(msg->second));
        st->SetTone(Ui::DangerTone);
      } else {
        st->setText(label);
        st->SetTone(tone);
      }
      act->setText(ActionCaption(state));
      act->setVisible(state != Components::RestartPending);
      act->setEnabled(!held->State().busy);
      refreshSummary();
    });
  }
  work->Watch(head, refreshSummary);
  work->RefreshAll();
  auto& pending = work->State().pending;
  if (!context.forSearch && pending) {
    std::vector<int32_t> ids = *pending;
    pending.reset();
    UiTimer::Post([work, ids] { work->Install(ids); });
  }
  return page;
}

QWidget* ComponentsPage::Banner(QWidget* panel, int32_t id, const SettingsPageContext& context) {
  std::shared_ptr<ComponentsWork> work = WorkOf(context.services);
  if (!work || !work->Parts() || !work->Parts()->Offered(id)) return nullptr;
  SettingsOpener* opener = context.opener;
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
  auto refresh = [held = work.get(), id, t, b] {
    if (!t || !b) return;
    auto [label, tone] = Look(held->Parts()->StateOf(id));
    t->setText(Title(id) + " · " + label);
    t->SetTone(tone);
    b->setEnabled(!held->State().busy);
  };
  refresh();
  work->Watch(row, refresh);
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

void ComponentsPage::PromptComponents(QWidget* window, const SettingsPageContext& context) {
  std::shared_ptr<ComponentsWork> work = WorkOf(context.services);
  if (!work || Prefs::GetBool(PromptShownKey, false)) return;
  QPointer<QWidget> w(window);
  ComponentsWork* held = work.get();
  // The work's own timer: the question goes with the work.
  work->prompt_.Start(PromptDelayMs, 0, [held, w, opener = context.opener] {
    Components* c = held->Parts();
    if (Prefs::GetBool(PromptShownKey, false) || !w || !w->isVisible() || held->State().busy || !c) return;
    std::vector<int32_t> ids;
    for (int32_t id : held->Offered(Components::PromptList()))
      if (Components::NeedsAction(c->StateOf(id))) ids.push_back(id);
    if (ids.empty()) return;
    Prefs::SetBool(PromptShownKey, true);
    std::string keys;
    for (int32_t id : ids) keys += (keys.empty() ? "" : ", ") + Components::Key(id);
    Base::App::Log("Components: asked about " + keys);
    // The question's loop may outlast the work.
    std::weak_ptr<ComponentsWork> weak = held->weak_from_this();
    if (AskInstall(w, Tr("이 기능에 필요한 구성 요소"), ids)) {
      if (auto self = weak.lock()) self->State().pending = ids;
      if (opener) opener->GoTo(Id);
    }
  });
}

void ComponentsPage::OfferRequested(QWidget* mainWindow, SettingsOpener& opener) {
  std::shared_ptr<ComponentsWork> work = WorkOf(opener.Services());
  if (!work || work->offered_ || !work->Parts()) return;
  if (opener.LockShown(mainWindow)) return;
  work->offered_ = true;
  std::vector<int32_t> ids = work->Offered(work->Parts()->Requested());
  if (ids.empty()) return;
  QPointer<QWidget> w(mainWindow);
  work->offer_.Start(OfferDelayMs, 0, [w, ids, o = &opener] {
    if (AskInstall(w, Tr("설치할 때 고른 구성 요소"), ids)) OpenComponents(w, ids, o);
  });
}

void ComponentsPage::OpenComponents(QWidget* owner, const std::vector<int32_t>& ids, SettingsOpener* opener) {
  if (!opener) return;
  if (auto work = WorkOf(opener->Services()); work && !ids.empty()) work->State().pending = ids;
  opener->Show(owner, Id);
}

}  // namespace Pylonar::UI
