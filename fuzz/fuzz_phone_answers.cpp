// What a phone answers to this PC's file calls, and the mailbox notes a device leaves, read as
// the link reads a frame (the limited JSON reader). A frame nested too deep or too long is
// refused with the link's error; an answer reads into entries of plain names and sizes of at
// least 0, or fails with the client's own errors; a note's freshness is defined for any time
// in it (saturated, with no overflow) and holds for every earlier moment.
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "main/link/link.h"
#include "main/link/rtc_remote_link.h"
#include "main/phone/files/phone_files_client.h"

using namespace Pylonar;
using Link::PhoneFilesClient;
namespace PL = Link::PylonarLink;

namespace {

bool PlainName(const std::string& n) { return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos; }

void Answer(const nlohmann::json& answer) {
  try {
    PhoneFilesClient::Check(answer);
  } catch (const PhoneFilesClient::Failed&) {
  } catch (const PhoneFilesClient::Outdated&) {
  }
  try {
    const auto listing = PhoneFilesClient::ParseListing(answer);
    for (const auto& e : listing.Entries) {
      FUZZ_CHECK(e.Size >= 0);
      FUZZ_CHECK(PlainName(e.Name));
    }
    for (const auto& hit : PhoneFilesClient::ParseFound(answer).Hits) FUZZ_CHECK(PlainName(hit.Item.Name));
    for (const auto& root : PhoneFilesClient::ParseRoots(answer)) FUZZ_CHECK(!root.Path.empty());
  } catch (const nlohmann::json::type_error&) {
    // a member of another type: the library's own error, as the client promises
  }
}

void Note(const nlohmann::json& note) {
  const int64_t moments[] = {INT64_MIN, -1, 0, 1'700'000'000'000, INT64_MAX};
  bool freshLater = false;
  for (auto it = std::rbegin(moments); it != std::rend(moments); ++it) {
    const bool fresh = Link::RemoteLink::IsFresh(note, *it);
    FUZZ_CHECK(!freshLater || fresh);
    freshLater = fresh;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nlohmann::json j;
  try {
    j = PL::ParseJsonFrame(std::span(data, size));
  } catch (const Link::IoError& e) {
    const std::string what = e.what();
    FUZZ_CHECK(what == PL::BadMessage || what.rfind(PL::RefusedMessage, 0) == 0);
    return 0;
  }
  Answer(j);
  Note(j);
  return 0;
}
