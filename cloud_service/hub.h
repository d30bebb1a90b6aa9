// The hub's connections of this instance by account and device: what is sent to an account
// or a device and which connections close, told to the other instances on one database.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace Pylonar::CloudService {

// One hub connection as the hub sees it; the server implements it.
class HubPeer {
 public:
  virtual ~HubPeer() = default;
  virtual void Send(std::string text) = 0;
  virtual void Close(int code, const std::string& reason) = 0;
  // The first message of the connection: what Send queued before it goes out after it.
  virtual void Welcome(std::string text) { Send(std::move(text)); }
  // The sign-in session the connection was opened with: it ends with that session.
  std::string account, device, session;
  // The device secret's hash it was opened with: it ends when the secret is replaced.
  std::string secretHash;
  // Where its join stands among every instance's joins (Hub::NumberJoins), under the hub's
  // lock; 0 where joins go unnumbered.
  int64_t joined = 0;
};

class Hub {
 public:
  void Join(const std::shared_ptr<HubPeer>& peer);
  // `peer` joins in place of its device's other connections, here and on the other instances:
  // a device holds one connection. With numbered joins, of a device's connections the one that
  // joined last stays, whichever instance hears of which join first.
  void JoinReplacing(const std::shared_ptr<HubPeer>& peer);
  void Leave(const std::shared_ptr<HubPeer>& peer);
  // To every connection of the account but those of `exceptDevice`.
  void ToAccount(const std::string& account, const nlohmann::json& message, const std::string& exceptDevice = {});
  // With `wake`, the other instances also wake the requests waiting on that key, told in the
  // message's one notification (the caller wakes those here, Waits::SignalHere).
  void ToDevice(const std::string& account, const std::string& device, const nlohmann::json& message,
                const std::string& wake = {});
  // The same to this instance's connections alone, the others having heard of it already.
  void ToDeviceHere(const std::string& account, const std::string& device, const std::string& text) {
    SendHere(account, device, {}, text);
  }
  void CloseAccount(const std::string& account, int code, const std::string& reason);
  void CloseDevice(const std::string& account, const std::string& device, int code, const std::string& reason);
  // Closes the connections opened with one sign-in session, on every instance.
  void CloseSession(const std::string& account, const std::string& session, int code, const std::string& reason);
  // The account's open connections here; of one device when `device` is set.
  size_t Count(const std::string& account, const std::string& device = {});
  bool Online(const std::string& account, const std::string& device);
  size_t Connections();
  // With other instances on one database: `relay` takes what this hub sends or closes, for
  // them; Deliver does here what one of them relayed.
  void SetRelay(std::function<void(const nlohmann::json&)> relay) { relay_ = std::move(relay); }
  void Deliver(const nlohmann::json& event);
  // With other instances: `next` numbers each join in the order of every instance's (it may
  // throw, and that join goes unnumbered).
  void NumberJoins(std::function<int64_t()> next) { numbers_ = std::move(next); }
  // Closes every connection of this instance (not the others'), as when messages of the
  // other instances may have been missed: the devices connect again and read everything.
  void CloseAllHere(int code, const std::string& reason);
  // Every open connection of this instance.
  std::vector<std::shared_ptr<HubPeer>> AllHere();

 private:
  std::vector<std::shared_ptr<HubPeer>> Peers(const std::string& account, const std::string& device,
                                              const std::string& session = {});
  void SendHere(const std::string& account, const std::string& device, const std::string& exceptDevice,
                const std::string& text);
  void CloseHere(const std::string& account, const std::string& device, const std::string& session, int code,
                 const std::string& reason);
  // Closes the connections here of `device` that joined before `number`, and keeps `number`
  // for a join of it still being numbered.
  void CloseJoinedBefore(const std::string& account, const std::string& device, int64_t number,
                         const std::shared_ptr<HubPeer>& except, int code, const std::string& reason);
  std::function<void(const nlohmann::json&)> relay_;
  std::function<int64_t()> numbers_;
  std::mutex mu_;
  std::multimap<std::string, std::weak_ptr<HubPeer>> byAccount_;
  // The latest join number heard of, by account and device, for the devices connected here.
  std::map<std::pair<std::string, std::string>, int64_t> latestJoin_;
};

}  // namespace Pylonar::CloudService
