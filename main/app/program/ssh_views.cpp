#include <QCoreApplication>

#include "main/app/program/session_views.h"
#include "main/ssh/session/ssh_view.h"
#include "main/ssh/ui/term_page.h"

namespace Pylonar {

void PrepareSshViews() {
  // The terminal page's scheme and the shared GL contexts of the web views must exist before
  // the application object does.
  Ssh::TermPage::RegisterScheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

decltype(UI::WindowStart::Parts::makeSsh) ProgramSshViews() {
  return [](const Hosts::Host& host, UI::SshPasswords passwords) -> std::unique_ptr<UI::ISessionView> {
    return std::make_unique<Ssh::SshView>(host, std::move(passwords));
  };
}

}  // namespace Pylonar
