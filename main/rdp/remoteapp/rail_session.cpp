/*
 * Keeps a record for each remote window and makes local windows, a program list and tray icons
 * follow it. Messages enter through Handle and pictures through OnFrames; both update the records,
 * then SyncWindow adjusts the local window and UpdatePrograms the list. A successful StartResult
 * leads to LaunchOrActivate, which launches the program or brings a running one forward. Once the
 * program's last window is gone, two delayed checks and a countdown lead to LogOff and then
 * Finish. Posted and timed work checks alive_ first, so it does nothing after the session is
 * destroyed.
 */
#include "main/rdp/remoteapp/rail_session.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/rdp/remoteapp/rail_tray.h"
#include "main/rdp/remoteapp/rail_window.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/utf.h"

namespace Pylonar::Rdp {

using Base::Lang;

namespace {

constexpr uint32_t WsExNoActivate = 0x08000000, WsExToolWindow = 0x80, WsCaption = 0x00C00000,
                   WsExAppWindow = 0x40000;

// The fallback stands in only for a text that was not sent; an empty text stays empty.
std::string Utf8(const std::optional<std::u16string>& t, const char* fallback) {
  return t ? Sys::Utf16ToUtf8(*t) : std::string(fallback);
}

std::string Lower(std::string s) { return Sys::AsciiLower(s); }

void Log(const std::string& line) { Base::App::Log("RemoteApp: " + line); }

}  // namespace

// WsCaption is made of two bits, so the whole mask is compared: a tool window with just one of
// them, a plain border, still counts as a popup.
bool RailSession::Win::IsPopup() const {
  return (ExStyle & WsExNoActivate) != 0 || ((ExStyle & WsExToolWindow) != 0 && (Style & WsCaption) != WsCaption);
}

// A window that refuses activation still counts when it carries the app window style.
bool RailSession::Win::IsAppWindow() const {
  return Owner == 0 && (ExStyle & WsExToolWindow) == 0 && Title != MarkerTitle &&
         ((ExStyle & WsExNoActivate) == 0 || (ExStyle & WsExAppWindow) != 0);
}

// A minimized window (ShowState 2) qualifies without a known position, since it is not placed on
// the screen.
bool RailSession::Win::IsCandidate() const { return !Cloaked && !Hidden && ((Shown && HasPos) || ShowState == 2); }

bool RailSession::Win::IsShownNow() const {
  return Shown && HasPos && !Cloaked && Title != MarkerTitle && !Hidden && ShowState != 0;
}

// Leaves Hidden out on purpose of the test: CheckLaunch must also see windows that RecomputeHidden
// has hidden.
bool RailSession::Win::CountsAsOpen() const {
  return !Cloaked && Title != MarkerTitle && ((Shown && HasPos) || ShowState == 2) && IsAppWindow();
}

// A window with a blank title gets no entry, though NoAppWindows still counts it as open.
bool RailSession::Win::InTaskbar() const {
  return IsCandidate() && IsAppWindow() && !Sys::TrimAscii(Title).empty();
}

RailSession::RailSession(RailSender& sender, Hosts::Host host, QRect screen, int32_t scale)
    : sender_(sender), host_(std::move(host)), scale_(scale), screen_(screen) {
  tray_ = std::make_unique<RailTray>(*this);
  // appName_ comes first because showAll_ and the user model id are derived from it. Without a
  // name to compare, no window can be told apart, so every window is shown.
  appName_ = MakeAppName(host_.RemoteAppProgram);
  showAll_ = appName_.empty();
  appUserModelId_ = MakeAppUserModelId(host_.Id, appName_);
  // Under a plain QCoreApplication the cast gives null and no screens or input methods are
  // watched.
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    for (QScreen* s : QGuiApplication::screens()) WatchScreen(s);
    watches_.push_back(QObject::connect(app, &QGuiApplication::screenAdded, [this](QScreen* s) {
      WatchScreen(s);
      PostScreensChanged();
    }));
    watches_.push_back(QObject::connect(app, &QGuiApplication::screenRemoved, [this](QScreen*) { PostScreensChanged(); }));
    watches_.push_back(
        QObject::connect(app, &QGuiApplication::primaryScreenChanged, [this](QScreen*) { PostScreensChanged(); }));
    // A change of the input language in any local window of the program.
    watches_.push_back(QObject::connect(QGuiApplication::inputMethod(), &QInputMethod::localeChanged, [this] {
      if (KeyboardLayout) SendLanguage(KeyboardLayout());
    }));
  }
}

// These connections have no receiver object, so Qt does not cut them when the session goes. They
// are cut before Stop so that no signal reaches a session being taken down.
RailSession::~RailSession() {
  for (auto& c : watches_) QObject::disconnect(c);
  Stop();
}

void RailSession::WatchScreen(QScreen* screen) {
  watches_.push_back(QObject::connect(screen, &QScreen::geometryChanged, [this](const QRect&) { PostScreensChanged(); }));
  watches_.push_back(
      QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, [this](qreal) { PostScreensChanged(); }));
}

// One change of the screens can raise several signals. Each posts a call, and OnScreensChanged
// returns early for those that find nothing new.
void RailSession::PostScreensChanged() {
  std::weak_ptr<int> alive = alive_;
  UI::UiTimer::Post([this, alive] {
    if (!alive.expired()) OnScreensChanged();
  });
}

uint32_t RailSession::LayoutHandleOf(const QLocale& locale) {
  // Language ids of the layouts a remote desktop knows: the language's own row first (its usual
  // layout), then the rows of the territories whose layout differs.
  struct Row {
    QLocale::Language language;
    QLocale::Territory territory;
    uint16_t id;
  };
  using L = QLocale;
  static constexpr Row Rows[] = {
      {L::English, L::AnyTerritory, 0x0409}, {L::English, L::UnitedKingdom, 0x0809},
      {L::English, L::Australia, 0x0C09},    {L::English, L::Canada, 0x1009},
      {L::English, L::Ireland, 0x1809},      {L::English, L::NewZealand, 0x1409},
      {L::Korean, L::AnyTerritory, 0x0412},  {L::Japanese, L::AnyTerritory, 0x0411},
      {L::Chinese, L::AnyTerritory, 0x0804}, {L::Chinese, L::Taiwan, 0x0404},
      {L::Chinese, L::HongKong, 0x0C04},     {L::Chinese, L::Macao, 0x1404},
      {L::Chinese, L::Singapore, 0x1004},    {L::German, L::AnyTerritory, 0x0407},
      {L::German, L::Switzerland, 0x0807},   {L::German, L::Austria, 0x0C07},
      {L::French, L::AnyTerritory, 0x040C},  {L::French, L::Belgium, 0x080C},
      {L::French, L::Canada, 0x0C0C},        {L::French, L::Switzerland, 0x100C},
      {L::Spanish, L::AnyTerritory, 0x0C0A}, {L::Spanish, L::Mexico, 0x080A},
      {L::Portuguese, L::AnyTerritory, 0x0416}, {L::Portuguese, L::Portugal, 0x0816},
      {L::Italian, L::AnyTerritory, 0x0410}, {L::Dutch, L::AnyTerritory, 0x0413},
      {L::Dutch, L::Belgium, 0x0813},        {L::Russian, L::AnyTerritory, 0x0419},
      {L::Polish, L::AnyTerritory, 0x0415},  {L::Swedish, L::AnyTerritory, 0x041D},
      {L::NorwegianBokmal, L::AnyTerritory, 0x0414}, {L::Danish, L::AnyTerritory, 0x0406},
      {L::Finnish, L::AnyTerritory, 0x040B}, {L::Czech, L::AnyTerritory, 0x0405},
      {L::Hungarian, L::AnyTerritory, 0x040E}, {L::Turkish, L::AnyTerritory, 0x041F},
      {L::Greek, L::AnyTerritory, 0x0408},   {L::Ukrainian, L::AnyTerritory, 0x0422},
      {L::Vietnamese, L::AnyTerritory, 0x042A}, {L::Thai, L::AnyTerritory, 0x041E},
      {L::Arabic, L::AnyTerritory, 0x0401},  {L::Hebrew, L::AnyTerritory, 0x040D},
      {L::Hindi, L::AnyTerritory, 0x0439},   {L::Indonesian, L::AnyTerritory, 0x0421},
  };
  // The C locale follows US English conventions.
  const QLocale::Language language = locale.language() == QLocale::C ? QLocale::English : locale.language();
  uint16_t id = 0;
  // The AnyTerritory row supplies the language's default and a matching territory row overrides
  // it: German in Switzerland gets 0x0407 first and ends with 0x0807. The C locale skips the
  // territory match and stays at 0x0409.
  for (const Row& r : Rows) {
    if (r.language != language) continue;
    if (r.territory == QLocale::AnyTerritory && id == 0) id = r.id;
    if (r.territory == locale.territory() && locale.language() != QLocale::C) id = r.id;
  }
  // The id fills both halves, language low and layout high: 0x0409 becomes 0x04090409. An unlisted
  // language gives 0, which SendLanguage ignores.
  return static_cast<uint32_t>(id) << 16 | id;
}

uint32_t RailSession::InputLayout() {
  return QGuiApplication::inputMethod() != nullptr ? LayoutHandleOf(QGuiApplication::inputMethod()->locale()) : 0;
}

std::pair<QRect, int32_t> RailSession::ScreenOf(const QWidget* widget) {
  QScreen* screen = widget != nullptr && widget->window()->windowHandle() != nullptr
                        ? widget->window()->windowHandle()->screen()
                        : QGuiApplication::primaryScreen();
  if (screen == nullptr) return {QRect(0, 0, 1920, 1080), 100};
  const double ratio = screen->devicePixelRatio();
  const QRect g = screen->geometry();
  const QRect device(static_cast<int>(std::lround(g.x() * ratio)), static_cast<int>(std::lround(g.y() * ratio)),
                     static_cast<int>(std::lround(g.width() * ratio)), static_cast<int>(std::lround(g.height() * ratio)));
  return {device, static_cast<int32_t>(std::lround(ratio * 100))};
}

// Reduces the program text to the lower-case name OnAppId searches for: "C:\Tools\Report.exe"
// becomes "report". A dot in first place does not start an extension. Names under three characters
// give way to the default, as they could match unrelated ids.
std::string RailSession::MakeAppName(const std::string& program) {
  std::string p(Sys::TrimAscii(program));
  if (p.rfind(AliasPrefix, 0) == 0) p = p.substr(2);
  const size_t slash = p.find_last_of("\\/");
  if (slash != std::string::npos) p = p.substr(slash + 1);
  const size_t dot = p.rfind('.');
  if (dot != std::string::npos && dot != 0) p = p.substr(0, dot);
  if (p.size() < 3) return DefaultAppName;
  return Lower(p);
}

// Joins up to 12 letters and digits of the host id with those of the program's name: "a1-b2" and
// "my-app" give "Pylonar.RemoteApp.a1b2.myapp".
std::string RailSession::MakeAppUserModelId(const std::string& hostId, const std::string& appName) {
  std::string id = "Pylonar.RemoteApp.";
  int n = 0;
  for (char c : hostId) {
    if (std::isalnum(static_cast<unsigned char>(c)) && n < 12) {
      id.push_back(c);
      ++n;
    }
  }
  std::string token;
  for (char c : appName) {
    if (std::isalnum(static_cast<unsigned char>(c))) token.push_back(c);
  }
  return id + "." + (token.empty() ? std::string("app") : token);
}

std::vector<std::string> RailSession::RemoteAppArguments(const std::string& program, const std::string& arguments) {
  std::vector<std::string> out{"/app:" + std::string(Sys::TrimAscii(program))};
  const std::string args(Sys::TrimAscii(arguments));
  if (!args.empty()) out.push_back("/app-cmd:" + args);
  return out;
}

// Hands both handlers to startRail and appends the program's arguments only when that succeeds, so
// args is unchanged on failure.
bool RailSession::Start(
    const std::function<bool(std::function<void(const RailMsg&)>,
                             std::function<void(const std::vector<RailWindowUpdate>&)>)>& startRail,
    std::vector<std::string>& args) {
  std::weak_ptr<int> alive = alive_;
  const bool ok = startRail(
      [this, alive](const RailMsg& m) {
        if (!alive.expired()) Handle(m);
      },
      [this, alive](const std::vector<RailWindowUpdate>& u) {
        if (!alive.expired()) OnFrames(u);
      });
  if (!ok) {
    Log("the RemoteApp bridge could not be started");
    return false;
  }
  for (auto& a : RemoteAppArguments(host_.RemoteAppProgram, host_.RemoteAppArgs)) args.push_back(a);
  Log("program " + host_.RemoteAppProgram + ", screen " + std::to_string(screen_.width()) + "x" +
      std::to_string(screen_.height()) + " at " + std::to_string(scale_) + "%");
  return true;
}

// The timer belongs to timers_, which Stop clears. The alive_ check is made here, so functions
// passed in may capture the session directly.
void RailSession::Later(int64_t ms, std::function<void()> fn) {
  auto timer = std::make_unique<UI::UiTimer>();
  UI::UiTimer* raw = timer.get();
  std::weak_ptr<int> alive = alive_;
  raw->Start(ms, 0, [alive, fn = std::move(fn)] {
    if (!alive.expired()) fn();
  });
  // Finished timers are dropped when the next one is made.
  timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [](const auto& t) { return !t->Running(); }),
                timers_.end());
  timers_.push_back(std::move(timer));
}

// An icon, a cloak or a picture can come before the window's information; the record then starts
// with default values that OnWindowInfo fills in later.
RailSession::Win& RailSession::GetOrCreate(uint32_t id) {
  auto it = windows_.find(id);
  if (it != windows_.end()) return it->second;
  return windows_.emplace(id, Win{}).first->second;
}

void RailSession::Handle(const RailMsg& m) {
  switch (m.Kind) {
    case RailMsg::WindowInfo:
      OnWindowInfo(m);
      break;
    case RailMsg::WindowDeleted: {
      auto it = windows_.find(m.WindowId);
      if (it != windows_.end()) {
        // The local window is closed while the record still points to it; after the erase only
        // RemoveOrphans could find it.
        if (it->second.Window != nullptr) it->second.Window->CloseFromSession();
        windows_.erase(it);
        Log("window " + std::to_string(m.WindowId) + " deleted");
        Later(400, [this] { RemoveOrphans(); });
        // Activate skips an id that is already active, so a stale one would swallow the order if
        // the id were used again.
        if (activeId_ == m.WindowId) activeId_ = 0;
      }
      UpdatePrograms();
      CheckLastClosed();
      break;
    }
    case RailMsg::WindowIcon: {
      if (m.Pixels.empty()) break;
      const RailIconPicture icon{m.Pixels, m.IconWidth, m.IconHeight};
      // The key holds the cache id in the high half and the entry in the low half: cache 1, entry
      // 5 gives 0x10005. Entry 0xFFFF is not stored.
      if (m.IconCacheEntry() != 0xFFFF) iconCache_[(m.IconCacheId() << 16) | (m.IconCacheEntry() & 0xFFFF)] = icon;
      SetIcon(m.WindowId, m.BigIcon(), icon);
      break;
    }
    case RailMsg::WindowCachedIcon: {
      auto it = iconCache_.find((m.IconCacheId() << 16) | (m.IconCacheEntry() & 0xFFFF));
      // An icon that is not in the cache is ignored and the window keeps the one it has.
      if (it != iconCache_.end()) SetIcon(m.WindowId, m.BigIcon(), it->second);
      break;
    }
    case RailMsg::WindowCloak: {
      Win& w = GetOrCreate(m.WindowId);
      w.Cloaked = m.Cloaked();
      Log("window " + std::to_string(m.WindowId) + (w.Cloaked ? " cloaked" : " uncloaked"));
      SyncWindow(m.WindowId);
      UpdatePrograms();
      // Cloaking can take away the last open window just as a deletion can.
      if (w.Cloaked) CheckLastClosed();
      break;
    }
    case RailMsg::DesktopInfo:
      OnDesktop(m);
      break;
    case RailMsg::ExecResult:
      OnExecResult(m.ExecCode(), m.ExecRaw());
      break;
    case RailMsg::AppId:
      OnAppId(m.WindowId, Utf8(m.AppIdText(), DefaultTitle), Utf8(m.ProcessImage(), ""));
      break;
    case RailMsg::DesktopUnmonitored:
      Log("desktop no longer monitored");
      // While this is set no countdown begins, because missing windows no longer prove that the
      // program was closed. The next desktop message clears it.
      unmonitored_ = true;
      break;
    case RailMsg::StartResult:
      started_ = true;
      Log(m.Started() ? "started" : "start failed with " + std::to_string(m.StartStatus()));
      if (m.Started()) {
        // The work area and the keyboard language are sent before the launch so that they are
        // already on their way when the program starts.
        SendWorkArea();
        if (KeyboardLayout) SendLanguage(KeyboardLayout());
        LaunchOrActivate();
      }
      break;
    case RailMsg::NotifyIcon: {
      RailIconPicture icon;
      bool found = false;
      if (!m.Pixels.empty()) {
        icon = {m.Pixels, m.IconWidth, m.IconHeight};
        found = true;
        if (m.IconCacheEntry() != 0xFFFF && m.IconCacheEntry() != 0xFFFFFFFFu)
          iconCache_[(m.IconCacheId() << 16) | (m.IconCacheEntry() & 0xFFFF)] = icon;
      } else if (m.IconFromCache()) {
        auto it = iconCache_.find((m.IconCacheId() << 16) | (m.IconCacheEntry() & 0xFFFF));
        if (it != iconCache_.end()) {
          icon = it->second;
          found = true;
        }
      }
      // The tray is updated even when no picture was found, since the message may bring a new text
      // or state.
      tray_->Update(m, found, icon);
      break;
    }
    case RailMsg::NotifyIconDeleted:
      tray_->Remove(m.WindowId, m.NotifyIconId());
      break;
    default:
      break;  // local move/size and min/max information need nothing here
  }
}

// Fields tells which values this message carries; the others keep what the record had. With 0x804,
// for example, only the title and the position are taken over.
void RailSession::OnWindowInfo(const RailMsg& m) {
  started_ = true;
  Win& w = GetOrCreate(m.WindowId);
  const uint32_t f = m.Fields;
  if (f & 0x4) w.Title = Utf8(m.Text, DefaultTitle);
  if (f & 0x2) w.Owner = m.Owner;
  if (f & 0x8) {
    w.Style = m.Style;
    w.ExStyle = m.ExStyle;
  }
  if (f & 0x10) w.ShowState = static_cast<int32_t>(m.ShowState);
  if (f & 0x800) {
    w.X = m.WindowX();
    w.Y = m.WindowY();
    w.HasPos = true;
  }
  // An empty size is ignored and the last usable one stays.
  if ((f & 0x400) && m.WindowWidth() > 0 && m.WindowHeight() > 0) {
    w.W = m.WindowWidth();
    w.H = m.WindowHeight();
  }
  if (f & 0x80) {
    w.MarginLeft = std::max(m.MarginLeft(), 0);
    w.MarginRight = std::max(m.MarginRight(), 0);
  }
  if (f & 0x08000000) {
    w.MarginTop = std::max(m.MarginTop(), 0);
    w.MarginBottom = std::max(m.MarginBottom(), 0);
  }
  // Derived from the stored state, so a message without a show state leaves the window as it was.
  w.Shown = w.ShowState != 0;
  // Logs only when the owner, title, style or show state was sent, which keeps plain moves out of
  // the log.
  if (f & 0x1E) {
    Log("window " + std::to_string(m.WindowId) + " \"" + w.Title + "\" show " + std::to_string(w.ShowState) +
        " style " + std::to_string(w.Style) + " ex " + std::to_string(w.ExStyle) + " owner " + std::to_string(w.Owner));
  }
  if (w.IsAppWindow() && !w.AppIdAsked && !appName_.empty()) {
    // Set before the request, so each window is asked about once, whatever the library answers.
    w.AppIdAsked = true;
    sender_.AppId(m.WindowId);
    if (!showAll_ && !matchedAny_) ScheduleFallback();
  }
  // Must run before SyncWindow and UpdatePrograms, since both read Hidden.
  RecomputeHidden();
  SyncWindow(m.WindowId);
  UpdatePrograms();
  if (!windows_[m.WindowId].Shown) CheckLastClosed();
}

void RailSession::OnAppId(uint32_t id, const std::string& appId, const std::string& image) {
  // A match is the program's name found anywhere in the id or the image path, ignoring ASCII case:
  // "report" is found in "C:\Tools\Report.exe".
  const bool match = !appName_.empty() && Lower(appId + "|" + image).find(appName_) != std::string::npos;
  Log("window " + std::to_string(id) + " is " + appId + " (" + image + ")" + (match ? ", the program's" : ""));
  auto it = windows_.find(id);
  if (it != windows_.end()) {
    it->second.AppIdKnown = true;
    it->second.AppIdMatches = match;
    if (match) matchedAny_ = true;
  }
  RecomputeHidden();
  // One answer can change whether windows owned by this one are hidden, so all windows are brought
  // up to date.
  SyncAll();
  UpdatePrograms();
}

void RailSession::RecomputeHidden() {
  for (auto& [id, w] : windows_) {
    if (showAll_) {
      w.Hidden = false;
      continue;
    }
    auto owner = w.Owner != 0 ? windows_.find(w.Owner) : windows_.end();
    // Ownership is followed one step: a dialog of a foreign window is hidden with it.
    w.Hidden = w.IsForeign() || (owner != windows_.end() && owner->second.IsForeign());
  }
}

void RailSession::ScheduleFallback() {
  // One timer serves all windows that are waiting for a match.
  if (fallbackScheduled_) return;
  fallbackScheduled_ = true;
  Later(8000, [this] {
    fallbackScheduled_ = false;
    if (matchedAny_) return;
    // No window was recognized in time, so filtering stops; otherwise a program whose id does not
    // contain its name would stay invisible.
    showAll_ = true;
    Log("no window named the program within 8 s: every window is shown");
    RecomputeHidden();
    SyncAll();
    UpdatePrograms();
  });
}

void RailSession::SetIcon(uint32_t id, bool big, const RailIconPicture& icon) {
  Win& w = GetOrCreate(id);
  // A small icon does not replace a big one that is already there.
  if (!big && w.HasIcon && w.IconBig) return;
  w.Icon = icon;
  w.HasIcon = true;
  w.IconBig = big;
  // If no local window exists yet, this makes SyncWindow apply the icon when it creates one.
  w.IconApplied = false;
  if (w.Window != nullptr) {
    w.Window->SetIcon(icon);
    w.IconApplied = true;
  }
  UpdatePrograms();
}

void RailSession::OnDesktop(const RailMsg& m) {
  if (unmonitored_) {
    unmonitored_ = false;
    Log("desktop monitored again");
  }
  const uint32_t id = m.ActiveWindow();
  // For 800 ms after a local activation the server's report is ignored, because it may still name
  // the previous window and would undo the user's click.
  if (!m.HasActiveWindow() || id == 0 || id == 0xFFFFFFFFu || Sys::TickMs() - lastLocalActivation_ < 800) return;
  if (id != activeId_ && sender_.Activate(id, true)) activeId_ = id;
  auto it = windows_.find(id);
  if (it != windows_.end() && it->second.Window != nullptr && it->second.Window->isVisible() &&
      !it->second.Window->isActiveWindow() && !it->second.IsPopup()) {
    bool otherActive = false;
    for (auto& [other, w] : windows_) {
      if (other != id && w.Window != nullptr && w.Window->isActiveWindow()) otherActive = true;
    }
    // The window is raised only when another window of this session is active, so focus is not
    // taken from other local programs.
    if (otherActive) it->second.Window->BringToFront();
  }
  UpdatePrograms();
}

// Popups are left out so that opening a menu or tooltip does not move the activation. activeId_
// changes only after a successful send, so a failed one is tried again next time.
void RailSession::Activate(uint32_t id) {
  auto it = windows_.find(id);
  if (it == windows_.end() || it->second.IsPopup()) return;
  lastLocalActivation_ = Sys::TickMs();
  if (id != activeId_ && sender_.Activate(id, true)) activeId_ = id;
}

void RailSession::ActivateProgram(uint32_t id) {
  lastLocalActivation_ = Sys::TickMs();
  auto it = windows_.find(id);
  if (it != windows_.end() && it->second.ShowState == 2) sender_.Command(id, 0xF120);
  // Sent even for the window already held as active, unlike in Activate, because the user asked
  // for it explicitly.
  if (sender_.Activate(id, true)) activeId_ = id;
  if (it != windows_.end() && it->second.Window != nullptr) it->second.Window->BringToFront();
  UpdatePrograms();
}

void RailSession::SysCommand(uint32_t id, int32_t state) {
  Log("window " + std::to_string(id) + " local state " + std::to_string(state));
  sender_.Command(id, state == 1 ? 0xF020 : state == 2 ? 0xF030 : 0xF120);
  // State 1 is minimized, and a window just minimized must not be activated again.
  if (state != 1) Activate(id);
}

// A new generation voids the checks still pending from an earlier call. ArmStartWatchdog uses the
// same counter, so each also cancels the other's pending work.
void RailSession::LaunchOrActivate() {
  ++generation_;
  CheckLaunch(generation_, Sys::TickMs() + 1500);
}

// Looks for windows the program already has open, for instance after reconnecting. While asked app
// ids are unanswered and none has matched, it tries again every 150 ms until the deadline, 1.5 s
// after the first call.
void RailSession::CheckLaunch(int32_t generation, int64_t deadline) {
  if (generation != generation_ || !sender_.HasSession()) return;
  bool waiting = false, matching = false;
  uint32_t first = 0;
  for (auto& [id, w] : windows_) {
    if (!w.CountsAsOpen()) continue;
    if (w.AppIdAsked && !w.AppIdKnown) waiting = true;
    if (w.AppIdMatches) {
      matching = true;
      if (first == 0 && w.InTaskbar()) first = id;
    }
  }
  if (!appName_.empty() && waiting && !matching && Sys::TickMs() < deadline) {
    Later(150, [this, generation, deadline] { CheckLaunch(generation, deadline); });
    return;
  }
  // Nothing open belongs to the program, or there is no name to tell by, so it is launched.
  if (appName_.empty() || !matching) {
    Exec(host_.RemoteAppProgram, host_.RemoteAppArgs);
    return;
  }
  Log("the program runs already");
  // first stays 0 when the matching windows have no taskbar entry; then nothing is launched or
  // raised.
  if (first != 0) ActivateProgram(first);
}

void RailSession::LaunchProgram() { Exec(host_.RemoteAppProgram, host_.RemoteAppArgs); }

void RailSession::Exec(const std::string& program, const std::string& arguments) {
  const std::string p(Sys::TrimAscii(program));
  if (p.empty() || !sender_.HasSession()) return;
  Log("launching " + p);
  // A launch means the session is wanted again, so a running countdown must not log it off.
  StopCountdown();
  pendingLaunches_.push_back(p);
  if (!sender_.Exec(p, std::string(Sys::TrimAscii(arguments)))) pendingLaunches_.pop_front();
}

void RailSession::OnExecResult(uint32_t code, uint32_t raw) {
  Log("execute result " + std::to_string(code) + " (" + std::to_string(raw) + ")");
  // LogOff sends its own command past pendingLaunches_, so its result must not be matched with a
  // launch or reported as a failure.
  if (loggedOff_) return;
  std::optional<std::string> pending;
  if (!pendingLaunches_.empty()) {
    // Results are paired with launches in the order in which they were sent.
    pending = pendingLaunches_.front();
    pendingLaunches_.pop_front();
  }
  if (code == 0) return;
  const std::string name = pending ? *pending : std::string(Sys::TrimAscii(host_.RemoteAppProgram));
  std::string message;
  switch (code) {
    case 1: message = Lang::Tr("서버에서 원격 프로그램을 시작할 수 없습니다 (RemoteApp 후크가 로드되지 않음)."); break;
    case 3: message = Lang::Tr("이 프로그램은 서버의 원격 프로그램 허용 목록에 없습니다."); break;
    case 7: message = Lang::Tr("원격 세션이 잠겨 있어 프로그램을 시작할 수 없습니다."); break;
    case 5: message = Lang::TrFormat("서버에서 프로그램을 찾을 수 없습니다: {0}", {name}); break;
    default: message = Lang::TrFormat("원격 프로그램을 시작하지 못했습니다 (코드 {0}).", {std::to_string(code)}); break;
  }
  // Once the program has shown a window, a failed launch is only a notice and the session goes on.
  // Before that the failure is final: it is reported once and the session is logged off.
  if (pending && hadWindows_) {
    if (Toast) Toast(message, 6000);
    // Exec stopped the countdown for this launch; without a new check a session with no windows
    // would stay open.
    CheckLastClosed();
    return;
  }
  if (failureShown_) return;
  failureShown_ = true;
  if (Failed) Failed(message, code == 3 ? KindNotAllowed : KindFailed);
  LogOff();
}

// Any window information or start result sets started_ and so satisfies the watchdog. Otherwise
// the failure is reported after 15 s, unless another one was reported already.
void RailSession::ArmStartWatchdog() {
  started_ = false;
  const int32_t generation = ++generation_;
  Later(15000, [this, generation] {
    if (generation != generation_ || started_ || failureShown_ || !sender_.HasSession()) return;
    Log("nothing started within 15 s");
    failureShown_ = true;
    if (Failed) Failed(Lang::Tr("원격 프로그램이 시작되지 않았습니다. 서버가 RemoteApp을 지원하는지 확인하세요."), KindFailed);
  });
}

void RailSession::UpdatePrograms() {
  // Set once, at the first program window that has a picture, and not cleared here. Until then
  // CheckLastClosed does nothing, so a slow start is not taken for a closed program.
  if (!hadWindows_) {
    for (auto& [id, w] : windows_) {
      if (w.IsCandidate() && w.IsAppWindow() && !w.Picture.isNull() && (w.AppIdMatches || showAll_)) hadWindows_ = true;
    }
  }
  std::vector<uint32_t> ids;
  for (auto& [id, w] : windows_) {
    if (w.InTaskbar()) ids.push_back(id);
  }
  // Only deleted windows lose their place. With the order 7, 9, cloaking 7 leaves 9 in the list,
  // and when 7 comes back it is first again.
  programOrder_.erase(std::remove_if(programOrder_.begin(), programOrder_.end(),
                                     [this](uint32_t id) { return windows_.count(id) == 0; }),
                      programOrder_.end());
  for (uint32_t id : ids) {
    if (std::find(programOrder_.begin(), programOrder_.end(), id) == programOrder_.end()) programOrder_.push_back(id);
  }
  std::vector<Program> next;
  for (uint32_t id : programOrder_) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
    const Win& w = windows_[id];
    next.push_back({w.Title, id, id == activeId_, w.ShowState == 2, w.HasIcon, w.Icon});
  }
  const bool changed = next != programs_;
  programs_ = std::move(next);
  // A window came back during the countdown, so the session stays.
  if (!programs_.empty() && countdown_.Active()) StopCountdown();
  if (changed && Changed) Changed();
}

bool RailSession::NoAppWindows() const {
  for (auto& [id, w] : windows_) {
    if (w.IsCandidate() && w.IsAppWindow()) return false;
  }
  return true;
}

// The program must have no window at two checks 800 ms apart, so a splash screen closing just
// before the main window opens does not start the countdown.
void RailSession::CheckLastClosed() {
  if (!hadWindows_ || !NoAppWindows() || unmonitored_) return;
  Later(800, [this] {
    if (!NoAppWindows()) return;
    Later(800, [this] {
      if (NoAppWindows()) StartCountdown();
    });
  });
}

int32_t RailCountdown::SecondsLeft() const {
  if (!active_) return 0;
  const int64_t left = deadline_ - Sys::TickMs();
  // Rounds up, so 19,001 ms shows as 20 and the last millisecond still as 1; 0 appears only when
  // the time is over.
  return left <= 0 ? 0 : static_cast<int32_t>((left + 999) / 1000);
}

void RailCountdown::Start(std::function<void()> tick, std::function<void()> end) {
  active_ = true;
  deadline_ = Sys::TickMs() + LengthMs;
  // The timer repeats, so past the deadline the end function has to stop it; the one from
  // StartCountdown does so first.
  timer_.Start(TickMs, TickMs, [this, tick = std::move(tick), end = std::move(end)] {
    if (Sys::TickMs() < deadline_) tick();
    else end();
  });
}

bool RailCountdown::Stop() {
  timer_.Stop();
  // Reports whether a countdown was running, so that StopCountdown announces a change only when
  // there was one.
  const bool was = active_;
  active_ = false;
  return was;
}

void RailSession::StartCountdown() {
  if (loggedOff_ || !sender_.HasSession() || unmonitored_ || countdown_.Active()) return;
  Log("the program's last window closed: logging off in 20 s");
  std::weak_ptr<int> alive = alive_;
  countdown_.Start(
      [this, alive] {
        // Each tick announces a change so that the displayed seconds are refreshed.
        if (!alive.expired() && Changed) Changed();
      },
      [this, alive] {
        if (alive.expired()) return;
        StopCountdown();
        // Checked again, because a window without a title does not stop the countdown through
        // UpdatePrograms.
        if (NoAppWindows()) LogOff();
      });
  if (Changed) Changed();
}

void RailSession::StopCountdown() {
  if (countdown_.Stop() && Changed) Changed();
}

int32_t RailSession::SecondsLeft() const { return countdown_.SecondsLeft(); }

// Ends the wait at once, yet still keeps the session if a window has opened meanwhile.
void RailSession::EndIfNoWindows() {
  StopCountdown();
  if (NoAppWindows()) LogOff();
}

void RailSession::LogOff() {
  if (loggedOff_ || !sender_.HasSession()) return;
  Log("logging the remote session off");
  // Stays false when the command could not be sent, so a later call can try again. After a
  // successful send, Finish follows in 1.5 s unless FinishIfLoggedOff comes first.
  loggedOff_ = sender_.Exec(LogOffCommand, "");
  if (loggedOff_) Later(1500, [this] { Finish(); });
}

void RailSession::Finish() {
  // Both the timer from LogOff and FinishIfLoggedOff can get here; the notice and Ended must come
  // once.
  if (finished_) return;
  finished_ = true;
  if (Toast) Toast(Lang::Tr("원격 프로그램이 모두 닫혀 세션을 마쳤습니다."), 4500);
  if (Ended) Ended();
}

// Tells the caller whether the session was ended by LogOff, and finishes it at once in that case.
bool RailSession::FinishIfLoggedOff() {
  if (!loggedOff_) return false;
  Finish();
  return true;
}

void RailSession::SendWorkArea() {
  // Starts at 0,0 because the remote desktop has its own origin; the local screen's offset is
  // added only when windows are placed.
  const bool sent = sender_.WorkArea(0, 0, screen_.width(), screen_.height());
  Log(std::string("work area ") + (sent ? "sent" : "not sent"));
}

void RailSession::OnScreensChanged() {
  if (!ScreenNow || !sender_.HasSession()) return;
  const auto [screen, scale] = ScreenNow();
  if (screen == screen_ && scale == scale_) return;
  auto text = [](QRect r, int32_t s) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height()) + " at " + std::to_string(s) + "%";
  };
  Log("screen " + text(screen_, scale_) + " -> " + text(screen, scale));
  // A screen that only moved keeps the remote size. The new origin still matters to SyncAll, which
  // is why screen_ is set before it runs.
  const bool resize = screen.size() != screen_.size() || scale != scale_;
  screen_ = screen;
  scale_ = scale;
  if (resize) sender_.Resize(screen_.width(), screen_.height(), scale_);
  SendWorkArea();
  SyncAll();
}

void RailSession::SendLanguage(uint32_t handle) {
  const int32_t language = static_cast<int32_t>(handle & 0xFFFF);
  if (language == 0) return;
  const uint32_t high = handle >> 16;
  // A high half that begins with F is not a layout id, so the language is used instead: 0xF0020409
  // gives language and layout 0x0409. Otherwise the high half is the layout.
  const int32_t layout = (high & 0xF000) == 0xF000 ? language : static_cast<int32_t>(high);
  if (language == lastLanguage_ && layout == lastLayout_) return;
  lastLanguage_ = language;
  lastLayout_ = layout;
  const bool sent = sender_.Language(language, layout);
  Log("keyboard language " + std::to_string(language) + "/" + std::to_string(layout) + (sent ? " sent" : " not sent"));
}

void RailSession::SendPointer(int32_t flags, QPoint p, bool extended) {
  lastPointer_ = Sys::TickMs();
  // From local device pixels to the remote desktop: with the screen at 1920,0 the point 1930,40 is
  // sent as 10,40.
  sender_.Mouse(flags, p.x() - screen_.x(), p.y() - screen_.y(), extended);
}

// After 250 ms moves the remote pointer to the bottom left corner, so that it does not keep
// hovering where it left a window. Pointer input sent since then, or a local window under the
// mouse, cancels this.
void RailSession::ParkPointerSoon() {
  const int64_t asked = Sys::TickMs();
  Later(250, [this, asked] {
    if (lastPointer_ > asked || !sender_.HasSession()) return;
    for (auto& [id, w] : windows_) {
      if (w.Window != nullptr && w.Window->underMouse()) return;
    }
    sender_.Mouse(0x0800, 0, screen_.height() < 2 ? 0 : screen_.height() - 1, false);
  });
}

void RailSession::OnFrames(const std::vector<RailWindowUpdate>& updates) {
  for (const RailWindowUpdate& u : updates) {
    Win& w = GetOrCreate(u.WindowId);
    bool fresh = false;
    RailRect rect = u.Rect;
    if (w.Picture.isNull() || w.Picture.width() != u.Width || w.Picture.height() != u.Height) {
      if (u.Width <= 0 || u.Height <= 0) continue;
      w.Picture = QImage(u.Width, u.Height, QImage::Format_ARGB32);
      w.Picture.fill(Qt::transparent);
      // The new image is blank and the update may cover just a part of it, so the whole picture is
      // copied.
      rect = {0, 0, u.Width, u.Height};
      fresh = true;
    }
    if (!sender_.Copy(u.WindowId, w.Picture, rect)) continue;
    if (w.Window != nullptr) w.Window->SetPicture(w.Picture);
    // Only a new picture can change the window's size or let it appear; for the rest SetPicture is
    // enough.
    if (fresh) SyncWindow(u.WindowId);
  }
  UpdatePrograms();
}

void RailSession::SyncAll() {
  // The ids are collected first so that SyncWindow does not run inside a loop over windows_.
  std::vector<uint32_t> ids;
  for (auto& [id, w] : windows_) ids.push_back(id);
  for (uint32_t id : ids) SyncWindow(id);
}

void RailSession::SyncWindow(uint32_t id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  Win& w = it->second;
  // A minimized window is shown too, which gives it a local window to restore from. Without a
  // picture nothing appears, so no empty frame is seen.
  const bool show = (w.IsShownNow() || (w.ShowState == 2 && w.IsCandidate())) && !w.Picture.isNull();
  if (!show) {
    if (w.Window != nullptr && w.Window->isVisible()) w.Window->hide();
    return;
  }
  if (w.Window == nullptr) w.Window = new RailWindow(*this, id, w.IsPopup());
  RailWindow& win = *w.Window;
  win.setWindowTitle(QString::fromStdString(w.Title.empty() ? host_.Title() : w.Title));
  win.SetShowInTaskbar(w.InTaskbar());
  win.SetTopmost((w.ExStyle & 0x8) != 0);
  if (w.HasIcon && !w.IconApplied) {
    win.SetIcon(w.Icon);
    w.IconApplied = true;
  }
  win.SetPicture(w.Picture);
  const int32_t bw = w.Picture.width(), bh = w.Picture.height();
  const bool maximized = w.ShowState == 3 && !w.IsPopup();
  int32_t top = w.MarginTop;
  // Side margins without a top one still leave a border line above, one pixel scaled and rounded
  // up: 1 at 100%, 2 at 125% and 150%.
  if (top == 0 && w.MarginLeft > 0 && !w.IsPopup()) top = (scale_ + 99) / 100;
  // In a crop, Width and Height hold the right and bottom margins, not a size.
  RailRect crop{w.MarginLeft, top, w.MarginRight, w.MarginBottom};
  // Maximized windows are not cropped, nor are those whose margins would leave nothing of the
  // picture.
  if (maximized || crop.X + crop.Width >= bw || crop.Y + crop.Height >= bh) crop = {};
  if (crop != RailRect{}) crop = RailWindow::MeasureEdges(w.Picture, crop);
  const bool minimized = w.ShowState == 2;
  win.SetState(minimized ? 1 : 0);
  win.SetCrop(crop);
  // The window's place and size after cropping: at 100,50 on a screen at 0,0, an 816x608 picture
  // with crop 8,1,8,8 gives 108,51 and 800x599.
  const QRect content(screen_.x() + w.X + crop.X, screen_.y() + w.Y + crop.Y, bw - crop.X - crop.Width,
                      bh - crop.Y - crop.Height);
  if (!minimized) win.Place(content.topLeft(), content.width(), content.height());
  if (!win.isVisible()) {
    // A hidden owner is not passed on; the window is then shown without one.
    auto owner = w.Owner != 0 ? windows_.find(w.Owner) : windows_.end();
    RailWindow* ownerWindow = owner != windows_.end() && owner->second.Window != nullptr &&
                                      owner->second.Window->isVisible()
                                  ? owner->second.Window
                                  : nullptr;
    win.ShowOwned(ownerWindow);
    // Placed again because the window system may choose its own position when a window is first
    // shown.
    if (!minimized) win.Place(content.topLeft(), content.width(), content.height());
    // Only windows that appear before the program counts as open come to the front; later ones do
    // not take the focus.
    if (!w.IsPopup() && !hadWindows_) win.BringToFront();
  }
  win.update();
  if (!w.IsPopup()) {
    const std::string geometry = std::to_string(bw) + "x" + std::to_string(bh) + " at " + std::to_string(w.X) + "," +
                                 std::to_string(w.Y) + " crop " + std::to_string(crop.X) + "," + std::to_string(crop.Y) +
                                 "," + std::to_string(crop.Width) + "," + std::to_string(crop.Height);
    if (geometry != w.LoggedGeometry) {
      w.LoggedGeometry = geometry;
      Log("window " + std::to_string(id) + " " + geometry);
    }
  }
}

void RailSession::RemoveOrphans() {
  for (RailWindow* win : RailWindow::All()) {
    // All() also holds windows of other sessions, which must be left alone.
    if (&win->Session() == this && windows_.count(win->WindowId()) == 0) {
      Log("window " + std::to_string(win->WindowId()) + " orphaned");
      win->CloseFromSession();
    }
  }
}

// The countdown and the timers go first so that none of their work meets half-closed windows. A
// second call, as from the destructor, finds no windows left to close.
void RailSession::Stop() {
  countdown_.Stop();
  timers_.clear();
  for (auto& [id, w] : windows_) {
    if (w.Window != nullptr) w.Window->CloseFromSession();
    w.Window = nullptr;
  }
  windows_.clear();
  if (tray_) tray_->Clear();
}

}  // namespace Pylonar::Rdp
