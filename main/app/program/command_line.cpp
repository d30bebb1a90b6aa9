#include "main/app/program/command_line.h"

#include <QCommandLineParser>
#include <QStringList>

#include <algorithm>
#include <vector>

#include "main/base/lang.h"
#include "main/base/prefs.h"

namespace Pylonar {
namespace {

using Base::Lang;

constexpr const char* ProgramName = "Pylonar";

struct Option {
  std::string names;      // the switch as typed, its short form first ("-h, --help")
  std::string valueName;  // the value's name in the usage, empty for a switch
  std::string about;      // what it does
};

// The switches without the leading dashes, for the parser.
QStringList Names(const std::string& typed) {
  QStringList out;
  for (const QString& part : QString::fromStdString(typed).split(", ")) {
    QString name = part;
    while (name.startsWith('-')) name.remove(0, 1);
    out << name;
  }
  return out;
}

// The options in the order the usage lists them, their texts through `Tr` (the parser needs
// only whether a switch takes a value, so it reads the source texts and waits for no table).
std::vector<Option> Options(Lang::TextWay Tr) {
  return {
      {"-h, --help", {}, Tr("이 도움말을 보여 줍니다")},
      {"--version", {}, Tr("버전을 보여 줍니다")},
      {Switches::Host, Tr("이름"), Tr("저장된 컴퓨터를 이름, 주소 또는 식별자로 엽니다")},
      {Switches::Bundle, Tr("이름"), Tr("저장된 묶음의 컴퓨터를 모두 엽니다")},
      {Switches::QuickOpen, {}, Tr("빠른 연결 상자를 엽니다")},
      {Switches::AddHost, {}, Tr("새 컴퓨터를 추가합니다")},
      {Switches::Settings, {}, Tr("설정 창을 엽니다 (뒤에 쪽 이름을 줄 수 있습니다)")},
      {Switches::Detach, {}, Tr("지금 세션을 새 창으로 옮깁니다")},
      {Switches::TrayMenu, {}, Tr("알림 영역 메뉴를 엽니다")},
      {Switches::QrSignIn, {}, Tr("QR 코드로 로그인합니다")},
      {Switches::SendTo, {}, Tr("뒤에 준 파일을 연결된 기기로 보냅니다")},
      {Switches::NoSplash, {}, Tr("시작 화면 없이 알림 영역에서 시작합니다")},
      {Switches::Support, {}, Tr("원격 지원 창으로 시작합니다")},
      {Switches::SupportCode, Tr("코드"), Tr("원격 지원에 이 코드로 들어갑니다")},
      {Switches::Wait, Tr("프로세스 번호"), Tr("이 프로세스가 끝난 뒤에 시작합니다")},
      {Switches::NameProbe, {}, Tr("뒤에 준 주소와 포트의 RDP 인증서 이름을 알려 줍니다")},
  };
}

}  // namespace

std::string CommandLine::Usage() {
  std::string out = Lang::TrFormat("사용법: {0} [옵션] [링크]", ProgramName) + "\n\n" + Lang::Tr("옵션:") + "\n";
  std::vector<std::pair<QString, std::string>> rows;
  qsizetype widest = 0;
  for (const Option& o : Options(Lang::Translated)) {
    QString left = QString::fromStdString(o.names);
    if (!o.valueName.empty()) left += " <" + QString::fromStdString(o.valueName) + ">";
    widest = std::max(widest, left.size());
    rows.emplace_back(left, o.about);
  }
  for (const auto& [left, about] : rows)
    out += "  " + left.toStdString() + std::string(size_t(widest - left.size() + 2), ' ') + about + "\n";
  return out;
}

std::optional<CommandLineAnswer> CommandLine::Check(const Args& args) {
  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
  for (const Option& o : Options(Lang::SourceText)) {
    QCommandLineOption option(Names(o.names));
    if (!o.valueName.empty()) option.setValueName(QString::fromStdString(o.valueName));
    parser.addOption(option);
  }
  QStringList list{ProgramName};
  for (const auto& a : args) list << QString::fromStdString(a);
  if (!parser.parse(list)) {
    // Unknown options, or a value missing after a switch that takes one.
    std::string why;
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
      QStringList typed;
      for (const QString& name : unknown) typed << (name.size() == 1 ? "-" : "--") + name;
      why = Lang::TrFormat("알 수 없는 옵션: {0}", typed.join(", ").toStdString());
    } else {
      why = Lang::Tr("옵션 뒤에 값이 없습니다");
    }
    return CommandLineAnswer{UsageExitCode, {}, why + "\n\n" + Usage()};
  }
  if (parser.isSet("help")) return CommandLineAnswer{0, Usage(), {}};
  if (parser.isSet("version")) return CommandLineAnswer{0, std::string(ProgramName) + " " + Base::Prefs::Version() + "\n", {}};
  return std::nullopt;
}

}  // namespace Pylonar
