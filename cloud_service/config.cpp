/*
 * Turns text settings into typed, range-checked fields of one Config. LoadConfig passes over the
 * file, the environment and the flags in that order, and each entry it finds goes through
 * Config::Set, so a later source simply overwrites what an earlier one stored. Set picks the field
 * by key and parses the value, and reports a refusal through `why`, to which LoadConfig adds where
 * the entry came from. Loading stops at the first refusal and leaves the entries before it
 * applied, so a Config from a failed load is partly changed. Issuer reads the finished fields and
 * belongs after loading.
 */
#include "cloud_service/config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cloud_service/addresses.h"
#include "platform/text.h"

namespace Pylonar::CloudService {
namespace {

std::string Trim(const std::string& s) { return std::string(Sys::TrimAscii(s)); }

// Takes the whole text or nothing: from_chars stops at the first character that is no digit, so
// "80a" leaves p short of the end and is refused. Empty text, a leading '+' or space, and a value
// past int64_t are refused too. `out` is written only on success.
bool Number(const std::string& v, int64_t lo, int64_t hi, int64_t& out) {
  int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size() || n < lo || n > hi) return false;
  out = n;
  return true;
}

}  // namespace

// Each key is checked alone, never against another field, so the order of entries matters only
// when a key repeats: the last one wins. On false the field keeps its earlier value. `why` is
// written without a null check, so callers must pass a real string.
bool Config::Set(const std::string& rawKey, const std::string& value, std::string* why) {
  std::string key = rawKey;
  // Lets read-timeout-ms and read_timeout_ms name the same setting. The messages use rawKey, so
  // the user sees the spelling they typed.
  std::replace(key.begin(), key.end(), '-', '_');
  auto num = [&](int64_t lo, int64_t hi, auto& field) {
    int64_t n = 0;
    if (!Number(value, lo, hi, n)) {
      *why = rawKey + ": expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
      return false;
    }
    // The bounds are checked in 64 bits before this narrowing cast, so a key stored in an int
    // needs an upper bound that fits an int.
    field = static_cast<std::remove_reference_t<decltype(field)>>(n);
    return true;
  };
  // The match is exact and case-sensitive: "open" passes for signup, "Open" does not.
  auto oneOf = [&](std::initializer_list<const char*> allowed, std::string& field) {
    for (const char* a : allowed)
      if (value == a) {
        field = value;
        return true;
      }
    *why = rawKey + ": unknown value '" + value + "'";
    return false;
  };
  // The comma operator assigns first and then yields true, so a text setting is stored as given,
  // even when empty.
  if (key == "listen") return listen = value, true;
  if (key == "port") return num(0, 65535, port);
  if (key == "cert") return certFile = value, true;
  if (key == "key") return keyFile = value, true;
  if (key == "database") return database = value, true;
  if (key == "state_dir") return stateDir = value, true;
  if (key == "base_path") {
    // The empty test must come first, since front() and back() need a character. A lone "/" is
    // refused because it also ends in '/'. Issuer appends this path straight after the port, which
    // is why it has to start with a slash.
    if (value.empty() || value.front() != '/' || value.back() == '/' || value.find_first_of("?# ") != std::string::npos) {
      *why = rawKey + ": a path such as /v1";
      return false;
    }
    return basePath = value, true;
  }
  if (key == "public_url") return publicUrl = value, true;
  if (key == "threads") return num(1, 256, threads);
  // The shift starts from int64_t because 1 << 32 (4 GiB) does not fit an int; the smaller bounds
  // below can use plain int shifts.
  if (key == "max_body") return num(1024, int64_t{1} << 32, maxBody);
  if (key == "max_header") return num(1024, 1 << 20, maxHeader);
  if (key == "read_timeout_ms") return num(100, 3600000, readTimeoutMs);
  if (key == "idle_timeout_ms") return num(100, 3600000, idleTimeoutMs);
  if (key == "hub_max_message") return num(1024, 16 << 20, hubMaxMessage);
  if (key == "hub_queue_bytes") return num(64 * 1024, int64_t{1} << 36, hubQueueBytes);
  if (key == "hub_queue_total_bytes") return num(1 << 20, int64_t{1} << 40, hubQueueTotalBytes);
  if (key == "max_connections_per_address") return num(0, 1000000, maxConnectionsPerAddress);
  if (key == "max_connections") return num(0, 100000000, maxConnections);
  if (key == "max_idle_connections") return num(0, 100000000, maxIdleConnections);
  if (key == "signin_requests_per_address") return num(1, 1000, signinRequestsPerAddress);
  if (key == "max_signin_requests") return num(1, 100000000, maxSigninRequests);
  if (key == "trusted_proxies") {
    std::vector<std::string> ranges;
    // `<=` lets the loop run once more when start equals the length, where substr still gives an
    // empty piece. For "a," the pieces are "a" and "", and then start is 3 and the loop ends.
    // Empty pieces are skipped, so an empty value clears the list.
    for (size_t start = 0; start <= value.size();) {
      size_t end = value.find(',', start);
      if (end == std::string::npos) end = value.size();
      const std::string range = Trim(value.substr(start, end - start));
      start = end + 1;
      if (range.empty()) continue;
      if (!ParseRange(range)) {
        *why = rawKey + ": '" + range + "' is not an address or an address/prefix length";
        return false;
      }
      ranges.push_back(range);
    }
    // The list is replaced, not extended, and only once every range has parsed; one bad range
    // leaves the earlier list whole.
    return trustedProxies = ranges, true;
  }
  if (key == "db_connections") return num(2, 256, dbConnections);
  if (key == "db_queue") return num(0, 1000000, dbQueue);
  if (key == "signup") return oneOf({"closed", "open"}, signup);
  if (key == "password_cost") return oneOf({"min", "interactive", "moderate", "sensitive"}, passwordCost);
  if (key == "password_memory_mb") return num(1, int64_t{1} << 20, passwordMemoryMb);
  if (key == "token_lifetime_s") return num(60, 86400, tokenLifetimeS);
  if (key == "device_limit") return num(1, 1000, deviceLimit);
  if (key == "rate_limit_per_minute") return num(1, 1000000, rateLimitPerMinute);
  if (key == "approval_window_ms") return num(1000, int64_t{1} << 40, approvalWindowMs);
  if (key == "deletion_wait_ms") return num(0, int64_t{1} << 40, deletionWaitMs);
  if (key == "wipe_wait_ms") return num(0, int64_t{1} << 40, wipeWaitMs);
  if (key == "history_days") return num(1, 3650, historyDays);
  if (key == "log_level") return oneOf({"debug", "info", "warn", "error"}, logLevel);
  if (key == "turn_urls") {
    std::vector<std::string> urls;
    for (size_t start = 0; start <= value.size();) {
      size_t end = value.find(',', start);
      if (end == std::string::npos) end = value.size();
      const std::string url = Trim(value.substr(start, end - start));
      start = end + 1;
      if (url.empty()) continue;
      // rfind with position 0 tests only the start of the text, so this is a prefix check. A space
      // or a double quote anywhere in the address refuses it.
      if ((url.rfind("turn:", 0) != 0 && url.rfind("turns:", 0) != 0) || url.find_first_of(" \"") != std::string::npos) {
        *why = rawKey + ": '" + url + "' is not a turn: or turns: address";
        return false;
      }
      urls.push_back(url);
    }
    return turnUrls = urls, true;
  }
  if (key == "turn_secret_file") return turnSecretFile = value, true;
  // The program renews a credential 600 s before it ends.
  if (key == "turn_ttl_s") return num(900, 86400, turnTtlS);
  if (key == "relay_quota_mb") return num(0, int64_t{1} << 30, relayQuotaMb);
  if (key == "country_file") return countryFile = value, true;
  if (key == "weather_file") return weatherFile = value, true;
  *why = "unknown setting '" + rawKey + "'";
  return false;
}

std::string Config::Issuer() const {
  if (!publicUrl.empty()) return publicUrl;
  return "https://" + (listen == "0.0.0.0" ? std::string("localhost") : listen) + ":" + std::to_string(port) + basePath;
}

bool LoadConfig(Config& config, const std::string& file, bool mustExist, const std::vector<std::pair<std::string, std::string>>& flags,
                std::string* why) {
  std::ifstream in(file);
  // A file that exists but cannot be opened takes this branch as well, and without mustExist
  // loading goes on with the environment.
  if (!in) {
    if (mustExist) {
      *why = "cannot read the configuration file " + file;
      return false;
    }
  } else {
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      // Counted before blank and comment lines are skipped, so the number in a message matches the
      // line in an editor.
      ++number;
      // Cuts at the first '#' wherever it stands, even inside a value. Environment and flag values
      // are not cut this way.
      if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
      line = Trim(line);
      if (line.empty()) continue;
      // Only the first '=' splits the line, so a value may hold more: "database = x?a=b" gives the
      // value "x?a=b".
      auto eq = line.find('=');
      std::string err;
      if (eq == std::string::npos) {
        *why = file + ":" + std::to_string(number) + ": expected key = value";
        return false;
      }
      if (!config.Set(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), &err)) {
        *why = file + ":" + std::to_string(number) + ": " + err;
        return false;
      }
    }
  }
  static const char* const keys[] = {"listen",
                                     "port",
                                     "cert",
                                     "key",
                                     "database",
                                     "state_dir",
                                     "base_path",
                                     "public_url",
                                     "threads",
                                     "max_body",
                                     "max_header",
                                     "read_timeout_ms",
                                     "idle_timeout_ms",
                                     "hub_max_message",
                                     "hub_queue_bytes",
                                     "hub_queue_total_bytes",
                                     "max_connections_per_address",
                                     "max_connections",
                                     "max_idle_connections",
                                     "signin_requests_per_address",
                                     "max_signin_requests",
                                     "db_connections",
                                     "db_queue",
                                     "signup",
                                     "password_cost",
                                     "token_lifetime_s",
                                     "device_limit",
                                     "rate_limit_per_minute",
                                     "approval_window_ms",
                                     "deletion_wait_ms",
                                     "wipe_wait_ms",
                                     "history_days",
                                     "log_level",
                                     "turn_urls",
                                     "turn_secret_file",
                                     "turn_ttl_s",
                                     "relay_quota_mb",
                                     "country_file",
                                     "weather_file"};
  for (const char* key : keys) {
    const std::string name = "PYLONAR_CLOUD_" + Sys::AsciiUpper(key);
    // "port" is looked up as PYLONAR_CLOUD_PORT. A variable that is set but empty is not null, so
    // it still reaches Set: it blanks a text setting and is refused for a number.
    if (const char* v = std::getenv(name.c_str())) {
      std::string err;
      if (!config.Set(key, v, &err)) {
        *why = name + ": " + err;
        return false;
      }
    }
  }
  // Applied last so that flags override both other sources; a flag given twice keeps its last
  // value.
  for (const auto& [k, v] : flags) {
    std::string err;
    if (!config.Set(k, v, &err)) {
      *why = "--" + k + ": " + err;
      return false;
    }
  }
  return true;
}

}  // namespace Pylonar::CloudService
