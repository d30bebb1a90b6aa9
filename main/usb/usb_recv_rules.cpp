/*
 * Keeps which senders and devices are refused, which devices were offered by whom, and which
 * relays run now. The lists live in the settings, while the in-use marks are in process memory and
 * end with it. One mutex guards both; it is not recursive, so a public method lets go of it before
 * it calls Update or SetListed, and slots of Changed may call back in. Record has to come first
 * for a device and sender: MarkInUse, NoteNames and Forget change a seen entry but do not create
 * one.
 */
#include "main/usb/usb_recv_rules.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <cctype>

#include <nlohmann/json.hpp>

#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Usb {

using Base::Prefs;
using nlohmann::json;

namespace {

std::mutex& Lock() {
  static std::mutex m;
  return m;
}

// In-use relays: device key, separator and sender id -> start in Unix milliseconds.
std::map<std::string, int64_t>& InUse() {
  static std::map<std::string, int64_t> m;
  return m;
}

// Joins both ids, so one device offered by two senders has two marks: "0781:5567" from "pc-1"
// gives "0781:5567:pc-1".
std::string InUseKey(const std::string& deviceKey, const std::string& senderId) {
  return deviceKey + UsbRecvRules::Separator + senderId;
}

struct PortLine {
  std::string vendor, product, key;  // key: "vvvv:pppp" in lower case
};

// The cast to unsigned char is needed because isxdigit is undefined for a negative char, which a
// non-ASCII name in the listing can yield.
bool IsHex4(std::string_view t) {
  return t.size() == 4 && std::all_of(t.begin(), t.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// One entry of "usbip port": "       Vendor name : Product name (vvvv:pppp)".
std::optional<PortLine> ParsePortLine(std::string_view line) {
  std::string_view t = Sys::TrimAscii(line);
  // The ids take 11 characters with their brackets, and at least one must stand before them, hence
  // 12. This check also makes the fixed indexes below valid.
  if (t.size() < 12 || t.back() != ')') return std::nullopt;
  std::string_view ids = t.substr(t.size() - 11);  // "(vvvv:pppp)"
  if (ids[0] != '(' || ids[5] != ':' || !IsHex4(ids.substr(1, 4)) || !IsHex4(ids.substr(6, 4))) return std::nullopt;
  std::string_view names = t.substr(0, t.size() - 11);
  if (names.empty() || names.back() != ' ') return std::nullopt;
  names.remove_suffix(1);
  // Splits at the last " : ", so a vendor may contain one: "Acme : Widget : Pro" gives "Acme :
  // Widget" and "Pro".
  size_t split = names.rfind(" : ");
  if (split == std::string_view::npos) return std::nullopt;
  return PortLine{std::string(names.substr(0, split)), std::string(names.substr(split + 3)),
                  Sys::AsciiLower(std::string(ids.substr(1, 4)) + UsbRecvRules::Separator + std::string(ids.substr(6, 4)))};
}

namespace JsonFields = ::Pylonar::Base::JsonFields;

int64_t Number(const json& o, const char* key) { return JsonFields::Whole(o, key, 0); }

// The field names must stay the same as those All reads, or stored entries lose their values.
json ToJson(const UsbRecvRules::Seen& s) {
  return {{"key", s.DeviceKey},     {"name", s.Name},         {"vendor", s.Vendor},
          {"product", s.Product},   {"sender", s.SenderId},   {"senderName", s.SenderName},
          {"lastSeen", s.LastSeen}, {"uses", s.Uses},         {"lastSeconds", s.LastSeconds}};
}

using Change = std::function<UsbRecvRules::Seen(UsbRecvRules::Seen)>;

// The one writer of the seen list.
void Update(const std::string& deviceKey, const std::string& senderId, const Change& change,
            const std::optional<UsbRecvRules::Seen>& create) {
  {
    // Held from the read to the write, so two updates cannot overwrite each other. The change
    // callback runs under it too and must not call a method that locks.
    std::lock_guard lock(Lock());
    auto list = UsbRecvRules::All();
    auto found = std::find_if(list.begin(), list.end(), [&](const UsbRecvRules::Seen& s) {
      return s.DeviceKey == deviceKey && s.SenderId == senderId;
    });
    // With no entry and nothing to create, the list stays as it is and Changed is not raised.
    if (found == list.end() && !create) return;
    // A created entry is stored as given, without change being applied. An existing one is copied
    // here, before the erase below makes found invalid.
    UsbRecvRules::Seen entry = found == list.end() ? *create : change(*found);
    if (found != list.end()) list.erase(found);
    // An updated entry moves to the front, so the resize drops the one left untouched longest.
    list.insert(list.begin(), std::move(entry));
    if (list.size() > UsbRecvRules::MaxSeen) list.resize(UsbRecvRules::MaxSeen);
    json array = json::array();
    for (const auto& s : list) array.push_back(ToJson(s));
    Prefs::SetString(UsbRecvRules::SeenKey, array.dump());
  }
  UsbRecvRules::Changed()();
}

void SetListed(std::vector<std::string> (*get)(), void (*set)(const std::vector<std::string>&),
               const std::string& item, bool listed) {
  {
    std::lock_guard lock(Lock());
    auto items = get();
    // Removing the item first keeps it in the list once however often it is set; setting it again
    // moves it to the end. Changed is raised even if the list ends up the same.
    items.erase(std::remove(items.begin(), items.end(), item), items.end());
    if (listed) items.push_back(item);
    set(items);
  }
  UsbRecvRules::Changed()();
}

}  // namespace

// Allocated once and not destroyed, so static objects can still disconnect from it while the
// process exits.
boost::signals2::signal<void()>& UsbRecvRules::Changed() {
  static auto* s = new boost::signals2::signal<void()>;
  return *s;
}

std::string UsbRecvRules::DefaultName() { return Base::Lang::Tr("이름 없는 USB 장치"); }

// The stored list names the refused senders, so a sender that was never set is allowed.
bool UsbRecvRules::SenderAllowed(const std::string& senderId) {
  std::lock_guard lock(Lock());
  auto blocked = Prefs::ListD();
  return std::find(blocked.begin(), blocked.end(), senderId) == blocked.end();
}

void UsbRecvRules::SetSenderAllowed(const std::string& senderId, bool allowed) {
  SetListed(&Prefs::ListD, &Prefs::SetListD, senderId, !allowed);
}

void UsbRecvRules::SetDeviceBlocked(const std::string& deviceKey, bool blocked) {
  SetListed(&Prefs::LinesE, &Prefs::SetLinesE, deviceKey, blocked);
}

bool UsbRecvRules::DeviceBlocked(const std::string& deviceKey) {
  std::lock_guard lock(Lock());
  auto blocked = Prefs::LinesE();
  return std::find(blocked.begin(), blocked.end(), deviceKey) != blocked.end();
}

std::string UsbRecvRules::DeviceKey(std::optional<int64_t> vendorId, std::optional<int64_t> productId,
                                    const std::string& name) {
  // The ranges are checked on the 64-bit values before the casts narrow them. Vendor 0xFFFF with
  // product 0 gives "ffff:0000"; vendor 0 falls through to the name.
  if (vendorId && productId && *vendorId >= 1 && *vendorId <= 0xFFFF && *productId >= 0 && *productId <= 0xFFFF) {
    char key[16];
    std::snprintf(key, sizeof key, "%04x%s%04x", static_cast<unsigned>(*vendorId), Separator,
                  static_cast<unsigned>(*productId));
    return key;
  }
  return NamePrefix + name;
}

// Takes no lock, because Update calls it while holding the mutex.
std::vector<UsbRecvRules::Seen> UsbRecvRules::All() {
  std::vector<Seen> out;
  // With exceptions off, unreadable text gives a discarded value, which is not an array, so the
  // list reads as empty.
  json array = json::parse(Prefs::GetString(SeenKey, "[]"), nullptr, false);
  if (!array.is_array()) return out;
  for (const auto& o : array) {
    if (!o.is_object()) continue;
    Seen s;
    s.DeviceKey = JsonFields::Text(o, "key");
    // An entry without a key could not be matched by Update, so it is left out and disappears from
    // the settings at the next write.
    if (s.DeviceKey.empty()) continue;
    s.Name = JsonFields::Text(o, "name");
    if (s.Name.empty()) s.Name = DefaultName();
    s.Vendor = JsonFields::Text(o, "vendor");
    s.Product = JsonFields::Text(o, "product");
    s.SenderId = JsonFields::Text(o, "sender");
    s.SenderName = JsonFields::Text(o, "senderName");
    s.LastSeen = Number(o, "lastSeen");
    // Clamped as 64 bits first, so a stored count beyond the int32_t range becomes INT32_MAX
    // rather than wrapping.
    s.Uses = static_cast<int32_t>(std::clamp<int64_t>(Number(o, "uses"), 0, INT32_MAX));
    s.LastSeconds = Number(o, "lastSeconds");
    out.push_back(std::move(s));
  }
  return out;
}

void UsbRecvRules::Record(const std::string& deviceKey, const std::string& name, const std::string& senderId,
                          const std::string& senderName) {
  int64_t now = Sys::UnixMs();
  // The two zeros are Uses and LastSeconds. They apply to a new entry; an existing one keeps its
  // counts and its vendor and product names.
  Seen created{deviceKey, name, "", "", senderId, senderName, now, 0, 0};
  Update(
      deviceKey, senderId,
      [&](Seen s) {
        s.Name = name;
        if (!senderName.empty()) s.SenderName = senderName;
        s.LastSeen = now;
        return s;
      },
      created);
}

void UsbRecvRules::MarkInUse(const std::string& deviceKey, const std::string& senderId) {
  {
    // The block ends the lock before Update takes the same mutex. Marking a pair again restarts
    // its time.
    std::lock_guard lock(Lock());
    InUse()[InUseKey(deviceKey, senderId)] = Sys::UnixMs();
  }
  Update(
      deviceKey, senderId,
      [](Seen s) {
        if (s.Uses < INT32_MAX) ++s.Uses;
        return s;
      },
      std::nullopt);
}

void UsbRecvRules::Forget(const std::string& deviceKey, const std::string& senderId) {
  std::optional<int64_t> start;
  {
    std::lock_guard lock(Lock());
    auto it = InUse().find(InUseKey(deviceKey, senderId));
    // Without a mark there is no start to measure from, so a second Forget leaves the last length
    // alone.
    if (it == InUse().end()) return;
    start = it->second;
    InUse().erase(it);
  }
  // Whole seconds rounded down, with 1 as the least: 200 ms gives 1, 1500 ms gives 1 and 65000 ms
  // gives 65. A clock set back also gives 1.
  int64_t seconds = std::max<int64_t>(1, (Sys::UnixMs() - *start) / 1000);
  Update(
      deviceKey, senderId,
      [seconds](Seen s) {
        s.LastSeconds = seconds;
        return s;
      },
      std::nullopt);
}

bool UsbRecvRules::IsInUse(const std::string& deviceKey, const std::string& senderId) {
  std::lock_guard lock(Lock());
  return InUse().count(InUseKey(deviceKey, senderId)) > 0;
}

void UsbRecvRules::NoteNames(const std::string& deviceKey, const std::string& senderId, const std::string& busId,
                             const std::string& listing) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : listing) {
    if (c == '\r') continue;
    if (c == '\n') {
      lines.push_back(std::move(line));
      line.clear();
    } else {
      line += c;
    }
  }
  lines.push_back(std::move(line));

  bool byName = deviceKey.rfind(NamePrefix, 0) == 0;
  // The line after an entry names where it came from: "3-1 -> usbip://host:port/<bus id>".
  auto fromBus = [&](size_t next) {
    if (busId.empty() || next >= lines.size()) return false;
    std::string_view t = Sys::TrimAscii(lines[next]);
    // The slash makes the whole bus id match: "1.4" does not fit a line that ends in "/1-1.4".
    std::string tail = "/" + busId;
    return t.find("-> usbip://") != std::string_view::npos && t.size() >= tail.size() &&
           t.substr(t.size() - tail.size()) == tail;
  };
  auto clean = [](const std::string& name) {
    // Searched in lower case, so "unknown vendor" and "Unknown" both count as no name.
    if (Sys::AsciiLower(name).find(Placeholder) != std::string::npos) return std::string();
    return std::string(Sys::TrimAscii(name));
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    auto port = ParsePortLine(lines[i]);
    if (!port) continue;
    // A key made of ids matches by ids whatever the bus. A "name:" key cannot equal a parsed one,
    // as "name" is not hexadecimal, so it depends on the line that follows.
    if (port->key != deviceKey && !(byName && fromBus(i + 1))) continue;
    std::string vendor = clean(port->vendor), product = clean(port->product);
    // The first matching entry ends the search, even if it has no usable names, and names stored
    // earlier are then kept.
    if (vendor.empty() && product.empty()) return;
    Update(
        deviceKey, senderId,
        [&](Seen s) {
          s.Vendor = vendor;
          s.Product = product;
          return s;
        },
        std::nullopt);
    return;
  }
}

}  // namespace Pylonar::Usb
