// The program's command line: the switches it knows, the one-shot command form, the wait
// switch of a restart, the hand-off message that a later start sends to the running
// instance, and the text that describes an argument vector in the app log.
//
// Pure functions over argument vectors; no state, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Pylonar {

using Args = std::vector<std::string>;

struct Switches {
  // Command form: name probe, then host and port.
  static constexpr const char* NameProbe = "--rdp-name";
  // Restart: wait for the process with the id that follows.
  static constexpr const char* Wait = "--wait-for";
  static constexpr const char* Host = "--host";
  static constexpr const char* Bundle = "--bundle";
  static constexpr const char* LinkPrefix = "pylonar://";
  static constexpr const char* QrSignIn = "--qr-sign-in";
  static constexpr const char* QuickOpen = "--quick-open";
  static constexpr const char* AddHost = "--add-host";
  static constexpr const char* Detach = "--detach";
  static constexpr const char* TrayMenu = "--tray-menu";
  static constexpr const char* Settings = "--settings";
  static constexpr const char* DefaultSettingsPage = "general";
  static constexpr const char* NoSplash = "--no-splash";
  static constexpr const char* SendTo = "--send-to";
  // Remote-support mode: the switch alone, or followed by the code switch and its value.
  static constexpr const char* Support = "--support";
  static constexpr const char* SupportCode = "--code";
  // A file of this name beside the program selects the support mode for every start.
  static constexpr const char* SupportMarkerFile = "pylonar.support";
  // Every switch starts with this.
  static constexpr const char* Prefix = "--";
  // The last entry of every hand-off message.
  static constexpr const char* HandOffMarker = "--handed-over";
  // Stands for the left-out arguments of a line that named a link.
  static constexpr const char* LinkRedacted = "(link arguments hidden)";
};

// The one-shot command form: exactly three arguments, the first the name-probe switch.
struct CommandForm {
  std::string host;
  std::string portText;  // the third argument as given
  std::optional<int32_t> port;  // none: not a decimal integer (the process ends with a failure code)
};
std::optional<CommandForm> ParseCommandForm(const Args& args);
// The answer line: host, the port as given and the certificate's name (empty when none).
std::string CommandFormAnswer(const CommandForm& form, const std::optional<std::string>& name);

// A decimal integer as the program reads numbers from its command line: optional blanks
// around, an optional sign, digits only, within 32 bits.
std::optional<int32_t> ParseInt32(std::string_view text);

// The wait switch of a restart.
struct WaitSwitch {
  bool present = false;          // the switch was given (whether or not its value parsed)
  std::optional<int32_t> pid;    // its value, when it parsed
  Args rest;                     // the arguments without switch and value (when it parsed)
};
WaitSwitch TakeWaitSwitch(const Args& args);
// The new process's arguments for a restart of the process `pid`.
Args RestartArgs(int64_t pid);

// Arguments followed by the marker, joined by line feeds (UTF-8, no terminator).
std::string EncodeHandOff(const Args& args);
// The received message split at line feeds, empty entries dropped; a leading UTF-8
// byte-order mark is skipped.
Args DecodeHandOff(std::string_view message);

// The text of the app log for an argument vector: when any argument is a link, only the
// switches and the redaction marker; otherwise all arguments, joined by the log separator.
std::string DescribeArgs(const Args& args);

bool HasArg(const Args& args, std::string_view value);
// The entry after the first `value`, when there is one.
std::optional<std::string> ArgAfter(const Args& args, std::string_view value);

// What a received argument vector asks of the running instance, in the order it acts.
struct HandOffRequest {
  Args sendToFiles;                  // files handed over by the Send-to entry
  std::optional<std::string> host;   // host switch value
  std::optional<std::string> bundle; // bundle switch value
  bool namesTarget = false;          // a host, bundle or link is named (refused while locked)
  bool qrSignIn = false;
  bool quickOpen = false;
  bool addHost = false;
  bool detach = false;
  bool trayMenu = false;
  std::optional<std::string> settingsPage;  // the page when the settings switch is present
};
HandOffRequest ParseHandOff(const Args& args);

// The support mode: the support switch, or the marker file beside the program.
bool IsSupportMode(const Args& args, bool markerPresent);

}  // namespace Pylonar
