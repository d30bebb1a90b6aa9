/*
 * Hosts friends in a session on this PC, from the invite to the last goodbye. The first friend's
 * connection becomes the session's own (FirstFriend); a later one gets a BrowserFriend with its
 * own peer, added through the roster (MoreFriend). MakeFriendsSide ties the session, the roster
 * and the friends' video lanes together, and SessionEnded takes it all down again. `mu_` guards
 * the current session, roster, frames, friends and invite; the methods copy or take these out
 * under it and call other objects after letting go. Callbacks hold weak pointers, so one that
 * comes late finds nothing and does nothing.
 */
#include "main/webremote/friends/friend_hosting.h"

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/prefs.h"
#include "main/text/friend_keys.h"
#include "main/webremote/video/browser_desk.h"
#include "main/webremote/video/friend_filter.h"
#include "platform/clock.h"
#include "platform/wait_deadline.h"

namespace Pylonar::Web {
namespace {

using Json = nlohmann::json;
using FI = FriendInvite;

void Log(const std::string& line) { Base::App::Log("play together: " + line); }

// One marker byte goes before the JSON text, which tells it from the video chunks on the same
// channel. Invalid UTF-8, in a name for example, is replaced instead of making dump throw.
std::vector<uint8_t> Framed(const Json& m) {
  const std::string text = m.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::vector<uint8_t> out;
  out.reserve(text.size() + 1);
  out.push_back(WebRemote::Session::JsonFrame);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// Asks the session's encoder for a key frame (`force`: at once, else at most every 1.5 s).
void KeyFrameOf(const std::weak_ptr<WebRemote::Session>& ws, bool force) {
  // The desk is looked up anew for each request, so a session that is over, or whose desk is of
  // another kind, just ignores it.
  auto s = ws.lock();
  if (!s || s->Ended()) return;
  if (auto desk = std::dynamic_pointer_cast<BrowserDesk>(s->DeskPart())) desk->AskKeyFrame(force);
}

}  // namespace

// A friend who joined a running friend session: its own peer and control channel, kept alive
// by its messages (20 s of silence ends it), its input through the session's roster.
class FriendHosting::BrowserFriend final : public RosterFriend, public std::enable_shared_from_this<BrowserFriend> {
 public:
  // `loss`: the friend's loss report on its datagrams and whether it cuts the rate, for the
  // session's one encode.
  using LossFn = std::function<void(const Video::LossReport&, bool cut)>;
  // `codecsTold`: the friend told the codecs its browser decodes (the stream may need another).
  // `closing`: the friend's peer closes after its goodbye, once it ended; done when it is closed.
  using ClosingFn = std::function<void(std::shared_future<void>)>;
  BrowserFriend(std::weak_ptr<FriendRoster> roster, std::shared_ptr<Link::RtcPeer> peer, Link::RtcPeer::PipePtr pipe,
                int number, std::shared_ptr<FriendFrames> frames, std::function<void(bool)> keyFrame, LossFn loss,
                std::shared_ptr<Game::PadBus> pads, std::function<void()> codecsTold, ClosingFn closing)
      : roster_(std::move(roster)),
        peer_(std::move(peer)),
        pipe_(std::move(pipe)),
        number_(number),
        last_(Sys::TickMs()),
        frames_(std::move(frames)),
        keyFrame_(std::move(keyFrame)),
        loss_(std::move(loss)),
        codecsTold_(std::move(codecsTold)),
        closing_(std::move(closing)) {
    // The friend's one pad: the pads' own ordering and 3 s watchdog, their feedback back to it.
    Game::ChannelSession c;
    // A weak pointer to this object cannot be had inside its constructor, so the pad's callbacks
    // take plain `this`. `pad_` is a member, and the destructor stops its pads before the other
    // members go.
    c.ended = [this] { return ended_.load(); };
    c.queue = [this](const Json& m) { Send(m); };
    pad_ = std::make_unique<Game::VideoChannel>(std::move(c), std::move(pads));
  }
  ~BrowserFriend() override { pad_->StopPads(); }

  // Needs the object to be owned by a shared_ptr already, and the friend to be in the roster,
  // which is told to welcome it by number. The handlers are set before the welcome goes out, so an
  // answer to it finds them.
  void Start() {
    std::weak_ptr<BrowserFriend> weak = weak_from_this();
    pipe_->Closed = [weak] {
      if (auto self = weak.lock()) self->End(LinkLostReason, true);
    };
    pipe_->SetHandler([weak](std::vector<uint8_t> bytes) {
      if (auto self = weak.lock()) self->OnMessage(bytes);
    });
    Send(Json{{"type", "welcome"}});
    // The picture: the stream's information at once, then frames from the next key frame. The
    // lane is there before the friend hears it is ready, so that no stream message (a target's
    // status) sent after that passes it by.
    if (frames_) {
      // The lane holds the pipe and not the friend, so the frames do not keep the friend alive.
      // Remove, called in End, lets the pipe go again.
      frames_->Add(number_, FriendFrames::Lane{[pipe = pipe_](const std::vector<uint8_t>& m) { return pipe->Send(m); },
                                               [pipe = pipe_] { return pipe->BufferedAmount(); }});
      if (keyFrame_) keyFrame_(true);
    }
    if (auto roster = roster_.lock()) roster->Welcome(number_);
    // Its video channel: game frames go out on it, its pad's states come in on it. One its
    // browser opened with its first channel is taken as well as a later one.
    connection_ = peer_->PipeOpened.connect([weak](std::shared_ptr<Link::IPipe> opened) {
      if (auto self = weak.lock()) self->OnChannel(opened);
    });
    // The signal is connected before the early channels are fetched, so one that opens in between
    // is not missed. OnChannel takes one at a time, whichever way it came.
    for (auto& early : peer_->TakeUnheard()) OnChannel(early);
    // End sets `ended_` before it takes this lock. So either the check here sees the end and
    // starts no timer, or End finds the timer and cancels it.
    std::lock_guard lock(timerMu_);
    if (ended_.load()) return;
    timer_ = Sys::GetClock().Schedule(1000, 1000, [weak] {
      if (auto self = weak.lock()) self->Tick();
    });
  }

  bool Send(const Json& m) override {
    if (ended_.load()) return false;
    return pipe_->Send(Framed(m));
  }

  // The pipe's close, a bye, the silence timer and the roster can all come here; the exchange lets
  // the first one through and its reason counts. The frames are removed first, so that no new
  // frame picks this friend while it leaves.
  void End(const std::string& reason, bool) override {
    if (ended_.exchange(true)) return;
    if (frames_) frames_->Remove(number_);
    // This goes straight to the pipe, because Send refuses everything once `ended_` is set.
    pipe_->Send(Framed(Json{{"type", "bye"}, {"reason", reason}}));
    connection_.disconnect();
    {
      std::lock_guard lock(timerMu_);
      if (timer_) timer_->Cancel();
    }
    if (auto roster = roster_.lock()) roster->Remove(number_, reason);
    // The goodbye leaves before the peer closes; the hosting's quit waits for the close.
    auto closed = std::make_shared<std::promise<void>>();
    // The future is handed over before the thread starts, so a quit from here on can wait for this
    // close.
    if (closing_) closing_(closed->get_future().share());
    // End may be running inside the pipe's own handler or the timer, so the pause and the peer's
    // disposal get a thread of their own. It holds the friend and the peer until both are done
    // with, and sets the promise last, so that whoever waited finds this thread's references
    // already dropped.
    std::thread([peer = peer_, self = shared_from_this(), closed]() mutable {
      self->pad_->StopPads();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      peer->Dispose();
      peer.reset();
      self.reset();
      closed->set_value();
    }).detach();
  }

  std::vector<std::string> Codecs() override {
    std::lock_guard lock(codecsMu_);
    return codecs_;
  }

  static constexpr const char* LinkLostReason = "link-lost";

 private:
  // The friend's first codec list tells the codecs its browser decodes (later ones change
  // nothing).
  void TellCodecs(const Json& list) {
    if (codecsKnown_.exchange(true)) return;
    auto words = Base::JsonFields::Texts(list, Game::GameMode::ListKey);
    std::string shown;
    // The words come from the friend's browser; each is cut to 16 characters for the log line,
    // while the stored list keeps them whole.
    for (const auto& w : words) shown += (shown.empty() ? "" : ", ") + w.substr(0, 16);
    Log("friend " + std::to_string(number_ + 1) + " decodes " + (shown.empty() ? std::string("only H.264") : shown));
    {
      std::lock_guard lock(codecsMu_);
      codecs_ = std::move(words);
    }
    // Called after the list is stored and the lock is released, since the desk it reaches may ask
    // for the friends' codecs in turn, which ends in Codecs and the same mutex.
    if (codecsTold_) codecsTold_();
  }

  // Takes a message channel with the video label and ignores any other. One is held at a time: a
  // second is refused while the first is open, and once that has closed a new one is welcome.
  void OnChannel(const std::shared_ptr<Link::IPipe>& opened) {
    auto channel = std::dynamic_pointer_cast<Link::RtcPeer::MessagePipe>(opened);
    if (!channel || channel->Label() != Game::VideoChannel::Label || ended_.load()) return;
    {
      std::lock_guard lock(videoMu_);
      if (video_) {
        Log("a second video channel of a friend is ignored");
        return;
      }
      video_ = channel;
    }
    std::weak_ptr<BrowserFriend> weak = weak_from_this();
    // The close handler keeps the bare address for comparing. A shared pointer to the channel,
    // stored in the channel's own handler, would keep it alive for good.
    const void* token = channel.get();
    channel->Closed = [weak, token] {
      auto self = weak.lock();
      if (!self) return;
      if (self->frames_) self->frames_->ClearDatagrams(self->number_, token);
      std::lock_guard lock(self->videoMu_);
      if (self->video_.get() == token) self->video_.reset();
    };
    channel->SetHandler([weak](std::vector<uint8_t> bytes) {
      if (auto me = weak.lock()) me->OnMessage(bytes);
    });
    Log("a friend's video channel is open");
    if (frames_) {
      // The lane owns the channel through its two functions until ClearDatagrams with the same
      // token, or the friend's removal, drops them. The forced key frame after it matters because
      // the friend takes no frames between the change of lanes and the next key frame.
      frames_->SetDatagrams(number_, FriendFrames::DatagramLane{
                                         [channel](const uint8_t* d, size_t n) { return channel->Send(d, n); },
                                         [channel] { return channel->BufferedAmount(); }, token});
      if (keyFrame_) keyFrame_(true);
    }
  }

  // A loss report on the friend's datagrams: its own parity, and the session's recovery and
  // rate (the rate, once the session's own browser has gone, only from the worst friend's).
  void OnLoss(const Json& report) {
    const auto r = DeskLoss::Read(report);
    if (!r || !frames_) return;
    const auto o = frames_->Loss(number_, *r, Sys::TickMs());
    if (o.parityAfter != o.parityBefore)
      Log("friend " + std::to_string(number_ + 1) + "'s parity " + std::to_string(o.parityBefore) + " % -> " +
          std::to_string(o.parityAfter) + " %");
    const auto roster = roster_.lock();
    // The report is passed on either way, as recovery needs it; only the cut depends on the
    // roster, and without a roster there is none.
    const bool setsRate = roster && roster->LossSetsRate(number_, *r);
    if (loss_) loss_(*r, o.cut && setsRate);
  }

  // Serves both the control pipe and the video channel. Any message counts as a sign of life, even
  // an empty or unreadable one, since the time is noted before the checks. Texts from the friend
  // carry no marker byte, so the first byte must be the opening brace. Pad states,
  // acknowledgements, loss reports and codec lists end here; the roster is offered the rest before
  // the basic answers below.
  void OnMessage(const std::vector<uint8_t>& bytes) {
    last_ = Sys::TickMs();
    if (bytes.empty() || bytes[0] != '{' || ended_.load()) return;
    auto m = ::Pylonar::Base::JsonFields::Read<Json>(::Pylonar::Base::JsonFields::AsText(bytes));
    if (m.is_discarded() || !m.is_object()) return;
    const std::string type = Base::JsonFields::Text(m, "type");
    if (type == Game::VideoChannel::GamepadType) {
      // A friend has exactly one pad: pad 0, or no pad index at all.
      Json state = m;
      // A state without an index becomes pad 0, and one that names pad 1 is dropped.
      if (!state.contains(Game::VideoChannel::PadKey)) state[Game::VideoChannel::PadKey] = 0;
      if (Base::JsonFields::Int(state, Game::VideoChannel::PadKey, -1) == 0) pad_->HandleGamepad(state);
      return;
    }
    if (type == "ack") {
      if (const auto n = m.find("frame"); frames_ && n != m.end() && n->is_number_integer())
        frames_->Acknowledge(number_, n->get<int64_t>());
      return;
    }
    if (type == DeskWire::LossType) {
      OnLoss(m);
      return;
    }
    if (type == Game::GameMode::CodecsType) {
      TellCodecs(m);
      return;
    }
    auto roster = roster_.lock();
    // A ping can carry a loss report. It is read before the roster sees the message, because the
    // roster may take the ping and end the handling there.
    if (type == "ping")
      if (const auto loss = m.find(DeskWire::LossType); loss != m.end()) OnLoss(*loss);
    if (roster && roster->HandleFriendMessage(number_, m)) return;
    if (type == "ping") {
      Json pong{{"type", "pong"}};
      // The ping's `n` goes back as it came, whatever its type, so the sender can match the answer
      // to its question.
      if (auto n = m.find("n"); n != m.end()) pong["n"] = *n;
      Send(pong);
    } else if (type == "bye") {
      End("bye", true);
    } else if (type == DeskWire::KeyFrameType && keyFrame_) {
      // The friend's own request is not forced and so falls under the desk's limit on key frames;
      // joining and a change of lanes force one.
      keyFrame_(false);
    }
  }

  void Tick() {
    if (ended_.load()) return;
    // Checked once a second, so the end comes up to about a second after the limit: with 20 s
    // allowed and the last message at 5000 ms, a tick at 25000 ms still passes and the next one
    // ends the friend.
    if (Sys::TickMs() - last_.load() > SilenceMs) End(LinkLostReason, true);
  }

  std::weak_ptr<FriendRoster> roster_;
  std::shared_ptr<Link::RtcPeer> peer_;
  Link::RtcPeer::PipePtr pipe_;
  const int number_;
  std::atomic<int64_t> last_;
  std::atomic<bool> ended_{false};
  std::mutex timerMu_;
  std::unique_ptr<Sys::Timer> timer_;
  std::shared_ptr<FriendFrames> frames_;
  std::function<void(bool)> keyFrame_;
  LossFn loss_;
  // Guards `video_`, which the channel's close handler may clear while another channel is being
  // offered.
  std::mutex videoMu_;
  std::shared_ptr<Link::RtcPeer::MessagePipe> video_;
  std::unique_ptr<Game::VideoChannel> pad_;
  boost::signals2::scoped_connection connection_;
  std::function<void()> codecsTold_;
  ClosingFn closing_;
  std::atomic<bool> codecsKnown_{false};
  std::mutex codecsMu_;
  std::vector<std::string> codecs_;
};

FriendHosting::FriendHosting(Neighbours n) : n_(std::move(n)) {
  // The other neighbours may be empty and are checked where they are used; `web` is used without a
  // check, hence the refusal here.
  if (!n_.web) throw std::invalid_argument("friend hosting needs the web remote service");
}

FriendHosting::~FriendHosting() = default;

// To be called once a shared_ptr owns the object, as the hooks take their weak pointer from it. A
// voice change is posted, not handled where it arises, and the posted work locks the weak pointer
// again, so waiting work does not keep the hosting alive.
void FriendHosting::Install() {
  std::weak_ptr<FriendHosting> weak = weak_from_this();
  voice_->changed = [weak] {
    if (auto self = weak.lock()) self->Post([weak] {
        if (auto me = weak.lock()) me->VoiceChanged();
      });
  };
  n_.web->SetOwnSessionHook([weak](WebRemote::Session& s) {
    if (auto self = weak.lock()) self->ReadyOwnSession(s);
  });
}

// The invite is ended before the closing friends are collected. Each of the two waits has its own
// limit of QuitWaitMs, so together they can take twice that.
void FriendHosting::Quit() {
  std::shared_ptr<FriendInvite> invite;
  {
    std::lock_guard lock(mu_);
    invite = std::exchange(invite_, nullptr);
  }
  if (invite) {
    invite->Stop(Cancelled);
    invite->Wait(QuitWaitMs);
  }
  // The friends whose peers still close after their goodbye.
  std::vector<std::shared_future<void>> closings;
  {
    std::lock_guard lock(mu_);
    closings.swap(closings_);
  }
  if (!Sys::WaitAll(closings, QuitWaitMs)) Log("a friend's connection was still closing at the quit");
}

void FriendHosting::FriendClosing(std::shared_future<void> closed) {
  std::lock_guard lock(mu_);
  // Closes that are done are dropped with each new one, so the list does not grow as friends come
  // and go. Waiting for zero seconds only asks whether a future is ready.
  std::erase_if(closings_, [](const std::shared_future<void>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  closings_.push_back(std::move(closed));
}

// Without a `post` the work runs right here on the caller's thread, so no lock that the work may
// need can be held around this call.
void FriendHosting::Post(std::function<void()> fn) {
  if (n_.post)
    n_.post(std::move(fn));
  else
    fn();
}

// Passes the full list of names as it stands now, not a change to it. After the session has ended
// there is no roster and the list is empty, which clears the players shown.
void FriendHosting::TellPlayers() {
  if (!n_.players) return;
  std::vector<std::string> names;
  for (const auto& row : Rows()) names.push_back(row.name);
  Post([players = n_.players, names] { players(names); });
}

// The callback is copied and then called without the lock, so it may itself call methods here that
// take `mu_`, such as SetStatusCallback.
void FriendHosting::Report(const Json& m) {
  Status status;
  {
    std::lock_guard lock(mu_);
    status = status_;
  }
  if (status) status(m);
}

bool FriendHosting::Enabled() { return Base::Prefs::GetBool(WebRemote::DesktopSetting, false); }

// No value means that an invite can be made. The checks run from the general to the particular, so
// the switch is named before the sign-in and that before another session. A running friend session
// does not block.
std::optional<std::string> FriendHosting::BlockReason() {
  if (!Enabled()) return std::string(SwitchedOff);
  if (!n_.cloud || !n_.cloud()) return std::string(SignedOut);
  auto current = n_.web->Current();
  if (!current || current->Ended() || current->friendSession) return std::nullopt;
  // The account's own browser on the desk blocks nothing: a friend joins its session.
  if (auto own = RunningOwn()) return OwnBlockReason(own);
  return std::string(OtherSession);
}

// An ended session counts as none, even while `session_` still points to it until SessionEnded has
// run. Roster and Frames follow the same rule, so the three agree with each other.
std::shared_ptr<WebRemote::Session> FriendHosting::Session() {
  std::lock_guard lock(mu_);
  auto s = session_.lock();
  return s && !s->Ended() ? s : nullptr;
}

std::shared_ptr<FriendRoster> FriendHosting::Roster() {
  std::lock_guard lock(mu_);
  auto s = session_.lock();
  return s && !s->Ended() ? roster_ : nullptr;
}

// `more` tells an invite into the running session from one that starts a session. It decides two
// things: what is checked when a friend wants in, and whether MoreFriend or FirstFriend gets the
// connection.
void FriendHosting::MakeInvite(bool more) {
  auto cloud = n_.cloud ? n_.cloud() : nullptr;
  std::weak_ptr<FriendHosting> weak = weak_from_this();
  auto report = [weak](const Json& m) {
    if (auto self = weak.lock()) self->Report(m);
  };
  if (!cloud) {
    report(Json{{FI::TypeKey, FI::InviteType}, {FI::StateKey, FI::Failed}, {FI::ErrorKey, FI::FailedError}});
    return;
  }
  // Asked when a friend is about to join, not when the invite is made, because the desk may have
  // been taken or the session filled up in the meantime.
  auto canAccept = [weak, more] {
    auto self = weak.lock();
    if (!self) return false;
    if (more) return self->CanInvite();
    auto current = self->n_.web->Current();
    return !current || current->Ended() || current->friendSession;
  };
  auto onFriend = [weak, more](std::shared_ptr<Link::RtcPeer> peer, Link::RtcPeer::PipePtr pipe, std::string name) {
    auto self = weak.lock();
    if (!self) {
      // With the hosting gone nobody else would take this connection over, so it is closed here.
      peer->Dispose();
      return;
    }
    if (more)
      self->MoreFriend(std::move(peer), std::move(pipe), name);
    else
      self->FirstFriend(std::move(peer), std::move(pipe), name);
  };
  auto invite = std::make_shared<FriendInvite>(cloud, report, canAccept, onFriend, n_.makePeer);
  std::shared_ptr<FriendInvite> old;
  {
    std::lock_guard lock(mu_);
    // The new invite takes its place before the old one is stopped and before Make runs, so Decide
    // and CancelInvite already find it when its first report arrives.
    old = std::exchange(invite_, invite);
    const auto s = session_.lock();
    // Kept for comparison with the session that ends: SessionEnded stops the invite if it was made
    // during that session, and leaves it alone if it was made afterwards.
    inviteIn_ = s && !s->Ended() ? s.get() : nullptr;
  }
  if (old) old->Stop(Cancelled);
  invite->Make();
}

void FriendHosting::StartInvite(int screen, uint64_t window, Status status) {
  // Comes before the new callback is stored, so what the old invite reports while it stops still
  // goes to the callback that was set for it. It also happens when the feature is switched off.
  CancelInvite();
  if (!Enabled()) return;
  // With the account's own browser on the desk, the friend joins that session and sees what
  // it sees.
  auto own = RunningOwn();
  {
    std::lock_guard lock(mu_);
    status_ = std::move(status);
    window_ = own ? 0 : window;
    screen_ = own ? 0 : screen;
  }
  if (own) return OwnInvite(own, false, true);
  Log("an invite for screen " + std::to_string(screen + 1) + (window ? ", one window" : ""));
  MakeInvite(false);
}

uint64_t FriendHosting::SharedWindow() {
  std::lock_guard lock(mu_);
  return window_;
}

// Window 0 means that no single window is shared, and then nothing has to be in front. With a
// window shared but no way to ask for the active one, the answer is no.
bool FriendHosting::WindowFront(uint64_t window) {
  if (window == 0) return true;
  return n_.activeWindow && n_.activeWindow() == window;
}

// Leaves the shared window and screen as they are, since the new friend joins the picture that is
// already running.
void FriendHosting::NewInvite(Status status) {
  CancelInvite();
  {
    std::lock_guard lock(mu_);
    status_ = std::move(status);
  }
  MakeInvite(true);
}

void FriendHosting::Decide(bool accept) {
  std::shared_ptr<FriendInvite> invite;
  {
    std::lock_guard lock(mu_);
    invite = invite_;
  }
  if (invite) invite->Decide(accept);
}

// The invite is taken out under the lock but stopped outside it: its reports come through Report,
// which locks `mu_` itself.
void FriendHosting::CancelInvite() {
  std::shared_ptr<FriendInvite> invite;
  {
    std::lock_guard lock(mu_);
    invite = std::exchange(invite_, nullptr);
  }
  if (invite) invite->Stop(Cancelled);
}

void FriendHosting::SetStatusCallback(Status status) {
  // Without a running session the callback stays, so an invite that is still open keeps reporting
  // to whoever made it.
  if (!Session()) return;
  std::lock_guard lock(mu_);
  status_ = std::move(status);
}

// Builds the session around the friend's connection and sets its hooks before Serve starts it, so
// that its first message already finds them. The roster must exist before the window and message
// hooks, which point to it.
void FriendHosting::FirstFriend(std::shared_ptr<Link::RtcPeer> peer, Link::RtcPeer::PipePtr pipe,
                                const std::string& name) {
  // A friend's session is restricted, and as a friend session it never carries this PC's
  // clipboard whatever its flag says.
  auto session = std::make_shared<WebRemote::Session>(*n_.web, peer, pipe, SessionWord, SessionWord, name, true, 0);
  session->friendSession = true;
  const uint64_t window = SharedWindow();
  // The picture follows what the invite shares: its window, else its screen.
  int screen;
  {
    std::lock_guard lock(mu_);
    screen = screen_;
  }
  // A window goes before a screen: window 1234 gives the window prefix and "1234", no window and
  // screen 2 give the monitor prefix and "2". With neither, the scope is left unset.
  if (window)
    session->supportScope = std::string(Game::CaptureTarget::WindowPrefix) + std::to_string(window);
  else if (screen > 0)
    session->supportScope = std::string(Game::CaptureTarget::MonitorPrefix) + std::to_string(screen);
  session->friends.mayPoint = [weak = weak_from_this()] {
    auto self = weak.lock();
    return self && self->FriendsMayPoint();
  };
  // The window is captured by value, so a later invite for another window does not change what
  // counts as in front for this session.
  session->friends.windowFront = [weak = weak_from_this(), window] {
    auto self = weak.lock();
    return self && self->WindowFront(window);
  };
  std::weak_ptr<FriendHosting> weak = weak_from_this();
  session->friends.end = [weak](WebRemote::Session& s) {
    if (auto self = weak.lock()) self->SessionEnded(s);
  };
  // A friend's key question for the person here: the first friend's come through its session's
  // own filter, the others' through the roster.
  session->friends.askOwner = [weak](const std::string& who, const std::string& key) {
    if (auto self = weak.lock()) self->AskOwner(who, key);
  };
  auto [roster, frames] = MakeFriendsSide(*session, name, window, session->friends.windowFront, {});
  // The shared window going away holds every player's input back until it is there again.
  session->friends.windowAway = [wr = std::weak_ptr<FriendRoster>(roster)](bool away) {
    if (auto r = wr.lock()) r->SharedWindowAway(away);
  };
  // The session's own browser talks as the friends do: its voice messages go to the roster as
  // participant 0's, and its link report in each ping is kept for the players' panel (the ping
  // is answered as ever).
  session->friends.primaryMessage = [wr = std::weak_ptr<FriendRoster>(roster)](const Json& m) {
    const std::string type = Base::JsonFields::Text(m, FriendRoster::TypeKey);
    // The result says whether the message is dealt with: false lets the session go on handling it,
    // as a ping needs, and true keeps it from the session, as for voice, even if the roster has
    // already gone.
    if (type == FriendRoster::PingType) {
      if (auto r = wr.lock()) r->PrimaryReport(m);
      return false;
    }
    if (type != FriendRoster::VoiceType) return false;
    if (auto r = wr.lock()) r->HandleVoice(m, 0);
    return true;
  };
  {
    // Stored before Serve, because SessionEnded ignores a session that is not the stored one; a
    // session that ended at once would otherwise leave its roster and frames behind. Friends left
    // over from an earlier session are dropped here too.
    std::lock_guard lock(mu_);
    session_ = session;
    roster_ = roster;
    frames_ = frames;
    friends_.clear();
    invite_.reset();
  }
  Log(name + " joined over " + peer->SelectedPair());
  n_.web->Serve(session);
  Report(Json{{FI::TypeKey, FI::FriendType}, {FI::StateKey, FI::Joined}, {FI::NameKey, name}});
  TellPlayers();
}

// Wires both directions: the session's hooks lead to the frames and the roster, and the roster's
// Host functions lead back to the session. The way back holds the session weakly, since the
// session's hooks own the frames and a strong pointer in the roster would keep a finished session
// alive.
FriendHosting::FriendsSide FriendHosting::MakeFriendsSide(WebRemote::Session& s, const std::string& primaryName,
                                                          uint64_t window, std::function<bool()> foreground,
                                                          std::function<bool()> mayPlay,
                                                          std::function<void(const Json&)> events) {
  std::weak_ptr<WebRemote::Session> ws = s.weak_from_this();
  std::weak_ptr<FriendHosting> weak = weak_from_this();
  FriendsSide side;
  // One encode for every player: the desk hands each frame and each stream information message
  // to the browser friends' lanes.
  auto frames = side.frames = std::make_shared<FriendFrames>();
  s.friends.frames = [frames](const WebRemote::Session::SendItem& item, const WebRemote::Session::Datagrams* game) {
    return frames->Frame(item, game);
  };
  s.friends.info = [frames](const Json& info) { frames->Info(info); };
  s.friends.hold = [frames](int slot, int64_t frame) { return frames->Hold(slot, frame); };
  FriendRoster::Host h;
  // A friend's input enters the session as plain JSON bytes through Received, in the form a
  // browser's own message has, without the marker byte. False tells the roster that the session is
  // gone.
  h.queueInput = [ws](const Json& m) {
    auto session = ws.lock();
    if (!session) return false;
    const std::string text = m.dump(-1, ' ', false, Json::error_handler_t::replace);
    session->Received(std::vector<uint8_t>(text.begin(), text.end()));
    return true;
  };
  h.sendPrimary = [ws](const Json& m) {
    if (auto session = ws.lock()) session->Queue(m);
  };
  h.sendPrimaryNow = [ws](const Json& m) {
    if (auto session = ws.lock()) session->Send(m);
  };
  h.closePrimary = [ws] {
    if (auto session = ws.lock()) session->Peer().Dispose();
  };
  h.primaryGone = [ws] {
    if (auto session = ws.lock()) session->MarkPrimaryGone();
  };
  h.keyFrame = [ws] { KeyFrameOf(ws, true); };
  h.hangup = [ws](const std::string& reason, bool notify) {
    if (auto session = ws.lock()) session->Hangup(reason, notify);
  };
  // A session that no longer exists counts as ended.
  h.ended = [ws] {
    auto session = ws.lock();
    return !session || session->Ended();
  };
  // The extra listener gets the event as it is, even when the hosting has gone. For the status
  // callback it is turned into a friend message: "joined" stays joined, any other event becomes
  // ended with its reason. RunningKey is set on both, which the messages of FirstFriend and
  // SessionEnded do not have.
  h.uiEvent = [weak, events](const Json& e) {
    if (events) events(e);
    auto self = weak.lock();
    if (!self) return;
    const bool joined = Base::JsonFields::Text(e, "event") == "joined";
    Json m{{FI::TypeKey, FI::FriendType}, {FI::StateKey, joined ? FI::Joined : FI::EndedState},
           {FI::NameKey, Base::JsonFields::Text(e, "name")}, {RunningKey, true}};
    if (!joined) m[FI::ReasonKey] = Base::JsonFields::Text(e, "reason");
    self->Report(m);
    self->TellPlayers();
  };
  h.askOwner = [weak](const std::string& who, const std::string& key) {
    if (auto self = weak.lock()) self->AskOwner(who, key);
  };
  h.releaseButton = n_.releaseButton;
  h.isAllowed = [](const std::string& k) { return FriendKeys::Allowed(k); };
  h.allowedKeysMessage = [] { return FriendFilter::KeysMessage(); };
  h.pointerPlay = [weak] {
    auto self = weak.lock();
    return self && self->FriendsMayPoint();
  };
  h.friendsMayPlay = std::move(mayPlay);
  h.foreground = std::move(foreground);
  h.hasSharedWindow = [window] { return window != 0; };
  // A guarded key is treated like an unknown one here, so the roster sees no difference between
  // them.
  h.knownKey = [](const std::string& k) { return Text::FriendKeySet::IsKnown(k) && !Text::FriendKeySet::IsGuarded(k); };
  h.primaryName = primaryName;
  // The Host is moved in, so all its functions have to be set above this line.
  auto roster = side.roster = std::make_shared<FriendRoster>(std::move(h), voice_, n_.voiceHost);
  // The one encode is in a codec every friend's browser decodes.
  s.friends.codecs = [wr = std::weak_ptr<FriendRoster>(roster)] {
    auto r = wr.lock();
    return r ? r->FriendCodecs() : std::vector<std::vector<std::string>>{};
  };
  // The roster keeps this listener, so a strong pointer to itself in it would never let it go.
  roster->SetVoiceListener([wr = std::weak_ptr<FriendRoster>(roster)](const Json& m) {
    if (auto r = wr.lock()) r->OnVoiceHostMessage(m);
  });
  // The session's own browser leaving (its bye, its channel closing) hands the session over to
  // the friends who play on; without friends it ends the session as ever.
  s.friends.primaryLeaving = [wr = std::weak_ptr<FriendRoster>(roster)](const std::string& reason) {
    auto r = wr.lock();
    if (!r || !r->HasFriends()) return false;
    r->MarkPrimaryGone(reason);
    return true;
  };
  return side;
}

// The question can arise on a connection's thread; posting it moves it to where the owner's side
// does its work. The name and key are copied, as the caller's strings may be gone by then.
void FriendHosting::AskOwner(const std::string& who, const std::string& key) {
  std::weak_ptr<FriendHosting> weak = weak_from_this();
  Post([weak, who, key] {
    if (auto me = weak.lock()) me->KeyAsked(who, key);
  });
}

void FriendHosting::MoreFriend(std::shared_ptr<Link::RtcPeer> peer, Link::RtcPeer::PipePtr pipe,
                               const std::string& name) {
  auto roster = Roster();
  std::shared_ptr<BrowserFriend> made;
  std::shared_ptr<FriendFrames> frames;
  std::weak_ptr<WebRemote::Session> ws;
  {
    std::lock_guard lock(mu_);
    frames = frames_;
    ws = session_;
  }
  // The friend is made inside Add because its number, which its lane and its messages use, is
  // known only there. A missing roster or a refusal by it both leave `added` false, and the
  // connection is closed below.
  const bool added = roster && roster->Add(name, [&](int number) {
    auto loss = [ws](const Video::LossReport& r, bool cut) {
      auto s = ws.lock();
      // The desk is fetched for each report and not kept, so a report that comes after the
      // session's end is dropped.
      if (auto desk = s && !s->Ended() ? std::dynamic_pointer_cast<BrowserDesk>(s->DeskPart()) : nullptr)
        desk->LossPart().FriendLoss(r, cut);
    };
    auto codecsTold = [ws] {
      auto s = ws.lock();
      if (auto desk = s && !s->Ended() ? std::dynamic_pointer_cast<BrowserDesk>(s->DeskPart()) : nullptr)
        desk->FriendCodecsChanged();
    };
    auto closing = [weak = weak_from_this()](std::shared_future<void> closed) {
      if (auto self = weak.lock()) self->FriendClosing(std::move(closed));
    };
    made = std::make_shared<BrowserFriend>(
        roster, peer, pipe, number, frames, [ws](bool force) { KeyFrameOf(ws, force); }, loss, n_.pads, codecsTold,
        closing);
    return made;
  });
  if (!added) {
    Log(name + " could not join: the session is full or over");
    peer->Dispose();
    return;
  }
  {
    std::lock_guard lock(mu_);
    // The friend is stored before Start, and the invite that brought it has done its work, so it
    // is let go without being stopped.
    friends_.push_back(made);
    invite_.reset();
  }
  // Start comes last: it sends the welcome and asks the roster to welcome the number, so the
  // roster must already have the friend.
  made->Start();
}

void FriendHosting::SessionEnded(WebRemote::Session& s) {
  std::shared_ptr<FriendRoster> roster;
  std::shared_ptr<FriendInvite> invite;
  {
    std::lock_guard lock(mu_);
    auto mine = session_.lock();
    // Only the stored session may clear the fields; the late end of an older one must not take
    // down its successor.
    if (mine.get() != &s) return;
    // The fields are emptied before anyone is told, so Rows and Session already answer that
    // nothing runs while the goodbyes go out.
    roster = std::exchange(roster_, nullptr);
    // An invite the play window made once this session was over is the next session's.
    if (inviteIn_ == &s) invite = std::exchange(invite_, nullptr);
    frames_.reset();
    session_.reset();
  }
  if (invite) invite->Stop(Cancelled);
  const char* reason = FriendRoster::FriendsReason(s.EndReason());
  if (roster) {
    // Runs without `mu_`: ending a BrowserFriend calls FriendClosing, which takes that lock to
    // note the pending close.
    roster->EndFriends(reason);
    roster->StopAllVoice();
  }
  {
    std::lock_guard lock(mu_);
    // Dropping the friends now cuts no goodbye short, as each one's closing thread holds its
    // friend until the peer is closed.
    friends_.clear();
  }
  Log("the friend session ended");
  Report(Json{{FI::TypeKey, FI::FriendType}, {FI::StateKey, FI::EndedState}, {FI::ReasonKey, reason}});
  TellPlayers();
}

void FriendHosting::EndSession() {
  // Only hangs up. The fields are cleared by SessionEnded, which the session's `end` hook calls.
  if (auto s = Session()) s->Hangup(Ended, false);
}

int FriendHosting::SessionRate() {
  auto s = Session();
  auto desk = s ? std::dynamic_pointer_cast<BrowserDesk>(s->DeskPart()) : nullptr;
  // 0 stands for no running session as well as for a desk that is not a browser's.
  return desk ? desk->MeasuredKbps() : 0;
}

std::shared_ptr<FriendFrames> FriendHosting::Frames() {
  std::lock_guard lock(mu_);
  auto s = session_.lock();
  return s && !s->Ended() ? frames_ : nullptr;
}

// Counts the roster's rows: with two there is room for one more, with three there is none.
// MakeInvite's check asks this again when the friend arrives, since two invites in a row could
// otherwise overfill the session.
bool FriendHosting::CanInvite() { return Session() && Rows().size() < 3; }

std::vector<FriendRoster::Row> FriendHosting::Rows() {
  auto roster = Roster();
  return roster ? roster->Rows(true) : std::vector<FriendRoster::Row>{};
}

void FriendHosting::RemoveParticipant(int number) {
  auto roster = Roster();
  if (!roster) return;
  // With a single participant left, removing anyone ends the session, whatever the number.
  // Otherwise number 0 is the session's own browser, which leaves while the friends play on, and
  // another number is a friend to be put out.
  if (roster->Rows(true).size() < 2) {
    EndSession();
  } else if (number == 0) {
    roster->PrimaryLeave();
  } else {
    roster->Kick(number);
  }
}

std::set<std::string> FriendHosting::AllowedKeys() { return FriendKeys::Get(); }

void FriendHosting::SetAllowedKeys(const std::set<std::string>& keys) {
  // The keys are stored first, because the roster's `isAllowed` reads them from there when it is
  // told of the change.
  FriendKeys::Set(keys);
  if (auto roster = Roster()) roster->AllowedKeysChanged();
}

void FriendHosting::AnswerKey(const std::string& key, bool allow) {
  if (allow && Text::FriendKeySet::IsKnown(key)) {
    // The allowed keys are widened before the roster hears the answer, so the key already works
    // when the friend learns of it. A refusal leaves the stored keys as they were.
    auto keys = AllowedKeys();
    keys.insert(key);
    SetAllowedKeys(keys);
  }
  if (auto roster = Roster()) roster->AnswerKeyRequest(key, allow);
}

bool FriendHosting::FriendsMayPoint() { return Base::Prefs::GetBool(PointerSetting, false); }

void FriendHosting::SetFriendsMayPoint(bool on) {
  // Setting the same value again writes nothing and sends the friends no message.
  if (FriendsMayPoint() == on) return;
  Base::Prefs::SetBool(PointerSetting, on);
  Log(on ? "friends may use the pointer" : "friends may not use the pointer");
  if (auto roster = Roster()) roster->PointerPermissionChanged();
}

void FriendHosting::SetVoice(bool on) {
  auto roster = Roster();
  if (!roster) return;
  {
    // The old state belongs to the previous setting and is cleared together with the switch, so
    // the two are never seen mixed. The lock ends before `changed` runs, since that may lead
    // straight to code that reads the status.
    std::lock_guard lock(voice_->statusMu_);
    voice_->status_.on = on;
    voice_->status_.state.reset();
  }
  if (voice_->changed) voice_->changed();
  if (n_.voiceHost) n_.voiceHost->SetLocalVoice(on);
  roster->SetLocalVoice(on);
}

}  // namespace Pylonar::Web
