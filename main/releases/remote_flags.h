// Remote feature flags: a few values that Pylonar's service can change in every
// installed copy without a release (a home-screen notice, which designs are open outside
// their season and the season windows, and one switch). Fetched at start-up and every six
// hours, stored in the settings; Changed tells the home pane when the notice changed.
//
// The request: POST to an own service's flags address, else https://<second>/flags/<first> (the
// two parts of the account's configuration; both come in through Source) with {"app": "pylonar", "installId": <Prefs::InstallId()>} as
// application/json. The answer: {"flags": {"valueA": .., "notice": .., "noticeDetail": ..,
// "seasons": .., "channel": .., "design_<name>_on": "yes", ...}}, every value a string.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <boost/signals2/signal.hpp>

#include "main/network/http_client.h"

namespace Pylonar::Releases {

class RemoteFlags {
 public:
  // Settings.
  static constexpr const char* ValueAKey = "remoteValueA";
  static constexpr const char* NoticeKey = "remoteNotice";
  static constexpr const char* NoticeDetailKey = "remoteNoticeDetail";
  static constexpr const char* SeasonsKey = "designSeasons";
  static constexpr const char* OpenDesignsKey = "designsOpen";

  // The request.
  static constexpr const char* AddressStart = "https://";
  static constexpr const char* AddressMiddle = "/flags/";
  static constexpr const char* AppMember = "app";
  static constexpr const char* AppName = "pylonar";
  static constexpr const char* InstallIdMember = "installId";
  static constexpr const char* MediaType = "application/json";

  // The answer.
  static constexpr const char* FlagsMember = "flags";
  static constexpr const char* ValueAMember = "valueA";
  static constexpr const char* NoticeMember = "notice";
  static constexpr const char* NoticeDetailMember = "noticeDetail";
  static constexpr const char* SeasonsMember = "seasons";
  static constexpr const char* SwitchMember = "channel";
  static constexpr const char* SwitchOnWord = "beta";
  // design_<name>_on: "yes" opens the design <name> outside its season.
  static constexpr const char* OpenPrefix = "design_";
  static constexpr const char* OpenSuffix = "_on";
  static constexpr const char* OpenWord = "yes";

  static constexpr int64_t PeriodMs = 21'600'000;  // 6 hours
  static constexpr int64_t TimeoutMs = 15'000;

  // Raised on the fetching thread after a fetch stored a new notice.
  static inline boost::signals2::signal<void()> Changed;

  // Where the flags are asked, made by the program from the account's configuration: an own
  // service's address with the CA file its certificate is checked with (an empty address: none),
  // else the two parts (first, second) of the configured address. An empty member or an empty
  // part: not configured, and no request is sent.
  struct OwnAddress {
    std::string url;
    std::string caFile;
  };
  struct Source {
    std::function<OwnAddress()> own;
    std::function<std::pair<std::string, std::string>()> configured;
  };

  // Starts the fetch loop (a fetch at once, then every PeriodMs). Call once.
  static void Start(Source source);
  // One fetch. Throws HttpError on transport failures and std::runtime_error on an answer
  // that is not JSON or a value that is not a string; nothing is stored then.
  static void FetchNow(const Source& source);

  // What an answer says, as a fetch stores it: each value trimmed, and the designs it opens
  // outside their season in lower case, sorted and joined by commas. Throws std::runtime_error
  // on an answer that is not JSON or a value that is not a string.
  struct Answer {
    std::string valueA, notice, noticeDetail, seasons, channel, openDesigns;
  };
  static Answer ReadAnswer(const std::string& body);

  // The options every client of the fetch starts from (tests trust their private CA).
  static void SetClientOptionsForTests(Network::HttpOptions options);
};

}  // namespace Pylonar::Releases
