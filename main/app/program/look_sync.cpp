#include "main/app/program/look_sync.h"

#include <set>
#include <thread>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/prefs.h"
#include "main/cloud/cloud_sync.h"
#include "main/kit/look.h"
#include "main/kit/ui_timer.h"
#include "main/ui/settings/pages/looks_page.h"
#include "platform/clock.h"

namespace Pylonar {

using Base::Prefs;
using UI::LooksPage;
namespace JF = Base::JsonFields;

namespace {
constexpr const char* DesignField = "design";
constexpr const char* ModeField = "mode";
constexpr const char* AtField = "at";

bool KnownMode(const std::string& mode) {
  static const std::set<std::string> modes = {Prefs::SystemMode, Prefs::LightMode, Prefs::DarkMode, Prefs::ContrastMode,
                                              Prefs::TimeOfDayMode};
  return modes.count(mode) > 0;
}
}  // namespace

LookSync::Json LookSync::Object(const std::string& design, const std::string& mode, int64_t at) {
  return Json{{DesignField, design}, {ModeField, mode}, {AtField, at}};
}

bool LookSync::PushLook(const std::string& design, const std::string& mode, std::function<void()> done) {
  if (Prefs::GetBool(LooksPage::OwnKey, false) || !n_.signedIn || !n_.signedIn()) return false;
  const int64_t at = n_.now ? n_.now() : Sys::UnixMs();
  Prefs::SetInt(LookAtKey, at);
  // The hub's socket may be slow: the page does not wait for it.
  std::thread([say = n_.say, post = n_.post, look = Object(design, mode, at), done = std::move(done)] {
    const bool sent = say && say(look);
    if (!sent) Base::App::Log("Look: the account did not get " + look.dump() + "; offered again later");
    post([sent, done] {
      if (!sent) Prefs::SetBool(LooksPage::SyncPendingKey, true);
      else if (done) done();
    });
  }).detach();
  return true;
}

void LookSync::Take(const Json& look) {
  if (!look.is_object()) return;
  const std::string design = JF::Text(look, DesignField), mode = JF::Text(look, ModeField);
  const int64_t at = JF::Int64(look, AtField, 0);
  if (design.empty() || !KnownMode(mode)) return;
  if (Prefs::GetBool(LooksPage::OwnKey, false)) {
    Prefs::SetString(LooksPage::AccountDesignKey, design);
    Prefs::SetString(LooksPage::AccountModeKey, mode);
    return;
  }
  if (Prefs::GetBool(LooksPage::SyncPendingKey, false)) return;
  if (design != UI::Look::DefaultDesign && !UI::Look::Designs().Known(design)) {
    Base::App::Log("Look: the account's design " + design + " is not one of this program's");
    return;
  }
  if (at <= Prefs::GetLong(LookAtKey, 0)) return;
  Prefs::SetInt(LookAtKey, at);
  Prefs::SetString(UI::Look::DesignKey, design);
  Prefs::SetThemeModeSetting(mode);
  Base::App::Log("Look: took the account's " + design + "/" + mode);
  // Without live looks the new one shows from the next start.
  if (Prefs::GetBool(LooksPage::LiveKey, true)) UI::LookFollow::Reapply();
}

void LookSync::TakeAtStart(const Json& look) {
  if (std::exchange(firstSnapshot_, false) && Prefs::GetBool(LooksPage::SyncPendingKey, false)) {
    const std::string design = Prefs::GetString(UI::Look::DesignKey, UI::Look::DefaultDesign);
    const std::string mode = Prefs::GetString(Prefs::ThemeModeKey, Prefs::SystemMode);
    if (PushLook(design, mode, [] { Prefs::SetBool(LooksPage::SyncPendingKey, false); })) return;
  }
  Take(look);
}

std::shared_ptr<LookSync> LookSync::Attach(Cloud::CloudSync* cloud) {
  if (!cloud) return nullptr;
  Neighbours n;
  n.say = [cloud](const Json& look) { return cloud->SayLook(look); };
  n.signedIn = [cloud] { return cloud->IsSignedIn(); };
  n.now = [cloud] { return Sys::UnixMs() + cloud->ClockOffset(); };
  n.post = [](std::function<void()> fn) { UI::UiTimer::Post(std::move(fn)); };
  auto sync = std::make_shared<LookSync>(std::move(n));
  std::weak_ptr<LookSync> weak = sync;
  cloud->LookArrived.connect([weak](const Json& look, bool atStart) {
    UI::UiTimer::Post([weak, look, atStart] {
      if (auto s = weak.lock()) atStart ? s->TakeAtStart(look) : s->Take(look);
    });
  });
  return sync;
}

}  // namespace Pylonar
