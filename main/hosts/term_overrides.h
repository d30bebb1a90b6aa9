// The terminal settings one saved SSH host keeps for itself: the terminal object of its option
// bag (Host::TerminalKey) read with their meanings: the override's switch, the scale, the
// seven flags and seven choices (stored in the host record's form, read and written in the
// terminal's, SshTermMap), the connect time-out and keep-alive with what the SSH client uses
// of them, the scroll-back, the line height and the command sent after log-in. An absent value
// is the absence of the member: setting nothing or the default removes it, and the last one
// removed takes the object with it. The host editor writes them (TermOverridesEdit); the SSH
// session, the terminal's look and the file host read them. Over a host the caller keeps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "main/hosts/host.h"

namespace Pylonar::Hosts {

class TermOverrides {
 public:
  // Entry keys of the terminal object (stored in files and sent to other devices: never
  // change them).
  static constexpr const char* OnKey = "on";
  static constexpr const char* ScaleKey = "scale";
  static constexpr const char* ConnectTimeoutKey = "connectTimeout";
  static constexpr const char* KeepAliveKey = "keepAlive";
  static constexpr const char* ThirdIntKey = "scrollback";
  static constexpr const char* SecondNumberKey = "lineHeight";
  static constexpr const char* StartTextKey = "startText";
  // Flags 1..7 and choices 1..7.
  static const std::array<const char*, 7>& FlagKeys();
  static const std::array<const char*, 7>& ChoiceKeys();

  explicit TermOverrides(const Host& host) : host_(host) {}

  // Whether the host's own terminal settings apply (on unless switched off).
  bool On() const;
  // Rounded to hundredths.
  std::optional<double> Scale() const;
  // n = 1..7 (other numbers throw std::out_of_range).
  std::optional<bool> Flag(int n) const;
  std::optional<std::string> Choice(int n) const;
  // Whole numbers, rounded half to even and saturated to 32 bits.
  std::optional<int32_t> ConnectTimeout() const;
  std::optional<int32_t> KeepAliveInterval() const;
  std::optional<int32_t> ThirdInt() const;
  std::optional<double> SecondNumber() const;
  std::string StartText() const;

  // What the SSH client uses, given the global settings: the time-out is at least 5 s; a
  // keep-alive of 0 or less means off (0).
  int32_t EffectiveConnectTimeout(int32_t globalSeconds = 15) const;
  int32_t EffectiveKeepAlive(int32_t globalSeconds = 30) const;

 private:
  std::optional<int32_t> Int(std::string_view key) const;

  const Host& host_;
};

// Changes a host's terminal settings.
class TermOverridesEdit : public TermOverrides {
 public:
  explicit TermOverridesEdit(Host& host) : TermOverrides(host), edited_(host) {}

  void SetOn(bool value);
  void SetScale(std::optional<double> value);
  void SetFlag(int n, std::optional<bool> value);
  // A terminal value that no choice of the list names removes the choice.
  void SetChoice(int n, std::optional<std::string_view> terminalValue);
  void SetConnectTimeout(std::optional<int32_t> seconds);
  void SetKeepAliveInterval(std::optional<int32_t> seconds);
  void SetThirdInt(std::optional<int32_t> value);
  void SetSecondNumber(std::optional<double> value);
  // Trimmed; blank removes it.
  void SetStartText(std::string_view text);

 private:
  Host& edited_;
};

}  // namespace Pylonar::Hosts
