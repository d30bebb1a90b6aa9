#include "main/phone/link/phone_sends.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>

#include "main/base/app.h"
#include "main/base/guid.h"
#include "main/base/lang.h"
#include "main/base/platform_hooks.h"
#include "main/base/prefs.h"
#include "main/base/sealing.h"
#include "main/link/messages.h"
#include "main/link/requests.h"
#include "main/link/streams.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace Pylonar::Link {

namespace {
namespace PL = PylonarLink;
using Json = nlohmann::json;
using Note = PhoneLink::Note;

void Log(const std::string& line) { Base::App::Log("Phone link: " + line); }

// Programs whose windows hold secrets: while one is in front, the clipboard is not shared.
const std::vector<std::string>& SecretPrograms() {
  static const auto* list = new std::vector<std::string>{
      "keepass", "bitwarden", "1password", "lastpass", "enpass", "seahorse", "gnome-keyring", "kwallet", "passwordsafe", "dashlane"};
  return *list;
}

// Texts with these prefixes are addresses, not passwords.
constexpr const char* SharedPrefixes[] = {"http://", "https://"};

Note Done(const std::string& phone) {
  Note n;
  n.kind = Note::Kind::Sent;
  n.Device = phone;
  return n;
}
Note Failure(const std::string& phone, const std::string& why) {
  Note n;
  n.kind = Note::Kind::Failed;
  n.Device = phone;
  n.Reason = why;
  return n;
}

std::string Lower(std::string s) { return Sys::AsciiLower(s); }

}  // namespace

PhoneSends::PhoneSends(std::shared_ptr<PhoneAccount> account, Parts parts, std::function<std::string()> foregroundProgram)
    : account_(std::move(account)), p_(parts), foregroundProgram_(std::move(foregroundProgram)) {}

std::array<uint8_t, 32> PhoneSends::CarriedKey(const std::vector<uint8_t>& secret) {
  std::vector<uint8_t> input(CarriedLabel, CarriedLabel + std::char_traits<char>::length(CarriedLabel));
  input.insert(input.end(), secret.begin(), secret.end());
  std::array<uint8_t, 32> key{};
  SHA256(input.data(), input.size(), key.data());
  return key;
}

std::string PhoneSends::SealCarried(const std::vector<uint8_t>& secret, const std::string& id, const std::string& inner) {
  const auto key = CarriedKey(secret);
  std::vector<uint8_t> out(12 + inner.size() + 16);
  if (RAND_bytes(out.data(), 12) != 1) throw std::runtime_error("no random bytes");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0, total = 0;
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), out.data()) == 1 &&
      EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const uint8_t*>(id.data()), static_cast<int>(id.size())) == 1 &&
      EVP_EncryptUpdate(ctx, out.data() + 12, &n, reinterpret_cast<const uint8_t*>(inner.data()),
                        static_cast<int>(inner.size())) == 1 &&
      (total = n, EVP_EncryptFinal_ex(ctx, out.data() + 12 + total, &n) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out.data() + 12 + inner.size()) == 1;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("the push could not be sealed");
  return Base::Sealing::Base64Encode(std::string_view(reinterpret_cast<const char*>(out.data()), out.size()));
}

bool PhoneSends::PushCarried(const Peer& phone, const std::string& kind, const std::string& payload) {
  if (p_.roster.IsLinked(phone) || phone.Kind != PhoneRoster::PhoneKind) return false;
  const Json inner = {{"type", kind}, {"payload", payload}, {"device", phone.Id}, {"time", Sys::UnixMs()}};
  const std::string text = PL::JsonText(inner);
  if (text.size() > CarriedMaxBytes) return false;
  std::optional<std::vector<uint8_t>> secret;
  try {
    secret = account_->LinkSecret();
  } catch (...) {
  }
  if (!secret || secret->empty()) return false;
  const std::string id = Base::NewGuid();
  const int64_t start = Sys::TickMs();
  bool delivered = false, stored = false;
  try {
    Json note = {{"from", account_->DeviceId()}, {"name", account_->DeviceName()}, {"to", phone.Id},
                 {RemoteLink::KindKey, CarriedKind}, {"sealed", SealCarried(*secret, id, text)},
                 {RemoteLink::TimeKey, Sys::UnixMs()}};
    account_->Notes().PutNote(id, note);
    stored = true;
    const int64_t deadline = start + CarriedWaitMs;
    bool answered = false;
    while (Sys::TickMs() < deadline) {
      const int64_t wait = std::clamp<int64_t>(deadline - Sys::TickMs(), 1000, CarriedWaitMs);
      auto now = account_->Notes().GetNote(id, CarriedAckKey, wait);
      if (!now || !now->is_object()) continue;
      auto found = now->find(CarriedAckKey);
      if (found == now->end() || !found->is_string()) continue;
      const std::string ack = found->get<std::string>();
      answered = true;
      if (ack == CarriedDelivered) {
        Log(kind + " carried to " + phone.Name + " in " + std::to_string(Sys::TickMs() - start) + " ms");
        delivered = true;
      } else {
        Log(kind + " not taken by " + phone.Name + ": " + ack);
      }
      break;
    }
    if (!answered) Log(kind + " for " + phone.Name + " was not picked up in time");
  } catch (const std::exception& e) {
    Log(kind + " could not be carried: " + e.what());
  }
  if (stored) {
    try {
      account_->Notes().DeleteNote(id);
    } catch (...) {
    }
  }
  return delivered;
}

void PhoneSends::SendTextNow(const Peer& phone, const std::string& text, bool quiet, bool asClip) {
  try {
    if (quiet || !PushCarried(phone, asClip ? Msg::Clipboard : Msg::Text, text))
      p_.calls.Reach(phone, !quiet, [&](const PL::ChannelPtr& link) { PL::SendText(*link, text, asClip); }, !quiet);
    if (!quiet) p_.notes.Post(Done(phone.Name));
  } catch (const std::exception& e) {
    if (!quiet) p_.notes.Post(Failure(phone.Name, e.what()));
  }
}

bool PhoneSends::SendUrlNow(const Peer& phone, const std::string& text) {
  const auto colon = text.find(':');
  const std::string scheme = colon == std::string::npos ? std::string() : Lower(text.substr(0, colon));
  const bool absolute = colon != std::string::npos && text.compare(colon, 3, "://") == 0 && text.size() > colon + 3 &&
                        text.find_first_of(" \t\r\n") == std::string::npos;
  if (!absolute || (scheme != "http" && scheme != "https")) {
    p_.notes.Post(Failure(phone.Name, Msg::OpenAddress));
    return false;
  }
  try {
    if (!PushCarried(phone, Msg::OpenAddress, text))
      p_.calls.Reach(phone, true, [&](const PL::ChannelPtr& link) { PL::OpenOnPhone(*link, text); }, true);
    p_.notes.Post(Done(phone.Name));
    return true;
  } catch (const std::exception& e) {
    p_.notes.Post(Failure(phone.Name, e.what()));
    return false;
  }
}

void PhoneSends::SendImageNow(const Peer& phone, const std::vector<uint8_t>& png) {
  try {
    p_.calls.Reach(phone, true, [&](const PL::ChannelPtr& link) { PL::SendPicture(*link, png, Msg::DefaultPictureName); }, true);
    p_.notes.Post(Done(phone.Name));
  } catch (const std::exception& e) {
    p_.notes.Post(Failure(phone.Name, e.what()));
  }
}

void PhoneSends::SendClipNow(const Peer& phone, const std::string& text) {
  try {
    p_.calls.Reach(phone, false, [&](const PL::ChannelPtr& link) { PL::SendClipboard(*link, text); }, false);
    Log("clipboard of " + std::to_string(text.size()) + " bytes to " + phone.Name);
  } catch (const std::exception& e) {
    Log("the clipboard did not reach " + phone.Name + ": " + e.what());
  }
}

void PhoneSends::SendText(const Peer& phone, const std::string& text, bool quiet, bool asClip) {
  p_.tasks.Spawn([this, phone, text, quiet, asClip] { SendTextNow(phone, text, quiet, asClip); });
}
void PhoneSends::SendUrl(const Peer& phone, const std::string& text) {
  p_.tasks.Spawn([this, phone, text] { SendUrlNow(phone, text); });
}
void PhoneSends::SendImage(const Peer& phone, const std::vector<uint8_t>& png) {
  p_.tasks.Spawn([this, phone, png] { SendImageNow(phone, png); });
}

void PhoneSends::SendClipboard(const Peer& phone) {
  auto picture = Base::Platform::ReadClipboardImage();
  if (picture && !picture->empty()) return SendImage(phone, *picture);
  auto text = Base::Platform::ReadClipboardText();
  if (text && !text->empty()) SendText(phone, *text, false, false);
}

bool PhoneSends::LooksSecret(const std::string& text) {
  try {
    const std::string front = Lower(foregroundProgram_ ? foregroundProgram_() : std::string());
    if (!front.empty())
      for (const auto& fragment : SecretPrograms())
        if (front.find(fragment) != std::string::npos) return true;
  } catch (...) {
  }
  const std::string t(Sys::TrimAscii(text));
  if (t.size() < 16 || t.size() > 64) return false;
  const std::string lower = Lower(t);
  for (const char* prefix : SharedPrefixes)
    if (lower.rfind(prefix, 0) == 0) return false;
  bool classes[4] = {false, false, false, false};
  for (unsigned char c : t) {
    if (Sys::IsAsciiSpace(static_cast<char>(c))) return false;
    classes[std::islower(c) ? 0 : std::isupper(c) ? 1 : std::isdigit(c) ? 2 : 3] = true;
  }
  return std::count(std::begin(classes), std::end(classes), true) >= 3;
}

void PhoneSends::WatchClipboard(Cloud::StopFlag& stop) {
  std::optional<std::string> lastSeen;
  while (Cloud::ClockSleep(ClipboardPollMs, &stop)) {
    const std::vector<Peer> live = p_.roster.LivePeers();
    if (!Base::Prefs::GetBool(PhoneReceiver::ClipboardSyncKey, false) || live.empty()) {
      lastSeen.reset();
      continue;
    }
    auto text = Base::Platform::ReadClipboardText();
    if (!text) continue;
    if (!lastSeen) {
      lastSeen = text;  // what was there when sharing began is never sent
      continue;
    }
    if (*text == *lastSeen) continue;
    lastSeen = text;
    if (*text == p_.notes.LastText() || *text == p_.notes.LastClip()) continue;
    if (!PL::ClipboardFits(*text)) {
      Log("a clipboard text of " + std::to_string(text->size()) + " bytes is too large to share");
      continue;
    }
    if (LooksSecret(*text)) continue;
    for (const auto& phone : live) p_.tasks.Spawn([this, phone, t = *text] { SendClipNow(phone, t); });
  }
}

}  // namespace Pylonar::Link
