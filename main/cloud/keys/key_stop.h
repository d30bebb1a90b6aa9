// A cancellation source of the key flows. Cancel wakes every wait of the flows; a linked stop
// counts as cancelled once its parent is.
#pragma once

#include <atomic>
#include <memory>

namespace Pylonar::Cloud {

class KeyStop {
 public:
  static std::shared_ptr<KeyStop> New(std::shared_ptr<const KeyStop> parent = nullptr);
  void Cancel();
  bool Cancelled() const;

 private:
  std::atomic<bool> cancelled_{false};
  std::shared_ptr<const KeyStop> parent_;
};

}  // namespace Pylonar::Cloud
