// The look shared between the account's PCs. A design or colour-mode change on the looks
// page goes to the account's other PCs over the hub; a look another PC chose is taken here
// when it is newer than this PC's, names a design this program knows and this PC does not keep
// its own look (then it is only remembered as the account's). A change that could not be sent
// is marked pending and offered again at the hub's next first snapshot; while it is pending a
// look from the account is not taken.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "main/designs/design_registry.h"

namespace Pylonar::Cloud {
class CloudSync;
}

namespace Pylonar {

class LookSync final : public Designs::LookShare {
 public:
  using Json = nlohmann::json;
  // This PC's look time: the account time of the last change made here or taken from there.
  static constexpr const char* LookAtKey = "lookAt";

  struct Neighbours {
    // Sends a look object; false when it could not be sent.
    std::function<bool(const Json&)> say;
    std::function<bool()> signedIn;
    // The account's time (Unix ms).
    std::function<int64_t()> now;
    // Runs a function on the UI thread.
    std::function<void(std::function<void()>)> post;
  };
  explicit LookSync(Neighbours n) : n_(std::move(n)) {}

  // Over the program's account: looks arriving on the hub are taken on the UI thread.
  static std::shared_ptr<LookSync> Attach(Cloud::CloudSync* cloud);

  bool PushLook(const std::string& design, const std::string& mode, std::function<void()> done) override;
  // On the UI thread. A look object from the account (null: none).
  void Take(const Json& look);
  // The hub's first snapshot: a change still pending goes out rather than the account's being
  // taken.
  void TakeAtStart(const Json& look);
  // The look object of a design and a mode at the given time.
  static Json Object(const std::string& design, const std::string& mode, int64_t at);

 private:
  Neighbours n_;
  bool firstSnapshot_ = true;
};

}  // namespace Pylonar
