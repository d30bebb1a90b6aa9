#include "main/releases/remote_flags.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/json_fields.h"
#include "main/base/prefs.h"
#include "main/releases/release_check_loop.h"
#include "platform/text.h"

namespace Pylonar::Releases {
namespace {

using Json = nlohmann::ordered_json;

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}

Network::HttpOptions& Base() {
  static Network::HttpOptions options;
  return options;
}

BackgroundLoop& Loop() {
  static BackgroundLoop loop;
  return loop;
}

std::string Trim(std::string_view s) { return std::string(Sys::TrimAscii(s)); }

std::string Lower(const std::string& s) { return Sys::AsciiLower(s); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return Lower(std::string(a)) == Lower(std::string(b)); }

// A string member of the flags object, trimmed; missing or null reads as empty, another type
// fails.
std::string Flag(const Json& flags, const char* name) {
  try {
    return Trim(Base::JsonFields::Typed<std::string>(flags, name, {}));
  } catch (const Json::type_error&) {
    throw std::runtime_error(std::string("remote flags: \"") + name + "\" is not a text");
  }
}

// Lower case by the root locale's rules (the same on every PC).
std::string InvariantLower(const std::string& s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

void RemoteFlags::SetClientOptionsForTests(Network::HttpOptions options) {
  std::lock_guard lock(Mu());
  Base() = std::move(options);
}

void RemoteFlags::Start(Source source) {
  Loop().Start(PeriodMs, [source = std::move(source)] { FetchNow(source); });
}

RemoteFlags::Answer RemoteFlags::ReadAnswer(const std::string& body) {
  Json root;
  try {
    root = Base::JsonFields::ReadOrThrow<Json>(body);
  } catch (const Json::exception& e) {
    throw std::runtime_error(std::string("remote flags: the answer is not JSON: ") + e.what());
  }
  Json flags = Json::object();
  if (root.is_object()) {
    auto it = root.find(FlagsMember);
    if (it != root.end() && it->is_object()) flags = *it;
  }
  Answer a;
  a.valueA = Flag(flags, ValueAMember);
  a.notice = Flag(flags, NoticeMember);
  a.noticeDetail = Flag(flags, NoticeDetailMember);
  a.seasons = Flag(flags, SeasonsMember);
  a.channel = Flag(flags, SwitchMember);

  const std::string prefix = OpenPrefix, suffix = OpenSuffix;
  std::vector<std::string> open;
  for (const auto& item : flags.items()) {
    const std::string& name = item.key();
    if (name.size() < prefix.size() + suffix.size() + 1) continue;
    if (name.compare(0, prefix.size(), prefix) != 0 || !EndsWith(name, suffix)) continue;
    if (!EqualsIgnoreCase(Flag(flags, name.c_str()), OpenWord)) continue;
    open.push_back(InvariantLower(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size())));
  }
  std::sort(open.begin(), open.end());
  for (size_t i = 0; i < open.size(); ++i) a.openDesigns += (i ? "," : "") + open[i];
  return a;
}

void RemoteFlags::FetchNow(const Source& source) {
  // An own service answers below its address; otherwise the configuration names the place.
  OwnAddress own = source.own ? source.own() : OwnAddress{};
  auto [first, second] = source.configured ? source.configured() : std::pair<std::string, std::string>{};
  if (own.url.empty() && (first.empty() || second.empty())) return;
  Network::HttpOptions o;
  {
    std::lock_guard lock(Mu());
    o = Base();
  }
  if (!own.url.empty() && !own.caFile.empty()) o.caFile = own.caFile;
  o.timeoutMs = TimeoutMs;
  o.maxBodyBytes = 1u << 20;
  Network::HttpRequest req;
  req.method = "POST";
  req.url = !own.url.empty() ? own.url : std::string(AddressStart) + second + AddressMiddle + first;
  req.headers.emplace_back("Content-Type", std::string(MediaType) + "; charset=utf-8");
  req.body = Json{{AppMember, AppName}, {InstallIdMember, Base::Prefs::InstallId()}}.dump();
  Network::HttpResponse r;
  {
    Network::HttpClient client(nullptr, o);
    r = client.Send(req);
  }
  if (!r.Success()) return;
  const Answer a = ReadAnswer(r.body);
  const std::string &valueA = a.valueA, &notice = a.notice, &detail = a.noticeDetail, &seasons = a.seasons,
                    &channel = a.channel, &openList = a.openDesigns;

  Base::Prefs::SetString(ValueAKey, valueA);
  if (seasons != Base::Prefs::GetString(SeasonsKey, "") || openList != Base::Prefs::GetString(OpenDesignsKey, "")) {
    Base::Prefs::SetString(SeasonsKey, seasons);
    Base::Prefs::SetString(OpenDesignsKey, openList);
  }
  bool on = EqualsIgnoreCase(channel, SwitchOnWord);
  if (on != Base::Prefs::IsAltChannel()) Base::Prefs::SetAltChannel(on);
  if (notice == Base::Prefs::GetString(NoticeKey, "") && detail == Base::Prefs::GetString(NoticeDetailKey, "")) return;
  Base::Prefs::SetString(NoticeKey, notice);
  Base::Prefs::SetString(NoticeDetailKey, detail);
  Changed();
}

}  // namespace Pylonar::Releases
