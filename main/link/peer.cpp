#include "main/link/peer.h"

#include <algorithm>
#include <sstream>

#include "main/hosts/host.h"

namespace Pylonar::Link {
namespace {

// The lists in the printed form of a peer (Peer::ToString, which tests print).
std::string ListText(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + "]";
}

}  // namespace

std::string Peer::ToString() const {
  std::ostringstream s;
  // The link key is a secret: it is never part of the printed form.
  s << "Peer { Id = " << Id << ", Name = " << Name << ", Kind = " << Kind
    << ", Addresses = " << ListText(Addresses) << ", Port = " << Port
    << ", LinkKey = " << (LinkKey.empty() ? "" : "(set)") << ", LastSeen = " << LastSeen
    << ", FlagA = " << FlagA << ", FlagB = " << FlagB << ", TextA = " << TextA
    << ", NumberA = " << NumberA << ", TextB = " << TextB << ", Online = " << Online
    << ", ListB = " << ListText(ListB) << ", TextC = " << TextC << ", LiveFlagA = " << LiveFlagA
    << ", LiveFlagB = " << (LiveFlagB ? (*LiveFlagB ? "1" : "0") : "") << ", LiveFlagC = " << LiveFlagC
    << " }";
  return s.str();
}

AwayPc::Options AwayPc::OptionsOf(const Hosts::Host& host) {
  Options o;
  o.Preferred = host.ViaPc();
  o.KeepToPreferred = !o.Preferred.empty() && host.ViaPcPinned();
  o.Alternate = host.GetOptionText(AlternatePcKey).value_or("");
  return o;
}

AwayPc::Pick AwayPc::Choose(const Hosts::Host& host, const std::vector<Peer>& pcs,
                            const std::function<std::optional<Peer>()>& fallback) {
  return Choose(OptionsOf(host), pcs, fallback);
}

AwayPc::Pick AwayPc::Choose(const Options& host, const std::vector<Peer>& pcs,
                            const std::function<std::optional<Peer>()>& fallback) {
  auto callFallback = [&]() -> std::optional<Peer> { return fallback ? fallback() : std::nullopt; };
  Pick pick;
  if (host.Preferred.empty()) {
    pick.Peer = callFallback();
    pick.Automatic = pick.Peer.has_value();
    return pick;
  }
  if (pcs.empty()) {
    pick.Peer = callFallback();
    return pick;
  }
  const auto match = std::find_if(pcs.begin(), pcs.end(), [&](const Peer& p) { return p.Id == host.Preferred; });
  if (match == pcs.end()) {
    pick.Peer = callFallback();
    pick.Automatic = pick.Peer.has_value();
    pick.Note = "Preferred PC not found; using " + (pick.Peer ? pick.Peer->Name : std::string("no PC"));
    return pick;
  }
  if (host.KeepToPreferred) {
    pick.Peer = *match;
    pick.Note = "Through the chosen PC: " + match->Name;
    return pick;
  }
  if (!host.Alternate.empty()) {
    const auto alt = std::find_if(pcs.begin(), pcs.end(), [&](const Peer& p) {
      return p.Id == host.Alternate && p.Online && p.Id != match->Id;
    });
    if (alt != pcs.end()) {
      pick.Peer = *alt;
      pick.Note = "Through the alternate PC: " + alt->Name;
      return pick;
    }
  }
  pick.Automatic = true;
  if (match->Online) {
    pick.Peer = *match;
    pick.Note = "Through the preferred PC: " + match->Name;
    return pick;
  }
  const auto fb = callFallback();
  if (!fb || !fb->Online || fb->Id == match->Id) {
    pick.Peer = *match;
    pick.Note = "Through the preferred PC: " + match->Name;
    return pick;
  }
  pick.Peer = fb;
  pick.Note = match->Name + " is not available; using " + fb->Name + " instead.";
  return pick;
}

int32_t BoostedBitrate(int32_t bitrate, bool mode, bool x, bool y, bool z) {
  if (!mode || x || y || z) return bitrate;
  const int64_t raised = std::min<int64_t>(static_cast<int64_t>(bitrate) * 3 / 2, 80'000);
  return static_cast<int32_t>(std::max<int64_t>(bitrate, raised));
}

}  // namespace Pylonar::Link
