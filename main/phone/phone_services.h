// What the program uses of the phone companion besides the link's request neighbours
// (phone_link.h): the phone link service, the phone drive host, and what both ask of the
// program. Only the interfaces are declared here; the boot makes the services through the
// makers of its neighbours and hands them their neighbours.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Pylonar::Cloud {
class CloudSync;
}

namespace Pylonar::Link {

class PhoneLinkService {
 public:
  virtual ~PhoneLinkService() = default;
  // Stops the link when signed out or blocked, else (re)starts it.
  virtual void Refresh() = 0;
  virtual bool HasLivePeer() = 0;
};

// What the phone drive host and the phone's file transfers ask of the program.
struct PhoneNeighbours {
  // (peer) -> refusal text, none = allowed.
  std::function<std::optional<std::string>(const std::string&)> decide;
  // (device name, drive, folder) of a phone drive that was mapped.
  std::function<void(const std::string&, const std::string&, const std::string&)> mapped;
  std::function<void(const std::string&)> unmapped;
  // (code, detail): the drive needs the service.
  std::function<void(const std::string&, const std::string&)> needsService;
  std::function<void(const std::string&)> error;
  std::function<bool()> startWebClient;
  // (device name, file path) of a file received from a phone.
  std::function<void(const std::string&, const std::string&)> received;
};

// The phone drive host.
class PhoneDrive {
 public:
  virtual ~PhoneDrive() = default;
  // Its start; the boot runs it in the background.
  virtual void Start() = 0;
};

}  // namespace Pylonar::Link
