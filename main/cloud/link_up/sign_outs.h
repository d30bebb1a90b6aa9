// The ways this PC's sign-in ends: the person's sign-out (with the hub stopped first), the
// sign-out that also tells the service, and the removal of this PC from the account, which
// the hub's device update or the refused registration may report, each or both. A removal
// tells its person once per sign-in through an atomic flag that a new sign-in clears: the
// two reports come on the loop's and the hub's threads, which the sign-out stops, so no lock
// is held across it.
//
// Every member may be called from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include <boost/signals2/connection.hpp>
#include <nlohmann/json.hpp>

namespace Pylonar::Cloud {

class Account;
class BackgroundWork;
class HubRun;

class SignOuts {
 public:
  // The service's path that ends this PC's session there.
  static constexpr const char* SignOutPath = "/identity/signout";

  // What the sign-outs tell the program.
  struct Told {
    // The account changed (signed out).
    std::function<void()> accountChanged;
    // The account's data left this PC, with the reason a person reads.
    std::function<void(const std::string&)> dataCleared;
  };

  SignOuts(Account& account, HubRun& hub, BackgroundWork& work, Told told);
  SignOuts(const SignOuts&) = delete;
  SignOuts& operator=(const SignOuts&) = delete;

  // Stops the hub, then signs the account out (Account::SignOut).
  void SignOut(bool keepKey, bool tellOthers);
  // Signs out a PC the account no longer holds and tells its person once, whichever of the
  // hub's word and the refused registration comes first.
  void SignOutRemoved(const std::string& text);
  // Whether this PC's sign-in ended because the account no longer holds it (set before the
  // account changes, so that those who hear of the sign-out can tell; a new sign-in clears it).
  bool Removed() const { return removed_.load(); }
  // Signs out and tells the service in the background with the credentials held before, so
  // that the session ends there too (`tell`: the other devices may hear of it).
  void SignOutAndTell(bool tell);
  // The hub's device update: another device's entry changed (the list is read again), or
  // this PC's entry is gone (signed out at once, off the hub's thread).
  void TakeDeviceUpdate(const std::string& from, const nlohmann::json& device);

 private:
  Account& account_;
  HubRun& hub_;
  BackgroundWork& work_;
  Told told_;
  std::atomic<bool> removalTold_{false};  // for this sign-in
  std::atomic<bool> removed_{false};
  boost::signals2::scoped_connection signingIn_;
};

}  // namespace Pylonar::Cloud
