// The program's one route resolution as the SSH, VNC and file views get it: the alternative
// address when it answers, else the host's own; the identity its host key is checked under.
#include <gtest/gtest.h>

#include "main/app/program/session_views.h"
#include "main/base/lang.h"
#include "main/ssh/known_hosts.h"
#include "testsupport/helpers.h"

namespace Pylonar {
namespace {

TEST(ProgramRoutes, TheAlternativeAddressThatAnswersElseTheHostsOwn) {
  Tests::SilentTcpPort listening;
  Hosts::Host h;
  h.Protocol = Hosts::Protocol::SSH;
  h.Address = "127.0.0.2";  // loopback too, so nothing leaves this machine
  h.Port = 22;
  h.AltAddress = "127.0.0.1";
  h.AltPort = listening.Port();
  Sftp::FileHost::Route r = ProgramRoute({}, nullptr, h);
  EXPECT_EQ(r.Address, "127.0.0.1");
  EXPECT_EQ(r.Port, listening.Port());
  EXPECT_EQ(r.Label, Ssh::KnownHosts::Identity("127.0.0.1", listening.Port()));
  EXPECT_EQ(r.DirectText, r.Label);
  EXPECT_EQ(r.KindText, Base::Lang::Tr("이 PC"));
  EXPECT_FALSE(r.ViaPeer);
  EXPECT_FALSE(r.Worked);  // nothing to remember for a direct way

  // An alternative address that does not answer: the host's own address and port.
  h.AltPort = Tests::FreeTcpPort();
  r = ProgramRoute({}, nullptr, h);
  EXPECT_EQ(r.Address, "127.0.0.2");
  EXPECT_EQ(r.Port, 22);
  EXPECT_EQ(r.Label, "127.0.0.2:22");
}

}  // namespace
}  // namespace Pylonar
