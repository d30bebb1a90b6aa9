// What the program uses of the phone companion besides the link's request hooks
// (phone_link.h): the phone link service, the phone drive's hooks and the received-file hook.
// Only the interface is declared here; the phone companion comes with its own work.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Pylonar::Core {
class CloudSync;
}

namespace Pylonar::Link {

class PhoneLinkService {
 public:
  virtual ~PhoneLinkService() = default;
  // Stops the link when signed out or blocked, else (re)starts it.
  virtual void Refresh() = 0;
  virtual bool HasLivePeer() = 0;

  inline static std::function<std::shared_ptr<PhoneLinkService>(Core::CloudSync*)> Factory;
};

struct PhoneDriveHooks {
  // (peer) -> refusal text, none = allowed.
  inline static std::function<std::optional<std::string>(const std::string&)> Decide;
  inline static std::function<void(const std::string&, const std::string&, const std::string&)> Mapped;
  inline static std::function<void(const std::string&)> Unmapped;
  inline static std::function<void(const std::string&, const std::string&)> NeedsService;
  inline static std::function<void(const std::string&)> Error;
  inline static std::function<bool()> StartWebClient;
  // The drive host's background start; unset while the drive host is not part of the program.
  inline static std::function<void()> StartAsync;
};

struct PhoneFiles {
  // (device name, file path) of a file received from a phone.
  inline static std::function<void(const std::string&, const std::string&)> Received;
};

}  // namespace Pylonar::Link
