// The address-to-country table the blocked-address reports name countries from: a file the
// operator keeps (free address-range lists come in this shape), one range a line,
//   first,last,CC
// with `first` and `last` both IPv4 or both IPv6 addresses (either may be in double quotes),
// CC two letters; blank lines and lines starting with '#' are skipped. IPv4 ranges and
// addresses are compared in their IPv4-mapped IPv6 form, so one sorted list serves both.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "platform/text.h"

namespace Pylonar::CloudService {

class CountryTable {
 public:
  using Bytes = std::array<unsigned char, 16>;

  // The address as 16 bytes; false when `text` is no IPv4 or IPv6 address. `v4` tells the family.
  static bool Parse(const std::string& text, Bytes& out, bool* v4 = nullptr) {
    boost::system::error_code ec;
    auto a = boost::asio::ip::make_address(text, ec);
    if (ec) return false;
    if (v4) *v4 = a.is_v4();
    out = a.is_v4() ? boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, a.to_v4()).to_bytes() : a.to_v6().to_bytes();
    return true;
  }

  // Reads the file; false (with the line that is wrong) when it cannot be read or a line does
  // not fit. Overlapping ranges are refused: an address names one country or none.
  bool Load(const std::string& path, std::string* why) {
    std::ifstream in(path);
    if (!in) return *why = "cannot read the country table " + path, false;
    std::vector<Range> ranges;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      Range r;
      if (!ParseLine(line, r)) return *why = path + ":" + std::to_string(number) + ": expected first,last,CC", false;
      ranges.push_back(r);
    }
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    for (size_t i = 1; i < ranges.size(); ++i)
      if (ranges[i].first <= ranges[i - 1].last) return *why = path + ": ranges overlap", false;
    ranges_ = std::move(ranges);
    return true;
  }

  // The country code of the range that holds the address, or the empty text.
  std::string Find(const Bytes& address) const {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), address, [](const Bytes& a, const Range& r) { return a < r.first; });
    if (it == ranges_.begin()) return {};
    --it;
    return address <= it->last ? std::string(it->country, 2) : std::string();
  }
  size_t Size() const { return ranges_.size(); }

 private:
  struct Range {
    Bytes first{}, last{};
    char country[2] = {};
  };

  static std::string Field(const std::string& s) {
    std::string_view f = Sys::TrimAscii(s);
    if (f.size() >= 2 && f.front() == '"' && f.back() == '"') f = f.substr(1, f.size() - 2);
    return std::string(f);
  }

  static bool ParseLine(const std::string& line, Range& r) {
    const size_t c1 = line.find(','), c2 = c1 == std::string::npos ? c1 : line.find(',', c1 + 1);
    if (c2 == std::string::npos || line.find(',', c2 + 1) != std::string::npos) return false;
    bool v4First = false, v4Last = false;
    if (!Parse(Field(line.substr(0, c1)), r.first, &v4First) || !Parse(Field(line.substr(c1 + 1, c2 - c1 - 1)), r.last, &v4Last))
      return false;
    const std::string cc = Field(line.substr(c2 + 1));
    if (v4First != v4Last || r.last < r.first || cc.size() != 2) return false;
    for (int i = 0; i < 2; ++i) {
      const unsigned char ch = static_cast<unsigned char>(cc[i]);
      if (!std::isalpha(ch)) return false;
      r.country[i] = Sys::AsciiUpper(static_cast<char>(ch));
    }
    return true;
  }

  std::vector<Range> ranges_;
};

// The table of `path`, read once for the process; null (with why) when it does not read.
inline std::shared_ptr<const CountryTable> SharedCountries(const std::string& path, std::string* why) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<const CountryTable>> tables;
  std::lock_guard<std::mutex> lock(mu);
  if (auto it = tables.find(path); it != tables.end()) return it->second;
  auto table = std::make_shared<CountryTable>();
  if (!table->Load(path, why)) return nullptr;
  return tables[path] = table;
}

}  // namespace Pylonar::CloudService
