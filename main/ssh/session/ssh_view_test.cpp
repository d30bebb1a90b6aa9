// The SSH view against Debian's sshd on loopback, with a recording output in place of the
// terminal page: log-in by key and by password (and the order they are tried in), through a
// jump sshd, the end kinds, automatic reconnection on the fake clock, and closing.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <QApplication>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/designs/connecting/connect_card.h"
#include "main/hosts/port_forward.h"
#include "main/ssh/known_hosts.h"
#include "main/ssh/session/session_forwards.h"
#include "main/ssh/session/ssh_view.h"
#include "main/ssh/session/ssh_view_info.h"
#include "main/ssh/session/ssh_link.h"
#include "main/ssh/session/testdata/ssh_view_fixture.h"
#include "main/ssh/testdata/ssh_server.h"
#include "platform/process.h"
#include "testsupport/fake_clock.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"
#include "testsupport/ports.h"

namespace Pylonar::Ssh {
namespace {

using Hosts::Host;
using Tests::App;
using Tests::Recorder;
using Tests::SshServer;
using Tests::SshViewTest;

// A view starts its attempt when its terminal reports ready, so the tests call OnReady() and then
// pump the event loop until a state shows. They poll because connecting, output and closing all
// finish some time after the call that starts them.
TEST_F(SshViewTest, KeyLogInShowsTheShellTypingRunsAndClosingEndsTheServerSession) {
  Host h = MakeHost(server_);
  h.PrivateKey = server_.BootKey();
  auto view = MakeView(h, std::string());  // a host with a key: the source answers empty
  view->Terminal().OnReady();
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->State() == UI::ISessionView::Connected; })) << rec_->Text();
  EXPECT_EQ(view->Link().AuthMethodUsed(), Base::Lang::Tr("공개 키"));
  ASSERT_EQ(questions_.size(), 1u);  // a new server is asked about
  EXPECT_FALSE(questions_[0].Changed);
  // The remote shell works out the sum. The echo of the typed line reads pylonar-$((6*7)), so
  // finding pylonar-42 proves that the command ran and not just that the text was echoed.
  view->SendText("echo pylonar-$((6*7))\r");
  ASSERT_TRUE(Shows("pylonar-42")) << rec_->Text();
  EXPECT_GT(view->Link().BytesOut(), 0);
  // Run hands back the command's output with its newline. A missing result becomes an empty string
  // through value_or, which fails the comparison instead of throwing.
  EXPECT_EQ(view->Run("echo run-$((2+3))", 10).value_or(""), "run-5\n");
  // The session's process must be seen first. Without this wait, the count of zero after closing
  // could also mean that it had never been noticed.
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return SessionProcesses() > 0; }));
  view->Close();
  view.reset();
  EXPECT_TRUE(Pylonar::Tests::PumpUntil([&] { return SessionProcesses() == 0; })) << "the server still serves the closed tab";
}

TEST_F(SshViewTest, PasswordLogInAndAFailedLogInForgetsTheCachedPassword) {
  if (!server_.OwnUser()) GTEST_SKIP() << "password log-in needs the test user (run as root)";
  Host h = MakeHost(server_);
  {
    auto view = MakeView(h, server_.Password());
    view->Terminal().OnReady();
    // The first view logs in and closes within its own block, so its state and its object are gone
    // before the wrong password is tried.
    ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->State() == UI::ISessionView::Connected; })) << rec_->Text();
    EXPECT_EQ(view->Link().AuthMethodUsed(), Base::Lang::Tr("암호"));
    view->Close();
  }
  // A wrong password: authentication fails, the cache is emptied, so the next try asks again.
  asked_.clear();
  // asked_ was emptied just above, so it counts this view's questions alone: one for the failed
  // attempt and one for the reconnect.
  auto view = MakeView(h, std::string("wrong"));
  view->Terminal().OnReady();
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return !view->Link().LastError().empty(); })) << rec_->Text();
  EXPECT_EQ(view->State(), UI::ISessionView::Ended);
  EXPECT_NE(view->Link().LastError().find(Base::Lang::Tr("인증에 실패했습니다")), std::string::npos) << view->Link().LastError();
  view->Reconnect();
  // A second question is the proof that the password was forgotten. Had "wrong" stayed cached, the
  // reconnect would have used it unasked and the size would stay at 1.
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return asked_.size() == 2; })) << rec_->Text();
}

TEST_F(SshViewTest, ARefusedKeyIsNotOfferedToTheNextQuestionAndNothingToTryEndsTheAttempt) {
  Host h = MakeHost(server_);
  // A key the server does not know, and an empty answer: refused, and the next question
  // gets the host without its key.
  auto other = Tests::RunTool({"sh", "-c", "d=$(mktemp -d) && ssh-keygen -q -t ed25519 -N '' -f $d/k && cat $d/k && rm -r $d"});
  // Empty output means that no key was made. The host would then carry no key at all and the test
  // would no longer exercise a refusal.
  ASSERT_FALSE(other.empty());
  h.PrivateKey = other;
  auto view = MakeView(h, std::string());
  view->Terminal().OnReady();
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return !view->Link().LastError().empty(); })) << rec_->Text();
  view->Reconnect();
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return asked_.size() == 2; }));
  EXPECT_FALSE(asked_[0].PrivateKey.empty());
  EXPECT_TRUE(asked_[1].PrivateKey.empty());

  // No key, no password, the question cancelled: no connection is tried.
  Host bare = MakeHost(server_);
  // nullopt from the source is a cancel and ends the attempt. The empty string given to the view
  // above means "no password" and lets the attempt go on with the key.
  auto cancelled = MakeView(bare, std::nullopt);
  cancelled->Terminal().OnReady();
  ASSERT_TRUE(Shows(Base::Lang::Tr("연결을 취소했습니다.")));
  EXPECT_EQ(cancelled->State(), UI::ISessionView::Ended);
}

TEST_F(SshViewTest, AChangedHostKeyIsRefusedWithTheWarning) {
  Host h = MakeHost(server_);
  h.PrivateKey = server_.BootKey();
  {
    // This first visit records the server's key. Without it the later question would be about a
    // new server and Changed would be false.
    auto view = MakeView(h, std::string());
    view->Terminal().OnReady();
    ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->State() == UI::ISessionView::Connected; })) << rec_->Text();
    view->Close();
  }
  std::string why;
  ASSERT_TRUE(server_.SwapHostKey(&why)) << why;
  // The user's answer turns to no, and the old questions are dropped so that index 0 below is the
  // one about the swapped key.
  answer_ = false;
  questions_.clear();
  auto view = MakeView(h, std::string());
  view->Terminal().OnReady();
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return !view->Link().LastError().empty(); })) << rec_->Text();
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_TRUE(questions_[0].Changed);
  EXPECT_TRUE(questions_[0].Dangerous);
  EXPECT_EQ(view->Link().LastError(), KnownHosts::RejectedText());
}

// exit ends the shell; killing the server's side of the connection is a network loss.
TEST_F(SshViewTest, EndKindsOfExitAndOfAKilledConnection) {
  Host h = MakeHost(server_);
  h.PrivateKey = server_.BootKey();
  auto view = MakeView(h, std::string());
  view->Terminal().OnReady();
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->State() == UI::ISessionView::Connected; })) << rec_->Text();
  view->SendText("exit\r");
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->Link().LastEnd().has_value(); })) << rec_->Text();
  // The test rules out a network loss and accepts the other kinds, then looks for the text of
  // whichever kind was recorded.
  EXPECT_NE(*view->Link().LastEnd(), SshView::EndKind::Network);
  EXPECT_EQ(view->State(), UI::ISessionView::Ended);
  EXPECT_TRUE(Shows(SshLink::EndText(*view->Link().LastEnd())));

  view->Reconnect();
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->State() == UI::ISessionView::Connected; })) << rec_->Text();
  // pkill must have something to hit. Run before the server's session process exists, it would
  // match nothing and the connection would stay up.
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return SessionProcesses() > 0; }));
  // SIGKILL cannot be caught, so the server's side has no chance to end the session in an orderly
  // way, and the client sees the connection break.
  Sys::RunProcess({"pkill", "-KILL", "-f", server_.SessionPattern()}, {.timeoutMs = Pylonar::Tests::Scaled(5000)});
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->State() == UI::ISessionView::Ended; })) << rec_->Text();
  EXPECT_EQ(view->Link().LastEnd(), SshView::EndKind::Network);
}

TEST_F(SshViewTest, ThroughAJumpHost) {
  SshServer target;
  std::string why;
  if (!target.Start(&why)) GTEST_SKIP() << why;
  // The fixture's server plays the jump host and the second sshd is the target. Each has its own
  // key, so a log-in with the wrong host's key would be refused.
  Host jump = MakeHost(server_);
  jump.Name = "jump";
  jump.PrivateKey = server_.BootKey();
  Host h = MakeHost(target);
  h.PrivateKey = target.BootKey();
  h.JumpHostId = jump.Id;
  // The host stores just the id of its jump host, and the view turns it into a host through this
  // lookup. The lambda holds its own copy of jump; an unknown id gives nullopt.
  auto view = MakeView(h, std::string(), [jump](const std::string& id) -> std::optional<Host> {
    if (id == jump.Id) return jump;
    return std::nullopt;
  });
  view->Terminal().OnReady();
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->State() == UI::ISessionView::Connected; })) << rec_->Text();
  EXPECT_EQ(questions_.size(), 2u);  // the jump host's key and the target's
  // Text sent by the program (not typed) while the shell helpers are being set up would be
  // hidden with their echo: wait until they are in place or given up.
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] {
    return view->Tools().Integration() == SshView::Active || view->Tools().Integration() == SshView::Off;
  })) << rec_->Text();
  view->SendText("echo via-$((40+2))\r");
  EXPECT_TRUE(Shows("via-42")) << rec_->Text();
  view->Close();
}

// A loopback HTTP server that answers every request with `body`.
class HttpStub {
 public:
  explicit HttpStub(std::string body) : body_(std::move(body)) {
    // sin_port stays 0 from the braces, so bind takes a free port picked by the system and
    // getsockname reads it back. The thread starts last, when fd_ and port_ are set.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The short poll keeps the loop from blocking in accept. With no client it looks at stop_
        // about every 50 ms, so the destructor's join returns soon.
        if (::poll(&p, 1, 50) <= 0) continue;
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        char buf[4096];
        pollfd q{c, POLLIN, 0};
        // The request's content does not matter, but it is read before the reply: closing a TCP
        // socket with unread data can reset the connection and cost the client the answer. A
        // client that sends nothing is given up after the wait, and others queue meanwhile.
        if (::poll(&q, 1, static_cast<int>(Pylonar::Tests::Scaled(5000))) > 0) (void)::recv(c, buf, sizeof buf, 0);
        // Content-Length lets curl know when the body is whole; "forwarded-hello" gives 15. Each
        // connection carries one reply and is then closed.
        std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n" + body_;
        (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  // The order matters: the thread uses fd_ until it has been joined, so the socket is closed after
  // that. Closed earlier, its number could be given to another file while the thread still polls
  // it.
  ~HttpStub() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int Port() const { return port_; }

 private:
  std::string body_;
  int fd_ = -1, port_ = 0;
  // Written by the test's thread and read by the server's, hence atomic. body_ needs no lock
  // because nothing changes it once the thread runs.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Returns what curl printed, which is the response body. -s keeps progress and error texts out, so
// a failed request gives an empty string, and the tests read "" as "nothing answers on this port".
// curl's own limit of 10 seconds lies below the 15 (before scaling) given to the process.
std::string Curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"curl", "-s", "--max-time", "10"});
  return Sys::RunProcess(args, {.timeoutMs = Pylonar::Tests::Scaled(15000)}).out;
}

// `local` is the port that is listened on, whatever the kind. For REMOTE the server listens on it
// and `remotePort` is where the connection is delivered. DYNAMIC passes 0 there, because each
// SOCKS request names its own target.
Hosts::PortForward Rule(const Host& h, Hosts::ForwardType kind, int local, int remotePort) {
  Hosts::PortForward r;
  r.HostId = h.Id;
  r.Kind = kind;
  r.LocalPort = local;
  r.RemoteHost = "127.0.0.1";
  r.RemotePort = remotePort;
  return r;
}

// The reference points into `all`, so the vector must outlive it. Callers keep the result of
// Sections() in a variable; given a temporary, the reference would dangle after the statement.
const SshViewInfo::InfoSection& SectionOf(const std::vector<SshViewInfo::InfoSection>& all, const std::string& title) {
  for (const auto& s : all)
    if (s.Title == title) return s;
  // A missing title throws, so the test fails with the title in its message instead of going on
  // with a wrong section.
  throw std::runtime_error("no section " + title);
}

// The saved rules of the host: a local, a remote and a SOCKS forward reach a loopback HTTP
// server with curl; a rule whose port another program holds shows the port-in-use text and does
// not stop the others; editing one rule restarts only it, switching one off stops it. The
// information sections show the forwards, the security choices and a measured latency.
TEST_F(SshViewTest, SavedForwardsLocalRemoteAndSocksWithTheirErrorsAndTheInformationSections) {
  HttpStub http("forwarded-hello");
  Hosts::ForwardStore store;
  // The store is declared before the view and so is destroyed after it; the view can read its
  // rules for as long as it lives.
  store_ = &store;
  Host h = MakeHost(server_);
  h.PrivateKey = server_.BootKey();
  int localPort = Pylonar::Tests::FreeTcpPort(), remotePort = Pylonar::Tests::FreeTcpPort(), socksPort = Pylonar::Tests::FreeTcpPort();
  auto local = Rule(h, Hosts::ForwardType::LOCAL, localPort, http.Port());
  auto remote = Rule(h, Hosts::ForwardType::REMOTE, remotePort, http.Port());
  auto socks = Rule(h, Hosts::ForwardType::DYNAMIC, socksPort, 0);
  // This stub really listens for the whole test, so the `busy` rule is certain to find its port
  // taken.
  HttpStub taken("other program");
  auto busy = Rule(h, Hosts::ForwardType::LOCAL, taken.Port(), http.Port());
  for (const auto& r : std::vector<Hosts::PortForward>{local, remote, socks, busy}) store.Put(r);

  auto view = MakeView(h, std::string());
  int changed = 0;
  view->Forwards().Changed.connect([&] { ++changed; });
  view->Terminal().OnReady();
  // The rule that cannot start is counted as well: it keeps a status with an error and no port, so
  // four rules give four statuses.
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->State() == UI::ISessionView::Connected && view->Forwards().Statuses().size() == 4; }))
      << rec_->Text();
  EXPECT_TRUE(Pylonar::Tests::PumpUntil([&] { return changed > 0; }));
  std::string url = "http://127.0.0.1:" + std::to_string(http.Port()) + "/";
  EXPECT_EQ(Curl({"http://127.0.0.1:" + std::to_string(localPort) + "/"}), "forwarded-hello");
  EXPECT_EQ(Curl({"http://127.0.0.1:" + std::to_string(remotePort) + "/"}), "forwarded-hello");
  EXPECT_EQ(Curl({"--socks5", "127.0.0.1:" + std::to_string(socksPort), url}), "forwarded-hello");
  // With --socks5 curl sends the proxy an address, while --socks5-hostname leaves the name
  // "localhost" to be resolved behind the proxy. The two calls cover both forms of a SOCKS target.
  EXPECT_EQ(Curl({"--socks5-hostname", "127.0.0.1:" + std::to_string(socksPort), "http://localhost:" + std::to_string(http.Port()) + "/"}),
            "forwarded-hello");
  // Statuses are looked up by rule id so that the checks do not depend on their order. The map
  // holds copies, which stay as they were while the session goes on changing.
  std::map<std::string, SessionForwards::RuleStatus> byId;
  for (const auto& st : view->Forwards().Statuses()) byId.emplace(st.Rule.Id, st);
  EXPECT_FALSE(byId.at(local.Id).Error);
  EXPECT_FALSE(byId.at(busy.Id).Port);
  EXPECT_EQ(byId.at(busy.Id).Error.value_or(""), Base::Lang::TrFormat("포트 {0}은(는) 다른 프로그램이 사용 중입니다", taken.Port()));

  // The latency probe answers within a few refreshes; the sections hold what was negotiated.
  std::vector<SshViewInfo::InfoSection> info;
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] {
    info = view->Info().Sections();
    return view->Info().Probe() && view->Info().Probe()->HasReading();
  })) << "no probe reply";
  ASSERT_EQ(info.size(), 5u);
  const auto& traffic = SectionOf(info, Base::Lang::Tr("트래픽"));
  EXPECT_NE(traffic.Rows[0].Value, Base::Lang::Tr("측정할 수 없음"));
  const auto& security = SectionOf(info, Base::Lang::Tr("보안"));
  EXPECT_NE(security.Rows[0].Value, "-") << "key exchange";
  EXPECT_NE(security.Rows[3].Value, "-") << "host key";
  const auto& conn = SectionOf(info, Base::Lang::Tr("연결"));
  EXPECT_EQ(conn.Rows[0].Value, "127.0.0.1:" + std::to_string(server_.Port()));
  EXPECT_EQ(conn.Rows[1].Value, Base::Lang::Tr("직접"));
  // rfind with position 0 is a starts-with test. The version after "OpenSSH" differs between
  // machines and is left open.
  EXPECT_EQ(conn.Rows[4].Value.rfind("OpenSSH", 0), 0u) << conn.Rows[4].Value;
  const auto& forwards = SectionOf(info, Base::Lang::Tr("포트 포워딩"));
  ASSERT_EQ(forwards.Rows.size(), 4u);
  int running = 0, failed = 0;
  for (const auto& row : forwards.Rows) {
    // Each comparison adds 0 or 1. The local, remote and SOCKS rules make 3 running, and `busy`
    // makes 1 failed.
    running += row.Tone == SshViewInfo::InfoTone::Connected;
    failed += row.Tone == SshViewInfo::InfoTone::Ended;
  }
  EXPECT_EQ(running, 3);
  EXPECT_EQ(failed, 1);

  // Editing the local rule restarts it alone; switching SOCKS off stops it.
  auto remoteBefore = byId.at(remote.Id).Port;
  int movedPort = Pylonar::Tests::FreeTcpPort();
  // The changed rule keeps its id, so Put replaces the stored one. A new id would leave the old
  // port's rule beside it and the count of 3 below would not be reached.
  local.LocalPort = movedPort;
  store.Put(local);
  store.SetEnabled(socks.Id, false);
  view->Forwards().RulesChanged();
  // The count alone would not do, since it says nothing of the restarted rule. The wait also needs
  // the new port in the rule and a Port in its status, which shows that the forward is up before
  // curl tries it.
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] {
    for (const auto& st : view->Forwards().Statuses())
      if (st.Rule.Id == local.Id && st.Rule.LocalPort == movedPort && st.Port) return view->Forwards().Statuses().size() == 3;
    return false;
  }));
  byId.clear();
  for (const auto& st : view->Forwards().Statuses()) byId.emplace(st.Rule.Id, st);
  EXPECT_EQ(byId.at(remote.Id).Port, remoteBefore) << "an unchanged rule was restarted";
  EXPECT_FALSE(byId.count(socks.Id));
  EXPECT_EQ(Curl({"http://127.0.0.1:" + std::to_string(movedPort) + "/"}), "forwarded-hello");
  EXPECT_EQ(Curl({"--socks5", "127.0.0.1:" + std::to_string(socksPort), url}), "");
  // A new variable, because SectionOf's result refers into it.
  auto afterInfo = view->Info().Sections();
  const auto& after = SectionOf(afterInfo, Base::Lang::Tr("포트 포워딩"));
  // The switched-off rule has lost its status but keeps a row: three running or failed rules and
  // one marked as off make 4.
  EXPECT_EQ(after.Rows.size(), 4u);
  bool offShown = false;
  for (const auto& row : after.Rows) offShown |= row.Value == Base::Lang::Tr("꺼짐");
  EXPECT_TRUE(offShown);
  view->Close();
  // The view is destroyed before the last request, so an answer would have to come from a forward
  // that is still listening.
  view.reset();
  EXPECT_EQ(Curl({"http://127.0.0.1:" + std::to_string(movedPort) + "/"}), "") << "a forward outlived its tab";
}

// Forwards added by hand: each kind carries curl's request and goes away when removed; while
// not connected adding fails with the not-connected text.
TEST_F(SshViewTest, HandAddedForwardsOfEachKindAndTheirRemoval) {
  HttpStub http("by-hand");
  Host h = MakeHost(server_);
  h.PrivateKey = server_.BootKey();
  auto view = MakeView(h, std::string());
  Pylonar::Tests::ClosedTcpPort spare;
  // Before OnReady there is no connection, so adding has to throw rather than keep the forward for
  // later.
  EXPECT_THROW(view->Forwards().Add("", spare.Port(), "127.0.0.1", http.Port()), std::runtime_error);
  auto idle = view->Info().Sections();
  const auto& none = SectionOf(idle, Base::Lang::Tr("포트 포워딩"));
  // With no forwards the section still has one row, the "none" text, so code that counts rows must
  // not take it for a forward.
  ASSERT_EQ(none.Rows.size(), 1u);
  EXPECT_EQ(none.Rows[0].Value, Base::Lang::Tr("없음"));
  EXPECT_EQ(SectionOf(idle, Base::Lang::Tr("연결")).Rows[0].Value, "-");
  // The session's forwards are set up just after it connects, and say so.
  int opened = 0;
  // The scoped connection is declared after the counter and goes before it, so the slot cannot
  // write to a counter that no longer exists.
  boost::signals2::scoped_connection watching = view->Forwards().Changed.connect([&] { ++opened; });
  view->Terminal().OnReady();
  // Being connected is not enough: Changed tells that the session's forwards have been set up, and
  // adding earlier could still fail.
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->State() == UI::ISessionView::Connected && opened > 0; }))
      << rec_->Text();
  std::string url = "http://127.0.0.1:" + std::to_string(http.Port()) + "/";
  // Each forward is given a port that was free a moment ago; another is tried when one was
  // taken before the forward bound it.
  auto add = [&](const std::string& kind, const std::string& to, int toPort, std::string& text) {
    // A runtime_error from Add counts as "port taken" and leads to another port. A forward that
    // fails for a different reason therefore shows up as a failed start, caught by the check on l,
    // r and d.
    return Pylonar::Tests::StartOnFreeTcpPort([&](uint16_t p) {
      try {
        text = view->Forwards().Add(kind, p, to, toPort);
        return true;
      } catch (const std::runtime_error&) {
        return false;
      }
    });
  };
  std::string lText, rText, dText;
  const int l = add("", "127.0.0.1", http.Port(), lText);
  const int r = add(SessionForwards::RemoteKind, "127.0.0.1", http.Port(), rText);
  const int d = add(SessionForwards::DynamicKind, "", 0, dText);
  ASSERT_TRUE(l && r && d);
  EXPECT_EQ(lText, Base::Lang::TrFormat("{0}:{1} → {2}:{3}", "127.0.0.1", l, "127.0.0.1", http.Port()));
  EXPECT_EQ(rText, Base::Lang::TrFormat("원격 {0} → {1}:{2}", r, "127.0.0.1", http.Port()));
  EXPECT_EQ(dText, "SOCKS " + std::to_string(d));
  EXPECT_EQ(Curl({"http://127.0.0.1:" + std::to_string(l) + "/"}), "by-hand");
  EXPECT_EQ(Curl({"http://127.0.0.1:" + std::to_string(r) + "/"}), "by-hand");
  EXPECT_EQ(Curl({"--socks5", "127.0.0.1:" + std::to_string(d), url}), "by-hand");
  try {
    // The port is held by the view's own first forward, and the message is the same as for a
    // foreign program. try and catch are used instead of EXPECT_THROW because the wording is
    // checked too.
    view->Forwards().Add("", l, "127.0.0.1", http.Port());
    ADD_FAILURE() << "a second forward on a used port";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), Base::Lang::TrFormat("포트 {0}은(는) 다른 프로그램이 사용 중입니다", l));
  }
  auto added = view->Forwards().Added();
  ASSERT_EQ(added.size(), 3u);
  // `added` is a copy of the list, so removing entries from the session does not disturb this
  // loop.
  for (const auto& f : added) view->Forwards().Remove(f);
  EXPECT_TRUE(view->Forwards().Added().empty());
  EXPECT_EQ(Curl({"http://127.0.0.1:" + std::to_string(l) + "/"}), "");
  EXPECT_EQ(Curl({"http://127.0.0.1:" + std::to_string(r) + "/"}), "");
  view->Close();
}

TEST(SshViewRules, ForwardErrorTexts) {
  HttpStub listener("x");
  Pylonar::Tests::ClosedTcpPort closed;
  int used = listener.Port(), unused = closed.Port();
  std::string inUse = Base::Lang::TrFormat("포트 {0}은(는) 다른 프로그램이 사용 중입니다", used);
  // Each case throws a real exception and catches it by base reference, which keeps its type;
  // ErrorText can then tell a socket error from a server's refusal. EACCES is the case where the
  // port decides: the same error gives the in-use text when someone listens and the no-permission
  // text when nobody does.
  struct Case {
    std::function<void()> raise;
    int port;
    std::string text;
  } cases[] = {
      {[] { throw ForwardSocketError("in use", EADDRINUSE); }, used, inUse},
      {[] { throw ForwardSocketError("denied", EACCES); }, used, inUse},  // denied, but someone listens there
      {[] { throw ForwardSocketError("denied", EACCES); }, unused, Base::Lang::TrFormat("포트 {0}을(를) 열 권한이 없습니다", unused)},
      {[] { throw SshError("refused"); }, used, Base::Lang::Tr("서버가 포워딩을 허락하지 않았습니다")},
      {[] { throw std::runtime_error("plain words"); }, used, "plain words"},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
    } catch (const std::exception& e) {
      EXPECT_EQ(SessionForwards::ErrorText(e, c.port), c.text);
    }
  }
  EXPECT_TRUE(SessionForwards::PortListened(used));
  EXPECT_FALSE(SessionForwards::PortListened(unused));
}

// The SFTP panel sits beside the terminal only once connected, and the shell's folder that the
// output reports reaches it.
TEST_F(SshViewTest, TheSftpPanelOpensWhileConnectedAndTheShellFolderIsFollowed) {
  Host h = MakeHost(server_);
  h.PrivateKey = server_.BootKey();
  auto view = MakeView(h, std::string());
  view->resize(1000, 600);
  view->ToggleSftpPanel();
  EXPECT_FALSE(view->FilesShown()) << "opened while not connected";
  view->Terminal().OnReady();
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->State() == UI::ISessionView::Connected; })) << rec_->Text();
  // The earlier toggle must have been dropped, not remembered: had it been kept for later, this
  // one would close the panel instead of opening it.
  view->ToggleSftpPanel();
  ASSERT_TRUE(view->FilesShown());
  ASSERT_NE(view->Panels().SftpSide(), nullptr);
  // One widget lies between the panel and the view, so the view is the panel's grandparent. A
  // change of the layout's nesting has to be followed here.
  EXPECT_EQ(view->Panels().SftpSide()->parentWidget()->parentWidget(), view.get());
  // The prompt's "~" is the login's own home, as the server reports it.
  std::string home = Sys::RunProcess({"sh", "-c", "getent passwd " + server_.User() + " | cut -d: -f6"},
                                     {.timeoutMs = Pylonar::Tests::Scaled(5000)})
                         .out;
  // Cuts the newline that the command leaves at the end. For empty output npos + 1 wraps round to
  // 0, and erase(0) leaves the string empty.
  home.erase(home.find_last_not_of("\n") + 1);
  view->SendText("cd ~\r");
  EXPECT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->ShellFolder() == std::optional<std::string>(home); })) << view->ShellFolder().value_or("none");
  // The doubled backslashes reach the server as text, and its printf turns them into the control
  // bytes of the folder report. Typed as raw bytes they would go to the shell's line editor. The
  // report's host part, "lab", is dropped and "/tmp" remains.
  view->SendText("printf '\\033]7;file://lab/tmp\\007'; echo marked\r");
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->ShellFolder() == std::optional<std::string>("/tmp"); })) << rec_->Text();
  view->ToggleSftpPanel();
  EXPECT_FALSE(view->FilesShown());
  view->Close();
}

// The connecting card covers the view while the attempt waits for the password and goes once
// the shell is open.
TEST_F(SshViewTest, TheConnectingCardShowsWhileConnecting) {
  Host h = MakeHost(server_);
  h.PrivateKey = server_.BootKey();
  std::atomic<bool> release{false};
  SshView::Neighbours d;
  d.output = rec_;
  d.ask = [](const KnownHosts::Question&) { return true; };
  // Built by hand because the password source has to block. It holds the attempt in its waiting
  // phase until the test sets `release`, or until the attempt is cancelled, so that closing the
  // view does not wait for the full minute.
  auto view = std::make_unique<SshView>(h, [&](const Host&, const std::function<bool()>& cancelled) -> std::optional<std::string> {
    Pylonar::Tests::WaitUntil([&] { return release || cancelled(); }, 60000);
    return std::string();
  }, d);
  view->resize(900, 600);
  view->Terminal().OnReady();
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->Card().Shown() != nullptr; }));
  EXPECT_EQ(view->Card().Shown()->geometry().width() > 0, true);
  release = true;
  // Both conditions are awaited together, as the card may still be up for a moment after the state
  // has changed.
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->State() == UI::ISessionView::Connected && !view->Card().Shown(); })) << rec_->Text();
  view->Close();
}

TEST(SshViewRules, EndKindsAndReconnectDelays) {
  using K = SshView::EndKind;
  // Either of the first two flags makes the end a network loss, even with the third set. With both
  // clear, the third decides between an ended shell and a server that closed.
  EXPECT_EQ(SshLink::ClassifyEnd(true, false, true), K::Network);
  EXPECT_EQ(SshLink::ClassifyEnd(false, true, true), K::Network);
  EXPECT_EQ(SshLink::ClassifyEnd(false, false, true), K::ShellEnded);
  EXPECT_EQ(SshLink::ClassifyEnd(false, false, false), K::ServerClosed);
  std::vector<int> delays;
  // Index 0 is the first retry. The wait grows up to index 4 and then stays at 30 seconds, so
  // indexes 5 and 6 give 30 again.
  for (int i = 0; i < 7; ++i) delays.push_back(SshLink::ReconnectDelaySec(i));
  EXPECT_EQ(delays, (std::vector<int>{3, 5, 10, 20, 30, 30, 30}));
  EXPECT_EQ(SshLink::ModesFor(true), (TermModes{{53, 1}, {42, 1}}));
  EXPECT_EQ(SshLink::ModesFor(false), (TermModes{{53, 1}}));
}

// A server that drops the connection, then cannot be reached: attempts after 3, 5, 10, 20, 30 ...
// seconds of the fake clock, and none after 30 minutes.
TEST_F(SshViewTest, AutomaticReconnectionRunsOnItsDelaysAndStopsAfterThirtyMinutes) {
  Base::Prefs::SetBool(SshView::AutoReconnectKey, true);
  Host h = MakeHost(server_);
  h.PrivateKey = server_.BootKey();
  // The fake clock is in place before the view exists, so no timer of the view starts on real
  // time.
  Pylonar::Tests::ScopedFakeClock clock;
  auto view = MakeView(h, std::string());
  view->Terminal().OnReady();
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->State() == UI::ISessionView::Connected; })) << rec_->Text();
  // The listener goes first, so that later attempts find nothing to connect to. The process
  // serving the open session can outlive the listener and is killed separately.
  server_.Stop();
  Sys::RunProcess({"pkill", "-KILL", "-f", server_.SessionPattern()}, {.timeoutMs = Pylonar::Tests::Scaled(5000)});
  // The log-in that succeeded counts as attempt 1, which is why the loop expects n attempts before
  // the n-th retry and n + 1 after it.
  ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->Link().Attempts() == 1 && view->Link().ReconnectPending(); })) << rec_->Text();
  std::vector<int> waited;
  int64_t total = 0;
  // The waits are 3 + 5 + 10 + 20 = 38 seconds and then 30 each. 58 more give 1778 seconds and the
  // 59th gives 1808, past the 1800 of 30 minutes, so about 63 rounds are expected. 80 just keeps a
  // view that never stops from looping for ever.
  for (int n = 1; n <= 80 && view->Link().ReconnectPending(); ++n) {
    int delay = SshLink::ReconnectDelaySec(n - 1);
    waited.push_back(delay);
    // Stops one millisecond short of the delay. The pump that follows waits for a condition that
    // is never true, which gives a timer that is too early the chance to fire and be caught.
    clock->Advance(delay * 1000LL - 1);
    Pylonar::Tests::PumpUntil([] { return false; }, 30);
    ASSERT_EQ(view->Link().Attempts(), n) << "an attempt before its delay";
    clock->Advance(1);
    total += delay * 1000LL;
    // The attempt fails at once (nothing listens) and schedules the next, or stops.
    ASSERT_TRUE(Pylonar::Tests::PumpUntil([&] { return view->Link().Attempts() == n + 1 || !view->Link().ReconnectPending(); })) << rec_->Text();
  }
  EXPECT_EQ(std::vector<int>(waited.begin(), waited.begin() + 6), (std::vector<int>{3, 5, 10, 20, 30, 30}));
  // Tells the view's own stop from a loop that merely reached its bound of 80.
  EXPECT_FALSE(view->Link().ReconnectPending());
  // The last wait is the one that crosses the limit, so the total is above it by no more than one
  // longest delay of 30 seconds.
  EXPECT_GT(total, SshView::ReconnectLimitMs);
  EXPECT_LE(total, SshView::ReconnectLimitMs + 30000 + 1);
  EXPECT_TRUE(Shows(Base::Lang::Tr("30분 동안 다시 연결하지 못해 멈췄습니다.")));
}

}  // namespace
}  // namespace Pylonar::Ssh
