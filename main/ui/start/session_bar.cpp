#include "main/ui/start/session_bar.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QToolButton>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/ui/shell/shell_parts.h"

namespace Pylonar::UI {

namespace {
using Base::Lang;
using Base::Prefs;
using Hosts::HostOs;
QString G(char32_t c) { return QString::fromUcs4(&c, 1); }

const QString ToolSeparator(" \u00B7 ");
const QString HostSeparator("  \u00B7  ");

BarTool Tool(const char* id, char32_t glyph, const QString& label, const QString& tooltip, bool enabled,
             std::function<void()> action, bool active = false, std::optional<Tone> tone = std::nullopt) {
  BarTool t;
  t.id = id;
  t.glyph = G(glyph);
  t.label = label;
  t.tooltip = tooltip;
  t.enabled = enabled;
  t.action = std::move(action);
  t.active = active;
  t.tone = tone;
  return t;
}
BarTool Separator() {
  BarTool t;
  t.id = "-";
  t.separator = true;
  return t;
}

bool IsLive(ISessionView* v) { return v->State() == ISessionView::Connected; }
}  // namespace

TintedGlyph::TintedGlyph(const QString& glyph, double size) : glyph_(glyph), size_(size) {
  setCursor(Qt::PointingHandCursor);
  setAutoRaise(true);
  setProperty(Ui::StyleClasses::Flat, true);
  setFixedSize(int(size * 2 + 4), int(size * 2 + 4));
}

void TintedGlyph::SetTone(std::optional<Tone> tone) {
  tone_ = tone;
  update();
}

void TintedGlyph::paintEvent(QPaintEvent* e) {
  QToolButton::paintEvent(e);
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  QFont f = Ui::FontOf(size_);
  f.setFamilies({Ui::IconFont(), "Noto Sans Symbols"});
  p.setFont(f);
  p.setPen(tone_.value_or(Ui::SubTone).Color());
  p.drawText(rect(), Qt::AlignCenter, glyph_);
}

SessionBar::SessionBar(MainWindow* window, Neighbours neighbours) : w_(window), neighbours_(std::move(neighbours)) {}

QString SessionBar::ToolTip(const QString& label, const QString& tooltip) {
  if (tooltip.startsWith(label, Qt::CaseInsensitive)) return tooltip;
  return label + ToolSeparator + tooltip;
}

int SessionBar::NextVncQuality(int q) {
  switch (q) {
    case -1: return 8;
    case 8: return 6;
    case 6: return 3;
    default: return -1;
  }
}

QString SessionBar::VncQualityName(int q) {
  switch (q) {
    case -1: return Tr("자동");
    case 8: return Tr("높음");
    case 6: return Tr("보통");
    default: return Tr("낮음");
  }
}

bool SessionBar::FitsWide() const {
  if (!w_) return true;
  QWidget* bar = w_->Panels().SessionBar();
  int width = bar->isVisible() ? bar->width() : 0;
  if (width <= 0) width = w_->width() - (w_->Side().Panel()->isVisible() ? w_->Side().Width() : 0);
  return width >= WideWidth;
}

void SessionBar::Post() {
  std::weak_ptr<int> alive = alive_;
  UiTimer::Post([this, alive] {
    if (alive.lock()) Render();
  });
}

void SessionBar::ShowToolMenu(QMenu* menu) {
  QWidget* anchor = lastToolButton_ && lastToolButton_->isVisible() ? lastToolButton_.data() : w_->Panels().SessionBar();
  Ui::Menu(menu, anchor, Ui::BelowRight);
}

std::function<void()> SessionBar::Rerender() {
  std::weak_ptr<int> alive = alive_;
  return [this, alive] {
    if (alive.lock()) Render();
  };
}

std::function<void()> SessionBar::MenuOf(std::function<void(QMenu&)> fill) {
  std::weak_ptr<int> alive = alive_;
  return [this, alive, fill] {
    if (!alive.lock()) return;
    auto* m = new QMenu(w_);
    m->setAttribute(Qt::WA_DeleteOnClose);
    fill(*m);
    ShowToolMenu(m);
  };
}

BarTool SessionBar::FullScreenTool() {
  return Tool("fullscreen", 0x25A1, Tr("전체 화면"), Tr("세션을 전체 화면으로 봅니다"), true, [this] {
    if (neighbours_.toggleFullScreen) neighbours_.toggleFullScreen();
  });
}

std::vector<BarTool> SessionBar::ViewTools(MainWindow::Tab* tab, bool live) {
  ISessionView* v = tab->View.get();
  if (auto* rdp = SessionKinds::Rdp(v)) return RdpTools(tab, *rdp, live);
  if (auto* vnc = SessionKinds::Vnc(v)) return VncTools(v->Host(), *vnc, live);
  if (auto* ssh = SessionKinds::Ssh(v)) return SshTools(v->Host(), *ssh, live);
  return {};
}

std::vector<BarTool> SessionBar::RdpTools(MainWindow::Tab* tab, RdpControls& controls, bool live) {
  std::vector<BarTool> out;
  RdpControls* rdp = &controls;
  const Hosts::Host& host = tab->View->Host();
  QPointer<MainWindow> w = w_;
  auto rerender = Rerender();
  auto menu = [this](std::function<void(QMenu&)> fill) { return MenuOf(std::move(fill)); };
  auto settings = Tool("rdp-settings", 0x2699, Tr("RDP 설정"), Tr("원격 데스크톱 설정을 엽니다"), true, [this] {
    if (neighbours_.openSettings) neighbours_.openSettings("rdp");
  });
  auto reconnectRdp = Tool("reconnect", 0x21BB, Tr("다시 연결"), Tr("세션을 새로 연결합니다"), true, [this, tab] {
    if (neighbours_.reconnectRdp) neighbours_.reconnectRdp(tab);
  });
  out.push_back(
      Tool("info", 0x24D8, Tr("연결 정보"), Tr("이 연결의 정보를 봅니다"), true, [rdp, w] { rdp->ShowInfo(w); }));
  if (rdp->RailSession()) {
    out.push_back(settings);
    out.push_back(Separator());
    out.push_back(reconnectRdp);
    return out;
  }
  out.push_back(Tool("cad", 0x2328, "Ctrl+Alt+Del", Tr("원격 컴퓨터에 Ctrl+Alt+Del을 보냅니다"), live,
                     [rdp] { rdp->SendCtrlAltDel(); }));
  out.push_back(Tool("keys", 0x2318, Tr("키 보내기"), Tr("키 조합을 원격 컴퓨터에 보냅니다"), live,
                     menu([rdp](QMenu& m) { rdp->FillKeysMenu(m); })));
  if (rdp->HasMacroRunner()) {
    bool running = rdp->MacroRunning(), paused = rdp->MacroPaused();
    QString tip = running  ? Tr("실행 중인 매크로를 멈춥니다")
                  : paused ? Tr("멈춘 매크로를 이어서 실행합니다")
                           : Tr("매크로를 골라 실행합니다");
    out.push_back(Tool("macro", running ? 0x25A0 : 0x25B6, Q(rdp->MacroStateLabel()), tip, live || running || paused,
                       menu([rdp](QMenu& m) { rdp->MacroToolClick(m); }), running || paused,
                       running ? Ui::DangerTone : Ui::HighlightTone));
  }
  if (rdp->HasSurface())
    out.push_back(
        Tool("macro-panel", 0x2630, Tr("매크로"), Tr("매크로 목록을 엽니다"), true, [rdp] { rdp->ShowMacroPanel(); }));
  bool hooked = rdp->KeyboardHooked();
  out.push_back(Tool(
      "keyboard", 0x2328, hooked ? Tr("키보드 잡기 끄기") : Tr("키보드 잡기"),
      hooked ? Tr("시스템 키를 다시 이 PC가 받습니다") : Tr("시스템 키도 원격 컴퓨터로 보냅니다"), live || hooked,
      [rdp, rerender] {
        rdp->ToggleKeyboardHook();
        rerender();
      },
      hooked));
  if (!host.HasSourceHost())
    if (auto pc = rdp->LinkedPc()) {
      std::string title = pc->Name.empty() ? host.Title() : pc->Name;
      out.push_back(Tool("usb", 0x2301, Tr("USB 장치"), Q(Lang::TrFormat("{0}의 USB 장치", title)), live,
                         [rdp] { rdp->OpenUsb(); }));
    }
  out.push_back(Separator());
  if (host.Os == HostOs::WINDOWS || host.Os == HostOs::OTHER) {
    out.push_back(Tool("desktop-keys", 0x2750, Tr("가상 데스크톱"), Tr("데스크톱 전환 키를 보냅니다"), live,
                       menu([rdp](QMenu& m) { rdp->FillDesktopKeysMenu(m); })));
    int zoom = rdp->ZoomPercent();
    QString zoomText = zoom > 0 ? QString::number(zoom) + "%" : Tr("자동");
    out.push_back(Tool("zoom", 0x2315, Q(Lang::TrFormat("배율 {0}", zoomText.toStdString())),
                       Tr("원격 화면의 배율을 바꿉니다"), live, menu([rdp](QMenu& m) { rdp->FillZoomMenu(m); }),
                       zoom > 0));
  }
  int screens = neighbours_.screenCount ? neighbours_.screenCount() : 1;
  if (screens > 1) {
    bool on = Prefs::GetBool(AllScreensKey, false);
    out.push_back(Tool(
        "all-screens", 0x2B1A, Tr("모든 화면"), Tr("세션을 모든 모니터에 펼칩니다"), true,
        [this, rdp, tab, rerender] {
          bool now = !Prefs::GetBool(AllScreensKey, false);
          Prefs::SetBool(AllScreensKey, now);
          if (rdp->HasSurface()) {
            if (now && neighbours_.spanAllScreens) neighbours_.spanAllScreens(tab);
            rerender();
          } else if (neighbours_.reconnectRdp) {
            neighbours_.reconnectRdp(tab);
          }
        },
        on));
  }
  out.push_back(FullScreenTool());
  out.push_back(settings);
  out.push_back(Separator());
  out.push_back(reconnectRdp);
  return out;
}

std::vector<BarTool> SessionBar::VncTools(const Hosts::Host& host, VncControls& controls, bool live) {
  std::vector<BarTool> out;
  VncControls* vnc = &controls;
  QPointer<MainWindow> w = w_;
  auto rerender = Rerender();
  out.push_back(
      Tool("info", 0x24D8, Tr("연결 정보"), Tr("이 연결의 정보를 봅니다"), true, [vnc, w] { vnc->ShowInfo(w); }));
  if (host.Os != HostOs::MAC)
    out.push_back(Tool("cad", 0x2328, "Ctrl+Alt+Del", Tr("원격 컴퓨터에 Ctrl+Alt+Del을 보냅니다"), live,
                       [vnc] { vnc->SendCtrlAltDel(); }));
  out.push_back(Tool("clipboard", 0x2750, Tr("클립보드 보내기"), Tr("이 PC의 클립보드 글을 보냅니다"), live,
                     [vnc] { vnc->SendClipboard(); }));
  if (vnc->CanShowFiles() && neighbours_.sshHostAt)
    if (auto ssh = neighbours_.sshHostAt(host.Address)) {
      bool shown = vnc->FilesVisible();
      out.push_back(Tool(
          "files", 0x25A4, Tr("파일"), Tr("같은 주소의 SSH 호스트로 파일을 엽니다"), live || shown,
          [vnc, s = *ssh, rerender] {
            vnc->ToggleFiles(s);
            rerender();
          },
          shown));
    }
  out.push_back(Separator());
  int q = Prefs::VncQuality();
  out.push_back(Tool("quality", 0x25D0, Q(Lang::TrFormat("화질 {0}", VncQualityName(q).toStdString())),
                     Tr("화질을 바꿉니다"), true, [vnc, rerender] {
                       vnc->SetQuality(NextVncQuality(Prefs::VncQuality()));
                       rerender();
                     }));
  if (vnc->CanResizeRemote()) {
    bool on = Prefs::GetBool(RemoteResizeKey, true);
    out.push_back(Tool(
        "remote-resize", 0x2922, Tr("원격 크기 맞춤"), Tr("원격 화면 크기를 창에 맞춥니다"), true,
        [vnc, rerender] {
          bool next = !Prefs::GetBool(RemoteResizeKey, true);
          Prefs::SetBool(RemoteResizeKey, next);
          vnc->SetRemoteResize(next);
          rerender();
        },
        on));
  }
  bool viewOnly = vnc->ViewOnly();
  out.push_back(Tool(
      "view-only", 0x25CE, Tr("보기만"), Tr("입력을 보내지 않고 화면만 봅니다"), true,
      [vnc, rerender] {
        vnc->SetViewOnly(!vnc->ViewOnly());
        rerender();
      },
      viewOnly));
  out.push_back(FullScreenTool());
  out.push_back(Separator());
  out.push_back(
      Tool("reconnect", 0x21BB, Tr("다시 연결"), Tr("세션을 새로 연결합니다"), true, [vnc] { vnc->Reconnect(); }));
  return out;
}

std::vector<BarTool> SessionBar::SshTools(const Hosts::Host& host, SshControls& controls, bool live) {
  std::vector<BarTool> out;
  SshControls* ssh = &controls;
  QPointer<MainWindow> w = w_;
  auto rerender = Rerender();
  auto menu = [this](std::function<void(QMenu&)> fill) { return MenuOf(std::move(fill)); };
  out.push_back(
      Tool("info", 0x24D8, Tr("연결 정보"), Tr("이 연결의 정보를 봅니다"), true, [ssh, w] { ssh->ShowInfo(w); }));
  out.push_back(Tool("snippets", 0x2702, Tr("스니펫"), Tr("저장한 명령을 보냅니다"), live,
                     menu([ssh](QMenu& m) { ssh->FillSnippetsMenu(m); })));
  bool commands = ssh->CommandsShown();
  out.push_back(Tool(
      "commands", 0x2318, Tr("명령"), host.Os == HostOs::WINDOWS ? Tr("Windows 명령 패널") : Tr("셸 명령 패널"),
      live || commands,
      [ssh, rerender] {
        ssh->ToggleCommands();
        rerender();
      },
      commands));
  bool files = ssh->FilesShown();
  out.push_back(Tool(
      "files", 0x25A4, Tr("파일"), Tr("SFTP 파일 패널"), live || files,
      [ssh, rerender] {
        ssh->ToggleFiles();
        rerender();
      },
      files));
  bool ai = ssh->AiShown();
  out.push_back(Tool(
      "ai", 0x2726, "AI", Tr("AI가 명령을 제안합니다"), live || ai,
      [ssh, rerender] {
        ssh->ToggleAi();
        rerender();
      },
      ai));
  out.push_back(
      Tool("forwards", 0x21C6, Tr("포트 전달"), Tr("포트 전달 규칙"), true, [ssh, w] { ssh->ShowForwards(w); }));
  out.push_back(Separator());
  bool watch = ssh->DoneWatchOn();
  out.push_back(Tool(
      "done-alert", 0x266A, watch ? Tr("완료 알림 끄기") : Tr("완료 알림"), Tr("명령이 끝나면 알려 줍니다"),
      live || watch,
      [ssh, rerender] {
        ssh->ToggleDoneWatch();
        rerender();
      },
      watch));
  out.push_back(Tool("page-script", 0x2756, Tr("화면 정리"), Tr("터미널 화면을 다시 맞춥니다"), true,
                     [ssh] { ssh->RunPageScript(); }));
  out.push_back(Tool("term-settings", 0x2699, Tr("터미널 설정"), Tr("터미널의 모양과 동작"), true,
                     [ssh, w] { ssh->ShowTermSettings(w); }));
  out.push_back(Separator());
  out.push_back(
      Tool("refresh", 0x21BB, Tr("새로 고침"), Tr("터미널을 다시 그립니다"), true, [ssh] { ssh->Refresh(); }));
  return out;
}

std::vector<BarTool> SessionBar::Plan() {
  std::vector<BarTool> out;
  MainWindow::Tab* tab = w_ ? w_->CurrentTab() : nullptr;
  if (!tab) return out;
  const auto& split = w_->SplitSet;
  if (w_->Tabs().size() > 1) {
    if (neighbours_.broadcastTool)
      if (auto b = neighbours_.broadcastTool()) out.push_back(std::move(*b));
    bool inSplit = split.size() >= 2 && std::find(split.begin(), split.end(), tab) != split.end();
    QString label = inSplit ? Q(Lang::TrFormat("분할 {0}", static_cast<int>(split.size()))) : Tr("분할");
    out.push_back(Tool("split", 0x25EB, label, Tr("탭을 나란히 봅니다"), true, [this] {
      if (neighbours_.splitMenu) neighbours_.splitMenu();
    }, inSplit));
    out.push_back(Separator());
  }
  bool live = IsLive(tab->View.get());
  for (auto& t : ViewTools(tab, live)) out.push_back(std::move(t));
  out.push_back(Separator());
  bool shownLive = tab->View->State() != ISessionView::Ended;
  bool ssh = SessionKinds::Ssh(tab->View.get()) != nullptr;
  BarTool close = Tool("close", 0x2715, shownLive ? Tr("연결 끊기") : Tr("닫기"),
                       shownLive && !ssh ? Tr("세션을 끊고 탭을 닫습니다") : (shownLive ? Tr("연결 끊기") : Tr("닫기")),
                       true, [this, tab] {
                         if (neighbours_.closeTab) neighbours_.closeTab(tab);
                       },
                       shownLive, shownLive ? std::optional<Tone>(Ui::DangerTone) : std::nullopt);
  out.push_back(close);
  return out;
}

QToolButton* SessionBar::MakeButton(const BarTool& t, bool withText) {
  QWidget* content = withText ? Ui::Text(t.label, 12.5, t.tone.value_or(Ui::TextTone), 600) : nullptr;
  QString tip = t.id == "close" ? t.tooltip : ToolTip(t.label, t.tooltip);
  auto* b = Ui::ToolButton(t.glyph, content, tip, t.active, t.tone);
  b->setObjectName(QString("tool-") + Q(t.id));
  b->setEnabled(t.enabled);
  b->setProperty("tipDelay", TipDelayMs);
  auto action = t.action;
  bool remember = t.id != "close";
  QPointer<QToolButton> self = b;
  std::weak_ptr<int> alive = alive_;
  QObject::connect(b, &QToolButton::clicked, b, [this, alive, self, action, remember] {
    if (!alive.lock()) return;
    if (remember) lastToolButton_ = self.data();
    if (action) action();
  });
  return b;
}

void SessionBar::Render() {
  if (!w_) return;
  if (neighbours_.renderTopPanel) neighbours_.renderTopPanel();
  QWidget* bar = w_->Panels().SessionBar();
  MainWindow::Tab* tab = w_->CurrentTab();
  stats_ = nullptr;
  macroStatus_ = nullptr;
  if (!tab || w_->IsFullScreen || (neighbours_.ownToolbar && neighbours_.ownToolbar(tab))) {
    bar->hide();
    return;
  }
  bar->show();
  wide_ = FitsWide();
  delete bar->layout();
  for (QWidget* child : bar->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->deleteLater();
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(0);

  ISessionView* v = tab->View.get();
  const Hosts::Host& host = v->Host();
  bool peek = Prefs::GetBool(MainWindow::EdgePeekKey, false);
  auto* side = Ui::GlyphButton(G(0x2630), peek ? Tr("화면 가장자리에서 목록 보기") : Tr("옆 목록 보기 방식"), 14);
  side->setObjectName("tool-side-mode");
  QPointer<QToolButton> sideButton = side;
  std::weak_ptr<int> alive = alive_;
  QObject::connect(side, &QToolButton::clicked, side, [this, alive, sideButton] {
    if (!alive.lock() || !sideButton) return;
    auto* m = new QMenu(w_);
    m->setAttribute(Qt::WA_DeleteOnClose);
    bool edge = Prefs::GetBool(MainWindow::EdgePeekKey, false);
    bool panel = Prefs::GetBool(MainWindow::SessionSidePanelKey, true);
    std::string mode = Prefs::GetString(MainWindow::SessionSideModeKey, panel ? SideRules::Panel : SideRules::Hidden);
    const std::pair<const char*, QString> modes[] = {
        {SideRules::Panel, Tr("목록")}, {SideRules::RailWord, Tr("아이콘 줄")}, {SideRules::Hidden, Tr("숨김")}};
    for (const auto& [word, text] : modes) {
      QAction* a = m->addAction(text);
      if (mode == word && !edge) a->setIcon(QIcon(Ui::IconText(G(0x2713), 12)->grab()));
      std::string wordCopy = word;
      QObject::connect(a, &QAction::triggered, m, [this, alive, wordCopy] {
        if (!alive.lock() || !w_) return;
        w_->StoreSideMode(wordCopy);
        Render();
      });
    }
    Ui::Menu(m, sideButton, Ui::Below);
  });
  row->addWidget(side, 0, Qt::AlignVCenter);
  QStringList parts;
  for (const std::string& s : {host.Title(), host.Endpoint(), host.User})
    if (!s.empty() && !parts.contains(Q(s))) parts << Q(s);
  auto* line = Ui::Text(parts.join(HostSeparator), 12.5, Ui::MutedTone);
  line->setObjectName("host-line");
  // The tab names the host too: in a narrow bar the line goes rather than show a cut name.
  line->SetWholeOnly(true);
  line->setContentsMargins(10, 0, 0, 0);
  row->addWidget(line, 1, Qt::AlignVCenter);
  if (auto* ssh = SessionKinds::Ssh(v))
    if (QWidget* chip = ssh->ForwardChip(bar)) {
      row->addSpacing(6);
      row->addWidget(chip, 0, Qt::AlignVCenter);
    }
  if (auto* rdp = SessionKinds::Rdp(v)) {
    auto* stats = Ui::Text(Q(rdp->StatsText()), 12, Ui::FaintTone);
    stats->setContentsMargins(10, 0, 0, 0);
    // The information button shows the same figures in full.
    stats->SetWholeOnly(true);
    stats_ = stats;
    row->addWidget(stats, 0, Qt::AlignVCenter);
    if (!statsStarted_) {
      statsStarted_ = true;
      statsTimer_.Start(StatsMs, StatsMs, [this, alive] {
        if (!alive.lock() || !stats_ || !stats_->isVisible() || !w_ || !w_->CurrentTab()) return;
        if (auto* r = SessionKinds::Rdp(w_->CurrentTab()->View.get()))
          static_cast<TextBlock*>(stats_.data())->SetFullText(Q(r->StatsText()));
      });
    }
  }

  auto* tools = new QHBoxLayout;
  tools->setSpacing(0);
  for (const BarTool& t : Plan()) {
    if (t.separator) {
      auto* sep = new Surface(Ui::LineTone, bar);
      sep->setFixedSize(1, 18);
      tools->addSpacing(8);
      tools->addWidget(sep, 0, Qt::AlignVCenter);
      tools->addSpacing(5);
      continue;
    }
    tools->addSpacing(3);
    tools->addWidget(MakeButton(t, t.id == "close" && wide_), 0, Qt::AlignVCenter);
    if (t.id == "macro" && t.active)
      if (auto* rdp = SessionKinds::Rdp(v)) {
        auto* status = Ui::Text(Q(rdp->MacroStatusText()), 12, t.tone, 600);
        status->setContentsMargins(6, 0, 2, 0);
        macroStatus_ = status;
        tools->addWidget(status, 0, Qt::AlignVCenter);
        if (!macroStarted_) {
          macroStarted_ = true;
          macroTimer_.Start(MacroStatusMs, MacroStatusMs, [this, alive] {
            if (!alive.lock() || !macroStatus_ || !macroStatus_->isVisible() || !w_ || !w_->CurrentTab()) return;
            if (auto* r = SessionKinds::Rdp(w_->CurrentTab()->View.get()))
              static_cast<TextBlock*>(macroStatus_.data())->SetFullText(Q(r->MacroStatusText()));
          });
        }
      }
  }
  row->addLayout(tools, 0);
}

QWidget* SessionBar::SessionWindowTools(ISessionView* view, QWidget* owner) {
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(2);
  QPointer<QWidget> own = owner;
  auto add = [&](const char* id, char32_t glyph, const QString& tip, std::function<void()> act,
                 std::function<bool()> on = {}) {
    auto* b = new TintedGlyph(G(glyph), 12);
    b->setToolTip(tip);
    b->setObjectName(QString("wtool-") + id);
    QPointer<TintedGlyph> self = b;
    auto tint = [self, on] {
      if (self && on) self->SetTone(on() ? Ui::AccentTone : Ui::TextTone);
    };
    tint();
    QObject::connect(b, &QToolButton::clicked, b, [act, tint] {
      act();
      tint();
    });
    h->addWidget(b);
  };
  if (auto* rdp = SessionKinds::Rdp(view)) {
    add("cad", 0x2328, Tr("원격 컴퓨터에 Ctrl+Alt+Del을 보냅니다"), [rdp] { rdp->SendCtrlAltDel(); });
    add("keyboard", 0x2328, Tr("키보드 잡기 켜기/끄기"), [rdp] { rdp->ToggleKeyboardHook(); },
        [rdp] { return rdp->KeyboardHooked(); });
  } else if (auto* ssh = SessionKinds::Ssh(view)) {
    add("snippets", 0x2702, Tr("저장한 명령을 보냅니다"), [ssh, row] {
      QMenu m(row);
      ssh->FillSnippetsMenu(m);
      m.exec(row->mapToGlobal(QPoint(0, row->height())));
    });
    add("commands", 0x2318, Tr("셸 명령 패널"), [ssh] { ssh->ToggleCommands(); });
    add("files", 0x25A4, Tr("SFTP 파일 패널"), [ssh] { ssh->ToggleFiles(); });
    add("ai", 0x2726, Tr("AI가 명령을 제안합니다"), [ssh] { ssh->ToggleAi(); });
    add("page-script", 0x2756, Tr("터미널 화면을 다시 맞춥니다"), [ssh] { ssh->RunPageScript(); });
    add("refresh", 0x21BB, Tr("터미널을 다시 그립니다"), [ssh] { ssh->Refresh(); });
    add("term-settings", 0x2699, Tr("터미널의 모양과 동작"), [ssh, own] { ssh->ShowTermSettings(own); });
  }
  return row;
}

}  // namespace Pylonar::UI
