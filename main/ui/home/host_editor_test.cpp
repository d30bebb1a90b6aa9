// The host editor: every member survives an edit without changes, each wrong field gets its
// message and keeps what was typed, a failed save keeps the dialog, and secrets are sealed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>

#include "main/base/lang.h"
#include "main/hosts/term_overrides.h"
#include "main/hosts/vault.h"
#include "main/ssh/ssh_keys.h"
#include "main/ui/home/host_editor.h"
#include "main/kit/controls.h"
#include "main/ui/home/tag_editor.h"
#include "main/kit/kit_test_app.h"
#include "main/kit/modal.h"
#include "main/kit/motion.h"
#include "main/network/lan_finder_netns.h"
#include "platform/files.h"
#include "platform/net_socket/net_socket.h"
#include "testsupport/helpers.h"
#include "testsupport/qt_wait.h"

namespace Pylonar::UI {
namespace {

using Hosts::Host;
using K = HostEditor::Keys;

Host::Json Plain(const Host& h) {
  return h.ToJson([](std::string_view s) { return std::string(s); }, true);
}

Host EveryMember() {
  Host h;
  h.Name = "Office PC";
  h.Icon = "server";
  h.Colour = 3;
  h.Os = Hosts::HostOs::LINUX;
  h.Protocol = Hosts::Protocol::SSH;
  h.Address = "office.example.lan";
  h.Port = 2222;
  h.AltAddress = "10.1.2.3";
  h.AltPort = 2200;
  h.User = "kim";
  h.Password = "s3cret pass";
  h.PrivateKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n";
  h.Domain = "CORP";
  h.Group = "Work";
  h.Tags = {"lab", "prod"};
  h.Favourite = true;
  h.LocalOnly = true;
  h.CarriedText = "carried";
  h.AdminSession = true;
  h.SessionModeOn = false;
  h.SessionMode = Host::SessionModeAuto;
  h.CarriedNumber = 7;
  h.JumpHostId = "jump-id";
  h.WakeMac = "00:11:22:AA:BB:CC";
  h.WakeTarget = "10.1.2.255";
  h.WakePort = 7;
  h.WakeFirst = true;
  h.Gateway = "gw.example.lan";
  h.GatewayPort = 8443;
  h.GatewayUser = "gwuser";
  h.GatewayDomain = "GW";
  h.GatewayPassword = "gw secret";
  h.RemoteAppProgram = "||notepad";
  h.RemoteAppArgs = "a b";
  h.SourceHostId = "source-id";
  h.LastConnected = 1700000000000;
  h.SetAskBeforeConnect(true);
  h.Options[Host::RdpOverrideAKey] = false;
  Hosts::TermOverridesEdit(h).SetOn(true);
  Hosts::TermOverridesEdit(h).SetScale(1.25);
  Hosts::TermOverridesEdit(h).SetConnectTimeout(20);
  Hosts::TermOverridesEdit(h).SetKeepAliveInterval(45);
  Hosts::TermOverridesEdit(h).SetStartText("cd /srv");
  h.Options[Host::ViaPcKey] = "pc-9";
  return h;
}

struct HostEditorTest : Tests::WithKitApp, ::testing::Test {
  HostEditorTest() { Motion::SetEnabled(false); }
  QLineEdit* Line(HostEditor& e, const char* key) { return qobject_cast<QLineEdit*>(e.Control(key)); }
};

TEST_F(HostEditorTest, EveryMemberComesBackUnchanged) {
  Host jump;
  jump.Id = "jump-id";
  jump.Name = "Jump";
  Host h = EveryMember();
  HostEditor e(nullptr, h, false, {jump, h}, {"lab", "other"});
  ASSERT_TRUE(e.TrySave()) << e.SaveError().toStdString();
  ASSERT_TRUE(e.Result());
  EXPECT_EQ(Plain(*e.Result()), Plain(h));
  // A new default host too.
  Host fresh;
  HostEditor n(nullptr, fresh, true, {}, {});
  Line(n, K::Address)->setText("pc.lan");
  ASSERT_TRUE(n.TrySave());
  fresh.Address = "pc.lan";
  EXPECT_EQ(Plain(*n.Result()), Plain(fresh));
}

TEST_F(HostEditorTest, AnUnnamedHostAtTheAddressOfAnotherProtocolIsNamedWithItsProtocol) {
  Host rdp;
  rdp.Address = "pc.lan";
  Host otherScope;
  otherScope.Address = "pc.lan";
  otherScope.Protocol = Hosts::Protocol::SSH;
  otherScope.SourceHostId = "elsewhere";
  struct Case {
    std::string typedName;
    std::vector<Host> saved;
    std::string name;
  } cases[] = {
      {"", {rdp, otherScope}, "pc.lan (SSH)"},
      {"", {otherScope}, ""},             // the only shell host there is in another scope
      {"Shell", {rdp}, "Shell"},          // a typed name is kept
      {"", {rdp, [] {                     // an SSH host at that address already: a duplicate
         Host s;
         s.Address = "PC.lan";
         s.Protocol = Hosts::Protocol::SSH;
         return s;
       }()}, ""},
  };
  for (const auto& c : cases) {
    Host fresh;
    HostEditor e(nullptr, fresh, true, c.saved, {});
    Line(e, K::Name)->setText(QString::fromStdString(c.typedName));
    Line(e, K::Address)->setText("pc.lan");
    e.ProtocolBox()->setCurrentIndex(e.ProtocolBox()->findData("SSH"));
    ASSERT_TRUE(e.TrySave()) << c.typedName;
    EXPECT_EQ(e.Result()->Name, c.name) << c.typedName << " / " << c.saved.size();
  }
}

TEST_F(HostEditorTest, ChangesReachTheHost) {
  Host h;
  HostEditor e(nullptr, h, true, {}, {});
  Line(e, K::Name)->setText("  Build box ");
  Line(e, K::Address)->setText("build.lan");
  e.ProtocolBox()->setCurrentIndex(e.ProtocolBox()->findData("SSH"));
  EXPECT_EQ(Line(e, K::Port)->text(), "22");  // the default port follows the protocol
  Line(e, K::User)->setText("root");
  Line(e, K::Password)->setText("pw");
  Line(e, K::WakeMac)->setText(" 001a.2b3c.4d5e ");
  Line(e, K::ConnectTimeout)->setText("30");
  e.Tags()->Input()->setText("ci");  // typed but not entered: taken on save
  e.TmuxSwitch()->SetOn(true);
  ASSERT_TRUE(e.TrySave());
  Host r = *e.Result();
  EXPECT_EQ(r.Name, "Build box");
  EXPECT_EQ(r.Protocol, Hosts::Protocol::SSH);
  EXPECT_EQ(r.Port, 22);
  EXPECT_EQ(r.User, "root");
  EXPECT_EQ(r.Password, "pw");
  EXPECT_EQ(r.WakeMac, "00:1A:2B:3C:4D:5E") << "kept in one form";
  EXPECT_EQ(Hosts::TermOverrides(r).ConnectTimeout(), 30);
  EXPECT_EQ(r.Tags, std::vector<std::string>{"ci"});
  EXPECT_EQ(r.GetOptionBool(HostEditor::TmuxKeepOption), true);
  EXPECT_EQ(r.Os, Hosts::HostOs::LINUX) << "a new shell host is taken for Linux";
}

// The system follows a protocol change while it shows the old protocol's default; a system the
// person chose stays, and a saved host keeps its own.
TEST_F(HostEditorTest, TheSystemFollowsTheProtocolUntilChosen) {
  auto pick = [](QComboBox* box, const char* key) { box->setCurrentIndex(box->findData(key)); };
  Host ssh;
  ssh.Protocol = Hosts::Protocol::SSH;
  ssh.Port = 22;
  HostEditor fresh(nullptr, ssh, true, {}, {});
  Line(fresh, K::Address)->setText("a.lan");
  ASSERT_TRUE(fresh.TrySave());
  EXPECT_EQ(fresh.Result()->Os, Hosts::HostOs::LINUX);

  HostEditor chosen(nullptr, Host{}, true, {}, {});
  Line(chosen, K::Address)->setText("b.lan");
  pick(chosen.OsBox(), "MAC");
  pick(chosen.ProtocolBox(), "SSH");
  ASSERT_TRUE(chosen.TrySave());
  EXPECT_EQ(chosen.Result()->Os, Hosts::HostOs::MAC);

  Host saved;
  saved.Id = "kept";
  saved.Protocol = Hosts::Protocol::SSH;
  saved.Os = Hosts::HostOs::WINDOWS;
  saved.Address = "c.lan";
  HostEditor existing(nullptr, saved, false, {}, {});
  ASSERT_TRUE(existing.TrySave());
  EXPECT_EQ(existing.Result()->Os, Hosts::HostOs::WINDOWS);
  pick(existing.ProtocolBox(), "RDP");
  pick(existing.ProtocolBox(), "SSH");
  ASSERT_TRUE(existing.TrySave());
  EXPECT_EQ(existing.Result()->Os, Hosts::HostOs::LINUX) << "left at the old protocol's default, it follows";
}

// A new VNC host keeps the port typed for it, whichever comes first, the protocol or the port,
// and so does the vault it is saved in; only a port left at a protocol's default follows the
// protocol.
TEST_F(HostEditorTest, ANewVncHostKeepsItsPort) {
  auto pick = [](QComboBox* box, const char* key) { box->setCurrentIndex(box->findData(key)); };
  struct Case {
    const char* name;
    bool protocolFirst;
    const char* port;
    int32_t want;
  } cases[] = {
      {"protocol, then port", true, "5901", 5901},
      {"port, then protocol", false, "5901", 5901},
      {"the default, then the protocol", false, "3389", 5900},
      {"the protocol alone", true, nullptr, 5900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hosts::Vault vault;
    HostEditor editor(nullptr, Host{}, true, {}, {}, [&vault](const Host& h) { vault.Put(h); });
    Line(editor, K::Address)->setText("vnc.lan");
    if (c.protocolFirst) pick(editor.ProtocolBox(), "VNC");
    if (c.port) Line(editor, K::Port)->setText(c.port);
    if (!c.protocolFirst) pick(editor.ProtocolBox(), "VNC");
    ASSERT_TRUE(editor.TrySave());
    EXPECT_EQ(editor.Result()->Protocol, Hosts::Protocol::VNC);
    EXPECT_EQ(editor.Result()->Port, c.want);
    ASSERT_EQ(vault.Hosts().size(), 1u);
    EXPECT_EQ(vault.Hosts()[0].Port, c.want);
    EXPECT_EQ(vault.Hosts()[0].Endpoint(), c.want == 5900 ? "vnc.lan" : "vnc.lan:" + std::to_string(c.want));
    vault.Remove(vault.Hosts()[0].Id);
  }
}

// The clipboard and drive choices are kept where the RDP view reads them, shown again when the
// host is opened, and "follow the setting" takes the host's own choice away.
TEST_F(HostEditorTest, TheRdpSharingChoicesAreKeptWhereTheViewReadsThem) {
  auto pick = [&](HostEditor& e, const char* key, const char* choice) {
    auto* box = qobject_cast<QComboBox*>(e.Control(key));
    ASSERT_NE(box, nullptr) << key;
    box->setCurrentIndex(box->findData(choice));
  };
  auto shown = [&](HostEditor& e, const char* key) {
    return qobject_cast<QComboBox*>(e.Control(key))->currentData().toString().toStdString();
  };
  Host saved;
  saved.Id = "sharing";
  saved.Address = "d.lan";
  HostEditor first(nullptr, saved, false, {}, {});
  pick(first, "drives", "off");
  pick(first, "clipboard", "on");
  ASSERT_TRUE(first.TrySave());
  Host r = *first.Result();
  EXPECT_EQ(r.GetBagBool(Host::RdpOverrideBKey), false);
  EXPECT_EQ(r.GetBagBool(Host::RdpOverrideAKey), true);
  EXPECT_EQ(r.GetOptionBool(Host::RdpOverrideBKey), std::nullopt) << "not a terminal override";

  HostEditor again(nullptr, r, false, {}, {});
  EXPECT_EQ(shown(again, "drives"), "off");
  EXPECT_EQ(shown(again, "clipboard"), "on");
  pick(again, "drives", "");
  ASSERT_TRUE(again.TrySave());
  EXPECT_FALSE(again.Result()->Options.contains(Host::RdpOverrideBKey));
  EXPECT_EQ(again.Result()->GetBagBool(Host::RdpOverrideAKey), true);
}

TEST_F(HostEditorTest, EachWrongFieldHasItsMessageAndKeepsWhatWasTyped) {
  struct Case {
    const char* key;
    const char* typed;
    int page;
  } cases[] = {
      {K::Address, "", 0},          {K::Address, "my host", 0},     {K::Port, "0", 0},
      {K::Port, "70000", 0},        {K::Port, "22a", 0},            {K::AltPort, "-1", 1},
      {K::Gateway, "gw host", 1},   {K::GatewayPort, "", 1},        {K::WakeMac, "00:11:22", 1},     {K::WakeMac, "00:11:22:33:44:5g", 1},
      {K::WakePort, "99999", 1},    {K::ConnectTimeout, "0", 3},    {K::KeepAlive, "9999", 3},
      {K::TerminalScale, "x", 3},   {K::AltAddress, "a b", 1},      {K::WakeTarget, "x y", 1},
  };
  for (const auto& c : cases) {
    Host h;
    h.Address = "pc.lan";
    HostEditor e(nullptr, h, false, {}, {});
    Line(e, K::Name)->setText("Typed name");
    Line(e, c.key)->setText(c.typed);
    EXPECT_FALSE(e.TrySave()) << c.key << " = " << c.typed;
    EXPECT_FALSE(e.ErrorOf(c.key).isEmpty()) << c.key;
    EXPECT_EQ(e.Pages()->currentIndex(), c.page) << c.key;
    EXPECT_EQ(Line(e, c.key)->text(), c.typed);
    EXPECT_EQ(Line(e, K::Name)->text(), "Typed name");
    // Mended, it saves and the message goes.
    Host fresh;
    Line(e, c.key)->setText(Line(e, c.key)->property("initialText").toString());
    EXPECT_TRUE(e.TrySave()) << c.key;
    EXPECT_TRUE(e.ErrorOf(c.key).isEmpty());
  }
  Host h;
  h.Address = "pc.lan";
  HostEditor e(nullptr, h, false, {}, {});
  static_cast<QPlainTextEdit*>(e.Control(K::PrivateKey)->findChild<QPlainTextEdit*>())->setPlainText("not a key");
  EXPECT_FALSE(e.TrySave());
  EXPECT_FALSE(e.ErrorOf(K::PrivateKey).isEmpty());
}

TEST_F(HostEditorTest, AFailedSaveKeepsTheDialogAndWhatWasTyped) {
  int calls = 0;
  Host h;
  HostEditor e(nullptr, h, true, {}, {}, [&](const Host&) {
    if (++calls == 1) throw std::runtime_error("disk full");
  });
  Line(e, K::Address)->setText("pc.lan");
  Line(e, K::Password)->setText("typed secret");
  EXPECT_FALSE(e.TrySave());
  EXPECT_NE(e.SaveError().toStdString().find("disk full"), std::string::npos);
  EXPECT_FALSE(e.Result());
  EXPECT_EQ(Line(e, K::Address)->text(), "pc.lan");
  EXPECT_EQ(Line(e, K::Password)->text(), "typed secret");
  EXPECT_TRUE(e.TrySave());
  EXPECT_TRUE(e.SaveError().isEmpty());
  EXPECT_EQ(calls, 2);
}

TEST_F(HostEditorTest, SecretsAreSealedInTheVault) {
  Hosts::Vault vault;
  Host h;
  HostEditor e(nullptr, h, true, {}, {}, [&](const Host& x) { vault.Put(x); });
  Line(e, K::Address)->setText("pc.lan");
  Line(e, K::Password)->setText("PlainPassword123");
  Line(e, K::GatewayPassword)->setText("GatewayPassword456");
  ASSERT_TRUE(e.TrySave());
  std::string file = Sys::ReadWholeFile(vault.HostsPath()).value_or("");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(file.find("PlainPassword123"), std::string::npos);
  EXPECT_EQ(file.find("GatewayPassword456"), std::string::npos);
  EXPECT_EQ(vault.Find(h.Id)->Password, "PlainPassword123");
}

// The key section: a new key pair fills the box and shows its public line, which is the line the
// box's key gives back; a pasted key (blank lines before it, no line end after) gives its public
// line and the command that installs it to the clipboard; the new key is saved sealed.
TEST_F(HostEditorTest, TheKeySectionMakesAKeyAndCopiesItsPublicLineAndInstallCommand) {
  Hosts::Vault vault;
  Host h;
  HostEditor e(nullptr, h, true, {}, {}, [&](const Host& x) { vault.Put(x); });
  Line(e, K::Address)->setText("pc.lan");
  auto* box = e.Dialog()->findChild<QPlainTextEdit*>(K::PrivateKey);
  ASSERT_TRUE(box);
  auto click = [&](const char* name) {
    auto* b = e.Dialog()->findChild<QPushButton*>(name);
    ASSERT_TRUE(b) << name;
    b->click();
  };
  click("makeKey");
  const std::string made = box->toPlainText().toStdString();
  EXPECT_EQ(made.rfind("-----BEGIN OPENSSH PRIVATE KEY-----\n", 0), 0u) << made;
  const std::string shown = e.Dialog()->findChild<QLineEdit*>(K::PublicKey)->text().toStdString();
  EXPECT_EQ(shown.rfind("ecdsa-sha2-nistp256 ", 0), 0u) << shown;
  const std::string comment = shown.substr(shown.rfind(' ') + 1);
  EXPECT_EQ(Ssh::SshKeys::Load(made, std::nullopt, comment), shown);
  EXPECT_TRUE(e.ErrorOf(K::PrivateKey).isEmpty());

  // Another key pasted with blank lines before it and no line end after it.
  auto [other, otherLine] = Ssh::SshKeys::Generate(comment);
  while (!other.empty() && other.back() == '\n') other.pop_back();
  box->setPlainText(QString::fromStdString("\n\n" + other));
  click("copyPublicKey");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), otherLine);
  EXPECT_EQ(e.Dialog()->findChild<QLineEdit*>(K::PublicKey)->text().toStdString(), otherLine);
  click("copyInstallCommand");
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), Ssh::SshKeys::InstallCommand(otherLine));

  // The made key goes with the host, sealed in the vault's file.
  box->setPlainText(QString::fromStdString(made));
  ASSERT_TRUE(e.TrySave());
  EXPECT_EQ(vault.Find(h.Id)->PrivateKey, made);
  const std::string file = Sys::ReadWholeFile(vault.HostsPath()).value_or("");
  ASSERT_FALSE(file.empty());
  const size_t third = made.find('\n', made.find('\n', made.find('\n') + 1) + 1) + 1;  // a line of the key itself
  const std::string inner = made.substr(third, made.find('\n', third) - third);
  ASSERT_GT(inner.size(), 40u);
  EXPECT_EQ(file.find(inner), std::string::npos) << "the private key stands in the clear";
}

// A box without a key, or with text that is no key, gives no public line: the reason stands
// beside the box and the clipboard keeps what it held. One character off a good key is enough.
TEST_F(HostEditorTest, AKeyThatDoesNotOpenGivesNoPublicLine) {
  Host h;
  HostEditor e(nullptr, h, true, {}, {});
  auto* box = e.Dialog()->findChild<QPlainTextEdit*>(K::PrivateKey);
  auto [good, goodLine] = Ssh::SshKeys::Generate("kim@lab");
  std::string broken = good;
  broken[broken.find('\n') + 10] ^= 0x01;
  for (const std::string& text : {std::string(), std::string("  \n"), std::string("not a key"), broken}) {
    QGuiApplication::clipboard()->setText("before");
    box->setPlainText(QString::fromStdString(text));
    e.Dialog()->findChild<QPushButton*>("copyInstallCommand")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before") << text;
    EXPECT_FALSE(e.ErrorOf(K::PrivateKey).isEmpty()) << text;
    EXPECT_TRUE(e.Dialog()->findChild<QLineEdit*>(K::PublicKey)->text().isEmpty()) << text;
  }
  box->setPlainText(QString::fromStdString(good));
  e.Dialog()->findChild<QPushButton*>("copyPublicKey")->click();
  EXPECT_TRUE(e.ErrorOf(K::PrivateKey).isEmpty());
  // The same type and key; the comment is this PC's.
  const std::string copied = QGuiApplication::clipboard()->text().toStdString();
  EXPECT_EQ(copied.substr(0, copied.rfind(' ')), goodLine.substr(0, goodLine.rfind(' ')));
}

// The address field's search of the local network, run from the editor in a network namespace
// of the test's own: it looks on the port typed, or on the protocol's port when the port is not
// one (65536 is the first number that is not; 65535 is looked for as typed), and a find put
// its address into the field.
TEST_F(HostEditorTest, TheNetworkSearchFindsWhatAnswersOnThePortAndFillsTheAddress) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
  PYLONAR_REQUIRE_TOOL("ip");
  if (!Tests::TestNetns::ResolverStaysInNamespace())
    GTEST_SKIP() << "the system resolver answers from outside the namespaces (nsswitch)";
  Tests::TestNetns ns;
  std::string why;
  if (!ns.Setup(44, true, why)) GTEST_SKIP() << why;
  ASSERT_TRUE(ns.AddLanAddress(5, why)) << why;
  ASSERT_TRUE(ns.AddLanAddress(9, why)) << why;
  // .5 listens on a port of its own choosing, .9 on the remote desktop's port.
  std::vector<Sys::Socket> listening;
  uint16_t port = 0;
  ASSERT_TRUE(Tests::TestNetns::RunIn(ns.lan, [&] {
    for (auto [last, want] : {std::pair{5, uint16_t{0}}, std::pair{9, uint16_t{3389}}}) {
      Sys::Socket s(::socket(AF_INET, SOCK_STREAM, 0));
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(want);
      sa.sin_addr.s_addr = Sys::ParseIpv4(ns.net + std::to_string(last))->be;
      socklen_t len = sizeof sa;
      if (::bind(s.Fd(), reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(s.Fd(), 8) != 0) return;
      if (want == 0 && ::getsockname(s.Fd(), reinterpret_cast<sockaddr*>(&sa), &len) == 0) port = ntohs(sa.sin_port);
      listening.push_back(std::move(s));
    }
  }));
  ASSERT_EQ(listening.size(), 2u);
  ASSERT_NE(port, 0);
  // This thread, and the search's thread it starts, are this PC's side.
  int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(home, 0);
  int pc = ::open(("/run/netns/" + ns.pc).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(pc, 0);
  ASSERT_EQ(::setns(pc, CLONE_NEWNET), 0);
  ::close(pc);
  {
    Host h;
    HostEditor e(nullptr, h, true, {}, {});
    auto* button = e.Dialog()->findChild<QPushButton*>("lanSearchButton");
    ASSERT_NE(button, nullptr);
    auto search = [&](const QString& typed) {
      Line(e, K::Port)->setText(typed);
      button->click();
      EXPECT_FALSE(button->isEnabled()) << "a second search while one runs";
      EXPECT_TRUE(Tests::PumpUntil([&] { return button->isEnabled(); }, 20000));
      std::vector<std::string> finds;
      for (auto* f : e.Dialog()->findChildren<QPushButton*>("lanFound")) finds.push_back(f->text().toStdString());
      return finds;
    };
    const std::string five = ns.net + "5", nine = ns.net + "9";
    EXPECT_EQ(search(QString::number(port)), std::vector<std::string>{five});
    EXPECT_EQ(search("65536"), std::vector<std::string>{nine}) << "not the protocol's port";
    EXPECT_EQ(search("65535"), std::vector<std::string>{}) << "a valid port was not searched as typed";
    search(QString::number(port));
    auto finds = e.Dialog()->findChildren<QPushButton*>("lanFound");
    ASSERT_EQ(finds.size(), 1u);
    finds.front()->click();
    EXPECT_EQ(Line(e, K::Address)->text().toStdString(), five);
    e.Dialog()->resize(HostEditor::Width, 640);
    e.Dialog()->grab().toImage().save("host-editor-lan-search.png");
  }
  ASSERT_EQ(::setns(home, CLONE_NEWNET), 0);
  ::close(home);
}

TEST(HostEditorNames, EveryOsHasAName) {
  for (auto os : {Hosts::HostOs::WINDOWS, Hosts::HostOs::LINUX, Hosts::HostOs::MAC, Hosts::HostOs::OTHER})
    EXPECT_FALSE(HostEditor::OsName(os).empty());
  EXPECT_EQ(HostEditor::OsName(Hosts::HostOs::OTHER), Base::Lang::Tr("기타"));
}

}  // namespace
}  // namespace Pylonar::UI
