#include "main/app/program/file_windows.h"

#include <memory>

#include "main/app/program/application.h"
#include "main/base/app.h"
#include "main/editor/ui/archive_window.h"
#include "main/editor/ui/editor_window.h"
#include "main/ssh/sftp/editor_source.h"
#include "main/ssh/sftp/folders/ui/window_folders.h"
#include "main/ssh/sftp/ui/local_panel.h"
#include "main/ssh/sftp/ui/sftp_actions.h"
#include "main/ssh/sftp/ui/transfer_window.h"
#include "main/kit/modal.h"

namespace Pylonar {

namespace {

// An editor window of its own (not a child of the panel's window, so that closing that
// window never takes unsaved changes with it); it goes when it is closed.
void ShowEditor(std::unique_ptr<Sftp::EditorSource> source, const std::string& path, Editor::EditorOrigin origin) {
  auto* w = new Editor::EditorWindow(std::move(source), path, std::move(origin));
  w->setAttribute(Qt::WA_DeleteOnClose, true);
  w->show();
  w->raise();
  w->activateWindow();
  Base::App::Log("Editor opened: " + path);
}

}  // namespace

Sftp::PanelActions::Openers ProgramFileOpeners() {
  Sftp::PanelActions::Openers o;
  o.editor = [](std::shared_ptr<Sftp::IFileHost> host, const std::string& path, QWidget*) {
    if (!host) return;
    Editor::EditorOrigin origin;
    origin.Host = host;
    ShowEditor(std::make_unique<Sftp::SftpSource>(host), path, std::move(origin));
  };
  // Zip archives open in the archive window.
  o.archive = [](std::shared_ptr<Sftp::IFileHost> host, const std::string& path, QWidget* owner) {
    if (!host) return;
    QString label = QString::fromStdString(host->Host().Title());
    Editor::ArchiveWindow::Open(owner, std::make_shared<Sftp::SftpSource>(host), label, path);
  };
  return o;
}

std::optional<std::string> FileWindowPassword(const Hosts::Host& host) {
  if (!host.Password.empty()) return host.Password;
  return std::string();
}

void OpenTransferWindow(QWidget* owner, const Hosts::Host& host, const std::string& folder) {
  Sftp::TransferWindow::Neighbours n;
  n.makeFolders = Sftp::WindowFolders::Make;
  n.quitting = [] { return Application::Quitting(); };
  n.remote = ProgramFileOpeners();
  n.local.editor = [](const std::string& path, QWidget*) { ShowEditor(std::make_unique<Sftp::LocalSource>(), path, {}); };
  n.local.archive = [](const std::string& path, QWidget* win) {
    Editor::ArchiveWindow::Open(win, std::make_shared<Sftp::LocalSource>(), UI::Tr("이 컴퓨터"), path);
  };
  Sftp::TransferWindow::Open(owner, host, FileWindowPassword, n, folder);
}

}  // namespace Pylonar
