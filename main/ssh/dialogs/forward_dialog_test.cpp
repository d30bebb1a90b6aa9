// The forward dialog and chip: status rules, port reading and addresses as tables; the
// dialog and the chip over a view connected to sshd with saved rules of a real store.
#include "main/ssh/dialogs/forward_dialog.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "main/base/lang.h"
#include "main/ssh/dialogs/dialogs_test_kit.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "testsupport/helpers.h"
#include "testsupport/ports.h"

namespace Pylonar::Ssh {
namespace {

using namespace DialogTests;
using Base::Lang;
using Hosts::ForwardType;
using State = ForwardDialog::RuleState;

class FakePort : public ForwardedPort {
 public:
  void Stop() override {}
};

std::shared_ptr<ForwardedPort> Port(ForwardType kind, std::string bind, int port, int target = 80) {
  auto p = std::make_shared<FakePort>();
  p->Kind = kind;
  p->BindHost = std::move(bind);
  p->BindPort = port;
  p->TargetHost = "10.0.0.5";
  p->TargetPort = target;
  return p;
}

SessionForwards::RuleStatus StatusOf(const std::string& id, std::shared_ptr<ForwardedPort> port,
                             std::optional<std::string> error = std::nullopt) {
  SessionForwards::RuleStatus s;
  s.Rule.Id = id;
  s.Port = std::move(port);
  s.Error = std::move(error);
  return s;
}

TEST(ForwardDialog, StatusesPortsAddressesAndChipCounts) {
  DialogApp();
  auto running = StatusOf("a", Port(ForwardType::LOCAL, "", 8080));
  auto failed = StatusOf("a", nullptr, "port taken");
  auto tried = StatusOf("a", nullptr);
  struct Case {
    bool on;
    std::optional<SessionForwards::RuleStatus> status;
    State want;
    std::string text;
  };
  const std::vector<Case> cases = {
      {false, running, State::Off, Lang::Tr("꺼짐")},
      {true, running, State::Running, Lang::Tr("실행 중")},
      {true, failed, State::Failed, "port taken"},
      {true, tried, State::Waiting, Lang::Tr("기다리는 중")},
      {true, std::nullopt, State::Waiting, Lang::Tr("기다리는 중")},
  };
  for (const auto& c : cases) {
    auto shown = ForwardDialog::StatusOf(c.on, c.status);
    EXPECT_EQ(shown.State, c.want);
    EXPECT_EQ(shown.Text, c.text);
  }
  EXPECT_EQ(ForwardDialog::StatusOf(true, failed).Tone, UI::Ui::DangerTone);

  for (const char* bad : {"", "0", "65536", "-1", "abc", "12ab", "99999999999"})
    EXPECT_FALSE(ForwardDialog::ParsePort(bad).has_value()) << bad;
  EXPECT_EQ(ForwardDialog::ParsePort(" 8080 ").value_or(0), 8080);
  EXPECT_EQ(ForwardDialog::ParsePort("+1").value_or(0), 1);
  EXPECT_EQ(ForwardDialog::ParsePort("65535").value_or(0), 65535);

  EXPECT_EQ(ForwardDialog::AddressOf(*Port(ForwardType::LOCAL, "", 8080)), "127.0.0.1:8080");
  EXPECT_EQ(ForwardDialog::AddressOf(*Port(ForwardType::LOCAL, "0.0.0.0", 1)), "127.0.0.1:1");
  EXPECT_EQ(ForwardDialog::AddressOf(*Port(ForwardType::LOCAL, "::", 2)), "[::1]:2");
  EXPECT_EQ(ForwardDialog::AddressOf(*Port(ForwardType::DYNAMIC, "fe80::1", 3)), "[fe80::1]:3");
  EXPECT_EQ(ForwardDialog::WebAddress(*Port(ForwardType::LOCAL, "", 8443, 443)), "https://127.0.0.1:8443/");
  EXPECT_EQ(ForwardDialog::WebAddress(*Port(ForwardType::LOCAL, "", 9000, 8443)), "https://127.0.0.1:9000/");
  EXPECT_EQ(ForwardDialog::WebAddress(*Port(ForwardType::LOCAL, "", 9000, 8080)), "http://127.0.0.1:9000/");

  using C = ForwardChip::Counts;
  EXPECT_EQ(ForwardChip::Count({}, 0, 0), (C{0, 0, 0}));
  EXPECT_EQ(ForwardChip::Count({running, tried}, 0, 3), (C{1, 0, 1}));
  EXPECT_EQ(ForwardChip::Count({running, failed}, 2, 3), (C{3, 1, 1}));
  EXPECT_EQ(ForwardChip::Count({running, failed, tried}, 0, 1), (C{1, 1, 0})) << "never below 0 waiting";
}

class ForwardDialogLive : public ConnectedView {
 protected:
  Hosts::PortForward Rule(ForwardType kind, int port, std::string label = {}) {
    Hosts::PortForward r;
    r.HostId = "lab-id";
    r.Kind = kind;
    r.LocalPort = port;
    r.RemoteHost = "127.0.0.1";
    r.RemotePort = 9;
    r.Label = std::move(label);
    return r;
  }
  template <class T>
  std::vector<T*> All(QWidget* w, const char* name) {
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto list = w->findChildren<T*>(name);
    std::vector<T*> out;
    for (T* t : list)
      if (!t->isHidden() || name[0]) out.push_back(t);
    return out;
  }
  std::vector<std::string> Summaries(QWidget* w) {
    std::vector<std::string> out;
    for (auto* t : All<UI::TextBlock>(w, "forward-summary")) out.push_back(t->FullText().toStdString());
    return out;
  }
};

TEST_F(ForwardDialogLive, RulesAndHandAddedForwardsWithTheFormAndTheChip) {
  Hosts::ForwardStore store;
  // A port already listened on makes one rule fail.
  int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&a), &len);
  int takenPort = ntohs(a.sin_port);

  auto web = Rule(ForwardType::LOCAL, Pylonar::Tests::FreeTcpPort(), "web");
  auto busy = Rule(ForwardType::LOCAL, takenPort);
  Pylonar::Tests::ClosedTcpPort offPort;  // the rule is off: nothing binds it
  auto off = Rule(ForwardType::DYNAMIC, offPort.Port(), "proxy");
  for (auto* r : {&web, &busy, &off}) store.Put(*r);
  store.SetEnabled(off.Id, false);

  Hosts::Host host = HostOf(server_);
  host.Id = "lab-id";
  view_ = ViewOf(host, rec_, &store);
  std::vector<std::string> opened;
  std::optional<Hosts::Host> edited;
  ForwardNeighbours deps;
  deps.store = &store;
  deps.openUrl = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  deps.findHost = [&](const std::string& id) -> std::optional<Hosts::Host> {
    Hosts::Host saved = host;
    saved.Name = "saved " + id;
    return saved;
  };
  deps.openHostEditor = [&](const Hosts::Host& h) { edited = h; };

  // The chip in a tool row of its own.
  QWidget bar;
  auto* row = new QHBoxLayout(&bar);
  row->addWidget(new QLabel("lab"), 1);
  QWidget* chip = ForwardChip::Create(*view_, &store, [] {});
  row->addWidget(chip);
  bar.resize(360, 36);
  bar.show();
  view_->Terminal().OnReady();
  ASSERT_TRUE(PumpUntil([&] { return view_->State() == UI::ISessionView::Connected; })) << rec_->Text();
  view_->Forwards().Apply();
  std::unique_ptr<UI::Modal> dialog(ForwardDialog::Make(nullptr, *view_, deps));
  dialog->show();
  ASSERT_TRUE(PumpUntil([&] { return All<UI::TextBlock>(dialog.get(), "forward-status").size() == 3; }));
  auto statuses = All<UI::TextBlock>(dialog.get(), "forward-status");
  EXPECT_EQ(statuses[0]->FullText(), UI::Tr("실행 중"));
  EXPECT_EQ(statuses[1]->FullText().toStdString(), Lang::TrFormat("포트 {0}은(는) 다른 프로그램이 사용 중입니다", takenPort))
      << "the view's own error text";
  EXPECT_EQ(statuses[2]->FullText(), UI::Tr("꺼짐"));
  // Open and copy for the running local rule only; switched off shows only its switch.
  EXPECT_EQ(All<QToolButton>(dialog.get(), "forward-open").size(), 1u);
  EXPECT_EQ(All<QToolButton>(dialog.get(), "forward-copy").size(), 1u);
  All<QToolButton>(dialog.get(), "forward-open")[0]->click();
  EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1:" + std::to_string(web.LocalPort) + "/"}));
  // The chip follows: one running, one failed.
  ASSERT_TRUE(PumpUntil([&] { return chip->isVisible() || !chip->isHidden(); }));
  auto* chipText = chip->findChild<UI::TextBlock*>();
  ASSERT_TRUE(PumpUntil([&] { return chipText->FullText().toStdString() == Lang::TrFormat("⇆ {0}개 실행 · {1}개 실패", 1, 1); }))
      << chipText->FullText().toStdString();
  Shot(dialog.get(), "forward-dialog");

  // The form: first press shows it; bad ports are refused with their texts.
  auto* add = dialog->findChild<QPushButton*>("forward-add");
  auto* form = dialog->findChild<QWidget*>("forward-form");
  auto* listen = dialog->findChild<QLineEdit*>("forward-listen");
  auto* target = dialog->findChild<QLineEdit*>("forward-host");
  auto* targetPort = dialog->findChild<QLineEdit*>("forward-port");
  auto* kind = dialog->findChild<QComboBox*>("forward-kind");
  auto* error = dialog->findChild<UI::TextBlock*>("forward-error");
  ASSERT_TRUE(add && form && listen && target && targetPort && kind && error);
  EXPECT_TRUE(form->isHidden());
  add->click();
  EXPECT_FALSE(form->isHidden());
  for (const char* bad : {"0", "65536", "-5", "text", ""}) {
    listen->setText(bad);
    add->click();
    EXPECT_EQ(error->FullText(), UI::Tr("여는 포트는 1에서 65535 사이의 수여야 합니다.")) << bad;
  }
  Pylonar::Tests::ClosedTcpPort spare;  // refused before anything binds it
  listen->setText(QString::number(spare.Port()));
  targetPort->setText("0");
  add->click();
  EXPECT_EQ(error->FullText(), UI::Tr("대상 호스트와 1에서 65535 사이의 대상 포트를 넣으세요."));
  // The port in use: the view's text, the form stays with its values.
  listen->setText(QString::number(takenPort));
  targetPort->setText("22");
  add->click();
  EXPECT_EQ(error->FullText().toStdString(), Lang::TrFormat("포트 {0}은(는) 다른 프로그램이 사용 중입니다", takenPort));
  EXPECT_FALSE(form->isHidden());
  EXPECT_EQ(targetPort->text(), "22");
  Shot(dialog.get(), "forward-dialog-form");
  // SOCKS needs only the listen port; the target boxes are off.
  kind->setCurrentIndex(2);
  EXPECT_FALSE(target->isEnabled());
  int socks = Pylonar::Tests::FreeTcpPort();
  listen->setText(QString::number(socks));
  targetPort->clear();
  add->click();
  EXPECT_TRUE(form->isHidden());
  EXPECT_TRUE(listen->text().isEmpty());
  EXPECT_EQ(target->text(), ForwardDialog::DefaultTargetHost) << "the host stays";
  ASSERT_TRUE(PumpUntil([&] { return All<QToolButton>(dialog.get(), "forward-remove").size() == 1; }));
  EXPECT_EQ(Summaries(dialog.get()).back(), "SOCKS " + std::to_string(socks));
  EXPECT_EQ(All<QToolButton>(dialog.get(), "forward-copy").size(), 2u) << "SOCKS: copy without open";
  ASSERT_TRUE(PumpUntil([&] { return chipText->FullText().toStdString() == Lang::TrFormat("⇆ {0}개 실행 · {1}개 실패", 2, 1); }));
  Shot(&bar, "forward-chip");
  EXPECT_NE(chip->toolTip().toStdString().find("SOCKS " + std::to_string(socks)), std::string::npos);

  // Switching the failed rule off rebuilds the list through the view.
  auto switches = All<UI::Switch>(dialog.get(), "forward-switch");
  ASSERT_EQ(switches.size(), 3u);
  switches[1]->SetOn(false);
  view_->Forwards().RulesChanged();
  ASSERT_TRUE(PumpUntil([&] {
    auto s = All<UI::TextBlock>(dialog.get(), "forward-status");
    return s.size() == 4 && s[1]->FullText() == UI::Tr("꺼짐");
  }));
  ASSERT_TRUE(PumpUntil([&] { return chipText->FullText().toStdString() == Lang::TrFormat("⇆ {0}개 실행", 2); }));
  All<QToolButton>(dialog.get(), "forward-remove")[0]->click();
  ASSERT_TRUE(PumpUntil([&] { return All<QToolButton>(dialog.get(), "forward-remove").empty(); }));

  // Edit closes the dialog and opens the saved host's editor.
  dialog->findChild<QPushButton*>("forward-edit")->click();
  EXPECT_EQ(dialog->Result(), std::optional<bool>(false));
  ASSERT_TRUE(edited.has_value());
  EXPECT_EQ(edited->Name, "saved lab-id");
  ::close(taken);
}

TEST_F(ForwardDialogLive, AHostWithoutForwardsShowsTheEmptyTextAndNoChip) {
  Hosts::ForwardStore store;
  Connect(&store);
  std::unique_ptr<QWidget> chip(ForwardChip::Create(*view_, &store, [] {}));
  std::unique_ptr<UI::Modal> dialog(ForwardDialog::Make(nullptr, *view_, {&store, {}, {}, {}}));
  dialog->show();
  QApplication::processEvents();
  EXPECT_TRUE(chip->isHidden());
  EXPECT_EQ(All<UI::TextBlock>(dialog.get(), "forward-empty").size(), 1u);
  EXPECT_TRUE(All<UI::TextBlock>(dialog.get(), "forward-status").empty());
  Shot(dialog.get(), "forward-dialog-empty");
}

}  // namespace
}  // namespace Pylonar::Ssh
