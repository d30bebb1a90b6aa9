// The SSH view's commands over the session, and its shell tools (ssh_view_tools.h): the
// server's operating system, the shell's folder, the shell integration, the running command
// and notify-when-done.
#include "main/ssh/session/ssh_view_tools.h"

#include "main/ssh/session/ssh_view.h"

#include "main/ssh/session/ssh_link.h"
#include "main/ssh/session/ssh_view_session.h"

#include <QPointer>
#include <QStringList>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/notices.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/ssh/shell_tools.h"
#include "main/ssh/text_util.h"
#include "main/kit/modal.h"
#include "main/kit/ui_timer.h"
#include "main/kit/window_notices.h"

namespace Pylonar::Ssh {

using Base::App;
using Base::Lang;

namespace {

// Delays of the integration steps, in milliseconds. Inject first looks 50 ms after the probe ends.
// It looks again 300 ms later if it runs while a probe is still under way, and 350 ms after new
// output.
constexpr int64_t InjectFirstMs = 50;
constexpr int64_t InjectProbeWaitMs = 300;
constexpr int64_t InjectOutputWaitMs = 350;
constexpr int64_t InjectLimitMs = 20000;
constexpr int64_t InjectTimeoutMs = 2000;
constexpr int64_t DoneTickMs = 1000;
// Silence needed before the watch reads the screen: 3 s from arming when nothing has arrived
// since, otherwise 2 s from the last data.
constexpr int64_t DoneQuietFirstMs = 3000;
constexpr int64_t DoneQuietMs = 2000;
constexpr int NoticeMs = 4500;

// An answer that is no list gives an empty vector.
std::vector<std::string> Rows(const QVariant& v) {
  std::vector<std::string> out;
  for (const QString& r : v.toStringList()) out.push_back(r.toStdString());
  return out;
}

// Runs `fn` on the UI thread while the view whose flag it is lives.
void OnUi(const std::weak_ptr<std::atomic<bool>>& alive, std::function<void()> fn) {
  UI::UiTimer::Post([alive, fn = std::move(fn)] {
    // The flag is read when the call runs, not when it is posted, so a view that goes while the
    // call waits in the queue is never touched.
    if (auto a = alive.lock(); a && a->load()) fn();
  });
}

// The same as a timer's callback (it copies the flag, never the view).
std::function<void()> UiCall(const std::weak_ptr<std::atomic<bool>>& alive, std::function<void()> fn) {
  // Two hops: the timer's callback only posts, and `fn` runs later on the UI thread. `fn` is
  // copied on each call, so a repeating timer can use it again.
  return [alive, fn = std::move(fn)] { OnUi(alive, fn); };
}

}  // namespace

// ---- commands over the session ----

namespace {
// One command over `client`: its output, else its error output; none when it failed or ran
// out of time (then `timedOut` tells whether the connection is still up).
std::optional<std::string> RunOn(const std::shared_ptr<SshClient>& client, const std::string& command, Hosts::HostOs os,
                                 int seconds, bool* timedOut) {
  if (timedOut) *timedOut = false;
  if (!client) return std::nullopt;
  try {
    auto r = client->Run(ShellTools::Prefixed(command, os), seconds * 1000LL);
    if (r.TimedOut) {
      // The flag stays false when the time ran out because the connection was lost. Callers can so
      // tell a slow command from a dead link.
      if (timedOut) *timedOut = client->IsConnected();
      return std::nullopt;
    }
    // The exit status is not looked at: `echo oops >&2; exit 3` gives "oops\n", and a command that
    // prints nothing gives an empty text, which is not the same as none.
    return r.Output.empty() ? r.Error : r.Output;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
}  // namespace

std::optional<std::string> SshView::Run(const std::string& command, int seconds, bool* timedOut) {
  if (timedOut) *timedOut = false;
  auto s = link_->Current();
  if (!s || State() != Connected) return std::nullopt;
  std::shared_ptr<SshClient> client;
  {
    // The lock covers only the copy of the pointer. The command may take `seconds` to finish, and
    // Inject needs the same mutex to write to the shell.
    std::lock_guard<std::mutex> g(s->mu);
    client = s->client;
  }
  return RunOn(client, command, host_.Os, seconds, timedOut);
}

std::function<std::optional<std::string>(const std::string&, int)> SshView::CommandRunner() {
  // The connection of now, for as long as it is the view's: a session that was torn down
  // (the view closed or connected again) runs nothing.
  std::weak_ptr<Session> session = link_->Current();
  // Copied so that the runner never reaches into the view. It keeps the system known at this
  // moment, even if Identified corrects the host later.
  Hosts::HostOs os = host_.Os;
  return [session, os](const std::string& command, int seconds) -> std::optional<std::string> {
    // The runner holds only a weak reference, so keeping it does not keep the session alive.
    // Between calls the session can go, and then every call gives none.
    auto s = session.lock();
    if (!s || s->stop) return std::nullopt;
    std::shared_ptr<SshClient> client;
    {
      std::lock_guard<std::mutex> g(s->mu);
      client = s->client;
    }
    return RunOn(client, command, os, seconds, nullptr);
  };
}

// ---- asking before the tab closes ----

void SshView::AskBeforeClose(QWidget* owner, std::function<void(bool)> go) {
  // Turns null if the widget is destroyed while the page is being asked. Without an owner the view
  // itself carries the question.
  QPointer<QWidget> asker(owner ? owner : this);
  std::weak_ptr<std::atomic<bool>> alive = alive_;
  tools_->RunningCommand([this, alive, asker, go = std::move(go)](std::optional<std::string> command) {
    // Nothing runs, or the view closed meanwhile: nothing to keep.
    auto a = alive.lock();
    // Tests for none, not for an empty text: an empty command means that something runs whose
    // command line is not in view, and that still asks.
    if (!command || !a || !a->load() || !asker) return go(true);
    go(tools_->ConfirmClose(asker, *command));
  });
}

// ---- the shell tools ----

// The tools' state under one lock.
struct SshViewTools::State {
  std::mutex mu;  // every field below
  ShellCwdTracker tracker;
  ShellMarks marks;
  std::optional<std::string> loginShell;
  bool probeDone = false;
  bool typed = false;
  int64_t readyAt = 0;
  // When the shell started by the steady clock of this PC: compared with the server's own
  // count of the shell's running time, it is real time even under a test clock.
  int64_t startedRealMs = 0;
  uint64_t generation = 0;  // one more for every shell that started
  std::weak_ptr<SshAttempt> session;
  std::unique_ptr<Sys::Timer> inject, timeout;
  std::vector<std::string> listMark;
  std::optional<std::string> valueMark;
  // The shell's process (0: not known) and the time of the last listing.
  int shellPid = 0;
  std::optional<int64_t> listedAt;
  // Notify when done: when it was armed, and whether a check is waiting for the page.
  int64_t armedAt = 0;
  bool checking = false;
};

SshViewTools::SshViewTools(SshView& view, Parts parts)
    : v_(view), p_(std::move(parts)), tools_(std::make_unique<State>()), integration_(SshView::Off) {}

SshViewTools::~SshViewTools() = default;

// ---- the server's operating system ----

void SshViewTools::Identified(const std::string& identification) {
  // The flag is set at once on the calling thread, while the host's own field changes later on the
  // UI thread. FollowUnsupported reads both, so a Start that comes before the posted call already
  // sees a Windows server.
  bool windows = ShellTools::ServerRunsWindows(identification);
  serverWindows_ = windows;
  OnUi(p_.alive, [this] {
    Hosts::HostOs now = ShellTools::OsAfter(p_.host.Os, serverWindows_);
    if (now != p_.host.Os) {
      App::Log("SSH host system " + std::string(Hosts::HostOsName(p_.host.Os)) + " -> " + Hosts::HostOsName(now) +
               " from the server's identification: " + p_.host.Title());
      p_.host.Os = now;
      auto* vault = Base::Platform::Vault();
      std::optional<Hosts::Host> saved;
      if (vault && !p_.host.Id.empty()) saved = vault->Find(p_.host.Id);
      if (saved && saved->Os != now) {
        // Starts from the vault's entry rather than the view's host, so only the system changes
        // and the other saved fields stay as the vault has them.
        Hosts::Host copy = saved->Clone();
        copy.Os = now;
        vault->Put(copy);
      }
    }
    v_.StatusChanged();
  });
}

// ---- the shell's folder ----

bool SshViewTools::FollowUnsupported() const { return p_.host.Os == Hosts::HostOs::WINDOWS || serverWindows_; }

// Takes the cheapest source that will do: the tracked folder when no prompt was seen, else the
// folder of the shell's process, and the tracked one again when the process cannot be found or
// asked. The commands block, each up to ListingTimeoutSec.
std::optional<std::string> SshViewTools::CurrentFolder() {
  if (FollowUnsupported() || v_.State() != UI::ISessionView::Connected) return std::nullopt;
  auto s = v_.Link().Current();
  if (!s) return std::nullopt;
  int pid;
  int64_t startedReal;
  std::optional<std::string> tracked;
  {
    std::lock_guard<std::mutex> g(tools_->mu);
    tracked = tools_->tracker.Cwd;
    if (tracked && !tools_->tracker.PromptSeen) return tracked;
    pid = tools_->shellPid;
    startedReal = tools_->startedRealMs;
    int64_t now = Sys::TickMs();
    bool list = pid == 0 && (!tools_->listedAt || now - *tools_->listedAt >= ShellTools::ListingEveryMs);
    // Noted before the listing runs, still under the lock: a second caller in the meantime gets
    // the tracked folder instead of starting a listing of its own. A failed listing also counts,
    // so the next try waits for ListingEveryMs.
    if (list) tools_->listedAt = now;
    if (pid == 0 && !list) return tracked;
  }
  if (pid == 0) {
    // Run without the tools' lock, because Output takes that lock for each chunk the shell sends
    // and would stall until the command ended.
    auto listing = v_.Run(ShellTools::ProcessListCommand, ShellTools::ListingTimeoutSec);
    if (listing) {
      // The shell's age in whole seconds, to match against the listing: started at 10000 ms and
      // asked at 75500 ms gives 65.
      if (auto found = ShellTools::ShellProcess(*listing, (Sys::SystemClock().TickMs() - startedReal) / 1000)) {
        pid = *found;
        std::lock_guard<std::mutex> g(tools_->mu);
        tools_->shellPid = pid;
      }
    }
  }
  if (pid != 0) {
    // The process id is kept but the folder is asked for on each call, since a `cd` changes it
    // without changing the process.
    if (auto out = v_.Run(ShellTools::FolderCommand(pid), ShellTools::ListingTimeoutSec))
      if (auto folder = ShellTools::FolderOf(*out)) return folder;
  }
  return tracked;
}

std::string SshViewTools::FolderFromTitle() const {
  std::optional<std::string> tracked;
  {
    std::lock_guard<std::mutex> g(tools_->mu);
    tracked = tools_->tracker.Cwd;
  }
  // The title is fetched after the lock is released, so the view's callback never runs under it.
  return ShellTools::FolderFromTitle(tracked, p_.pageTitle());
}

std::string SshViewTools::CwdPrefix() const {
  // An empty prefix leaves the command it is put before unchanged.
  if (FollowUnsupported()) return {};
  return ShellTools::CwdPrefix(FolderFromTitle());
}

// ---- shell integration ----

std::optional<std::string> SshViewTools::LoginShell() const {
  std::lock_guard<std::mutex> g(tools_->mu);
  return tools_->loginShell;
}

std::vector<std::string> SshViewTools::ListMark() const {
  std::lock_guard<std::mutex> g(tools_->mu);
  return tools_->listMark;
}

std::optional<std::string> SshViewTools::ValueMark() const {
  std::lock_guard<std::mutex> g(tools_->mu);
  return tools_->valueMark;
}

// Clears what belonged to the previous shell, then probes the new one on a thread of its own. The
// rest follows from timers and output: the probe arms Inject, Inject writes the script, and Output
// sees the ready mark.
void SshViewTools::Start(const std::shared_ptr<SshAttempt>& s) {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> g(tools_->mu);
    tools_->tracker.Reset();
    tools_->tracker.LoginUser = p_.host.User.empty() ? std::nullopt : std::optional<std::string>(p_.host.User);
    tools_->tracker.Home = s->home;
    tools_->typed = false;
    tools_->probeDone = false;
    tools_->loginShell.reset();
    tools_->listMark.clear();
    tools_->valueMark.reset();
    tools_->shellPid = 0;
    tools_->listedAt.reset();
    tools_->inject.reset();
    tools_->timeout.reset();
    // The 20 s limit for finding a prompt counts from here, so the probe's time is part of it.
    tools_->readyAt = Sys::TickMs();
    tools_->startedRealMs = Sys::SystemClock().TickMs();
    tools_->session = s;
    generation = ++tools_->generation;
  }
  commandRunning_ = false;
  if (FollowUnsupported()) {
    integration_ = SshView::Off;
    return;
  }
  integration_ = SshView::Pending;
  if (p_.closed()) return;
  v_.Link().Spawn([this, s, generation] {
    std::optional<std::string> out;
    std::shared_ptr<SshClient> client;
    {
      std::lock_guard<std::mutex> held(s->mu);
      client = s->client;
    }
    // A failed or timed-out probe leaves `out` empty. That is no error: the login shell just stays
    // unknown.
    try {
      if (client) {
        auto r = client->Run(ShellTools::Prefixed(ShellTools::ShellProbeCommand, p_.host.Os), ShellTools::ProbeTimeoutSec * 1000LL);
        if (!r.TimedOut) out = r.Output;
      }
    } catch (const std::exception&) {
    }
    // Held from the generation check until the timer is stored, so that no Start or Teardown can
    // come between and be left with a timer of the old shell.
    std::lock_guard<std::mutex> held(tools_->mu);
    if (generation != tools_->generation) return;  // a newer shell started meanwhile
    if (auto probed = out ? ShellTools::ParseProbe(*out) : std::nullopt) {
      tools_->tracker.Home = probed->first;
      tools_->loginShell = probed->second;
    }
    // Set after a failed probe too. Otherwise Inject would keep re-arming itself until the limit
    // instead of deciding on an unknown shell.
    tools_->probeDone = true;
    App::Log("SSH shell probe: login shell " + tools_->loginShell.value_or("unknown"));
    tools_->inject = Sys::GetClock().Schedule(InjectFirstMs, 0, UiCall(p_.alive, [this] { Inject(); }));
  });
}

// One look at the shell, on the UI thread. It ends in one of four ways: integration off, another
// look later, a wait for new output, or the script written. It works on a snapshot of the state,
// so the lock is free when `rearm` takes it again.
void SshViewTools::Inject() {
  std::shared_ptr<SshAttempt> s;
  std::string tail;
  bool typed, probeDone;
  int64_t readyAt;
  std::optional<std::string> shell;
  {
    std::lock_guard<std::mutex> g(tools_->mu);
    s = tools_->session.lock();
    tail = tools_->tracker.Tail;
    typed = tools_->typed;
    probeDone = tools_->probeDone;
    readyAt = tools_->readyAt;
    shell = tools_->loginShell;
  }
  // A call already posted can outlive its shell: it does nothing once the state has moved on or
  // the view has another session.
  if (integration_ != SshView::Pending || !s || s != v_.Link().Current() || s->stop) return;
  auto off = [this](const std::string& why) {
    integration_ = SshView::Off;
    App::Log("SSH shell integration off: " + why);
  };
  // The limit is checked only when this runs. At a silent question in a start-up file no timer is
  // armed, so the state stays Pending past 20 s, and the next output brings the look that switches
  // it off.
  if (typed || Sys::TickMs() - readyAt > InjectLimitMs) return off(typed ? "the user typed first" : "no prompt within 20 s");
  auto rearm = [this](int64_t ms) {
    std::lock_guard<std::mutex> g(tools_->mu);
    tools_->inject = Sys::GetClock().Schedule(ms, 0, UiCall(p_.alive, [this] { Inject(); }));
  };
  if (!probeDone) return rearm(InjectProbeWaitMs);
  // The host's option can only switch off: it counts when it is a boolean false, and a missing or
  // non-boolean value leaves the general setting in force. With the general setting off, no host
  // option switches it on.
  bool switchedOn = Base::Prefs::GetBool(SshView::IntegrationKey, true) &&
                    !(p_.host.Options.is_object() && p_.host.Options.contains(SshView::IntegrationOption) &&
                      p_.host.Options[SshView::IntegrationOption].is_boolean() && !p_.host.Options[SshView::IntegrationOption].get<bool>());
  if (!ShellMarks::Supported(switchedOn, FollowUnsupported(), p_.host.Os == Hosts::HostOs::OTHER, shell.value_or("")))
    return off("not supported for login shell " + shell.value_or("unknown"));
  // Only a shell's own prompt: a prompt sign right after a name, a folder or a bracket on a
  // last line that asks for no secret (a REPL's "> " or a question of a start-up file waits).
  std::string cleaned = PromptInfo::CleanText(tail);
  std::string last = ShellCwdTracker::LastLine(cleaned);
  bool secret = std::any_of(ShellCwdTracker::NotPromptTexts().begin(), ShellCwdTracker::NotPromptTexts().end(),
                            [&](const std::string& t) { return last.find(t) != std::string::npos; });
  if (!PromptInfo::EndsWithPrompt(cleaned) || !ShellTools::IsShellPrompt(last) || secret) return;  // new output re-arms
  // Set before the write because Output accepts the ready mark only in this state, and the shell
  // may answer at once. Output also stops arming new looks from here on.
  integration_ = SshView::Injected;
  {
    std::lock_guard<std::mutex> g(tools_->mu);
    // Hiding has to begin before the script is written, or the first part of its echo could reach
    // the page.
    tools_->marks.BeginHide();
  }
  try {
    std::lock_guard<std::mutex> g(s->mu);
    if (!s->shell) throw SshError("no shell");
    s->shell->Write(ShellTools::IntegrationScript());
  } catch (const std::exception& e) {
    // Whatever was held back since BeginHide is handed to the page, decoded like other output, so
    // a failed write loses no text of the shell.
    std::string held;
    {
      std::lock_guard<std::mutex> g(tools_->mu);
      held = tools_->marks.TakeHidden();
    }
    if (s->codec) held = s->codec->Decode(held);
    if (!held.empty()) p_.out([held](TermOutput& o) { o.Write(held); });
    return off(std::string("the script could not be written: ") + e.what());
  }
  App::Log("SSH shell integration injected");
  std::lock_guard<std::mutex> g(tools_->mu);
  tools_->timeout = Sys::GetClock().Schedule(InjectTimeoutMs, 0, UiCall(p_.alive, [this, codec = s->codec] {
      std::string held;
      {
        std::lock_guard<std::mutex> lock(tools_->mu);
        held = tools_->marks.TakeHidden();
      }
      if (codec) held = codec->Decode(held);
      if (!held.empty()) p_.out([held](TermOutput& o) { o.Write(held); });
      // The ready mark may have arrived before this timer was stored, when there was nothing for
      // Output to reset. The state is then Active, the exchange fails and the integration stays
      // on.
      int expected = SshView::Injected;
      if (integration_.compare_exchange_strong(expected, SshView::Off)) App::Log("SSH shell integration off: no answer within 2 s");
  }));
}

std::string SshViewTools::Output(const std::shared_ptr<SshAttempt>& s, const std::string& got, bool& folderMoved) {
  std::vector<ShellMarks::Mark> found;
  std::string shown;
  bool changed = false;
  folderMoved = false;
  {
    std::lock_guard<std::mutex> g(tools_->mu);
    // Works on the raw bytes. The marks come back in `found` in the order handled below, and
    // `shown` is what remains for the page.
    shown = tools_->marks.Process(got.data(), got.size(), found);
    for (const auto& m : found) {
      if (m.Name == ShellTools::ReadyMark) {
        int expected = SshView::Injected;
        // Only Injected turns into Active: a ready mark that comes after the time-out has set Off
        // changes nothing.
        if (integration_.compare_exchange_strong(expected, SshView::Active)) {
          tools_->timeout.reset();
          App::Log("SSH shell integration active");
        }
      } else if (m.Name == ShellTools::ListMark) {
        commandRunning_ = true;
        auto list = ShellTools::SplitList(m.Value);
        // An equal list raises no signal, but a value mark does each time. Running `ls` twice in a
        // row therefore signals the second run only when it ends.
        if (list != tools_->listMark) tools_->listMark = std::move(list), changed = true;
      } else if (m.Name == ShellTools::ValueMark) {
        tools_->valueMark = m.Value;
        commandRunning_ = false;
        changed = true;
      }
    }
    // The marks are ASCII, which no set's multi-byte characters contain: the text is decoded
    // after they are taken out, and the folder is tracked in the decoded text.
    if (s->codec) shown = s->codec->Decode(shown);
    if (!shown.empty()) {
      std::string_view tail(shown);
      // A large chunk is cut to its last TrackedTail bytes, as the current prompt stands at the
      // end.
      if (tail.size() > SshView::TrackedTail) tail = tail.substr(tail.size() - SshView::TrackedTail);
      folderMoved = tools_->tracker.Feed(tail) && tools_->tracker.Cwd;
    }
    // Each chunk puts a new timer in place of the waiting one, so the look comes once the output
    // pauses: chunks at 0, 200 and 300 ms lead to a look at 650 ms. Before the probe is done its
    // own timer takes care of this.
    if (integration_ == SshView::Pending && tools_->probeDone && !shown.empty())
      tools_->inject = Sys::GetClock().Schedule(InjectOutputWaitMs, 0, UiCall(p_.alive, [this] { Inject(); }));
  }
  // Posted after the lock is released, and once per chunk however many marks it held. Listeners
  // can call ListMark and ValueMark, which take the lock.
  if (changed) OnUi(p_.alive, [this] { MarksChanged(); });
  return shown;
}

void SshViewTools::Typed() {
  std::lock_guard<std::mutex> g(tools_->mu);
  // Stays set until the next Start, so one key before the script keeps it out of this shell for
  // good.
  tools_->typed = true;
}

void SshViewTools::Teardown() {
  integration_ = SshView::Off;
  commandRunning_ = false;
  std::lock_guard<std::mutex> g(tools_->mu);
  // Makes a probe still under way stale: it finds another number when it returns and arms nothing.
  ++tools_->generation;
  tools_->inject.reset();
  tools_->timeout.reset();
  // The text held back is dropped here, not shown as it is after a time-out.
  tools_->marks.TakeHidden();
  tools_->session.reset();
}

// ---- the running command ----

void SshViewTools::RunningCommand(std::function<void(std::optional<std::string>)> done) {
  // A shell kept in tmux goes on running on the server when the tab closes.
  if (v_.State() != UI::ISessionView::Connected || v_.Link().TmuxSession()) return done(std::nullopt);
  std::weak_ptr<std::atomic<bool>> alive = p_.alive;
  std::weak_ptr<TermOutput> out = p_.output();
  // Two questions in turn, the second only if no full-screen program is up. One that is gives an
  // empty text, since the rows then show the program and not its command line. If the view or the
  // page goes in between, the answer is none.
  p_.output()->Query("window.pylonar.altScreen()", [alive, out, done](const QVariant& alt) {
    auto a = alive.lock();
    auto o = out.lock();
    if (!a || !a->load() || !o) return done(std::nullopt);
    if (alt.toBool()) return done(std::string());
    o->Query("window.pylonar.cursorRows()", [done](const QVariant& rows) { done(ShellTools::RunningFromRows(Rows(rows))); });
  });
}

bool SshViewTools::ConfirmClose(QWidget* owner, const std::string& command) {
  std::string what = command.empty() ? Lang::Tr("프로그램") : command;
  return UI::Dialogs::Ask(owner, QString::fromStdString(Lang::Tr("실행 중인 명령")),
                          QString::fromStdString(Lang::TrFormat("터미널에서 {0}이(가) 아직 실행 중입니다. 탭을 닫을까요?", what)),
                          QString::fromStdString(Lang::Tr("닫기")), true);
}

// ---- notify when done ----

void SshViewTools::NotifyOff() {
  // The timer doubles as the on/off state that NotifyWhenDoneOn reports.
  doneTimer_.reset();
  tools_->checking = false;
  v_.StatusChanged();
}

namespace {
void MainNotify(QWidget* view, const std::string& text) {
  if (auto* notices = UI::WindowNotices::Holding(view)) notices->Notice(QString::fromStdString(text), QString(), NoticeMs);
}
}  // namespace

void SshViewTools::ToggleNotifyWhenDone() {
  if (doneTimer_) {
    NotifyOff();
    MainNotify(&v_, Lang::Tr("명령이 끝날 때 알리지 않습니다."));
    return;
  }
  tools_->armedAt = Sys::TickMs();
  tools_->checking = false;
  doneTimer_ = Sys::GetClock().Schedule(DoneTickMs, DoneTickMs, UiCall(p_.alive, [this] { CheckDone(); }));
  App::Log("SSH notify when done: on for " + p_.host.Title());
  MainNotify(&v_, Lang::Tr("지금 실행 중인 명령이 끝나면 알려 드립니다."));
  v_.StatusChanged();
}

void SshViewTools::CheckDone() {
  // A tick posted before the watch was switched off can still arrive, and a slow page may not have
  // answered the last one yet. Either is skipped.
  if (!doneTimer_ || tools_->checking) return;
  if (v_.State() == UI::ISessionView::Ended) {
    NotifyOff();
    NotifyDone(Lang::Tr("세션이 끝났습니다."));
    return;
  }
  // While the view is neither connected nor ended the watch stays armed and waits.
  if (v_.State() != UI::ISessionView::Connected) return;
  int64_t now = Sys::TickMs(), last = v_.Link().LastData(), armed = tools_->armedAt;
  // Armed at 10000 with nothing since, the first read comes from 13000 on. With the last data at
  // 15000 it comes from 17000 on.
  bool quiet = last <= armed ? now - armed >= DoneQuietFirstMs : now - last >= DoneQuietMs;
  if (!quiet) return;
  tools_->checking = true;
  // Nothing came since the watch was switched on: a prompt now was there already, and no
  // command ran to be reported.
  const bool silentSinceArmed = last <= armed;
  std::weak_ptr<std::atomic<bool>> alive = p_.alive;
  p_.output()->Query("window.pylonar.cursorRows()", [this, alive, silentSinceArmed](const QVariant& rows) {
    auto a = alive.lock();
    if (!a || !a->load()) return;
    // Cleared before the rows are judged, so that the next tick can ask again when they show no
    // finished command.
    tools_->checking = false;
    if (!doneTimer_) return;
    if (auto text = ShellTools::DoneFromRows(Rows(rows))) {
      // Switched off before reporting, so one arming gives at most one report.
      NotifyOff();
      if (silentSinceArmed) MainNotify(&v_, Lang::Tr("실행 중인 명령이 없어 알림을 껐습니다."));
      else NotifyDone(*text);
    }
  });
}

void SshViewTools::NotifyDone(const std::string& text) {
  std::string title = Lang::TrFormat("{0}: 명령이 끝났습니다", p_.host.Title());
  // An empty text is still a finish, and gets a general sentence as its body.
  std::string body = text.empty() ? Lang::Tr("터미널의 명령이 끝났습니다.") : text;
  App::Log("SSH command finished on " + p_.host.Title());
  if (Base::Prefs::GetBool(SshView::DoneToastKey, true) && p_.doneToast) {
    // The toast may be clicked long after the view has closed; the pointer is null then and the
    // click does nothing.
    QPointer<SshView> self(&v_);
    p_.doneToast(title, body, [self] {
      if (!self) return;
      // The view's tab comes forward in its window, then the terminal takes the keys.
      if (auto* notices = UI::WindowNotices::Holding(self)) notices->ShowView(self);
      self->window()->raise();
      self->window()->activateWindow();
      self->Terminal().Focus();
    });
  }
  Base::Notices::Post(SshView::DoneNoticeKind, title, body, SshView::DoneNoticeAction, p_.host.Id, "");
}

}  // namespace Pylonar::Ssh
