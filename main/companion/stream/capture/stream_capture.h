// A viewer session's capture beyond its first encoder session, as the application hands it to
// the stream sessions (`StreamNeighbours::capture`): the capture switches over the session's
// own encoder, with the secure desktop's pictures read by the service's helper through a
// `SecureSource`.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "main/companion/stream/link_stream.h"

namespace Pylonar::Companion {

class StreamCapture {
 public:
  static std::unique_ptr<SessionCapture> Make(const nlohmann::json& request, SessionCaptureAccess access);
};

}  // namespace Pylonar::Companion
