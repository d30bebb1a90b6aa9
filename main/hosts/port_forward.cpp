// Port-forward rules and their store.
#include "main/hosts/port_forward.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <system_error>

#include "platform/json_fields.h"
#include "main/hosts/host.h"
#include "main/text/host_text.h"
#include "main/base/guid.h"
#include "main/base/local_time.h"
#include "main/base/platform_hooks.h"
#include "main/hosts/vault.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace Pylonar::Hosts {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

namespace K {
constexpr const char* Id = "id";
constexpr const char* Label = "label";
constexpr const char* Kind = "kind";
constexpr const char* HostId = "hostId";
constexpr const char* BindHost = "bindHost";
constexpr const char* LocalPort = "localPort";
constexpr const char* RemoteHost = "remoteHost";
constexpr const char* RemotePort = "remotePort";
}  // namespace K

namespace JsonFields = ::Pylonar::Base::JsonFields;

int32_t Port(const Json& o, const char* key) { return JsonFields::Int(o, key, 0); }

std::string KindName(ForwardType kind) {
  switch (kind) {
    case ForwardType::LOCAL: return "LOCAL";
    case ForwardType::REMOTE: return "REMOTE";
    case ForwardType::DYNAMIC: return "DYNAMIC";
  }
  return std::to_string(static_cast<int32_t>(kind));
}

std::string Endpoint(const std::string& host, int32_t port) {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return h + ":" + std::to_string(port);
}

// Copies a file that did not load before a write replaces it.
void KeepDamaged(const fs::path& path, bool& damaged) {
  if (!damaged) return;
  Vault::KeepDamagedCopy(path);
  damaged = false;
}

}  // namespace

// ---- PortForward ----

PortForward::PortForward() : Id(Base::NewGuid()) {}

Json PortForward::ToJson() const {
  Json j = Json::object();
  j[K::Id] = Id;
  j[K::Label] = Label;
  j[K::Kind] = KindName(Kind);
  j[K::HostId] = HostId;
  j[K::BindHost] = BindHost;
  j[K::LocalPort] = LocalPort;
  j[K::RemoteHost] = RemoteHost;
  j[K::RemotePort] = RemotePort;
  return j;
}

PortForward PortForward::FromJson(const Json& o) {
  std::string id = o.is_object() ? JsonFields::Text(o, K::Id) : std::string();
  if (id.empty()) throw std::invalid_argument("a port-forward rule without an id");
  PortForward r;
  r.Id = id;
  r.Label = JsonFields::Text(o, K::Label);
  r.HostId = JsonFields::Text(o, K::HostId);
  r.RemoteHost = JsonFields::Text(o, K::RemoteHost);
  r.BindHost = JsonFields::Text(o, K::BindHost);
  if (r.BindHost.empty()) r.BindHost = DefaultBindHost;
  r.Kind = ForwardType::LOCAL;
  std::string kind = JsonFields::Text(o, K::Kind);
  if (kind == "LOCAL") r.Kind = ForwardType::LOCAL;
  else if (kind == "REMOTE") r.Kind = ForwardType::REMOTE;
  else if (kind == "DYNAMIC") r.Kind = ForwardType::DYNAMIC;
  else if (int32_t n = 0; !kind.empty() && std::from_chars(kind.data(), kind.data() + kind.size(), n).ptr == kind.data() + kind.size())
    r.Kind = static_cast<ForwardType>(n);  // a number outside the kinds is kept as it is
  r.LocalPort = Port(o, K::LocalPort);
  r.RemotePort = Port(o, K::RemotePort);
  return r;
}

std::string PortForward::Summary() const {
  if (Kind == ForwardType::DYNAMIC) return "SOCKS " + Endpoint(BindHost, LocalPort);
  return Endpoint(BindHost, LocalPort) + " \u2192 " + Endpoint(RemoteHost, RemotePort);
}

std::string PortForward::KindLabel() const {
  switch (Kind) {
    case ForwardType::REMOTE: return "Remote";
    case ForwardType::DYNAMIC: return "Dynamic";
    default: return "Local";
  }
}

bool PortForward::IsIncomplete() const {
  if (Kind == ForwardType::DYNAMIC) return false;
  return Text::HostText::IsBlank(RemoteHost) || RemotePort < 1 || RemotePort > 65535;
}

// ---- ForwardStore ----

ForwardStore::ForwardStore()
    : rulesPath_(Vault::DataFolder() / RulesFileName), offPath_(Vault::DataFolder() / OffFileName) {
  Sys::CreatePrivateDirs(Vault::DataFolder());
  std::error_code ec;
  if (fs::exists(rulesPath_, ec)) {
    try {
      std::optional<std::string> text = Sys::ReadWholeFile(rulesPath_);
      if (!text) throw std::runtime_error("cannot read the file");
      Json root = JsonFields::ReadOrThrow<Json>(*text);
      std::vector<PortForward> rules;
      if (root.is_array()) {
        for (const Json& e : root) {
          if (e.is_object()) rules.push_back(PortForward::FromJson(e));
          else rulesDamaged_ = true;
        }
      } else {
        rulesDamaged_ = true;
      }
      rules_ = std::move(rules);
    } catch (const std::exception& e) {
      rules_.clear();
      rulesDamaged_ = true;
      Base::Platform::Log(std::string("port forwards: the rules file does not load: ") + e.what());
    }
  }
  if (fs::exists(offPath_, ec)) {
    try {
      std::optional<std::string> text = Sys::ReadWholeFile(offPath_);
      if (!text) throw std::runtime_error("cannot read the file");
      Json root = JsonFields::ReadOrThrow<Json>(*text);
      std::set<std::string> off;
      if (root.is_array()) {
        for (const Json& e : root) {
          if (!e.is_string()) throw std::runtime_error("an entry that is not a text");
          if (!e.get<std::string>().empty()) off.insert(e.get<std::string>());
        }
      } else {
        offDamaged_ = true;
      }
      off_ = std::move(off);
    } catch (const std::exception& e) {
      off_.clear();
      offDamaged_ = true;
      Base::Platform::Log(std::string("port forwards: the off list does not load: ") + e.what());
    }
  }
}

void ForwardStore::SetChanged(std::function<void()> changed) {
  std::lock_guard lock(mu_);
  changed_ = std::move(changed);
}

void ForwardStore::Notify() {
  std::function<void()> cb;
  {
    std::lock_guard lock(mu_);
    cb = changed_;
  }
  if (cb) cb();
}

std::vector<PortForward> ForwardStore::All() const {
  std::lock_guard lock(mu_);
  return rules_;
}

std::vector<PortForward> ForwardStore::ForHost(std::string_view hostId) const {
  std::lock_guard lock(mu_);
  std::vector<PortForward> out;
  for (const PortForward& r : rules_)
    if (r.HostId == hostId) out.push_back(r);
  return out;
}

void ForwardStore::Change(const std::function<std::vector<PortForward>(const std::vector<PortForward>&)>& edit) {
  {
    std::lock_guard lock(mu_);
    std::vector<PortForward> next = edit(rules_);
    rules_ = std::move(next);
    KeepDamaged(rulesPath_, rulesDamaged_);
    Json array = Json::array();
    for (const PortForward& r : rules_) array.push_back(r.ToJson());
    Vault::WriteFileAtomic(rulesPath_, array.dump(2, ' ', false, Json::error_handler_t::replace));
  }
  Notify();
}

void ForwardStore::Put(const PortForward& rule) {
  Change([&](const std::vector<PortForward>& rules) {
    std::vector<PortForward> next = rules;
    auto it = std::find_if(next.begin(), next.end(), [&](const PortForward& r) { return r.Id == rule.Id; });
    if (it != next.end()) *it = rule;
    else next.push_back(rule);
    return next;
  });
}

void ForwardStore::Remove(std::string_view id) {
  Change([&](const std::vector<PortForward>& rules) {
    std::vector<PortForward> next;
    for (const PortForward& r : rules)
      if (r.Id != id) next.push_back(r);
    return next;
  });
}

bool ForwardStore::IsEnabled(std::string_view id) const {
  std::lock_guard lock(mu_);
  return !off_.count(std::string(id));
}

void ForwardStore::SetEnabled(std::string_view id, bool enabled) {
  {
    std::lock_guard lock(mu_);
    std::set<std::string> next = off_;
    bool changed = enabled ? next.erase(std::string(id)) > 0 : next.insert(std::string(id)).second;
    if (!changed) return;
    KeepDamaged(offPath_, offDamaged_);
    Json array = Json::array();
    for (const std::string& s : next) array.push_back(s);
    // Through the atomic writer like every other store: a crash never leaves half a list.
    Vault::WriteFileAtomic(offPath_, array.dump(-1, ' ', false, Json::error_handler_t::replace));
    off_ = std::move(next);
  }
  Notify();
}

}  // namespace Pylonar::Hosts
