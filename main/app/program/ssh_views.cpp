#include <QCoreApplication>
#include <QPointer>

#include <cstdlib>
#include <string>
#include <vector>

#include "main/app/program/file_windows.h"
#include "main/app/program/session_views.h"
#include "main/hosts/port_forward.h"
#include "main/hosts/vault.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/ssh/assist/ai_key_store.h"
#include "main/ssh/dialogs/ssh_dialogs.h"
#include "main/ssh/session/session_forwards.h"
#include "main/ssh/session/ssh_view.h"
#include "main/ssh/ui/term_page.h"
#include "main/ui/desktop/gl_display.h"
#include "main/kit/modal.h"
#include "main/kit/ui_timer.h"
#include "main/ui/settings/pages/page_services.h"
#include "main/ui/settings/pages/terminal_preview.h"
#include "main/app/program/settings_wiring.h"
#include "main/ui/shell/main_window.h"
#include "main/ui/tools/shortcuts/shortcuts.h"

namespace Pylonar {

namespace {

// The SSH views the program's maker opened (UI thread): told when the saved forward rules, the
// terminal settings or the program's shortcuts change; their side panels go to or from the main
// window's places after a tab change.
class OpenSshViews {
 public:
  void Add(Ssh::SshView* view) {
    Prune();
    views_.emplace_back(view);
  }
  // Every open view takes the terminal settings and the program's shortcuts again.
  void ApplyLooks() {
    Prune();
    for (const auto& v : views_) v->Terminal().ApplyLook();
  }
  void ForwardsChanged() {
    Prune();
    for (const auto& v : views_) v->Forwards().RulesChanged();
  }
  // The other views take their panels back first, then the current one of `main` places its own.
  void PlacePanels(UI::MainWindow& main) {
    Prune();
    Ssh::SshView* current = nullptr;
    for (const auto& v : views_) {
      if (main.CurrentTab() && main.CurrentTab()->View.get() == static_cast<UI::ISessionView*>(v.data())) current = v;
      else v->Panels().Place();
    }
    if (current) current->Panels().Place();
  }
  // A shortcut's rebinding reaches the views of `self` while it lives.
  static void WatchShortcuts(const std::shared_ptr<OpenSshViews>& self) {
    std::weak_ptr<OpenSshViews> weak = self;
    self->shortcuts_ = UI::Shortcuts::Changed().connect([weak] {
      UI::UiTimer::Post([weak] {
        if (auto views = weak.lock()) views->ApplyLooks();
      });
    });
  }

 private:
  void Prune() {
    std::erase_if(views_, [](const QPointer<Ssh::SshView>& v) { return v.isNull(); });
  }
  std::vector<QPointer<Ssh::SshView>> views_;
  boost::signals2::scoped_connection shortcuts_;
};


// On an X display without direct rendering (a virtual or remote display) GL is Mesa's software
// renderer, which the web pages' engine would load at start for a context that no window
// draws with. There the pages and Qt Quick draw in software and Qt makes no GL context at all.
// A choice the person made through Qt's own variables stands.
bool DrawInSoftware() {
  for (const char* chosen : {"QT_XCB_GL_INTEGRATION", "QT_QUICK_BACKEND", "QSG_RHI_BACKEND"})
    if (std::getenv(chosen)) return false;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* display = std::getenv("DISPLAY");
  if (platform ? std::string(platform) != "xcb" : std::getenv("WAYLAND_DISPLAY") != nullptr) return false;
  return display && *display && UI::SoftwareOnlyGlDisplay(display);
}

// A received AI-keys document would send a held key, and the terminal's text, to another
// address: the person decides, over the main window.
void AskAiKeyAddress(std::function<QWidget*()> owner, const Ssh::AiKeyStore::AddressChange& c,
                     std::function<void(bool)> answer) {
  UI::UiTimer::Post([owner = std::move(owner), c, answer = std::move(answer)] {
    using Base::Lang;
    bool yes = UI::Dialogs::Ask(
        owner(), QString::fromStdString(Lang::Tr("AI 키의 주소 바꾸기")),
        QString::fromStdString(Lang::TrFormat("동기화된 AI 키 목록이 '{0}' 키의 주소를 {1}에서 {2}(으)로 바꾸려고 합니다. "
                                              "바꾸면 이 키와 질문, 터미널 내용이 새 주소로 보내집니다. 다른 기기에서 직접 "
                                              "바꾼 것이 아니라면 취소하세요.",
                                              c.Name, c.From.empty() ? Lang::Tr("(없음)") : c.From, c.To)),
        QString::fromStdString(Lang::Tr("새 주소 사용")), true);
    answer(yes);
  });
}

}  // namespace

std::shared_ptr<Ssh::AiKeys> ProgramAiKeys(Hosts::Vault* vault, std::function<QWidget*()> owner) {
  auto store = vault ? Ssh::AiKeyStore::Shared() : nullptr;
  if (store)
    store->SetAddressQuestion([owner = std::move(owner)](const Ssh::AiKeyStore::AddressChange& c, std::function<void(bool)> answer) {
      AskAiKeyAddress(owner, c, std::move(answer));
    });
  return store;
}

void PrepareSshViews() {
  // The drawing the pages use and the shared GL contexts of the web views must be chosen before
  // the application object exists; the web engine itself loads with the first page (its module
  // registers the pages' scheme then). Qt Quick is chosen through its variables, which it reads
  // when the first page makes its scene, so the program itself does not load Qt Quick at start.
  if (DrawInSoftware()) {
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    qputenv("QT_QUICK_BACKEND", "software");
  } else if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND") && !qEnvironmentVariableIsSet("QSG_RHI_BACKEND")) {
    // The web views draw through Qt Quick over GL. The engine asks for that itself only when it
    // is loaded before the application exists; it loads with the first page, so it is asked here.
    qputenv("QSG_RHI_BACKEND", "opengl");
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

decltype(UI::WindowStart::Neighbours::makeSsh) ProgramSshViews(SshViewWiring wiring) {
  // The views this maker opens, held by the maker and by the window whose places they use.
  auto opened = std::make_shared<OpenSshViews>();
  std::weak_ptr<OpenSshViews> weak = opened;
  Hosts::ForwardStore* forwards = wiring.forwards;
  if (forwards)
    forwards->SetChanged([weak] {
      UI::UiTimer::Post([weak] {
        if (auto views = weak.lock()) views->ForwardsChanged();
      });
    });
  // A terminal setting changed on the settings page, or a shortcut: open views take it at once.
  if (wiring.settings)
    wiring.settings->terminalChanged = [weak] {
      if (auto views = weak.lock()) views->ApplyLooks();
    };
  OpenSshViews::WatchShortcuts(opened);
  QPointer<UI::MainWindow> main(wiring.window);
  if (wiring.window)
    wiring.window->TabsChanged.connect([main, opened] {
      if (main) opened->PlacePanels(*main);
    });
  return [forwards, main, wiring, opened](const Hosts::Host& host,
                                          UI::SshPasswords passwords) -> std::unique_ptr<UI::ISessionView> {
    Ssh::SshView::Neighbours deps;
    deps.files = ProgramFileOpeners();
    deps.forwards = [forwards] { return forwards; };
    deps.programCommand = wiring.command;
    deps.doneToast = wiring.doneToast;
    deps.terminalKeys = [] { return UI::Shortcuts::TerminalKeys(); };
    // The main window's places belong to its current tab.
    deps.mainPlace = [main](const Ssh::SshView& view, bool bottom) -> QWidget* {
      if (!main || !main->CurrentTab() || main->CurrentTab()->View.get() != static_cast<const UI::ISessionView*>(&view))
        return nullptr;
      return main->Panels().Place(bottom);
    };
    deps.mainPlacesChanged = [main](const Ssh::SshView&, int rightWidth, int bottomHeight) {
      if (main) main->Panels().Fit(rightWidth, bottomHeight);
    };
    deps.routes = [relay = wiring.relay](const Hosts::Host& h) { return ProgramRoute(relay, Base::Platform::Vault(), h); };
    Ssh::ForwardNeighbours dialogs;
    dialogs.store = forwards;
    dialogs.findHost = [](const std::string& id) -> std::optional<Hosts::Host> {
      Hosts::Vault* vault = Base::Platform::Vault();
      return vault ? vault->Find(id) : std::nullopt;
    };
    dialogs.openHostEditor = wiring.openHostEditor;
    Ssh::TermSettingsNeighbours term;
    term.preview = [](const Ssh::TermLook::Look& look) {
      auto* preview = new UI::TermPreview(look);
      QPointer<UI::TermPreview> shown(preview);
      return std::pair<QWidget*, std::function<void(const Ssh::TermLook::Look&)>>(preview, [shown](const Ssh::TermLook::Look& l) {
        if (shown) shown->SetLook(l);
      });
    };
    term.looksChanged = [weak = std::weak_ptr<OpenSshViews>(opened)] {
      if (auto views = weak.lock()) views->ApplyLooks();
    };
    term.openSettings = [open = wiring.openSettings] {
      if (open) open("ssh");
    };
    Ssh::AttachDialogs(deps, dialogs, term);
    auto view = std::make_unique<Ssh::SshView>(host, std::move(passwords), std::move(deps));
    opened->Add(view.get());
    return view;
  };
}

}  // namespace Pylonar
