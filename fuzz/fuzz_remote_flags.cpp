// The answer of the remote flags' service, read as the fetch reads it before it stores anything.
//
// Checks: an answer is read or refused with std::runtime_error (nothing else escapes); every
// value read is trimmed UTF-8 text, and so is the list of opened designs; the values and the
// designs read, written into an answer of their own, read back the same.
#include <set>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "main/releases/remote_flags.h"
#include "platform/utf.h"

using namespace Pylonar;
using Releases::RemoteFlags;

namespace {

bool Trimmed(const std::string& s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  return s.empty() || (!space(s.front()) && !space(s.back()));
}

std::set<std::string> Designs(const std::string& list, bool& emptyPart) {
  std::set<std::string> out;
  emptyPart = false;
  if (list.empty()) return out;
  for (size_t at = 0;;) {
    const size_t comma = list.find(',', at);
    const std::string part = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    emptyPart = emptyPart || part.empty();
    out.insert(part);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  RemoteFlags::Answer a;
  try {
    a = RemoteFlags::ReadAnswer(std::string(Fuzz::Text(data, size)));
  } catch (const std::runtime_error&) {
    return 0;
  }
  for (const std::string* v : {&a.valueA, &a.notice, &a.noticeDetail, &a.seasons, &a.channel}) {
    FUZZ_CHECK(Sys::IsValidUtf8(*v));
    FUZZ_CHECK(Trimmed(*v));
  }
  FUZZ_CHECK(Sys::IsValidUtf8(a.openDesigns));
  bool emptyPart = false;
  const auto designs = Designs(a.openDesigns, emptyPart);
  nlohmann::json flags = {{RemoteFlags::ValueAMember, a.valueA},
                          {RemoteFlags::NoticeMember, a.notice},
                          {RemoteFlags::NoticeDetailMember, a.noticeDetail},
                          {RemoteFlags::SeasonsMember, a.seasons},
                          {RemoteFlags::SwitchMember, a.channel}};
  for (const auto& d : designs) flags[std::string(RemoteFlags::OpenPrefix) + d + RemoteFlags::OpenSuffix] = RemoteFlags::OpenWord;
  const auto again = RemoteFlags::ReadAnswer(nlohmann::json{{RemoteFlags::FlagsMember, flags}}.dump());
  FUZZ_CHECK(again.valueA == a.valueA && again.notice == a.notice && again.noticeDetail == a.noticeDetail);
  FUZZ_CHECK(again.seasons == a.seasons && again.channel == a.channel);
  if (!emptyPart) {
    bool ignored = false;
    FUZZ_CHECK(Designs(again.openDesigns, ignored) == designs);
  }
  return 0;
}
