// The support mode's command line: the switches it reads, its normal form, and the support
// code a launch carries (a plain 9-digit code, or one inside an invite link). Links and codes
// are never logged; a link that does not match is logged by its length only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Pylonar::Companion::SupportArgs {

using Args = std::vector<std::string>;

inline constexpr const char* SupportSwitch = "--support";
inline constexpr const char* LinkSwitch = "--support-link";
inline constexpr const char* CodeSwitch = "--code";
inline constexpr const char* WaitSwitch = "--wait-for";
// An argument with this prefix asks the running window not to come forward.
inline constexpr const char* QuietPrefix = "--quiet";
inline constexpr size_t LinkMax = 64;
inline constexpr size_t CodeLength = 9;

// The support switch with the link switch and its value when a link was given (the support
// switch alone when the link switch ends the line); otherwise the arguments as they are.
Args Normalise(const Args& args);
// The code of the link switch's value (through the launch link pattern), else of the code
// switch's 9-digit value; empty when there is none.
std::string CodeFromArgs(const Args& args);
// A code in a text the person copied: an invite link's code, or 9 digits written with spaces
// or hyphens between them (at most 16 characters); empty otherwise.
std::string ExtractCode(std::string_view text);
// Exactly 9 ASCII digits.
bool IsCode(std::string_view text);

// The launch arguments joined for the hand-off to the running support window: each argument
// ends with a NUL, so empty arguments and line feeds arrive as they were sent.
std::string Encode(const Args& args);
Args Decode(std::string_view message);

}  // namespace Pylonar::Companion::SupportArgs
