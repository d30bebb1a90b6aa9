#include "service/net_protect.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/utf.h"
#include "service/parameters.h"
#include "service/secure_pipe.h"

namespace Pylonar::Service {
namespace {

constexpr const char* Records = "Protect";
constexpr const char* Good = "ProtectGood";
constexpr const char* HoursKey = "ProtectHours";

uint64_t NowS() { return static_cast<uint64_t>(Sys::UnixMs() / 1000); }

std::string Text(const ParamsDoc& doc, const char* name) {
  auto it = doc.find(name);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool Dword1(const ParamsDoc& doc, const char* name) {
  auto it = doc.find(name);
  return it != doc.end() && it->is_number_unsigned() && it->get<uint64_t>() == 1;
}

std::string Join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += sep;
    out += i;
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Hours {
  uint32_t counter[24] = {};
  uint32_t base = 0;
};

Hours ReadHours(const ParamsDoc& doc) {
  Hours h;
  std::string hex = Text(doc, HoursKey);
  if (hex.size() != 200) return h;
  uint8_t bytes[100];
  for (size_t i = 0; i < 100; ++i) {
    int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return Hours{};
    bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  auto u32 = [&](size_t at) {
    return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
           uint32_t{bytes[at + 3]} << 24;
  };
  for (size_t i = 0; i < 24; ++i) h.counter[i] = u32(4 * i);
  h.base = u32(96);
  return h;
}

std::string HoursText(const Hours& h) {
  std::string bytes;
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(static_cast<uint8_t>(v >> (8 * i)));
  };
  for (uint32_t c : h.counter) put(c);
  put(h.base);
  return Sys::Hex(bytes);
}

std::map<std::string, ProtectRecord> RecordsOf(const ParamsDoc& doc) {
  std::map<std::string, ProtectRecord> out;
  auto it = doc.find(Records);
  if (it == doc.end() || !it->is_object()) return out;
  for (auto& [name, value] : it->items()) {
    if (!value.is_string() || name.size() > 79) continue;
    if (auto r = ParseProtectRecord(value.get<std::string>())) out.emplace(name, *r);
  }
  return out;
}

void WriteProtectRecord(const std::string& address, const ProtectRecord& r) {
  UpdateParams([&](ParamsDoc& doc) {
    if (!doc.contains(Records) || !doc[Records].is_object()) doc[Records] = ParamsDoc::object();
    doc[Records][address] = FormatProtectRecord(r);
  });
}

void DeleteProtectRecord(const std::string& address) {
  UpdateParams([&](ParamsDoc& doc) {
    if (doc.contains(Records) && doc[Records].is_object()) doc[Records].erase(address);
  });
}

// The first `units` UTF-16 units of a text.
std::string CutUnits(const std::string& text, size_t units) {
  size_t used = 0, i = 0, end = 0;
  while (i < text.size()) {
    char32_t cp = Sys::DecodeUtf8(text, i);
    size_t w = cp >= 0x10000 ? 2 : 1;
    if (used + w > units) break;
    used += w;
    end = i;
  }
  return text.substr(0, end);
}

void AddRecent(const std::string& a, const std::string& u, const std::string& word) {
  std::string entry = std::to_string(NowS()) + "|" + a + "|" + u + "|" + word;
  UpdateParams([&](ParamsDoc& doc) {
    std::vector<std::string> items;
    std::string text = Text(doc, "ProtectRecent");
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find(';', start);
      std::string piece = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (!piece.empty()) items.push_back(piece);
      if (end == std::string::npos) break;
      start = end + 1;
    }
    items.push_back(entry);
    if (items.size() > RecentKept) items.erase(items.begin(), items.end() - RecentKept);
    doc["ProtectRecent"] = Join(items, ";");
  });
}

void CountHour(uint64_t now) {
  UpdateParams([&](ParamsDoc& doc) {
    Hours h = ReadHours(doc);
    uint64_t hour = now / 3600;
    if (hour < h.base) {
      h = Hours{};
      h.base = static_cast<uint32_t>(hour);
    } else if (hour >= uint64_t{h.base} + 24) {
      uint64_t k = hour - h.base - 23;
      Hours moved;
      for (uint64_t i = 0; i + k < 24; ++i) moved.counter[i] = h.counter[i + k];
      moved.base = static_cast<uint32_t>(hour - 23);
      h = moved;
    }
    h.counter[hour - h.base] += 1;
    doc[HoursKey] = HoursText(h);
  });
}

// Text for the status document: a backslash before '"' and '\', control bytes as spaces.
std::string JsonEscape(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c < 0x20 ? ' ' : static_cast<char>(c);
  }
  return out;
}

}  // namespace

uint64_t BlockSeconds(int level) {
  switch (level) {
    case 1: return 86400;
    case 2: return 604800;
    default: return 0;
  }
}

std::string FormatProtectRecord(const ProtectRecord& r) {
  char head[96];
  std::snprintf(head, sizeof head, "%d,%" PRIu64 ",%" PRIu64 ",%" PRIu64 ",", r.level, r.until, r.count, r.last);
  return head + CutUnits(r.users, 400);
}

std::optional<ProtectRecord> ParseProtectRecord(const std::string& text) {
  ProtectRecord r;
  int used = -1;
  if (std::sscanf(text.c_str(), "%d,%" SCNu64 ",%" SCNu64 ",%" SCNu64 ",%n", &r.level, &r.until, &r.count, &r.last,
                  &used) != 4 ||
      used < 0)
    return std::nullopt;
  r.users = text.substr(static_cast<size_t>(used));
  return r;
}

std::string NormalizeAddress(const std::string& text) {
  char buf[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return ::inet_ntop(AF_INET, &v4, buf, sizeof buf);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return {};
  static const uint8_t Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(v6.s6_addr, Mapped, 12) == 0) {
    std::memcpy(&v4, v6.s6_addr + 12, 4);
    return ::inet_ntop(AF_INET, &v4, buf, sizeof buf);
  }
  return ::inet_ntop(AF_INET6, &v6, buf, sizeof buf);
}

bool IsLocalAddress(const std::string& a) {
  in_addr v4{};
  if (::inet_pton(AF_INET, a.c_str(), &v4) == 1) {
    const auto* o = reinterpret_cast<const uint8_t*>(&v4.s_addr);
    if (o[0] == 0 || o[0] == 10 || o[0] == 127 || o[0] >= 224) return true;
    if (o[0] == 100 && o[1] >= 64 && o[1] <= 127) return true;
    if (o[0] == 169 && o[1] == 254) return true;
    if (o[0] == 172 && o[1] >= 16 && o[1] <= 31) return true;
    return o[0] == 192 && o[1] == 168;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, a.c_str(), &v6) != 1) return true;
  const uint8_t* b = v6.s6_addr;
  static const uint8_t Zero[16] = {};
  if (std::memcmp(b, Zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true;
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;
  if ((b[0] & 0xfe) == 0xfc) return true;
  return b[0] == 0xff;
}

std::vector<std::string> SplitSet(const std::string& text, char separator) {
  std::set<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    std::string piece(Sys::TrimAscii(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
    if (!piece.empty()) items.insert(piece);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {items.begin(), items.end()};
}

std::string CleanUserName(const std::string& user) {
  std::string out;
  size_t used = 0, i = 0;
  while (i < user.size() && used < 40) {
    size_t at = i;
    char32_t cp = Sys::DecodeUtf8(user, i);
    bool bad = cp == 0xFFFD && !(user.compare(at, 3, "\xEF\xBF\xBD") == 0);
    size_t w = cp >= 0x10000 ? 2 : 1;
    if (used + w > 40) break;
    used += w;
    if (bad || cp < 0x20 || cp == 0x7f || cp == ',' || cp == ';' || cp == '|') out += '_';
    else Sys::AppendUtf8(out, cp);
  }
  return out;
}

std::map<std::string, ProtectRecord> LoadProtectRecords() { return RecordsOf(LoadParams()); }

uint32_t ProtectFailsLastDay() {
  ParamsDoc doc = LoadParams();
  if (Text(doc, HoursKey).size() != 200) return 0;
  Hours h = ReadHours(doc);
  uint64_t now = NowS() / 3600;
  uint32_t sum = 0;
  for (uint64_t i = 0; i < 24; ++i) {
    uint64_t hour = h.base + i;
    if (hour + 24 > now && hour <= now) sum += h.counter[i];
  }
  return sum;
}

std::optional<SshLogin> ParseSshLine(const std::string& raw) {
  std::string line = raw;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  // The message starts after the first "sshd[PID]: " (what comes before is the log's own
  // time and host); without that prefix the line is the message.
  std::string msg = line;
  for (size_t at = line.find("sshd"); at != std::string::npos; at = line.find("sshd", at + 1)) {
    size_t p = at + 4;
    if (line.compare(p, 9, "-session[") == 0) p += 8;
    if (p >= line.size() || line[p] != '[') continue;
    size_t q = p + 1;
    while (q < line.size() && line[q] >= '0' && line[q] <= '9') ++q;
    if (q == p + 1 || line.compare(q, 3, "]: ") != 0) continue;
    // Before the prefix stand only the time and the host; a "prefix" after message words
    // lies inside a message (a user name can hold anything).
    std::string before = line.substr(0, at);
    if (before.find(" for ") == std::string::npos && before.find("Failed") == std::string::npos &&
        before.find("Accepted") == std::string::npos)
      msg = line.substr(q + 3);
    break;
  }
  SshLogin out;
  size_t userAt = std::string::npos;
  if (msg.rfind("Accepted ", 0) == 0) {
    out.accepted = true;
  } else if (msg.rfind("Failed password for ", 0) == 0) {
    userAt = 20;
  } else if (msg.rfind("Failed keyboard-interactive", 0) == 0) {
    size_t f = msg.find(" for ");
    if (f == std::string::npos) return std::nullopt;
    userAt = f + 5;
  } else {
    return std::nullopt;
  }
  // The tail " from ADDR port N[ ssh2[: ...]]", the last one that fits.
  for (size_t f = msg.rfind(" from "); f != std::string::npos && f > 0; f = msg.rfind(" from ", f - 1)) {
    size_t a = f + 6;
    size_t sp = msg.find(' ', a);
    if (sp == std::string::npos || msg.compare(sp, 6, " port ") != 0) continue;
    size_t d = sp + 6, e = d;
    while (e < msg.size() && msg[e] >= '0' && msg[e] <= '9') ++e;
    if (e == d) continue;
    std::string rest = msg.substr(e);
    if (!(rest.empty() || rest == " ssh2" || rest.rfind(" ssh2: ", 0) == 0)) continue;
    out.address = msg.substr(a, sp - a);
    if (!out.accepted) {
      std::string user = userAt <= f ? msg.substr(userAt, f - userAt) : std::string();
      if (user.rfind("invalid user ", 0) == 0) user = user.substr(13);
      out.user = "ssh:" + user;
    }
    return out;
  }
  return std::nullopt;
}

Protection::Protection(BlockRules& rules, NetLog log) : rules_(rules), log_(std::move(log)) {}

void Protection::MarkGoodAddress(const std::string& address) {
  std::string a = NormalizeAddress(address);
  if (a.empty() || IsLocalAddress(a)) return;
  uint64_t now = NowS();
  UpdateParams([&](ParamsDoc& doc) {
    if (!doc.contains(Good) || !doc[Good].is_object()) doc[Good] = ParamsDoc::object();
    auto& good = doc[Good];
    auto it = good.find(a);
    if (it == good.end() || !it->is_number_unsigned() || now >= it->get<uint64_t>() + GoodRefreshS) good[a] = now;
  });
}

void Protection::Decide(const FailedLogon& failure, bool testMode) {
  std::string a = NormalizeAddress(failure.address);
  if (a.empty()) return;
  uint64_t now = NowS();
  CountHour(now);
  std::string u = CleanUserName(failure.user);

  ParamsDoc doc = LoadParams();
  bool lan = !testMode && IsLocalAddress(a);
  bool known = false;
  if (!lan) {
    auto good = doc.find(Good);
    if (good != doc.end() && good->is_object()) {
      auto it = good->find(a);
      known = it != good->end() && it->is_number_unsigned() && it->get<uint64_t>() + KnownForS > now;
    }
    for (const char* list : {"ProtectMine", "ProtectAllow"}) {
      auto items = SplitSet(Text(doc, list), ',');
      known = known || std::binary_search(items.begin(), items.end(), a);
    }
  }
  auto records = RecordsOf(doc);
  auto found = records.find(a);
  bool blocked = found != records.end() && found->second.level >= 1 &&
                 (found->second.until == 0 || now < found->second.until);
  auto& times = times_[a];
  size_t n = 1 + static_cast<size_t>(std::count_if(times.begin(), times.end(), [&](uint64_t t) { return t + FailWindowS >= now; }));
  std::string word = lan ? "lan" : known ? "known" : blocked ? "blocked" : std::to_string(std::min<size_t>(n, BlockAfter));
  AddRecent(a, u, word);
  if (lan || known) {
    if (times.empty()) times_.erase(a);
    return;
  }
  if (blocked) {
    ProtectRecord r = found->second;
    r.count += 1;
    r.last = now;
    WriteProtectRecord(a, r);
    return;
  }
  times.push_back(now);
  while (!times.empty() && times.front() + FailWindowS < now) times.pop_front();
  ProtectRecord rec = found != records.end() ? found->second : ProtectRecord{};
  if (!u.empty()) {
    if (rec.users.empty()) rec.users = u;
    else if (rec.users.find(u) == std::string::npos && std::count(rec.users.begin(), rec.users.end(), '|') < 2)
      rec.users += "|" + u;
  }
  rec.count += 1;
  rec.last = now;
  if (times.size() >= static_cast<size_t>(BlockAfter)) {
    rec.level = std::min(rec.level + 1, 3);
    uint64_t seconds = BlockSeconds(rec.level);
    rec.until = seconds == 0 ? 0 : now + seconds;
    bool ok = rules_.AddBlockRule(a, seconds);
    WriteProtectRecord(a, rec);
    times_.erase(a);
    log_(ok ? "protect-blocked level" : "protect-block-failed level", a.c_str(), static_cast<uint32_t>(rec.level));
    return;
  }
  WriteProtectRecord(a, rec);
}

void Protection::Upkeep() {
  uint64_t now = NowS();
  for (auto& [address, r] : LoadProtectRecords()) {
    if (r.level > 0 && r.until >= 2 && r.until <= now) {
      rules_.RemoveBlockRule(address);
      ProtectRecord ended = r;
      ended.until = 1;
      WriteProtectRecord(address, ended);
      log_("protect-expired level", address.c_str(), static_cast<uint32_t>(r.level));
    } else if ((r.until == 1 && r.last + EndedKeptS < now) || (r.level == 0 && r.last + LevelZeroKeptS < now)) {
      DeleteProtectRecord(address);
    }
  }
  // Take the requests and empty the queue in one locked change, so none queued meanwhile is lost.
  std::string ask;
  UpdateParams([&](ParamsDoc& doc) {
    ask = Text(doc, "ProtectAsk");
    if (!ask.empty()) doc["ProtectAsk"] = "";
  });
  if (ask.empty()) return;
  for (const auto& item : SplitSet(ask, ';')) {
    if (item.size() <= 2 || item[1] != ':') continue;
    std::string a = NormalizeAddress(item.substr(2));
    if (a.empty()) continue;
    rules_.RemoveBlockRule(a);
    DeleteProtectRecord(a);
    times_.erase(a);
    if (item[0] == 'K') {
      UpdateParams([&](ParamsDoc& doc) {
        auto items = SplitSet(Text(doc, "ProtectAllow"), ',');
        items.push_back(a);
        std::sort(items.begin(), items.end());
        items.erase(std::unique(items.begin(), items.end()), items.end());
        doc["ProtectAllow"] = Join(items, ",");
      });
    }
    log_(item[0] == 'K' ? "protect-allowed" : "protect-unblocked", a.c_str(), 0);
  }
}

void Protection::RestoreBlocks() {
  uint64_t now = NowS();
  for (const auto& [address, r] : LoadProtectRecords()) {
    if (r.level < 1 || r.until == 1 || (r.until != 0 && r.until <= now)) continue;
    rules_.AddBlockRule(address, r.until == 0 ? 0 : r.until - now);
  }
}

void Protection::SwitchedOff() {
  rules_.RemoveAllBlockRules();
  UpdateParams([](ParamsDoc& doc) { doc.erase(Records); });
  times_.clear();
  log_("protect-off", nullptr, 0);
}

void QueueProtectAsk(char letter, const std::string& text) {
  std::string a = NormalizeAddress(text);
  if (a.empty()) return;
  UpdateParams([&](ParamsDoc& doc) {
    std::string current = Text(doc, "ProtectAsk");
    if (Sys::Utf8ToUtf16(current).size() > AskMaxChars) return;
    doc["ProtectAsk"] = current + (current.empty() ? "" : ";") + std::string(1, letter) + ":" + a;
  });
}

void SetProtectSwitch(bool on, const std::string& ownAddresses) {
  std::vector<std::string> mine;
  for (const auto& item : SplitSet(ownAddresses, ',')) {
    std::string a = NormalizeAddress(item);
    if (!a.empty() && std::find(mine.begin(), mine.end(), a) == mine.end()) mine.push_back(a);
  }
  UpdateParams([&](ParamsDoc& doc) {
    doc["ProtectMine"] = Join(mine, ",");
    doc["ProtectOn"] = on ? 1u : 0u;
  });
}

std::string ProtectStatusJson() {
  ParamsDoc doc = LoadParams();
  std::string out = "{\"on\":";
  out += Dword1(doc, "ProtectOn") ? "1" : "0";
  out += ",\"fails24\":" + std::to_string(ProtectFailsLastDay());
  out += ",\"blocks\":[";
  bool first = true;
  for (const auto& [address, r] : RecordsOf(doc)) {
    if (r.level == 0) continue;
    if (!first) out += ",";
    first = false;
    out += "{\"ip\":\"" + JsonEscape(address) + "\",\"level\":" + std::to_string(r.level) +
           ",\"until\":" + std::to_string(r.until) + ",\"count\":" + std::to_string(r.count) +
           ",\"last\":" + std::to_string(r.last) + ",\"users\":\"" + JsonEscape(r.users) + "\"}";
  }
  out += "],\"allow\":\"" + JsonEscape(Text(doc, "ProtectAllow")) + "\",\"recent\":\"" +
         JsonEscape(Text(doc, "ProtectRecent")) + "\"}";
  return out;
}

void AddProtectFeatures(SecureFeatures& f) {
  f.protectRequest = [](char kind, const std::string& text) {
    QueueProtectAsk(kind, text);
    return true;
  };
  f.protectSwitch = [](bool on, const std::string& text) {
    SetProtectSwitch(on, text);
    return true;
  };
  f.protectStatus = [] { return ProtectStatusJson(); };
}

}  // namespace Pylonar::Service
