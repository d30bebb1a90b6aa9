#include "main/serve/game_features/uia_host.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <set>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/security/uia_trust.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Companion {
namespace {

std::mutex PartsLock;
UiaHost::Parts Installed;
std::binary_semaphore ConsentGate{1};
std::mutex AllowancesLock;
std::map<std::string, int64_t> Allowances;
std::mutex SeenLock;
std::set<std::string> Seen;
std::unique_ptr<Sys::Timer> Ticker;

// No remote device may reach the consent dialog or this program's own windows.
constexpr const char* GuardedWindow = "Pylonar";
constexpr const char* AllowanceSeparator = "|";

UiaHost::Parts PartsNow() {
  std::lock_guard lock(PartsLock);
  return Installed;
}

namespace JsonFields = ::Pylonar::Base::JsonFields;

// A whole number, also one written as a text; 0 for anything else.
int32_t Number(const nlohmann::json& fields, const char* name) {
  if (const auto whole = JsonFields::Whole(fields, name)) return static_cast<int32_t>(std::clamp<int64_t>(*whole, INT32_MIN, INT32_MAX));
  const std::string text = JsonFields::Text(fields, name);
  try {
    size_t used = 0;
    long long v = std::stoll(text, &used);
    return used == text.size() && v >= INT32_MIN && v <= INT32_MAX ? static_cast<int32_t>(v) : 0;
  } catch (...) {
    return 0;
  }
}

bool Contains(const std::vector<std::string>& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

bool Locked(const UiaHost::Parts& p) {
  return (p.appLocked && p.appLocked()) || (p.defaultDesktop && !p.defaultDesktop());
}

bool Served(const std::string& op) {
  return op == UiaNote::AtPoint || op == UiaNote::Exists || op == UiaNote::SetValue || op == UiaNote::Invoke;
}

// The cloud replaces a note whole: a field is added to the note as it stands.
void AddField(Cloud::CloudNotes& notes, const std::string& key, const char* field, const std::string& value) {
  auto note = notes.GetNote(key, "", 0);
  nlohmann::json merged = note && note->is_object() ? *note : nlohmann::json::object();
  merged[field] = value;
  notes.PutNote(key, merged);
}

void ClearAllowances(const std::string& reason) {
  std::lock_guard lock(AllowancesLock);
  if (Allowances.empty()) return;
  Allowances.clear();
  Base::App::Log("UI element allowances cleared: " + reason);
}

}  // namespace

nlohmann::json UiaHost::Fail(const std::string& reason) { return {{"ok", false}, {"why", reason}}; }

void UiaHost::Start(Parts parts) {
  {
    std::lock_guard lock(PartsLock);
    Installed = std::move(parts);
  }
  Ticker = Sys::GetClock().Schedule(TickMs, TickMs, [] { OnTick(); });
}

void UiaHost::Stop() {
  Ticker.reset();
  // A host started again serves from a clean state.
  {
    std::lock_guard lock(SeenLock);
    Seen.clear();
  }
  std::lock_guard lock(AllowancesLock);
  Allowances.clear();
}

void UiaHost::OnLock(bool engaged) {
  if (engaged) ClearAllowances("app locked");
}

void UiaHost::OnTick() {
  auto p = PartsNow();
  bool any;
  {
    std::lock_guard lock(AllowancesLock);
    any = !Allowances.empty();
  }
  if (any && p.defaultDesktop && !p.defaultDesktop()) ClearAllowances(UiaNote::Locked);
}

bool UiaHost::IsAllowedFor(const std::string& allowanceKey) {
  if (allowanceKey.empty()) return false;
  std::lock_guard lock(AllowancesLock);
  auto it = Allowances.find(allowanceKey);
  if (it == Allowances.end()) return false;
  if (Sys::TickMs() - it->second >= AllowanceMs) {
    Allowances.erase(it);
    Base::App::Log("UI element allowance ran out");
    return false;
  }
  return true;
}

std::string UiaHost::Who(const std::string& device, const std::string& noteName) {
  if (device.empty()) return noteName;
  auto p = PartsNow();
  auto find = [&]() -> std::optional<Cloud::CloudDevice> {
    if (!p.devices) return std::nullopt;
    for (const auto& d : p.devices())
      if (d.Id == device) return d;
    return std::nullopt;
  };
  auto found = find();
  if (!found && p.refreshDevices) {
    p.refreshDevices();
    found = find();
  }
  std::string shortId = device.substr(0, 8);
  if (found) return !found->Name.empty() ? found->Name : !found->Model.empty() ? found->Model : shortId;
  return noteName.empty() ? shortId : noteName + " · " + shortId;
}

bool UiaHost::StillAsked(const std::string& key) {
  auto p = PartsNow();
  try {
    if (!p.notes) return false;
    auto note = p.notes->GetNote(key, "", 0);
    if (!note || !note->is_object() || note->contains(UiaNote::Answer)) return false;
    int64_t time = note->value(UiaNote::Time, int64_t{0});
    return Sys::UnixMs() - time < StillAskedMs;
  } catch (const std::exception& e) {
    Base::App::Log(std::string("UI element request unreadable: ") + e.what());
    return false;
  }
}

std::pair<bool, bool> UiaHost::Allowed(const std::string& device, const std::string& subject,
                                       const std::string& name, const std::string& key) {
  if (device.empty()) return {false, false};
  std::string allowanceKey = subject.empty() ? std::string() : device + AllowanceSeparator + subject;
  if (Contains(Base::Prefs::ListA(), device) || IsAllowedFor(allowanceKey)) return {true, false};
  ConsentGate.acquire();
  struct Release {
    ~Release() { ConsentGate.release(); }
  } release;
  if (Contains(Base::Prefs::ListB(), device)) return {false, false};
  if (Contains(Base::Prefs::ListA(), device) || IsAllowedFor(allowanceKey)) return {true, false};
  auto p = PartsNow();
  if (p.notes) AddField(*p.notes, key, UiaNote::Marker, UiaNote::MarkerText);
  UiaChoice choice = p.ask ? p.ask(name) : UiaChoice::Deny;
  if (choice == UiaChoice::AlwaysAllow || choice == UiaChoice::AlwaysDeny) {
    bool allow = choice == UiaChoice::AlwaysAllow;
    auto [into, from] = Security::UiaTrust::Move(device, allow ? Base::Prefs::ListA() : Base::Prefs::ListB(),
                                                 allow ? Base::Prefs::ListB() : Base::Prefs::ListA());
    Base::Prefs::SetListA(allow ? into : from);
    Base::Prefs::SetListB(allow ? from : into);
    if (p.notify)
      p.notify(Base::Lang::Tr("창 원격 조작"),
               allow ? Base::Lang::TrFormat("{0}은(는) 이제 이 PC의 창을 언제든 읽고 조작할 수 있습니다.", name)
                     : Base::Lang::TrFormat("{0}은(는) 더 이상 이 PC의 창을 읽거나 조작할 수 없습니다.", name));
    Base::App::Log(std::string("UI element requests of a device ") + (allow ? "always allowed" : "always refused"));
  } else if (choice == UiaChoice::AllowHour && !allowanceKey.empty()) {
    std::lock_guard lock(AllowancesLock);
    Allowances[allowanceKey] = Sys::TickMs();
  }
  return {choice == UiaChoice::AllowHour || choice == UiaChoice::AlwaysAllow, true};
}

nlohmann::json UiaHost::Query(const std::string& op, const std::string& window, const std::string& name,
                              const std::string& id, const std::string& role, const std::string& text, int32_t x,
                              int32_t y) {
  auto p = PartsNow();
  if (!p.query) return Fail(UiaNote::NativeFailed);
  std::string out(65536, '\0');
  int32_t n = p.query(op.c_str(), window.c_str(), name.c_str(), id.c_str(), role.c_str(), text.c_str(), x, y,
                      out.data(), static_cast<int32_t>(out.size()));
  if (n < 0 || n > static_cast<int32_t>(out.size())) return Fail(UiaNote::NativeFailed);
  auto result = ::Pylonar::Base::JsonFields::Read<nlohmann::json>(out.substr(0, static_cast<size_t>(n)));
  if (result.is_discarded() || !result.is_object()) return Fail(UiaNote::NativeFailed);
  return result;
}

bool UiaHost::TextAt(int32_t x, int32_t y, FieldRect& rect) {
  auto p = PartsNow();
  if (!p.textAt) return false;
  int32_t r[4] = {};
  if (p.textAt(x, y, r) <= 0) return false;
  rect = {r[0], r[1], r[2], r[3]};
  return true;
}

void UiaHost::Handle(const std::string& key, const nlohmann::json& fields) {
  try {
    {
      std::lock_guard lock(SeenLock);
      if (Seen.size() >= 1001) Seen.clear();
      if (!Seen.insert(key).second) {
        Base::App::Log("UI element request seen already");
        return;
      }
    }
    auto p = PartsNow();
    std::string device = JsonFields::Text(fields, UiaNote::Asker);
    std::string who = Who(device, JsonFields::Text(fields, UiaNote::AskerName));
    std::string op = JsonFields::Text(fields, UiaNote::Op);
    nlohmann::json result;
    // The asker named in the note must be the device that wrote it: the lists and allowances
    // trust that id.
    if (Security::UiaTrust::Decide(device, Base::Prefs::ListA(), Base::Prefs::ListB()) ==
            Security::UiaTrust::Refused ||
        JsonFields::Text(fields, UiaNote::Writer) != device) {
      result = Fail(UiaNote::Refused);
    } else if (!Served(op)) {
      result = Fail(UiaNote::NotServed);
    } else if (!Base::Prefs::GetBool(SettingKey, false)) {
      result = Fail(UiaNote::SettingOff);
    } else if (Locked(p)) {
      result = Fail(UiaNote::Locked);
    } else {
      auto [allowed, asked] = Allowed(device, JsonFields::Text(fields, UiaNote::Subject), who, key);
      if (!allowed) {
        result = Fail(UiaNote::Refused);
      } else if (asked && !StillAsked(key)) {
        Base::App::Log("UI element request withdrawn while asking");
        return;
      } else if (asked && Locked(p)) {
        result = Fail(UiaNote::Locked);
      } else {
        std::string window = JsonFields::Text(fields, UiaNote::Window);
        auto guarded = [](const std::string& title) {
          return Sys::AsciiLower(title).find(Sys::AsciiLower(GuardedWindow)) != std::string::npos;
        };
        if (guarded(window) || (window.empty() && op != UiaNote::AtPoint && p.foregroundTitle &&
                                guarded(p.foregroundTitle()))) {
          result = Fail(UiaNote::Refused);
        } else {
          result = Query(op, window, JsonFields::Text(fields, UiaNote::Name), JsonFields::Text(fields, UiaNote::AutomationId),
                         JsonFields::Text(fields, UiaNote::ControlType), JsonFields::Text(fields, UiaNote::Text), Number(fields, UiaNote::X),
                         Number(fields, UiaNote::Y));
          if (op == UiaNote::AtPoint && result.value("ok", false) && guarded(result.value("window", std::string())))
            result = Fail(UiaNote::Refused);
          if ((op == UiaNote::SetValue || op == UiaNote::Invoke) && result.value("ok", false) && p.notify)
            p.notify(Base::Lang::Tr("다른 기기가 창을 조작함"),
                     Base::Lang::TrFormat("{0}이(가) 창 \"{1}\"에서 \"{2}\"을(를) 조작했습니다.", who,
                                          result.value("window", std::string()), result.value("name", std::string())));
        }
      }
    }
    Base::App::Log("UI element request " + op + " of " + device.substr(0, 8) + ": " + result.dump());
    if (p.notes) AddField(*p.notes, key, UiaNote::Answer, result.dump());
  } catch (const std::exception& e) {
    Base::App::Log(std::string("UI element request failed: ") + e.what());
  }
}

void UiaHost::PruneLists() {
  try {
    auto p = PartsNow();
    if (!p.devices) return;
    auto devices = p.devices();
    size_t removed = 0;
    auto a = Base::Prefs::ListA(), b = Base::Prefs::ListB();
    if (auto pruned = Security::UiaTrust::Prune(a, devices); pruned && *pruned != a) {
      removed += a.size() - pruned->size();
      Base::Prefs::SetListA(*pruned);
    }
    if (auto pruned = Security::UiaTrust::Prune(b, devices); pruned && *pruned != b) {
      removed += b.size() - pruned->size();
      Base::Prefs::SetListB(*pruned);
    }
    if (removed > 0) Base::App::Log("UI element lists: " + std::to_string(removed) + " ids removed");
  } catch (const std::exception& e) {
    Base::App::Log(std::string("UI element lists not pruned: ") + e.what());
  }
}

}  // namespace Pylonar::Companion
