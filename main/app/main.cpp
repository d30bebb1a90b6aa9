// The program's entry. In this order: the one-shot command form (no window), the help, the
// version and the usage of a command line it cannot read (no window either), the support
// mode (its own instance rule and window), the hand-off to an instance that already runs,
// or the normal start.
#include <cstdio>
#include <filesystem>

#include "main/base/aes_gcm.h"
#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/app/program/application.h"
#include "main/app/program/command_line.h"
#include "main/app/program/session_views.h"
#include "main/app/program/support_mode.h"
#include "main/base/platform_hooks.h"
#include "main/network/this_pc.h"
#include "main/instance/instance.h"
#include "main/instance/program_args.h"
#include "main/serve/support/support_args.h"
#include "main/hosts/vault.h"
#include "platform/colour_mode.h"
#include "platform/crypto_exit.h"
#include "platform/process.h"
#include "platform/files.h"
#include "platform/paths.h"

using namespace Pylonar;

int main(int argc, char** argv) {
  Sys::KeepCryptoThroughExit();
  Base::AesGcm::SetUpLibrary();
  Sys::IgnoreBrokenPipes();
  Args args(argv + 1, argv + argc);

  if (auto form = ParseCommandForm(args)) {
    if (!form->port) return 2;
    auto name = Network::ThisPc::ProbeRdpName(form->host, *form->port, Network::ThisPc::ProbeTimeoutMs);
    std::string line = CommandFormAnswer(*form, name);
    Base::Platform::Log(line);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }

  if (auto answer = CommandLine::Check(args)) {
    std::fputs(answer->out.c_str(), stdout);
    std::fputs(answer->err.c_str(), stderr);
    std::fflush(stdout);
    return answer->exitCode;
  }

  // The app log and the crash file lie in the data folder: make it before anything logs.
  try {
    Sys::CreatePrivateDirs(Hosts::Vault::DataFolder());
  } catch (...) {
  }
  // The translation table is read beside the rest of the start; the splash is the first to
  // need it. A damaged table is logged, so this comes after the folder.
  Base::Lang::ReadAhead();

  std::error_code ec;
  bool marker = std::filesystem::exists(Sys::ProgramDir() / Switches::SupportMarkerFile, ec);
  bool support = IsSupportMode(args, marker);
  if (support) {
    args = Companion::SupportArgs::Normalise(args);
    if (!SupportMode::SingleInstance(args)) return 0;
    Instance::SetArgs(args);
    Base::App::SetSupportMode(true);
  } else if (!Instance::SingleInstance(args)) {
    return 0;
  }

  Pylonar::PrepareSshViews();
  // The desktop's light or dark choice is read while the application object is made (the
  // settings tool may run for it); the splash asks for it next.
  if (Base::Prefs::ThemeModeFollowsDesktop()) Sys::ReadDesktopColourSchemeAhead();
  Application app(argc, argv);
  app.Initialize();
  if (support) app.RunSupport(Instance::GetArgs());
  else app.Boot(Instance::GetArgs());
  return app.exec();
}
