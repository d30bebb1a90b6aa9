// The set-up the tests of the real program with an RDP session share: a shadow server with a
// test window on its own display, a private Xvfb screen with openbox for the program, the
// program in English, and the shadow desktop saved as a host whose certificate the person
// accepted before.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/designs/registry/seasons_seen_test_support.h"
#include "main/hosts/vault.h"
#include "main/rdp/session/cert_trust.h"
#include "main/rdp/session/session_test_support.h"
#include "rdp/shadow_peer_test_support.h"
#include "testsupport/helpers.h"

namespace Pylonar::Tests {

struct ShadowDesktopForProgram {
  ShadowPeer peer;
  TestWindow remote;
  XvfbDisplay x;
  std::vector<std::pair<std::string, std::string>> env;
  std::unique_ptr<ChildProcess> wm;
  Hosts::Host host;

  // Empty once everything runs, else why the test cannot run here.
  std::string Start() {
    if (!FindTool("xdotool")) return "needs xdotool, which is not installed";
    if (!FindTool("openbox")) return "needs openbox, which is not installed";
    std::string why;
    if (!peer.Start(ShadowPeer::Security::Tls, why)) return why;
    if (!remote.Open(peer.DisplayName())) {
      ADD_FAILURE() << "the test window did not open on the shadow server's display";
      return "no test window";
    }
    if (!x.Start("1024x768x24", &why)) return "Xvfb did not start: " + why;
    env = {{"DISPLAY", x.Name()}, {"QT_QPA_PLATFORM", "xcb"}, {"LANG", "en_US.UTF-8"}};
    wm = std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"}, env);

    Base::Prefs::SetString(Base::Lang::SettingKey, "en");
    MarkSeasonsSeen();
    Base::Prefs::Save();
    host.Name = "Shadow desktop";
    host.Address = "127.0.0.1";
    host.Port = peer.Port();
    host.User = ShadowPeer::User();
    host.Password = ShadowPeer::Password();
    {
      Hosts::Vault vault;
      vault.Put(host);
    }
    Rdp::CertTrust::Set(Rdp::CertTrust::Key("127.0.0.1", peer.Port()), CertificateSha256(peer.CertificatePath()));
    return "";
  }
};

}  // namespace Pylonar::Tests
