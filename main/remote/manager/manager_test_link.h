// Test helper: a linked PC on the other end of a socket pair, answered by the device link's
// real request server with this PC's real PC panels behind it. Each Open makes a new pair.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/serve/games/game_covers.h"
#include "main/serve/games/game_library.h"
#include "main/serve/games/library_service.h"
#include "main/serve/panels/pc_manage.h"
#include "main/serve/panels/pc_monitors.h"
#include "main/serve/panels/pc_test_link.h"
#include "main/serve/panels/pc_test_neighbours.h"
#include "main/serve/panels/pc_power.h"
#include "main/serve/panels/pc_procs.h"
#include "main/serve/panels/pc_stats.h"
#include "main/link/game_requests.h"
#include "main/link/link.h"
#include "main/link/link_errors.h"
#include "main/link/server.h"
#include "main/link/tcp_client.h"
#include "main/link/messages.h"
#include "platform/clock.h"

namespace Pylonar::Tests {

class NullReceiver final : public Link::IReceiver {
 public:
  explicit NullReceiver(const Link::PylonarLink::RequestTable* requests = nullptr) : requests_(requests) {}
  const Link::PylonarLink::RequestTable* Requests() override { return requests_; }
  void OnText(const std::string&, const std::string&) override {}
  void OnClip(const std::string&, const std::string&) override {}
  void OnPicture(const std::vector<uint8_t>&, const std::string&, const std::string&) override {}
  std::unique_ptr<Link::TcpClient> OpenTcp(const std::string&, int) override { return nullptr; }
  bool WakeDevice(const std::string&, int, const std::vector<std::string>&) override { return false; }
  int64_t ResumeOffset(const std::string&, const std::string&, int64_t) override { return 0; }
  std::unique_ptr<Link::IWriteStream> OpenFile(const std::string&, int64_t, const std::string&, const std::string&,
                                               int64_t) override {
    return nullptr;
  }
  void CloseFile(const std::string&, bool) override {}
  void Progress(const std::string&, int64_t, int64_t, const std::string&) override {}
  void BatchReceived(const std::vector<std::string>&, const std::string&) override {}
  std::string DownloadFolder() override { return "/tmp"; }

 private:
  const Link::PylonarLink::RequestTable* requests_;
};

// The linked PC. Requests reach PcManage::Handle through the request server's panel hook, with
// `Stats`, `Monitors` and `Neighbours` (the session counts as unlocked, the background runs at once, the echo answers
// 12 ms); `Seen` records each (operation, tick ms); `Before` may answer a request itself (true).
class LinkedPc {
 public:
  struct Request {
    std::string op;
    int64_t at;
    nlohmann::json body;
  };
  LinkedPc() {
    Neighbours->locked = [] { return false; };
    Neighbours->runAtOnce = true;
    Neighbours->echo = [](const std::string&, int) { return 12; };
    requests_.Set(Link::Msg::PcPanel, [this](const auto& ch, const nlohmann::json& r) {
      std::string op = r.value("op", std::string());
      {
        std::lock_guard l(m_);
        seen_.push_back({op, Sys::TickMs(), r});
      }
      if (Before && Before(ch, r)) return true;
      return Companion::PcManage::Handle(Neighbours, Stats, Monitors, ch, r);
    });
  }
  ~LinkedPc() {
    std::vector<std::thread> threads;
    {
      std::lock_guard l(m_);
      for (auto& c : devices_) c->Dispose();
      for (auto& c : hosts_) c->Dispose();
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  // A new device link to this PC (the opener of the manager).
  Link::PylonarLink::ChannelPtr Open(bool relayed = false) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    int bytes = 4 << 20;
    for (int fd : fds) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    std::array<uint8_t, 32> key{};
    key[0] = 9;
    auto host = std::make_shared<Link::PylonarLink::Channel>(std::make_shared<SocketPipe>(fds[0], relayed), key, false,
                                                             "Viewer PC", "viewer-1");
    auto device = std::make_shared<Link::PylonarLink::Channel>(std::make_shared<SocketPipe>(fds[1], relayed), key, true,
                                                               "Linked PC", "pc-1");
    std::lock_guard l(m_);
    hosts_.push_back(host);
    devices_.push_back(device);
    threads_.emplace_back([host, this] {
      NullReceiver receiver(&requests_);
      try {
        Link::PylonarLink::Serve(host, receiver);
      } catch (const std::exception&) {
      }
    });
    return device;
  }
  // Breaks every link made so far.
  void BreakAll() {
    std::lock_guard l(m_);
    for (auto& c : hosts_) c->Dispose();
  }
  std::vector<Request> Seen() {
    std::lock_guard l(m_);
    return seen_;
  }
  std::vector<int64_t> TimesOf(const std::string& op, bool withHistory = false) {
    std::vector<int64_t> out;
    for (const auto& r : Seen())
      if (r.op == op && r.body.value("history", false) == withHistory) out.push_back(r.at);
    return out;
  }
  std::function<bool(const Link::PylonarLink::ChannelPtr&, const nlohmann::json&)> Before;
  Companion::PcTestNeighbours Neighbours;
  Companion::PcStats Stats{Neighbours};
  std::shared_ptr<Companion::PcMonitors> Monitors = std::make_shared<Companion::PcMonitors>();
  // The request server's handlers on this PC's links (the PC panels').
  Link::PylonarLink::RequestTable& Requests() { return requests_; }

 private:
  Link::PylonarLink::RequestTable requests_;
  std::mutex m_;
  std::vector<Request> seen_;
  std::vector<Link::PylonarLink::ChannelPtr> hosts_, devices_;
  std::vector<std::thread> threads_;
};

// The PC panels of this PC as a test's linked PC: no login manager and no sound server are
// reached; what they measured is forgotten at the end.
struct QuietPcPanels {
  QuietPcPanels() {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    setenv("PULSE_SERVER", "unix:/nonexistent/pulse", 1);
    std::filesystem::create_directories(Base::App::LogFolder());
  }
  ~QuietPcPanels() {
    Companion::PcProcs::Reset();
    Companion::PcPower::Reset();
    Companion::PcManage::ResetSeen();
  }
};

// This PC's games library shared with the test's viewer through the linked PC's requests: the
// named games are added games (files under `root`), nothing else is scanned, covers are kept as
// they come.
struct SharedGames {
  SharedGames(LinkedPc& pc, const std::filesystem::path& root, std::initializer_list<const char*> names) {
    std::string added;
    for (const char* name : names) {
      std::filesystem::create_directories(root / name);
      std::ofstream(root / name / "game.bin") << "x";
      added += std::string(name) + "\t" + (root / name / "game.bin").string() + "\n";
    }
    Base::Prefs::SetString(Games::GameLibrary::AddedSetting, added);
    Base::Prefs::SetBool(Link::PylonarLink::ShareGamesSetting, true);
    Games::GameLibrary::Neighbours n;
    n.places = Games::GameLibrary::Places{{root / "no-steam"}, root / "no-common"};
    n.shrink = [](const std::string& bytes) { return std::optional<std::string>(bytes); };
    Link::PylonarLink::AddGameRequests(pc.Requests(), std::make_shared<Games::LibraryService>(std::move(n)));
  }
};

}  // namespace Pylonar::Tests
