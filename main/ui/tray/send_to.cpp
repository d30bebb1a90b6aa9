#include "main/ui/tray/send_to.h"

#include <algorithm>
#include <filesystem>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>
#include <QHBoxLayout>
#include <QWindow>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/instance/desktop_entry.h"
#include "main/instance/program_args.h"
#include "main/kit/qt_text.h"
#include "main/link/peer.h"
#include "main/phone/phone_notes.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/session_view.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "main/ui/shell/main_window.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace Pylonar::UI {

using Base::Lang;
using Base::LangCount;
namespace fs = std::filesystem;

namespace {
const QString DeviceGlyph(QChar(0x25AF));
const QString NoticeGlyph(QChar(0x2197));
const QString PickGlyph(QChar(0x21EA));

// One target's card in the picker: a left release chooses it.
class TargetCard : public CardFrame {
 public:
  TargetCard(const SendTo::Target& t, std::function<void()> chosen) : CardFrame(12), chosen_(std::move(chosen)) {
    setObjectName("SendToTarget");
    fill = Ui::CardTone;
    border = Ui::LineTone;
    setCursor(Qt::PointingHandCursor);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(12, 10, 12, 10);
    h->setSpacing(0);
    auto* badge = new CardFrame(10, this);
    badge->fill = t.tone.WithAlpha(40);
    badge->border = Tone::Fixed(0);
    badge->setFixedSize(34, 34);
    auto* bl = new QVBoxLayout(badge);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->addWidget(Ui::IconText(t.glyph, 15, t.tone), 0, Qt::AlignCenter);
    h->addWidget(badge);
    h->addSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(Ui::Text(Q(t.title), 14, std::nullopt, 600));
    texts->addWidget(Ui::Text(Q(t.sub), 12, Ui::MutedTone));
    h->addLayout(texts, 1);
  }

 protected:
  void enterEvent(QEnterEvent*) override {
    fill = Ui::SubtleTone;
    update();
  }
  void leaveEvent(QEvent*) override {
    fill = Ui::CardTone;
    update();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && chosen_) chosen_();
  }

 private:
  std::function<void()> chosen_;
};

bool Foreground(MainWindow* w) {
  return w && w->isVisible() && !w->isMinimized() && w->isActiveWindow();
}

void Send(MainWindow* window, const SendTo::Target& t, const std::string& label, bool detached) {
  if (t.go) t.go();
  if (!detached && window)
    window->Notify(Q(Lang::TrFormat("{0}을(를) {1}(으)로 보냈습니다", label, t.title)), NoticeGlyph, std::nullopt,
                   SendTo::NoticeMs);
}

void Offer(QPointer<MainWindow> window, std::vector<std::string> paths, SendTo::Sources s, bool detached) {
  auto targets = SendTo::Targets(window, paths, s);
  const std::string label = SendTo::PathsLabel(paths);
  QWidget* owner = detached ? nullptr : window.data();
  if (targets.empty()) {
    Dialogs::Info(owner, Q(Lang::Tr("보낼 곳이 없습니다")),
                  Q(Lang::Tr("연결된 기기나 파일을 받을 수 있는 세션이 없습니다. 기기를 연결하거나 세션을 연 뒤 다시 보내세요.")),
                  {}, detached);
    return;
  }
  Modal m(owner, Q(Lang::TrFormat("{0} 보내기", label)), Q(Lang::Tr("보낼 곳을 고르세요")), PickGlyph, std::nullopt, 520);
  m.setObjectName("SendToPicker");
  if (detached) m.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  auto* list = new QWidget;
  auto* v = new QVBoxLayout(list);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  std::optional<size_t> chosen;
  for (size_t i = 0; i < targets.size(); ++i)
    v->addWidget(new TargetCard(targets[i], [&m, &chosen, i] {
      chosen = i;
      m.Close(true);
    }));
  m.SetContent(list);
  m.AddButton(Q(Lang::Tr("취소")), false);
  UiTimer::Post([p = QPointer<Modal>(&m)] {
    if (!p) return;
    p->raise();
    p->activateWindow();
  });
  m.ShowModal();
  if (chosen) Send(window, targets[*chosen], label, detached);
}
}  // namespace

fs::path SendTo::ShortcutPath() { return Sys::DataHome() / "applications" / EntryFile; }

void SendTo::Sync(bool on, const std::string& program) {
  try {
    std::error_code ec;
    if (on && (program.empty() || !fs::exists(program, ec))) return;
    auto entry = DesktopEntry::Create(program.empty() ? std::string("pylonar") : program, {Switches::SendTo},
                                      Lang::Tr("Pylonar로 보내기"), std::nullopt, 0,
                                      program.empty() ? std::nullopt : std::optional(fs::path(program).parent_path().string()));
    entry.takesFiles = true;
    entry.mimeTypes = {"application/octet-stream", "inode/directory"};
    entry.hidden = true;
    // The package's own entry serves every user; the setting then only hides it or not.
    DesktopEntry::Keep(entry, on, ShortcutPath(), SystemEntryName);
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Send-to entry: ") + e.what());
  }
}

std::vector<std::string> SendTo::Handle(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  auto it = std::find(args.begin(), args.end(), Switches::SendTo);
  if (it == args.end()) return out;
  for (++it; it != args.end() && it->rfind(Switches::Prefix, 0) != 0; ++it) {
    std::error_code ec;
    if (fs::is_regular_file(*it, ec) || fs::is_directory(*it, ec)) out.push_back(*it);
  }
  return out;
}

std::string SendTo::PathsLabel(const std::vector<std::string>& paths) {
  if (paths.size() == 1) {
    std::string p = paths[0];
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    auto slash = p.find_last_of("/\\");
    return slash == std::string::npos ? p : p.substr(slash + 1);
  }
  return LangCount::Tr("파일 {0}개", static_cast<int64_t>(paths.size()));
}

std::vector<SendTo::Target> SendTo::Targets(MainWindow* window, const std::vector<std::string>& paths,
                                            const Sources& s) {
  std::vector<Target> out;
  if (auto phone = s.phone) {
    for (const auto& peer : phone->Peers()) {
      Target t;
      t.title = phone->DisplayName(peer);
      t.sub = phone->IsLinked(peer) ? Lang::Tr("연결됨") : Lang::Tr("연결되어 있지 않음 · 연결되면 보냅니다");
      t.glyph = DeviceGlyph;
      t.tone = Ui::AccentTone;
      t.go = [phone, peer, paths] { phone->SendFiles(peer, paths); };
      out.push_back(std::move(t));
    }
  }
  if (!window) return out;
  for (MainWindow::Tab* tab : window->Tabs()) {
    ISessionView* view = tab->View.get();
    if (!view || view->State() != ISessionView::Connected) continue;
    const auto protocol = view->Host().Protocol;
    if (protocol != Hosts::Protocol::RDP && protocol != Hosts::Protocol::SSH) continue;
    if (!s.takesFiles || !s.takesFiles(*view)) continue;
    Target t;
    t.title = view->Host().Title();
    const bool rdp = protocol == Hosts::Protocol::RDP;
    t.sub = rdp ? Lang::Tr("원격 데스크톱 · 원격 바탕 화면에 놓습니다") : Lang::Tr("SSH · 원격 폴더에 올립니다");
    t.glyph = rdp ? Ui::DesktopGlyph : Ui::ShellGlyph;
    t.tone = rdp ? Ui::AccentTone : Ui::HighlightTone;
    QPointer<MainWindow> w(window);
    std::string id = tab->Id;
    auto send = s.sendToView;
    t.go = [w, id, paths, send] {
      if (!w || !send) return;
      if (MainWindow::Tab* found = w->FindTab(id); found && found->View) send(*found->View, paths);
    };
    out.push_back(std::move(t));
  }
  return out;
}

void SendTo::Pick(MainWindow* window, std::vector<std::string> paths, Sources s) {
  if (paths.empty()) return;
  if (s.locked && s.locked()) {
    if (window) window->BringToFront();
    return;
  }
  if (s.wakePhone) s.wakePhone();
  auto u = std::make_shared<WarmUp>();
  u->window = window;
  u->paths = std::move(paths);
  u->sources = std::move(s);
  u->detached = !Foreground(window);
  Look(u);
}

void SendTo::Look(const std::shared_ptr<WarmUp>& u) {
  // While the program is young the devices may not have answered yet: look again every
  // 500 ms, a few times, before saying there is nowhere to send.
  const bool young = Sys::TickMs() - u->sources.startTick < WarmUpWindowMs;
  if (Targets(u->window, u->paths, u->sources).empty() && u->retries < WarmUpRetries && young) {
    ++u->retries;
    WaitingSet().insert(u);
    u->timer.Start(WarmUpMs, 0, [weak = std::weak_ptr<WarmUp>(u)] {
      if (auto p = weak.lock()) Look(p);
    });
    return;
  }
  // Freed after this turn of the event loop, not inside its own timer's callback.
  WaitingSet().erase(u);
  QMetaObject::invokeMethod(QCoreApplication::instance(), [u] {}, Qt::QueuedConnection);
  Offer(u->window, u->paths, u->sources, u->detached);
}

std::set<std::shared_ptr<SendTo::WarmUp>>& SendTo::WaitingSet() {
  static std::set<std::shared_ptr<WarmUp>> w;
  return w;
}

}  // namespace Pylonar::UI
