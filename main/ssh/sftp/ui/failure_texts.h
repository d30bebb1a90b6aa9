// What the SFTP panel and its neighbours say of a failure, in words a person acts on, and the
// failed-items log of transfer runs, which a run's owner reads as one summary line.
#pragma once

#include <exception>
#include <string>

#include "main/hosts/host.h"

namespace Pylonar::Sftp {

class FailureTexts {
 public:
  // A failure of the SSH, SFTP or file layers, or of a local file, on `host`.
  static std::string For(const std::exception& e, const Hosts::Host& host);
  // A connection's failure to `hostText` at `port` (a forward, a tunnel, a terminal's socket).
  static std::string ForConnection(const std::exception& e, const std::string& hostText, int port);
  // Notes an item of `owner` that failed, for its summary.
  static void LogItem(const void* owner, const std::string& itemName, const std::exception& e);
  // "N items failed: a, b, c, …"; empty when none of `owner` failed.
  static std::string Summary(const void* owner);
  // Drops an owner's failed items once its summary was shown.
  static void Forget(const void* owner);
};

}  // namespace Pylonar::Sftp
