#include "main/ui/home/import_flow.h"

#include <thread>

#include <QFileDialog>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/import/rdp_file.h"
#include "main/base/platform_hooks.h"
#include "main/hosts/vault.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"
#include "main/kit/ui_timer.h"
#include "platform/files.h"

namespace Pylonar::UI {

using Import::Importers;
using Base::Lang;
namespace fs = std::filesystem;

namespace {
QString g_last;

void Tell(QWidget* owner, const QString& title, const QString& text, bool failed) {
  g_last = text;
  Base::App::Log(std::string("Import and export: ") + title.toStdString());
  if (owner) Dialogs::Info(owner, title, text, QString(QChar(failed ? 0x26A0 : 0x2714)));
}

const Importers::Result& NotThisKind(const std::string& source) {
  static Importers::Result r;
  r = {source, {}, {Lang::Tr("이 파일은 고른 형식의 연결 목록이 아닙니다.")}};
  return r;
}
}  // namespace

const std::vector<ImportFlow::SourceInfo>& ImportFlow::Sources() {
  static const std::vector<SourceInfo> list = {
      {Source::RdpFile, Lang::Tr("원격 데스크톱 연결 파일"), Lang::Tr(".rdp 파일 하나를 컴퓨터 하나로 가져옵니다."),
       "\xE2\x96\xA3", "*.rdp"},
      {Source::ConnectionListA, Lang::Tr("연결 목록 A (XML)"), Lang::Tr("탭형 연결 관리자의 연결 파일 (.xml)"),
       "\xE2\x96\xA4", "*.xml"},
      {Source::ConnectionListB, Lang::Tr("연결 목록 B (.rtsx, .rtsz)"), Lang::Tr("문서형 연결 관리자의 문서 또는 묶음"),
       "\xE2\x96\xA4", "*.rtsx *.rtsz"},
      {Source::ConnectionListC, Lang::Tr("연결 목록 C (.rdm)"), Lang::Tr("원격 연결 관리자의 내보내기 파일"),
       "\xE2\x96\xA4", "*.rdm"},
      {Source::TerminalSessions, Lang::Tr("터미널 클라이언트 세션"), Lang::Tr("이 PC에 저장된 SSH 세션 (~/.putty/sessions)"),
       "\xE2\x8C\xA8", ""},
      {Source::TerminalSessionsReg, Lang::Tr("터미널 클라이언트 세션 (.reg)"),
       Lang::Tr("Windows에서 내보낸 레지스트리 파일의 SSH 세션"), "\xE2\x8C\xA8", "*.reg"},
      {Source::RdpHistory, Lang::Tr("원격 데스크톱 기록 (.reg)"),
       Lang::Tr("Windows에서 내보낸 레지스트리 파일의 최근 연결과 Default.rdp"), "\xE2\x97\xB7", "*.reg"},
  };
  return list;
}

Importers::Result ImportFlow::Read(Source source, const std::optional<fs::path>& file) {
  switch (source) {
    case Source::RdpFile: {
      if (!file) return NotThisKind(Lang::Tr("원격 데스크톱 연결 파일"));
      std::error_code ec;
      auto size = fs::file_size(*file, ec);
      if (ec || size > Importers::MaxFileBytes) throw Importers::Unreadable(Lang::Tr("파일을 읽을 수 없습니다."));
      auto bytes = Sys::ReadWholeFile(*file);
      if (!bytes) throw Importers::Unreadable(Lang::Tr("파일을 읽을 수 없습니다."));
      auto host = Import::RdpFile::Parse(Import::RdpFile::DecodeText(*bytes), file->filename().string());
      if (!host) throw Importers::Unreadable(Lang::Tr("이 .rdp 파일에는 연결할 주소가 없습니다."));
      return {Lang::Tr("원격 데스크톱 연결 파일"), {*host}, {}};
    }
    case Source::ConnectionListA:
    case Source::ConnectionListB:
    case Source::ConnectionListC: {
      if (!file) return NotThisKind("");
      auto r = Importers::Load(*file);
      if (!r) return NotThisKind("");
      return *r;
    }
    case Source::TerminalSessions: return Importers::FromTerminalSessions();
    case Source::TerminalSessionsReg: return Importers::FromTerminalSessions(file);
    case Source::RdpHistory: return Importers::FromRdpHistory(file);
  }
  return NotThisKind("");
}

size_t ImportFlow::Store(Hosts::Vault& vault, const Importers::Result& result) {
  if (result.Hosts.empty()) return 0;
  return vault.AddMany(result.Hosts);
}

size_t ImportFlow::Run(QWidget* owner, Hosts::Vault& vault, Source source, const std::optional<fs::path>& file) {
  const QString title = Q(Lang::Tr("가져오기"));
  try {
    Importers::Result r = Read(source, file);
    size_t added = Store(vault, r);
    QString text = added ? Q(Base::LangCount::Tr("컴퓨터 {0}대를 가져왔습니다.", static_cast<int64_t>(added)))
                         : Q(Lang::Tr("가져올 새 컴퓨터가 없습니다."));
    for (const auto& note : r.Notes) text += "\n" + Q(note);
    Tell(owner, title, text, added == 0);
    return added;
  } catch (const Importers::Unreadable& e) {
    Tell(owner, title, Q(e.what()), true);
  } catch (const std::exception& e) {
    Tell(owner, title, Q(Lang::TrFormat("가져오지 못했습니다: {0}", std::string(e.what()))), true);
  }
  return 0;
}

void ImportFlow::Choose(QWidget* owner) {
  if (auto* vault = Base::Platform::Vault()) Choose(owner, *vault);
}

void ImportFlow::Choose(QWidget* owner, Hosts::Vault& vault) {
  Modal m(owner, Q(Lang::Tr("컴퓨터 가져오기")), Q(Lang::Tr("다른 프로그램에 저장된 연결을 가져옵니다. 암호는 가져오지 않습니다.")),
          QString(QChar(0x21E9)), Ui::AccentTone, Width);
  m.setObjectName("importChooser");
  auto* list = new QWidget;
  auto* v = new QVBoxLayout(list);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(6);
  std::optional<SourceInfo> chosen;
  for (const SourceInfo& s : Sources()) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(12, 8, 10, 8);
    h->setSpacing(12);
    // One column for the glyphs, so the names line up whatever each glyph's width.
    auto* glyph = Ui::Text(Q(s.Glyph), 18, Ui::AccentTone);
    glyph->setFixedWidth(26);
    glyph->setAlignment(Qt::AlignCenter);
    h->addWidget(glyph);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(Ui::Text(Q(s.Title), 13, Ui::TextTone, 600));
    texts->addWidget(Ui::Text(Q(s.Text), 11.5, Ui::SubTone, 400));
    h->addLayout(texts, 1);
    auto* pick = Ui::Button(Q(Lang::Tr("선택")), false);
    pick->setProperty(Ui::StyleClasses::Small, true);
    pick->setObjectName(Q("import-" + std::to_string(static_cast<int>(s.Kind))));
    QObject::connect(pick, &QPushButton::clicked, &m, [&m, &chosen, s] {
      chosen = s;
      m.Close(true);
    });
    h->addWidget(pick);
    v->addWidget(Ui::Card(row, 0));
  }
  m.SetContent(list);
  m.AddButton(Q(Lang::Tr("닫기")), false);
  if (m.ShowModal() != true || !chosen) return;

  std::optional<fs::path> file;
  if (!chosen->Filter.empty()) {
    QString name = QFileDialog::getOpenFileName(owner, Q(chosen->Title), QDir::homePath(),
                                                Q(chosen->Title) + " (" + Q(chosen->Filter) + ")");
    if (name.isEmpty()) return;
    file = fs::path(name.toStdString());
  }
  Run(owner, vault, chosen->Kind, file);
}

std::string ImportFlow::ExportText(const std::vector<Hosts::Host>& hosts) {
  // Secrets never leave the vault: an empty seal drops them from the file.
  auto dropSecret = [](std::string_view) { return std::string(); };
  Hosts::Host::Json list = Hosts::Host::Json::array();
  for (const auto& h : hosts) list.push_back(h.ToJson(dropSecret, false));
  return list.dump(2);
}

void ImportFlow::ExportTo(const std::vector<Hosts::Host>& hosts, const fs::path& file) {
  Hosts::Vault::WriteFileAtomic(file, ExportText(hosts));
}

void ImportFlow::Export(QWidget* owner) {
  if (auto* vault = Base::Platform::Vault()) Export(owner, *vault);
}

void ImportFlow::Export(QWidget* owner, Hosts::Vault& vault) {
  QString name = QFileDialog::getSaveFileName(owner, Q(Lang::Tr("컴퓨터 내보내기")),
                                              QDir::homePath() + "/" + ExportName, "JSON (*.json)");
  if (name.isEmpty()) return;
  std::vector<Hosts::Host> hosts = vault.Hosts();
  QPointer<QWidget> guard = owner;
  fs::path file = name.toStdString();
  // The write runs off the UI thread; the message comes back to it.
  std::thread([hosts = std::move(hosts), file, guard] {
    QString title = Q(Lang::Tr("내보내기"));
    QString text;
    bool failed = false;
    try {
      ExportTo(hosts, file);
      text = Q(Base::LangCount::Tr("컴퓨터 {0}대를 {1}에 내보냈습니다. 암호와 키는 들어 있지 않습니다.",
                              static_cast<int64_t>(hosts.size()), file.string()));
    } catch (const std::exception& e) {
      failed = true;
      text = Q(Lang::TrFormat("내보내지 못했습니다: {0}", std::string(e.what())));
    }
    UiTimer::Post([guard, title, text, failed] { Tell(guard.data(), title, text, failed); });
  }).detach();
}

QString ImportFlow::LastMessage() { return g_last; }

}  // namespace Pylonar::UI
