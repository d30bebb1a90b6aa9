// Test help for the LAN finder and Wake-on-LAN: two network namespaces made for one test
// (this PC's side and the LAN's side) joined by a veth pair, removed again by the destructor
// (also when the test fails), and running code on a thread inside one of them.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/unique_fd.h"

namespace Pylonar::Tests {

class TestNetns {
 public:
  // `third` is the third number of the test's /24 (10.77.<third>.0/24). This PC's side gets
  // .20; the LAN's side .1. `gateway` gives this PC a default route through the LAN side.
  bool Setup(int third, bool gateway, std::string& why) {
    RemoveStale();
    std::string tag = std::to_string(::getpid());
    pc = "plfpc" + tag;
    lan = "plflan" + tag;
    pcIf = "plfa" + tag;
    lanIf = "plfb" + tag;
    net = "10.77." + std::to_string(third) + ".";
    if (!Ip({"netns", "add", pc}, &why)) {
      why = "cannot make network namespaces here: " + why;
      pc.clear();
      return false;
    }
    made_ = true;
    return Ip({"netns", "add", lan}, &why) &&
           Ip({"link", "add", pcIf, "netns", pc, "type", "veth", "peer", "name", lanIf, "netns", lan}, &why) &&
           Ip({"-n", pc, "addr", "add", net + "20/24", "dev", pcIf}, &why) &&
           Ip({"-n", lan, "addr", "add", net + "1/24", "dev", lanIf}, &why) &&
           Ip({"-n", pc, "link", "set", pcIf, "up"}, &why) && Ip({"-n", lan, "link", "set", lanIf, "up"}, &why) &&
           Ip({"-n", pc, "link", "set", "lo", "up"}, &why) && Ip({"-n", lan, "link", "set", "lo", "up"}, &why) &&
           (!gateway || Ip({"-n", pc, "route", "add", "default", "via", net + "1"}, &why));
  }

  // Namespaces of this helper left by a test process that died before its destructor ran.
  static void RemoveStale() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/run/netns", ec)) {
      std::string name = e.path().filename().string();
      for (const char* prefix : {"plfpc", "plflan"}) {
        std::string p = prefix;
        if (name.rfind(p, 0) != 0 || name.size() == p.size() ||
            name.find_first_not_of("0123456789", p.size()) != std::string::npos)
          continue;
        pid_t pid = static_cast<pid_t>(std::stol(name.substr(p.size())));
        if (::kill(pid, 0) != 0 && errno == ESRCH) Ip({"netns", "del", name}, nullptr);
      }
    }
  }

  // Another address of the LAN side (a second machine there).
  bool AddLanAddress(int last, std::string& why) {
    return Ip({"-n", lan, "addr", "add", net + std::to_string(last) + "/24", "dev", lanIf}, &why);
  }

  ~TestNetns() {
    if (!made_) return;
    Ip({"netns", "del", pc}, nullptr);
    Ip({"netns", "del", lan}, nullptr);
  }

  // Runs `fn` on a thread of its own inside namespace `ns` and waits for it. False when the
  // thread could not enter the namespace.
  template <class Fn>
  static bool RunIn(const std::string& ns, Fn fn) {
    bool entered = false;
    std::thread t([&] {
      Sys::UniqueFd fd(::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd) return;
      entered = ::setns(fd.get(), CLONE_NEWNET) == 0;
      fd.reset();
      if (entered) fn();
    });
    t.join();
    return entered;
  }

  // Starts `fn` on a thread inside `ns`; the caller joins it.
  template <class Fn>
  static std::thread StartIn(const std::string& ns, Fn fn) {
    return std::thread([ns, fn = std::move(fn)]() mutable {
      Sys::UniqueFd fd(::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd) return;
      const bool entered = ::setns(fd.get(), CLONE_NEWNET) == 0;
      fd.reset();
      if (entered) fn();
    });
  }

  // Reverse look-ups from inside the namespaces stay inside them only when the system's
  // resolver is plain files and DNS (no resolver daemon answering from the host's network).
  static bool ResolverStaysInNamespace() {
    std::ifstream in("/etc/nsswitch.conf");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("hosts:", 0) == 0)
        return line.find("resolve") == std::string::npos && line.find("mdns") == std::string::npos &&
               line.find("myhostname") == std::string::npos;
    return true;
  }

  std::string pc, lan, pcIf, lanIf, net;

 private:
  static bool Ip(std::vector<std::string> args, std::string* why) {
    args.insert(args.begin(), "ip");
    auto r = Sys::RunProcess(args, {.timeoutMs = 10000});
    if (r.exitCode != 0 && why) *why = r.err.empty() ? r.error : r.err;
    return r.exitCode == 0;
  }
  bool made_ = false;
};

}  // namespace Pylonar::Tests
