// The browser sessions and the screen shares as the store keeps them: a browser session of
// the account with one of its PCs (its client key hashed), and a share session of one device
// of the account watching another.
#pragma once

#include <optional>
#include <string>

#include "cloud_service/store.h"

namespace Pylonar::CloudService {

struct NewWebSession {
  std::string id, account, device, opener, originHash, name, mode;
  bool quick = false, restricted = false;
  int64_t createdAt = 0, expiresAt = 0;
};

// A browser session as the store keeps it.
struct WebSession {
  std::string id, device, originHash, name, mode;
  bool quick = false, restricted = false, ended = false;
  std::string reason;  // why it ended
  int64_t expiresAt = 0;
};

// A share session as the store keeps it: the viewer's of the target device.
struct ShareSession {
  std::string id, target;
  int64_t createdAt = 0;
  bool ended = false;
  int64_t expiresAt = 0;
};

class WebStore {
 public:
  explicit WebStore(Store& db) : db_(db) {}

  void OpenSession(const NewWebSession& session);
  std::optional<WebSession> Session(const std::string& account, const std::string& id);
  // The PC ends a session with it that is open.
  void EndByDevice(const std::string& account, const std::string& device, const std::string& id, const std::string& reason);
  // Ends the session if it is open; false when it was not.
  bool End(const std::string& id, const std::string& reason);

  // Opens a share session of `target` for `viewer`, in place of the viewer's open ones of
  // that device.
  void OpenShare(const std::string& id, const std::string& account, const std::string& target, const std::string& viewer, int64_t now,
                 int64_t expiresAt);
  // The viewer's share session.
  std::optional<ShareSession> Share(const std::string& account, const std::string& viewer, const std::string& id);
  // Whether another viewer's session of the target, opened before `createdAt`, is open now.
  bool ShareBusy(const std::string& account, const std::string& target, const std::string& viewer, int64_t now, int64_t createdAt);
  void EndShare(const std::string& id, const std::string& reason);

  // Ends the browser sessions with the device or opened by it, and the shares it watches or
  // shares.
  void EndWithDevice(const std::string& account, const std::string& device);

 private:
  Store& db_;
};

}  // namespace Pylonar::CloudService
