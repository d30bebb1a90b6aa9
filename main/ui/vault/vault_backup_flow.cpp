/*
 * Writes the saved hosts and port-forward rules to a password-protected file, and reads such a
 * file back into the vault. Both directions ask their questions on the UI thread, hand the data to
 * a detached thread for the slow cryptographic work, and post the outcome back with UiTimer. The
 * vault and the rule store are touched on the UI side alone: Export copies them before its thread
 * starts, and Import calls TakeOver from the posted call. Messages go through Tell, which also
 * keeps the text for LastMessage.
 */
#include "main/ui/vault/vault_backup_flow.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QDir>
#include <QFileDialog>
#include <QPointer>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/lang_count.h"
#include "main/hosts/port_forward.h"
#include "main/hosts/vault.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui_timer.h"

namespace Pylonar::UI {

namespace {
using Base::Lang;
using Cloud::VaultBackup;

QString& Last() {
  static QString last;
  return last;
}

void Tell(QWidget* owner, const QString& title, const QString& text) {
  // Stored before the dialog opens, so LastMessage already gives the new text while the dialog is
  // still up.
  Last() = text;
  Dialogs::Info(owner, title, text);
}

// The password the person types, none when cancelled or left empty.
std::optional<std::string> AskPassword(QWidget* owner, const QString& title, bool twice) {
  auto first = Dialogs::Prompt(owner, title, Q(Lang::Tr("백업 암호")), {}, {}, true);
  if (!first) return std::nullopt;
  if (first->isEmpty()) {
    Tell(owner, title, Q(Lang::Tr("암호를 입력하세요.")));
    return std::nullopt;
  }
  // Export asks twice because a mistyped password would lock the backup; Import asks once, as a
  // wrong password shows when the file is read.
  if (twice) {
    auto again = Dialogs::Prompt(owner, title, Q(Lang::Tr("암호 다시 입력")), {}, {}, true);
    if (!again) return std::nullopt;
    if (*again != *first) {
      Tell(owner, title, Q(Lang::Tr("두 암호가 다릅니다.")));
      return std::nullopt;
    }
  }
  return first->toStdString();
}
}  // namespace

QString VaultBackupFlow::LastMessage() { return Last(); }

size_t VaultBackupFlow::TakeOver(Hosts::Vault& vault, Hosts::ForwardStore* forwards,
                                 const VaultBackup::Contents& contents) {
  // Hosts are matched by Id within one vault update. With A and B saved and a backup of B and C, B
  // is replaced in its place, C is appended, A stays, and the function returns 2: replaced hosts
  // count as well as new ones.
  vault.Update([&](std::vector<Hosts::Host> hosts) {
    for (const Hosts::Host& taken : contents.hosts) {
      auto same = std::find_if(hosts.begin(), hosts.end(), [&](const Hosts::Host& h) { return h.Id == taken.Id; });
      if (same != hosts.end()) *same = taken;
      else hosts.push_back(taken);
    }
    return hosts;
  });
  if (forwards)
    for (const Hosts::PortForward& rule : contents.forwards) forwards->Put(rule);
  return contents.hosts.size();
}

void VaultBackupFlow::Export(QWidget* owner, Hosts::Vault& vault, Hosts::ForwardStore* forwards) {
  const QString title = Q(Lang::Tr("백업 내보내기"));
  auto password = AskPassword(owner, title, true);
  if (!password) return;
  const QString name = QFileDialog::getSaveFileName(owner, Q(Lang::Tr("백업 파일 저장")),
                                                    QDir::homePath() + "/" + Q(VaultBackup::DefaultFileName()),
                                                    Q(Lang::Tr("저장된 컴퓨터 백업")) + " (*.krbk)");
  if (name.isEmpty()) return;
  // Snapshots taken after the last question, so the thread works on its own copies and later edits
  // to the vault don't reach this backup.
  auto hosts = vault.Hosts();
  auto rules = forwards ? forwards->All() : std::vector<Hosts::PortForward>{};
  const std::filesystem::path file = name.toStdString();
  QPointer<QWidget> to(owner);
  // The key derivation takes a moment: it runs away from the UI thread.
  std::thread([hosts = std::move(hosts), rules = std::move(rules), pw = std::move(*password), file, to, title]() mutable {
    std::string text;
    try {
      Hosts::Vault::WriteBytesAtomic(file, VaultBackup::Export(hosts, rules, pw));
      text = Base::LangCount::Tr("컴퓨터 {0}대와 암호, 키, 포트 전달 규칙을 백업했습니다.", static_cast<int64_t>(hosts.size()));
    } catch (const std::exception& e) {
      Base::App::Log(std::string("The vault backup was not written: ") + e.what());
      text = Lang::Tr("백업 파일을 쓸 수 없습니다.");
    }
    // Placed after the try block, so the password copy is overwritten after a written file and
    // after a caught failure alike.
    pw.assign(pw.size(), '\0');
    UiTimer::Post([to, title, text] { Tell(to, title, Q(text)); });
  }).detach();
}

void VaultBackupFlow::Import(QWidget* owner, Hosts::Vault& vault, Hosts::ForwardStore* forwards) {
  const QString title = Q(Lang::Tr("백업 가져오기"));
  const QString name = QFileDialog::getOpenFileName(owner, Q(Lang::Tr("백업 파일 열기")), QDir::homePath(),
                                                    Q(Lang::Tr("저장된 컴퓨터 백업")) + " (*.krbk)");
  if (name.isEmpty()) return;
  std::ifstream in(name.toStdString(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that can't be opened leaves the stream failed without reaching its end, and is reported
  // here before a password is asked for.
  if (!in.good() && !in.eof()) {
    Tell(owner, title, Q(Lang::Tr("백업 파일을 읽을 수 없습니다.")));
    return;
  }
  auto password = AskPassword(owner, title, false);
  if (!password) return;
  QPointer<QWidget> to(owner);
  Hosts::Vault* into = &vault;
  std::thread([bytes = std::move(bytes), pw = std::move(*password), to, title, into, forwards]() mutable {
    // Stays empty when the import throws, which is how the posted call tells failure from success.
    // Shared ownership lets that call hold the contents without copying the hosts and rules.
    auto contents = std::make_shared<std::optional<VaultBackup::Contents>>();
    std::string failure;
    try {
      *contents = VaultBackup::Import(bytes, pw);
    } catch (const VaultBackup::NotABackup&) {
      failure = Lang::Tr("이 파일은 저장된 컴퓨터 백업이 아닙니다.");
    } catch (const VaultBackup::WrongPassword&) {
      failure = Lang::Tr("암호가 맞지 않거나 파일이 손상되었습니다.");
    } catch (const std::exception& e) {
      Base::App::Log(std::string("The vault backup could not be read: ") + e.what());
      failure = Lang::Tr("백업 파일을 읽을 수 없습니다.");
    }
    pw.assign(pw.size(), '\0');
    // The vault and the store are captured as plain pointers, so both must live until this call
    // has run; the owner widget is guarded and may close earlier.
    UiTimer::Post([to, title, into, forwards, contents, failure] {
      if (!*contents) return Tell(to, title, Q(failure));
      const size_t n = TakeOver(*into, forwards, **contents);
      Tell(to, title, Q(Base::LangCount::Tr("백업에서 컴퓨터 {0}대를 가져왔습니다.", static_cast<int64_t>(n))));
    });
  }).detach();
}

}  // namespace Pylonar::UI
