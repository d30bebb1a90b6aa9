#include "main/ui/home/host_editor.h"

#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QShortcut>
#include <QSysInfo>
#include <QTabWidget>
#include <QVBoxLayout>

#include "main/hosts/term_overrides.h"
#include "main/kit/qt_text.h"
#include "main/text/host_text.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/hosts/host_names.h"
#include "main/hosts/vault.h"
#include "main/network/wake_on_lan.h"
#include "main/ssh/ssh_keys.h"
#include "main/ui/home/lan_search.h"
#include "main/ui/home/tag_editor.h"
#include "main/kit/controls.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "platform/files.h"

namespace Pylonar::UI {

using Hosts::Host;
using Base::Lang;
namespace HostText = Text::HostText;

namespace {

// Tri-state choices of an option that the host may override: follow the setting, on, off.
constexpr const char* Follow = "";
constexpr const char* On = "on";
constexpr const char* Off = "off";
constexpr size_t MaxKeyFileBytes = 64 * 1024;
constexpr size_t MaxNameUnits = 100;

std::optional<int> ReadInt(const QString& text, int low, int high) {
  bool ok = false;
  int v = text.trimmed().toInt(&ok);
  if (!ok || v < low || v > high) return std::nullopt;
  return v;
}

bool HasBlank(const QString& text) { return text.trimmed().contains(QRegularExpression("\\s")); }

bool IsPrivateKey(const QString& text) {
  QString t = text.trimmed();
  return (t.startsWith("-----BEGIN ") && t.contains("PRIVATE KEY-----")) || t.startsWith("PuTTY-User-Key-File-");
}

std::string TriKey(std::optional<bool> v) { return !v ? Follow : *v ? On : Off; }
std::optional<bool> TriValue(const std::string& key) {
  if (key == On) return true;
  if (key == Off) return false;
  return std::nullopt;
}

QString IconLabel(const std::string& key) {
  if (key == "windows") return "Windows";
  if (key == "mac") return "Mac";
  if (key == "desktop") return Q(Lang::Tr("데스크톱"));
  if (key == "laptop") return Q(Lang::Tr("노트북"));
  if (key == "tablet") return Q(Lang::Tr("태블릿"));
  if (key == "phone") return Q(Lang::Tr("휴대폰"));
  if (key == "server") return Q(Lang::Tr("서버"));
  if (key == "router") return Q(Lang::Tr("공유기"));
  if (key == "camera") return Q(Lang::Tr("카메라"));
  if (key == "cloud") return Q(Lang::Tr("클라우드"));
  return Q(key);
}

// A combo holding `selected` even when it is none of the items (kept as it is).
QComboBox* ComboWith(std::vector<std::pair<std::string, QString>> items, const std::string& selected) {
  bool found = false;
  for (const auto& [k, l] : items) found = found || k == selected;
  if (!found) items.emplace_back(selected, Q(selected));
  return Ui::Combo(items, selected);
}

// A page: a column of rows in a frameless scroll area.
QWidget* Page(QWidget* column) {
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(column);
  scroll->viewport()->setAutoFillBackground(false);
  column->setAutoFillBackground(false);
  return scroll;
}

QHBoxLayout* Pair(QWidget* left, QWidget* right, int leftStretch = 3, int rightStretch = 1) {
  auto* h = new QHBoxLayout;
  h->setSpacing(12);
  h->addWidget(left, leftStretch, Qt::AlignTop);
  h->addWidget(right, rightStretch, Qt::AlignTop);
  return h;
}

QWidget* Heading(const QString& text) {
  auto* t = Ui::Text(text, 12, Ui::AccentTone, 700);
  t->setContentsMargins(0, 4, 0, 8);
  return t;
}
}  // namespace

std::string HostEditor::OsName(Hosts::HostOs os) {
  switch (os) {
    case Hosts::HostOs::WINDOWS: return "Windows";
    case Hosts::HostOs::LINUX: return "Linux";
    case Hosts::HostOs::MAC: return "macOS";
    case Hosts::HostOs::OTHER: break;
  }
  return Lang::Tr("기타");
}

HostEditor::HostEditor(QWidget* owner, const Host& host, bool isNew, std::vector<Host> others,
                       std::vector<std::string> tags, SaveFn save)
    : host_(host.Clone()), isNew_(isNew), others_(std::move(others)), tagSuggestions_(std::move(tags)),
      save_(std::move(save)) {
  dialog_ = new Modal(owner, Q(isNew ? Lang::Tr("새 컴퓨터") : Lang::Tr("컴퓨터 편집")),
                      isNew ? Q(Lang::Tr("연결할 컴퓨터의 주소와 로그인 정보를 입력하세요."))
                            : Q(host_.Title()),
                      QString(QChar(0x270E)), Ui::AccentTone, Width);
  dialog_->setObjectName("hostEditor");
  dialog_->setWindowTitle(Q(isNew ? Lang::Tr("새 컴퓨터") : Lang::Tr("컴퓨터 편집")));
  Build();
}

HostEditor::~HostEditor() {
  if (dialog_) dialog_->deleteLater();
}

QLineEdit* HostEditor::Line(const std::string& key, const std::string& value, const QString& hint, bool secret) {
  auto* box = Ui::Input(Q(value), hint);
  box->setObjectName(Q(key));
  if (secret) box->setEchoMode(QLineEdit::Password);
  box->setProperty("initialText", Q(value));
  return box;
}

QWidget* HostEditor::Row(const QString& label, const std::string& key, QWidget* control, const QString& hint) {
  auto* box = new QWidget;
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(0, 0, 0, 12);
  v->setSpacing(5);
  v->addWidget(Ui::Text(label, 12, Ui::SubTone, 600));
  v->addWidget(control);
  if (!hint.isEmpty()) v->addWidget(Ui::Text(hint, 11, Ui::FaintTone, 400, true));
  auto* error = Ui::Text("", 11.5, Ui::DangerTone, 600, true);
  error->setObjectName(Q(key + "Error"));
  error->hide();
  v->addWidget(error);
  controls_[key] = control;
  errors_[key] = error;
  pageOf_[key] = buildingPage_;
  return box;
}

void HostEditor::Build() {
  pages_ = new QTabWidget;
  pages_->setDocumentMode(true);
  pages_->setMinimumHeight(430);
  buildingPage_ = 0;
  pages_->addTab(Page(GeneralPage()), Q(Lang::Tr("일반")));
  buildingPage_ = 1;
  pages_->addTab(Page(ConnectionPage()), Q(Lang::Tr("연결")));
  buildingPage_ = 2;
  pages_->addTab(Page(OptionsPage()), Q(Lang::Tr("옵션")));
  buildingPage_ = 3;
  pages_->addTab(Page(SshPage()), Q(Lang::Tr("SSH와 터미널")));

  auto* content = new QWidget;
  auto* v = new QVBoxLayout(content);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(8);
  v->addWidget(pages_);
  saveError_ = Ui::Text("", 12, Ui::DangerTone, 600, true);
  saveError_->setObjectName("saveError");
  saveError_->hide();
  v->addWidget(saveError_);
  dialog_->SetContent(content);
  dialog_->AddButton(Q(Lang::Tr("취소")), false);
  QPointer<Modal> dialog = dialog_;
  dialog_->AddButton(Q(Lang::Tr("저장")), true, [this, dialog] {
    if (dialog && TrySave()) dialog->Close(true);
  }, std::nullopt, false);
  auto* shortcut = new QShortcut(QKeySequence::Save, dialog_);
  QObject::connect(shortcut, &QShortcut::activated, dialog_, [this, dialog] {
    if (dialog && TrySave()) dialog->Close(true);
  });
  // The keyboard walks the first page in reading order.
  const char* order[] = {Keys::Name, Keys::Address, Keys::Port, Keys::User, Keys::Domain, Keys::Password};
  for (size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(Control(order[i - 1]), Control(order[i]));
  QWidget::setTabOrder(Control(Keys::Password), protocol_);
  if (auto* name = Control(Keys::Name)) name->setFocus(Qt::OtherFocusReason);
}

QWidget* HostEditor::GeneralPage() {
  auto* col = new QWidget;
  auto* v = new QVBoxLayout(col);
  v->setContentsMargins(2, 6, 10, 0);
  v->setSpacing(0);
  v->addWidget(Row(Q(Lang::Tr("이름")), Keys::Name, Line(Keys::Name, host_.Name, Q(Lang::Tr("비워 두면 주소를 씁니다")))));
  v->addLayout(Pair(Row(Q(Lang::Tr("주소")), Keys::Address,
                        Line(Keys::Address, host_.Address, Q(Lang::Tr("호스트 이름 또는 IP 주소")))),
                    Row(Q(Lang::Tr("포트")), Keys::Port, Line(Keys::Port, std::to_string(host_.Port)))));
  // Machines of this network that answer on the port typed (the protocol's when it is no port).
  v->addWidget(new LanSearch(
      [this] {
        bool ok = false;
        const int port = Text(Keys::Port).trimmed().toInt(&ok);
        return ok && port > 0 && port <= 65535 ? port : Host::DefaultPort(shownProtocol_);
      },
      [this](const QString& address) {
        if (auto* box = qobject_cast<QLineEdit*>(Control(Keys::Address))) box->setText(address);
      }));
  v->addLayout(Pair(Row(Q(Lang::Tr("사용자 이름")), Keys::User, Line(Keys::User, host_.User)),
                    Row(Q(Lang::Tr("도메인")), Keys::Domain, Line(Keys::Domain, host_.Domain)), 1, 1));
  v->addWidget(Row(Q(Lang::Tr("암호")), Keys::Password,
                   Line(Keys::Password, host_.Password, Q(Lang::Tr("저장하면 암호화되어 보관됩니다")), true)));

  protocol_ = Ui::Combo({{"RDP", "RDP"}, {"SSH", "SSH"}, {"VNC", "VNC"}}, Hosts::ProtocolName(host_.Protocol));
  std::vector<std::pair<std::string, QString>> oses;
  for (auto os : {Hosts::HostOs::WINDOWS, Hosts::HostOs::LINUX, Hosts::HostOs::MAC, Hosts::HostOs::OTHER})
    oses.emplace_back(Hosts::HostOsName(os), Q(OsName(os)));
  // A new computer's system follows its protocol: a shell host is taken for Linux.
  auto osFor = [](Hosts::Protocol p) { return p == Hosts::Protocol::SSH ? Hosts::HostOs::LINUX : Hosts::HostOs::WINDOWS; };
  shownProtocol_ = host_.Protocol;
  const Hosts::HostOs shownOs = isNew_ && host_.Os == Hosts::HostOs::WINDOWS ? osFor(host_.Protocol) : host_.Os;
  os_ = Ui::Combo(oses, Hosts::HostOsName(shownOs));
  v->addLayout(Pair(Row(Q(Lang::Tr("프로토콜")), "protocol", protocol_), Row(Q(Lang::Tr("운영체제")), "os", os_), 1, 1));
  // A port left at the old protocol's default follows the new protocol.
  // So does a system left at the old protocol's.
  QObject::connect(protocol_, &QComboBox::currentIndexChanged, protocol_, [this, osFor](int) {
    auto* port = static_cast<QLineEdit*>(Control(Keys::Port));
    Hosts::Protocol next = Ui::ComboKey(protocol_) == "SSH"   ? Hosts::Protocol::SSH
                          : Ui::ComboKey(protocol_) == "VNC" ? Hosts::Protocol::VNC
                                                             : Hosts::Protocol::RDP;
    const std::string os = Ui::ComboKey(os_);
    if (os == Hosts::HostOsName(osFor(shownProtocol_))) {
      const int at = os_->findData(QString::fromStdString(Hosts::HostOsName(osFor(next))));
      if (at >= 0) os_->setCurrentIndex(at);
    }
    shownProtocol_ = next;
    for (auto p : {Hosts::Protocol::RDP, Hosts::Protocol::SSH, Hosts::Protocol::VNC})
      if (port->text().trimmed() == QString::number(Host::DefaultPort(p))) {
        port->setText(QString::number(Host::DefaultPort(next)));
        break;
      }
  });

  std::vector<std::pair<std::string, QString>> icons{{"", Q(Lang::Tr("자동"))}};
  for (const char* key : Host::Icons()) icons.emplace_back(key, IconLabel(key));
  icon_ = ComboWith(icons, host_.Icon);
  std::vector<std::pair<std::string, QString>> colours{{"0", Q(Lang::Tr("없음"))}};
  for (int i = 1; i <= static_cast<int>(Ui::LabelTones().size()); ++i)
    colours.emplace_back(std::to_string(i), Q(Lang::TrFormat("색 {0}", i)));
  colour_ = ComboWith(colours, std::to_string(host_.Colour));
  auto* looks = new QHBoxLayout;
  looks->setSpacing(12);
  looks->addWidget(Row(Q(Lang::Tr("그룹")), Keys::Group, Line(Keys::Group, host_.Group, Q(Lang::Tr("없음")))), 2,
                   Qt::AlignTop);
  looks->addWidget(Row(Q(Lang::Tr("아이콘")), "icon", icon_), 1, Qt::AlignTop);
  looks->addWidget(Row(Q(Lang::Tr("색")), "colour", colour_), 1, Qt::AlignTop);
  v->addLayout(looks);

  std::vector<std::string> suggestions;
  for (const auto& t : tagSuggestions_) suggestions.push_back(t);
  tags_ = new TagEditor(host_.Tags, suggestions);
  v->addWidget(Row(Q(Lang::Tr("태그")), "tags", tags_));
  favourite_ = new Switch(Q(Lang::Tr("즐겨찾기")), host_.Favourite);
  v->addWidget(favourite_);
  v->addStretch();
  return col;
}

QWidget* HostEditor::ConnectionPage() {
  auto* col = new QWidget;
  auto* v = new QVBoxLayout(col);
  v->setContentsMargins(2, 6, 10, 0);
  v->setSpacing(0);
  v->addWidget(Heading(Q(Lang::Tr("다른 주소"))));
  v->addLayout(Pair(Row(Q(Lang::Tr("다른 주소")), Keys::AltAddress, Line(Keys::AltAddress, host_.AltAddress),
                        Q(Lang::Tr("첫 주소로 닿지 않을 때 씁니다"))),
                    Row(Q(Lang::Tr("포트")), Keys::AltPort,
                        Line(Keys::AltPort, host_.AltPort ? std::to_string(host_.AltPort) : "",
                             Q(Lang::Tr("기본"))))));
  std::vector<std::pair<std::string, QString>> jumps{{"", Q(Lang::Tr("거치지 않음"))}};
  for (const auto& h : others_)
    if (h.Id != host_.Id) jumps.emplace_back(h.Id, Q(h.Title()));
  jump_ = ComboWith(jumps, host_.JumpHostId);
  v->addWidget(Row(Q(Lang::Tr("거쳐 갈 컴퓨터")), "jumpHost", jump_));

  v->addWidget(Heading(Q(Lang::Tr("원격 데스크톱 게이트웨이"))));
  v->addLayout(Pair(Row(Q(Lang::Tr("게이트웨이")), Keys::Gateway, Line(Keys::Gateway, host_.Gateway)),
                    Row(Q(Lang::Tr("포트")), Keys::GatewayPort,
                        Line(Keys::GatewayPort, std::to_string(host_.GatewayPort)))));
  v->addLayout(Pair(Row(Q(Lang::Tr("사용자 이름")), Keys::GatewayUser, Line(Keys::GatewayUser, host_.GatewayUser)),
                    Row(Q(Lang::Tr("도메인")), Keys::GatewayDomain, Line(Keys::GatewayDomain, host_.GatewayDomain)),
                    1, 1));
  v->addWidget(Row(Q(Lang::Tr("게이트웨이 암호")), Keys::GatewayPassword,
                   Line(Keys::GatewayPassword, host_.GatewayPassword, {}, true)));

  v->addWidget(Heading(Q(Lang::Tr("원격 켜기 (Wake-on-LAN)"))));
  v->addLayout(Pair(Row(Q(Lang::Tr("MAC 주소")), Keys::WakeMac, Line(Keys::WakeMac, host_.WakeMac, "00:11:22:AA:BB:CC")),
                    Row(Q(Lang::Tr("포트")), Keys::WakePort, Line(Keys::WakePort, std::to_string(host_.WakePort)))));
  v->addWidget(Row(Q(Lang::Tr("보낼 주소")), Keys::WakeTarget,
                   Line(Keys::WakeTarget, host_.WakeTarget, Q(Lang::Tr("비워 두면 브로드캐스트")))));
  wakeFirst_ = new Switch(Q(Lang::Tr("연결하기 전에 깨우기")), host_.WakeFirst);
  v->addWidget(wakeFirst_);
  v->addStretch();
  return col;
}

QWidget* HostEditor::OptionsPage() {
  auto* col = new QWidget;
  auto* v = new QVBoxLayout(col);
  v->setContentsMargins(2, 6, 10, 0);
  v->setSpacing(10);
  ask_ = new Switch(Q(Lang::Tr("연결하기 전에 묻기")), host_.AskBeforeConnect());
  localOnly_ = new Switch(Q(Lang::Tr("이 PC에만 보관 (동기화하지 않음)")), host_.LocalOnly);
  admin_ = new Switch(Q(Lang::Tr("관리 세션으로 연결 (RDP)")), host_.AdminSession);
  sessionOn_ = new Switch(Q(Lang::Tr("연결 공유 허용 (RDP)")), host_.SessionModeOn);
  for (QWidget* w : {static_cast<QWidget*>(ask_), static_cast<QWidget*>(localOnly_), static_cast<QWidget*>(admin_),
                     static_cast<QWidget*>(sessionOn_)})
    v->addWidget(w);
  v->addSpacing(6);
  sessionMode_ = ComboWith({{"", Q(Lang::Tr("설정 따름"))},
                            {Host::SessionModeOff, Q(Lang::Tr("끔"))},
                            {Host::SessionModeAuto, Q(Lang::Tr("자동"))},
                            {Host::SessionModeAlways, Q(Lang::Tr("항상"))}},
                           host_.SessionMode.value_or(""));
  v->setSpacing(0);
  v->addWidget(Row(Q(Lang::Tr("세션 모드")), "sessionMode", sessionMode_));
  std::vector<std::pair<std::string, QString>> tri{
      {Follow, Q(Lang::Tr("설정 따름"))}, {On, Q(Lang::Tr("켬"))}, {Off, Q(Lang::Tr("끔"))}};
  clipboard_ = Ui::Combo(tri, TriKey(host_.GetBagBool(Host::RdpOverrideAKey)));
  drives_ = Ui::Combo(tri, TriKey(host_.GetBagBool(Host::RdpOverrideBKey)));
  v->addLayout(Pair(Row(Q(Lang::Tr("클립보드 공유 (RDP)")), "clipboard", clipboard_),
                    Row(Q(Lang::Tr("드라이브 공유 (RDP)")), "drives", drives_), 1, 1));
  v->addWidget(Heading(Q(Lang::Tr("원격 앱 (RemoteApp)"))));
  v->addWidget(Row(Q(Lang::Tr("프로그램")), Keys::RemoteAppProgram,
                   Line(Keys::RemoteAppProgram, host_.RemoteAppProgram, Q(Lang::Tr("비워 두면 전체 데스크톱")))));
  v->addWidget(Row(Q(Lang::Tr("인수")), Keys::RemoteAppArgs, Line(Keys::RemoteAppArgs, host_.RemoteAppArgs)));
  v->addStretch();
  return col;
}

QWidget* HostEditor::SshPage() {
  auto* col = new QWidget;
  auto* v = new QVBoxLayout(col);
  v->setContentsMargins(2, 6, 10, 0);
  v->setSpacing(0);
  key_ = new QPlainTextEdit(Q(host_.PrivateKey));
  key_->setObjectName(Keys::PrivateKey);
  key_->setPlaceholderText("-----BEGIN OPENSSH PRIVATE KEY-----");
  key_->setFixedHeight(96);
  key_->setTabChangesFocus(true);
  key_->setFont(QFont("DejaVu Sans Mono", 9));
  auto* keyBox = new QWidget;
  auto* kv = new QVBoxLayout(keyBox);
  kv->setContentsMargins(0, 0, 0, 0);
  kv->setSpacing(6);
  kv->addWidget(key_);
  auto* load = Ui::Button(Q(Lang::Tr("파일에서 불러오기")), false);
  load->setProperty(Ui::StyleClasses::Small, true);
  QObject::connect(load, &QPushButton::clicked, key_, [this] { LoadKeyFile(); });
  // The key helpers: a new key pair, the public line of the key in the box and the command
  // that installs it on a server (both copied to the clipboard and shown below the box).
  auto* make = Ui::Button(Q(Lang::Tr("새 키 만들기")), false);
  make->setObjectName("makeKey");
  make->setProperty(Ui::StyleClasses::Small, true);
  QObject::connect(make, &QPushButton::clicked, key_, [this] { MakeKey(); });
  auto* copyPublic = Ui::Button(Q(Lang::Tr("공개 키 복사")), false);
  copyPublic->setObjectName("copyPublicKey");
  copyPublic->setProperty(Ui::StyleClasses::Small, true);
  QObject::connect(copyPublic, &QPushButton::clicked, key_, [this] {
    if (auto line = PublicLineOfKey()) QGuiApplication::clipboard()->setText(Q(*line));
  });
  auto* copyInstall = Ui::Button(Q(Lang::Tr("설치 명령 복사")), false);
  copyInstall->setObjectName("copyInstallCommand");
  copyInstall->setProperty(Ui::StyleClasses::Small, true);
  QObject::connect(copyInstall, &QPushButton::clicked, key_, [this] {
    if (auto line = PublicLineOfKey()) QGuiApplication::clipboard()->setText(Q(Ssh::SshKeys::InstallCommand(*line)));
  });
  auto* loadRow = new QHBoxLayout;
  loadRow->setSpacing(6);
  loadRow->addWidget(load);
  loadRow->addWidget(make);
  loadRow->addWidget(copyPublic);
  loadRow->addWidget(copyInstall);
  loadRow->addStretch();
  kv->addLayout(loadRow);
  publicLine_ = new QLineEdit;
  publicLine_->setObjectName(Keys::PublicKey);
  publicLine_->setReadOnly(true);
  publicLine_->setPlaceholderText(Q(Lang::Tr("공개 키")));
  publicLine_->setFont(QFont("DejaVu Sans Mono", 9));
  kv->addWidget(publicLine_);
  v->addWidget(Row(Q(Lang::Tr("SSH 개인 키")), Keys::PrivateKey, keyBox, Q(Lang::Tr("저장하면 암호화되어 보관됩니다"))));

  v->addWidget(Heading(Q(Lang::Tr("터미널"))));
  const Hosts::TermOverrides terminal(host_);
  terminalOn_ = new Switch(Q(Lang::Tr("이 컴퓨터만의 터미널 설정 쓰기")), terminal.On());
  v->addWidget(terminalOn_);
  v->addSpacing(10);
  auto opt = [](auto value) { return value ? QString::number(*value).toStdString() : std::string(); };
  v->addLayout(Pair(Row(Q(Lang::Tr("연결 제한 시간 (초)")), Keys::ConnectTimeout,
                        Line(Keys::ConnectTimeout, opt(terminal.ConnectTimeout()), Q(Lang::Tr("설정 따름")))),
                    Row(Q(Lang::Tr("연결 유지 간격 (초)")), Keys::KeepAlive,
                        Line(Keys::KeepAlive, opt(terminal.KeepAliveInterval()), Q(Lang::Tr("설정 따름")))),
                    1, 1));
  v->addWidget(Row(Q(Lang::Tr("글자 배율")), Keys::TerminalScale,
                   Line(Keys::TerminalScale, opt(terminal.Scale()), Q(Lang::Tr("설정 따름")))));
  v->addWidget(Row(Q(Lang::Tr("접속 후 보낼 명령")), Keys::StartText, Line(Keys::StartText, terminal.StartText())));
  tmux_ = new Switch(Q(Lang::Tr("서버의 tmux 세션에 셸 남겨 두기")), host_.GetOptionBool(TmuxKeepOption).value_or(false));
  v->addWidget(tmux_);
  v->addStretch();
  return col;
}

void HostEditor::LoadKeyFile() {
  QString file = QFileDialog::getOpenFileName(dialog_, Q(Lang::Tr("SSH 개인 키 파일")), QDir::homePath() + "/.ssh");
  if (file.isEmpty()) return;
  std::error_code ec;
  auto size = std::filesystem::file_size(file.toStdString(), ec);
  auto bytes = !ec && size <= MaxKeyFileBytes ? Sys::ReadWholeFile(file.toStdString()) : std::nullopt;
  if (!bytes || !Hosts::Vault::IsValidUtf8(*bytes)) {
    SetError(Keys::PrivateKey, Q(Lang::Tr("키 파일을 읽을 수 없습니다.")));
    return;
  }
  key_->setPlainText(Q(*bytes));
  SetError(Keys::PrivateKey, {});
}

std::string HostEditor::KeyComment() {
  static const QRegularExpression blank("\\s");
  const QString user = qEnvironmentVariable("USER").remove(blank);
  const QString machine = QSysInfo::machineHostName().remove(blank);
  return (user.isEmpty() ? std::string("pylonar") : user.toStdString()) + "@" +
         (machine.isEmpty() ? std::string("pc") : machine.toStdString());
}

void HostEditor::MakeKey() {
  if (!HostText::Trim(key_->toPlainText().toStdString()).empty() &&
      !Dialogs::Ask(dialog_, Q(Lang::Tr("새 키 만들기")),
                    Q(Lang::Tr("지금 개인 키를 새로 만든 키로 바꿀까요? 이 키로 로그인하던 서버에는 새 공개 키를 다시 설치해야 합니다.")),
                    Q(Lang::Tr("새 키로 바꾸기"))))
    return;
  try {
    auto [privateText, publicLine] = Ssh::SshKeys::Generate(KeyComment());
    key_->setPlainText(Q(privateText));
    Ssh::WipeText(privateText);
    publicLine_->setText(Q(publicLine));
    publicLine_->setCursorPosition(0);
    SetError(Keys::PrivateKey, {});
  } catch (const std::exception& e) {
    Base::App::Log(std::string("SSH key could not be made: ") + e.what());
    SetError(Keys::PrivateKey, Q(Lang::Tr("키를 만들지 못했습니다.")));
  }
}

std::optional<std::string> HostEditor::PublicLineOfKey() {
  const std::string text = key_->toPlainText().toStdString();
  if (HostText::Trim(text).empty()) {
    publicLine_->clear();
    SetError(Keys::PrivateKey, Q(Lang::Tr("개인 키를 넣거나 새로 만드세요.")));
    return std::nullopt;
  }
  std::optional<std::string> phrase;
  if (Ssh::SshKeys::Check(text) == Ssh::SshKeys::Readable::NeedsPassphrase) {
    const std::string title = HostText::Trim(Text(Keys::Name).toStdString());
    auto typed = Dialogs::Prompt(dialog_, Q(Lang::TrFormat("{0}의 키 암호 문구", title.empty() ? Text(Keys::Address).toStdString() : title)),
                                 Q(Lang::Tr("이 호스트의 개인 키는 암호 문구로 잠겨 있습니다.")), {}, Q(Lang::Tr("확인")), true);
    if (!typed) return std::nullopt;
    phrase = typed->toStdString();
    typed->fill(QChar(' '));
  }
  std::optional<std::string> line;
  try {
    line = Ssh::SshKeys::Load(text, phrase, KeyComment());
  } catch (const std::exception&) {
  }
  if (phrase) Ssh::WipeText(*phrase);
  if (!line) {
    publicLine_->clear();
    SetError(Keys::PrivateKey, Q(Lang::Tr("개인 키를 읽을 수 없습니다. 키가 손상되었거나 암호 문구가 필요합니다.")));
    return std::nullopt;
  }
  SetError(Keys::PrivateKey, {});
  publicLine_->setText(Q(*line));
  publicLine_->setCursorPosition(0);
  return line;
}

Modal* HostEditor::Dialog() const { return dialog_.data(); }

QWidget* HostEditor::Control(const std::string& key) const {
  auto it = controls_.find(key);
  return it == controls_.end() ? nullptr : it->second;
}

QString HostEditor::ErrorOf(const std::string& key) const {
  auto it = errors_.find(key);
  return it == errors_.end() || it->second->isHidden() ? QString() : it->second->FullText();
}

QString HostEditor::SaveError() const { return saveError_->isHidden() ? QString() : saveError_->FullText(); }

void HostEditor::SetError(const std::string& key, const QString& text) {
  auto it = errors_.find(key);
  if (it == errors_.end()) return;
  it->second->SetFullText(text);
  it->second->setVisible(!text.isEmpty());
}

QString HostEditor::Text(const std::string& key) const {
  if (key == Keys::PrivateKey) return key_->toPlainText();
  auto* box = qobject_cast<QLineEdit*>(Control(key));
  return box ? box->text() : QString();
}

std::optional<Host> HostEditor::Collect() {
  for (auto& [key, label] : errors_) SetError(key, {});
  std::vector<std::string> wrong;
  auto fail = [&](const std::string& key, const QString& message) {
    SetError(key, message);
    wrong.push_back(key);
  };
  // Whether the person changed the field; unchanged fields keep the host's value as it was.
  auto changed = [&](const std::string& key) {
    auto* box = qobject_cast<QLineEdit*>(Control(key));
    return !box || box->text() != box->property("initialText").toString();
  };
  const QString portMessage = Q(Lang::Tr("1에서 65535 사이의 포트 번호를 입력하세요."));
  const QString blankMessage = Q(Lang::Tr("주소에 공백이 들어갈 수 없습니다."));

  Host h = host_.Clone();
  auto text = [&](const std::string& key) { return HostText::Trim(Text(key).toStdString()); };

  h.Name = text(Keys::Name);
  if (HostText::Utf16Length(h.Name) > MaxNameUnits)
    fail(Keys::Name, Q(Lang::TrFormat("이름은 {0}자까지 쓸 수 있습니다.", static_cast<int>(MaxNameUnits))));
  h.Address = text(Keys::Address);
  if (h.Address.empty()) fail(Keys::Address, Q(Lang::Tr("주소를 입력하세요.")));
  else if (HasBlank(Text(Keys::Address))) fail(Keys::Address, blankMessage);
  auto port = [&](const std::string& key, int32_t& target, bool emptyIsZero) {
    QString t = Text(key).trimmed();
    if (emptyIsZero && (t.isEmpty() || t == "0")) {
      target = 0;
      return;
    }
    if (auto v = ReadInt(t, 1, 65535)) target = *v;
    else fail(key, portMessage);
  };
  port(Keys::Port, h.Port, false);
  h.User = text(Keys::User);
  h.Domain = text(Keys::Domain);
  if (changed(Keys::Password)) h.Password = Text(Keys::Password).toStdString();
  std::string proto = Ui::ComboKey(protocol_);
  h.Protocol = proto == "SSH" ? Hosts::Protocol::SSH : proto == "VNC" ? Hosts::Protocol::VNC : Hosts::Protocol::RDP;
  std::string os = Ui::ComboKey(os_);
  for (auto o : {Hosts::HostOs::WINDOWS, Hosts::HostOs::LINUX, Hosts::HostOs::MAC, Hosts::HostOs::OTHER})
    if (os == Hosts::HostOsName(o)) h.Os = o;
  h.Group = text(Keys::Group);
  h.Icon = Ui::ComboKey(icon_);
  h.Colour = std::atoi(Ui::ComboKey(colour_).c_str());
  tags_->Commit();
  h.Tags = tags_->Tags();
  h.Favourite = favourite_->IsOn();

  h.AltAddress = text(Keys::AltAddress);
  if (HasBlank(Text(Keys::AltAddress))) fail(Keys::AltAddress, blankMessage);
  port(Keys::AltPort, h.AltPort, true);
  h.JumpHostId = Ui::ComboKey(jump_);
  h.Gateway = text(Keys::Gateway);
  if (HasBlank(Text(Keys::Gateway))) fail(Keys::Gateway, blankMessage);
  port(Keys::GatewayPort, h.GatewayPort, false);
  h.GatewayUser = text(Keys::GatewayUser);
  h.GatewayDomain = text(Keys::GatewayDomain);
  if (changed(Keys::GatewayPassword)) h.GatewayPassword = Text(Keys::GatewayPassword).toStdString();
  // Stored in one form however it was typed (aa-bb-..., aabb.ccdd.eeff, ...).
  h.WakeMac = Network::WakeOnLan::FormatMac(text(Keys::WakeMac));
  if (!h.WakeMac.empty() && !Network::WakeOnLan::ParseMac(h.WakeMac))
    fail(Keys::WakeMac, Q(Lang::Tr("MAC 주소는 16진수 열두 자리입니다 (예: 00:11:22:AA:BB:CC).")));
  h.WakeTarget = text(Keys::WakeTarget);
  if (HasBlank(Text(Keys::WakeTarget))) fail(Keys::WakeTarget, blankMessage);
  port(Keys::WakePort, h.WakePort, false);
  h.WakeFirst = wakeFirst_->IsOn();

  if (ask_->IsOn() != host_.AskBeforeConnect()) h.SetAskBeforeConnect(ask_->IsOn());
  h.LocalOnly = localOnly_->IsOn();
  h.AdminSession = admin_->IsOn();
  h.SessionModeOn = sessionOn_->IsOn();
  std::string mode = Ui::ComboKey(sessionMode_);
  h.SessionMode = mode.empty() ? std::nullopt : std::optional<std::string>(mode);
  // The RDP overrides are members of the option bag itself, where the RDP view reads them (not
  // entries of the terminal overrides).
  auto setOverride = [&h, this](QComboBox* box, const char* key) {
    if (Ui::ComboKey(box) == TriKey(host_.GetBagBool(key))) return;
    std::optional<bool> v = TriValue(Ui::ComboKey(box));
    if (v) h.Options[key] = *v;
    else if (h.Options.is_object()) h.Options.erase(key);
  };
  setOverride(clipboard_, Host::RdpOverrideAKey);
  setOverride(drives_, Host::RdpOverrideBKey);
  h.RemoteAppProgram = text(Keys::RemoteAppProgram);
  h.RemoteAppArgs = Text(Keys::RemoteAppArgs).toStdString();

  QString key = key_->toPlainText();
  if (key != Q(host_.PrivateKey)) {
    if (!key.trimmed().isEmpty() && !IsPrivateKey(key))
      fail(Keys::PrivateKey, Q(Lang::Tr("개인 키가 아닙니다. -----BEGIN ... PRIVATE KEY----- 로 시작하는 키를 넣으세요.")));
    h.PrivateKey = key.trimmed().isEmpty() ? std::string() : key.toStdString();
  }
  Hosts::TermOverridesEdit terminal(h);
  if (terminalOn_->IsOn() != Hosts::TermOverrides(host_).On()) terminal.SetOn(terminalOn_->IsOn());
  if (changed(Keys::ConnectTimeout)) {
    QString t = Text(Keys::ConnectTimeout).trimmed();
    if (t.isEmpty()) terminal.SetConnectTimeout(std::nullopt);
    else if (auto v = ReadInt(t, 1, 600)) terminal.SetConnectTimeout(*v);
    else fail(Keys::ConnectTimeout, Q(Lang::Tr("1에서 600 사이의 초를 입력하세요.")));
  }
  if (changed(Keys::KeepAlive)) {
    QString t = Text(Keys::KeepAlive).trimmed();
    if (t.isEmpty()) terminal.SetKeepAliveInterval(std::nullopt);
    else if (auto v = ReadInt(t, 0, 3600)) terminal.SetKeepAliveInterval(*v);
    else fail(Keys::KeepAlive, Q(Lang::Tr("0에서 3600 사이의 초를 입력하세요.")));
  }
  if (changed(Keys::TerminalScale)) {
    QString t = Text(Keys::TerminalScale).trimmed();
    bool ok = false;
    double v = t.toDouble(&ok);
    if (t.isEmpty()) terminal.SetScale(std::nullopt);
    else if (ok && v >= 0.5 && v <= 3) terminal.SetScale(v);
    else fail(Keys::TerminalScale, Q(Lang::Tr("0.5에서 3 사이의 숫자를 입력하세요.")));
  }
  if (changed(Keys::StartText)) terminal.SetStartText(Text(Keys::StartText).toStdString());
  // On keeps the shells in tmux; off leaves it to the setting.
  if (tmux_->IsOn() != host_.GetOptionBool(TmuxKeepOption).value_or(false))
    h.SetOption(TmuxKeepOption, tmux_->IsOn() ? std::optional<Hosts::Host::Json>(true) : std::nullopt);

  if (!wrong.empty()) {
    // The first wrong field comes into view with the keyboard in it.
    const std::string& first = wrong.front();
    pages_->setCurrentIndex(pageOf_[first]);
    if (QWidget* c = Control(first)) {
      if (first == Keys::PrivateKey) key_->setFocus(Qt::OtherFocusReason);
      else c->setFocus(Qt::OtherFocusReason);
    }
    return std::nullopt;
  }
  return h;
}

bool HostEditor::TrySave() {
  saveError_->hide();
  auto h = Collect();
  if (!h) return false;
  // An unnamed host at the address of a saved host of another protocol is told apart by its
  // protocol ("pc.lan (SSH)"); the same address twice over one protocol stays a duplicate.
  if (auto name = Hosts::HostNames::SuggestName(*h, others_)) h->Name = *name;
  if (save_) {
    try {
      save_(*h);
    } catch (const std::exception& e) {
      saveError_->SetFullText(Q(Lang::TrFormat("저장하지 못했습니다: {0}", std::string(e.what()))));
      saveError_->show();
      return false;
    }
  }
  result_ = std::move(h);
  return true;
}

std::optional<Host> HostEditor::Run() {
  if (!dialog_) return std::nullopt;
  auto answer = dialog_->ShowModal();
  if (answer == true && result_) return result_;
  return std::nullopt;
}

}  // namespace Pylonar::UI
