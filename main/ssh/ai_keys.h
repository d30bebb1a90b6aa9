// What the program's composition root uses of the AI key store. Only the interface is declared
// here; the AI assistance comes with its own work.
#pragma once

#include <string>

#include <boost/signals2/signal.hpp>

namespace Pylonar::Ssh {

class AiKeys {
 public:
  virtual ~AiKeys() = default;
  virtual bool IsOn() = 0;
  virtual void StoreReceived(const std::string& text) = 0;
  boost::signals2::signal<void()> Changed;
};

}  // namespace Pylonar::Ssh
