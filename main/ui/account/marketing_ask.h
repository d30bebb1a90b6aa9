// The marketing question: asks a signed-in person once whether they agree to marketing messages
// and stores the answer with the account. It is asked at most once a run, never while a session
// is open, the account page covers the window or another window of the program is up (a dialog
// of any owner, an open menu), only when the service does not know the account's answer yet,
// and only within AskWithinMs of the moment the run's first check began waiting for the service. The accounts that answered on this PC are kept in a setting
// (at most MaxAccounts), added only once the service has taken the answer, so that a failed
// save asks again at a later start. UI thread, except where the account's answers arrive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "main/cloud/cloud_account.h"

namespace Pylonar::UI {

class MainWindow;

class MarketingAsk {
 public:
  static constexpr const char* AnsweredKey = "marketingAnswered";
  static constexpr int64_t AfterActivationMs = 4000;
  static constexpr int64_t AskWithinMs = 8000;
  static constexpr size_t MaxAccounts = 10;
  static constexpr int NoticeMs = 4500;

  // What the question uses around it: the account (none: nothing is asked or stored) and
  // whether the account page covers the window.
  struct Services {
    Cloud::CloudAccount* account = nullptr;
    std::function<bool()> overlayVisible;
  };

  // Runs Check 4000 ms after each activation of the window, with the window's condition: no
  // tab in the strip and none detached.
  static void WatchActivations(MainWindow* window, Services services);
  // One check; returns when done or when the service's answer is awaited.
  static void Check(MainWindow* window, std::function<bool()> condition, const Services& services);
  // Asks about the signed-in `accountId` of `account`.
  static void Ask(MainWindow* window, const std::string& accountId, Cloud::CloudAccount* account);
  // Stores the choice with `account` and tells the person; `done` gets whether it was taken.
  static void Answer(MainWindow* window, Cloud::CloudAccount* account, bool consent,
                     std::function<void(bool)> done = {});
  static void Remember(const std::string& account);

  static bool Asked();
  static bool Busy();
  static void ResetForTests();
};

}  // namespace Pylonar::UI
