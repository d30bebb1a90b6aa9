/*
 * Drives a hidden web page that carries the participants' voices. Calls from other threads become
 * work posted to the UI thread, where the page, the handler and the waiting lists are used without
 * a lock; the voice flag has a mutex. The first Offer builds the page, commands wait until it
 * reports ready, and its messages return through OnPagePost to the figures callbacks or the
 * handler. CloseAll removes the page.
 */
#include "main/webremote/voice/friend_voice_host.h"

#include <QString>
#include <QWidget>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/prefs.h"
#include "main/link/rtc_peer.h"
#include "main/ssh/ui/page_host.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;

constexpr const char* PageName = "voice";

// The STUN servers the players' own links use, so that the voice finds the way they found:
// the ones the person chose, none else.
Json IceServers() {
  Json servers = Json::array();
  for (const std::string& url : Link::RtcPeer::ChosenStunServers()) servers.push_back(Json{{"urls", url}});
  return servers;
}

Ssh::PageFiles VoicePageFiles() {
  return Ssh::PageFiles{PageName, "voice_host.html", ":/pylonar/pages/voice/",
                        {{"voice_host.html", "text/html"}, {"voice_host.js", "text/javascript"}, {"voice_links.js", "text/javascript"}}};
}

}  // namespace

std::shared_ptr<FriendVoiceHost> FriendVoiceHost::Make(Neighbours n) {
  return std::shared_ptr<FriendVoiceHost>(new FriendVoiceHost(std::move(n)));
}

FriendVoiceHost::FriendVoiceHost(Neighbours n) : n_(std::move(n)) {}

// The last owner may be a session's thread: the page and its hidden window (its parent, so it
// goes after the page) are deleted on the UI thread.
FriendVoiceHost::~FriendVoiceHost() {
  if (!page_ && !window_) return;
  // Raw pointers keep the lambda copyable, as std::function requires. The member Post would not
  // do: its weak reference cannot be locked during destruction, so the deletion would be dropped.
  auto drop = [page = page_.release(), window = window_.release()] {
    delete page;
    delete window;
  };
  if (n_.post)
    n_.post(drop);
  else
    UI::UiTimer::Post(drop);
}

// Queued work holds a weak reference, so it does not keep the host alive and is dropped once the
// host is gone.
void FriendVoiceHost::Post(std::function<void(FriendVoiceHost&)> fn) {
  std::weak_ptr<FriendVoiceHost> weak = weak_from_this();
  auto run = [weak, fn = std::move(fn)] {
    if (auto self = weak.lock()) fn(*self);
  };
  if (n_.post)
    n_.post(std::move(run));
  else
    UI::UiTimer::Post(std::move(run));
}

void FriendVoiceHost::Offer(int participant, const std::string& offer) {
  Post([participant, offer](FriendVoiceHost& self) {
    self.EnsurePage();
    self.Command(Json{{DoKey, DoOffer}, {"participant", participant}, {DoOffer, offer}, {"iceServers", IceServers()}});
  });
}

void FriendVoiceHost::Close(int participant) {
  Post([participant](FriendVoiceHost& self) {
    if (self.page_) self.Command(Json{{DoKey, DoClose}, {"participant", participant}});
  });
}

// The flag is cleared at once, so a page built by a later offer starts with voice off unless
// SetLocalVoice has turned it on again. The handler goes too, so Listen is needed again.
void FriendVoiceHost::CloseAll() {
  {
    std::lock_guard lock(mu_);
    voiceOn_ = false;
  }
  Post([](FriendVoiceHost& self) {
    self.handler_ = nullptr;
    if (!self.page_) return;
    self.DisposePage();
    Base::App::Log("voice: the voice page is closed");
  });
}

void FriendVoiceHost::SetLocalVoice(bool on) {
  {
    std::lock_guard lock(mu_);
    voiceOn_ = on;
  }
  Post([on](FriendVoiceHost& self) {
    if (self.page_) self.Command(Json{{DoKey, DoVoice}, {"on", on}});
  });
}

void FriendVoiceHost::Listen(std::function<void(const Json&)> handler) {
  Post([handler = std::move(handler)](FriendVoiceHost& self) mutable { self.handler_ = std::move(handler); });
}

void FriendVoiceHost::Figures(std::function<void(const Json&)> done) {
  Post([done = std::move(done)](FriendVoiceHost& self) mutable {
    if (!self.page_) {
      if (done) done(Json::object());
      return;
    }
    // One answer serves every callback queued so far: of two quick calls, the first answer
    // completes both and the second finds the list empty.
    self.figures_.push_back(std::move(done));
    self.Command(Json{{DoKey, DoFigures}});
  });
}

void FriendVoiceHost::EnsurePage() {
  if (page_) return;
  // Never shown: the page only carries sound.
  window_ = std::make_unique<QWidget>();
  window_->setAttribute(Qt::WA_DontShowOnScreen);
  ready_ = false;
  waiting_.clear();
  std::weak_ptr<FriendVoiceHost> weak = weak_from_this();
  page_ = std::make_unique<Ssh::PageHost>(window_.get(), VoicePageFiles(), [weak](const QString& text) {
    if (auto self = weak.lock()) self->OnPagePost(text.toStdString());
  });
  page_->AllowVoice();
  page_->Load();
  bool on;
  {
    std::lock_guard lock(mu_);
    on = voiceOn_;
  }
  // The page starts with this PC's voice as it is now.
  Command(Json{{DoKey, DoVoice}, {"on", on}});
  Base::App::Log("voice: the voice page is opened");
}

void FriendVoiceHost::Command(const Json& command) {
  if (!ready_) {
    waiting_.push_back(command);
    return;
  }
  // Escaping to ASCII keeps characters such as U+2028 out of the script text, and invalid UTF-8 is
  // replaced where dump would otherwise throw.
  const std::string text = command.dump(-1, ' ', true, Json::error_handler_t::replace);
  page_->Run(QString::fromStdString("window.voice && window.voice.command(" + text + ")"));
}

void FriendVoiceHost::OnPagePost(const std::string& text) {
  const Json m = Base::JsonFields::Read(text, nullptr, {PageMessageMax, 8});
  if (!m.is_object()) return;
  const std::string kind = Base::JsonFields::Text(m, "kind");
  if (kind == ReadyKind) {
    if (ready_) return;
    // Must be set before the replay, or Command would put each command back into the waiting list.
    ready_ = true;
    auto waiting = std::exchange(waiting_, {});
    for (const auto& c : waiting) Command(c);
    return;
  }
  if (kind == FiguresKind) {
    auto waiting = std::exchange(figures_, {});
    const auto links = m.find("links");
    const Json figures = links != m.end() && links->is_object() ? *links : Json::object();
    for (auto& done : waiting)
      if (done) done(figures);
    return;
  }
  if (handler_) handler_(m);
}

void FriendVoiceHost::DisposePage() {
  page_.reset();
  window_.reset();
  ready_ = false;
  waiting_.clear();
  // Requests the page can no longer answer end with an empty object, so their callers are not left
  // waiting.
  auto waiting = std::exchange(figures_, {});
  for (auto& done : waiting)
    if (done) done(Json::object());
}

}  // namespace Pylonar::Web
