// The real program under Xvfb with openbox beside a real sshd on loopback: saved SSH hosts, the
// server's key as an earlier connection recorded it, and the program's log to wait on.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "main/ssh/known_hosts.h"
#include "main/ssh/testdata/ssh_server.h"
#include "main/ui/home/program_on_xvfb.h"
#include "platform/files.h"
#include "testsupport/helpers.h"

namespace Pylonar::Ssh::Tests {

class SshProgramOnXvfb : public Pylonar::Tests::ProgramOnXvfb {
 protected:
  // sshd, then the display; false (with the reason) when either cannot start.
  bool StartServerAndDisplay(std::string* why) {
    if (!server_.Start(why)) return false;
    if (!StartDisplay()) {
      *why = Why();
      return false;
    }
    // The web engine's sandbox cannot start as root; the program itself never turns it off.
    if (::geteuid() == 0) env_.push_back({"QTWEBENGINE_DISABLE_SANDBOX", "1"});
    // Qt WebEngine's own libraries free a web page with a mismatched delete, which the
    // sanitizer of the test build would stop the program for when a terminal tab closes.
    env_.push_back({"ASAN_OPTIONS", "new_delete_type_mismatch=0:detect_leaks=0"});
    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
    return true;
  }
  // A saved SSH host of the test server, logging in by key or by password; gives its id.
  std::string SaveHost(const std::string& name, bool byKey = true) {
    Hosts::Vault vault;
    Hosts::Host h;
    h.Name = name;
    h.Protocol = Hosts::Protocol::SSH;
    h.Os = Hosts::HostOs::LINUX;
    h.Address = "127.0.0.1";
    h.Port = server_.Port();
    h.User = server_.User();
    if (byKey) h.PrivateKey = server_.BootKey();
    else h.Password = server_.Password();
    vault.Put(h);
    return h.Id;
  }
  // The server's key as recorded by an earlier connection.
  void RecordHostKey() {
    std::string pub = Sys::ReadWholeFile(server_.HostKeyPublicFile()).value_or("");
    auto sp = pub.find(' '), sp2 = pub.find_first_of(" \n", sp + 1);
    ASSERT_NE(sp, std::string::npos);
    std::filesystem::create_directories(KnownHosts::Path().parent_path());
    Sys::WriteWholeFileSynced(KnownHosts::Path(),
                              "[127.0.0.1]:" + std::to_string(server_.Port()) + " " + pub.substr(0, sp2) + "\n");
  }
  std::string Log() { return Sys::ReadWholeFile(Base::App::LogFolder() / Base::App::LogFileName()).value_or(""); }
  bool Logged(const std::string& text, int64_t ms = 30000) {
    return Pylonar::Tests::WaitUntil([&] { return Log().find(text) != std::string::npos; }, ms);
  }
  size_t Count(const std::string& text) {
    std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  SshServer server_;
};

}  // namespace Pylonar::Ssh::Tests
