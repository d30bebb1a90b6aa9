#include "main/service_link/rdp_protect.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/service_link/secure_source.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/utf.h"

namespace Pylonar::ServiceLink {

using Json = nlohmann::json;

namespace {

namespace JsonFields = ::Pylonar::Base::JsonFields;

std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == at) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

bool DecimalInt(const std::string& s, int64_t& out) {
  if (s.empty() || s.size() > 19) return false;
  size_t i = s[0] == '-' ? 1 : 0;
  if (i == s.size()) return false;
  for (size_t j = i; j < s.size(); ++j)
    if (s[j] < '0' || s[j] > '9') return false;
  out = std::stoll(s);
  return true;
}

}  // namespace

std::optional<RdpProtect::Status> RdpProtect::ParseStatus(const std::string& text) {
  Json doc = Json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  Status s;
  if (auto b = doc.find("blocks"); b != doc.end() && b->is_array()) {
    for (const Json& e : *b) {
      if (!e.is_object()) continue;
      s.Blocks.push_back({JsonFields::Text(e, "ip"), static_cast<int32_t>(JsonFields::Int64(e, "level", 0)),
                          JsonFields::Int64(e, "until", 0), JsonFields::Int64(e, "count", 0),
                          JsonFields::Int64(e, "last", 0), JsonFields::Text(e, "users")});
    }
  }
  for (const auto& piece : Split(JsonFields::Text(doc, "allow"), ',')) {
    std::string a(Sys::TrimAscii(piece));
    if (!a.empty()) s.Allow.push_back(a);
  }
  for (const auto& piece : Split(JsonFields::Text(doc, "recent"), ';')) {
    if (piece.empty()) continue;
    auto parts = Split(piece, '|');
    int64_t at = 0;
    if (parts.size() < 4 || !DecimalInt(parts[0], at)) continue;
    s.Recent.push_back({at, parts[1], parts[2], parts[3]});
  }
  std::reverse(s.Recent.begin(), s.Recent.end());
  s.On = JsonFields::Int64(doc, "on", 0) == 1;
  s.Fails24 = JsonFields::Int64(doc, "fails24", 0);
  std::stable_sort(s.Blocks.begin(), s.Blocks.end(), [](const Block& a, const Block& b) { return a.Last > b.Last; });
  return s;
}

std::optional<RdpProtect::Status> RdpProtect::ReadStatus() {
  try {
    auto text = SecureSource::Call([](Sys::UnixStream& s) -> std::optional<std::string> {
      if (!s.WriteAll(std::string(1, StatusRequest), ReplyMs)) return std::nullopt;
      uint8_t len[4];
      if (!s.ReadExact(len, 4, ReplyMs)) return std::nullopt;
      uint32_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (static_cast<uint32_t>(len[3]) << 24);
      if (n > MaxStatusBytes) {
        Base::App::Log("Protect: the status is too long (" + std::to_string(n) + " bytes)");
        return std::nullopt;
      }
      std::string doc(n, '\0');
      if (n > 0 && !s.ReadExact(doc.data(), n, ReplyMs)) return std::nullopt;
      return doc;
    });
    if (!text) return std::nullopt;
    auto status = ParseStatus(*text);
    if (!status) Base::App::Log("Protect: the status is no JSON object");
    return status;
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Protect: status: ") + e.what());
    return std::nullopt;
  }
}

bool RdpProtect::Send(char letter, bool flag, const std::string& text) {
  std::u16string units = Sys::Utf8ToUtf16(text);
  if (units.size() > 0xFFFF) return false;
  std::string request(1, letter);
  if (letter == 'P') request += static_cast<char>(flag ? 1 : 0);
  request += static_cast<char>(units.size() & 0xFF);
  request += static_cast<char>((units.size() >> 8) & 0xFF);
  for (char16_t u : units) {
    request += static_cast<char>(u & 0xFF);
    request += static_cast<char>((u >> 8) & 0xFF);
  }
  auto reply = SecureSource::Call([&](Sys::UnixStream& s) -> std::optional<std::string> {
    if (!s.WriteAll(request, ReplyMs)) return std::nullopt;
    char r = 0;
    if (!s.ReadExact(&r, 1, ReplyMs)) return std::nullopt;
    return std::string(1, r);
  });
  std::string what = letter == 'P' ? (flag ? "on" : "off") : text;
  Base::App::Log(std::string("Protect: ") + letter + " " + what + " -> " + (reply ? *reply : std::string("(no reply)")));
  return reply && (*reply)[0] == Success;
}

// ---------------------------------------------------------------------------------------------
// Texts

std::string RdpProtect::CountryName(const std::string& code) {
  if (code.empty()) return {};
  std::string upper = code;
  for (char& c : upper) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  icu::Locale region("", upper.c_str());
  icu::UnicodeString name;
  region.getDisplayCountry(icu::Locale::getEnglish(), name);
  std::string out;
  name.toUTF8String(out);
  return out.empty() ? code : out;
}

std::string RdpProtect::WithCountry(const std::string& address, const std::string& country) {
  if (country.empty()) return address;
  return address + " (" + CountryName(country) + ")";
}

std::string RdpProtect::DurationText(const Block& block) {
  if (block.Until == 0) return Base::Lang::Tr("차단 해제 전까지");
  if (block.Level == 1) return Base::Lang::Tr("1일");
  return Base::Lang::Tr("7일");
}

std::string RdpProtect::Describe(const Block& block, const std::string& country) {
  return Base::Lang::TrFormat("{0}에서 로그인 실패가 {1}번 있어 {2} 동안 차단했습니다.", WithCountry(block.Ip, country),
                              block.Count, DurationText(block));
}

std::string RdpProtect::ShownUsers(const std::string& users) {
  std::string clean = Sys::CleanUtf8(users);
  std::string out;
  for (char c : clean) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) continue;
    if (c == '|') out += ", ";
    else out += c;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// The watch

int64_t RdpProtect::Watch::Now() const { return neighbours_.nowS ? neighbours_.nowS() : Sys::UnixMs() / 1000; }

std::string RdpProtect::Watch::CountryOf(const std::string& address) {
  if (auto it = countries_.find(address); it != countries_.end()) return it->second;
  std::string c = neighbours_.country ? neighbours_.country(address) : std::string();
  countries_[address] = c;  // an empty answer is kept too
  return c;
}

void RdpProtect::Watch::Pass() {
  try {
    std::optional<Status> status;
    if (neighbours_.installed && neighbours_.installed() && neighbours_.readStatus) status = neighbours_.readStatus();
    if (status && status->On) {
      std::vector<Block> fresh;
      int64_t now = Now();
      for (const Block& b : status->Blocks) {
        if (!b.Active(now)) continue;
        std::string key = std::string(NoticeKeyPrefix) + b.Ip + NoticeKeySeparator + std::to_string(b.Level);
        if (neighbours_.hasNotice && neighbours_.hasNotice(key)) continue;
        fresh.push_back(b);
        std::string country = CountryOf(b.Ip);
        if (neighbours_.postNotice) {
          neighbours_.postNotice(key, Base::Lang::Tr("로그인 실패로 주소를 차단했습니다"), Describe(b, country),
                            {{Base::Lang::Tr("주소"), b.Ip},
                             {Base::Lang::Tr("국가"), CountryName(country)},
                             {Base::Lang::Tr("실패 횟수"), std::to_string(b.Count)},
                             {Base::Lang::Tr("차단 기간"), DurationText(b)},
                             {Base::Lang::Tr("사용자 이름"), ShownUsers(b.Users)}});
        }
      }
      if (neighbours_.notify && fresh.size() == 1) neighbours_.notify(Describe(fresh[0], CountryOf(fresh[0].Ip)));
      if (neighbours_.notify && fresh.size() > 1)
        neighbours_.notify(Base::Lang::TrFormat("로그인 실패로 주소 {0}개를 차단했습니다.", fresh.size()));
      pending_.insert(pending_.end(), fresh.begin(), fresh.end());
    }
    // The report, also while the protection is off or the service is missing.
    int64_t now = Now();
    if (!pending_.empty() && (!reported_ || now - lastReport_ >= ReportSpacingS) && neighbours_.tellBlocked) {
      const Block* one = pending_.size() == 1 ? &pending_[0] : nullptr;
      std::string duration, country;
      if (one) {
        duration = one->Until == 0 ? "until unblocked" : one->Level == 1 ? "1 day" : "7 days";
        country = CountryOf(one->Ip);
      }
      if (neighbours_.tellBlocked(static_cast<int32_t>(pending_.size()), one ? one->Ip : std::string(), duration, country,
                             one ? one->Last : 0, one ? one->Count : 0, one ? ShownUsers(one->Users) : std::string())) {
        pending_.clear();
        lastReport_ = now;
        reported_ = true;
      }
    }
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Protect: watch: ") + e.what());
  }
}

class RdpProtect::Running {
 public:
  explicit Running(Neighbours neighbours) : watch_(std::move(neighbours)) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~Running() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  bool Wait(int64_t ms) {
    auto due = std::make_shared<std::atomic<bool>>(false);
    auto timer = Sys::GetClock().Schedule(ms, 0, [this, due] {
      std::lock_guard lock(mu_);
      *due = true;
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return *due || stop_; });
    lock.unlock();
    timer->Cancel();
    return !stop_;
  }
  void Loop() {
    if (!Wait(FirstPassMs)) return;
    do {
      watch_.Pass();
      ++passes_;
    } while (Wait(PassMs));
  }
  Watch watch_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::atomic<int> passes_{0};
  std::thread thread_;
};

std::shared_ptr<RdpProtect::Running> RdpProtect::Start(Neighbours neighbours) { return std::make_shared<Running>(std::move(neighbours)); }

}  // namespace Pylonar::ServiceLink
