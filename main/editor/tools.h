// The editor's text tools: JSON formatting (comments and trailing commas allowed) and
// compacting (strict), XML formatting, the YAML indentation check, and the server commands
// suggested after saving a file of a known kind. Plain C++.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Pylonar::Editor {

// A syntax error of the JSON or XML tools; `Line` counts from 1.
struct SyntaxError : std::runtime_error {
  enum class Kind { Json, Xml } Of;
  int Line;
  SyntaxError(Kind of, int line, const std::string& message) : std::runtime_error(message), Of(of), Line(line) {}
};

std::string FormatJson(const std::string& text);   // two spaces a level, keys in their order
std::string CompactJson(const std::string& text);  // strict JSON, no white space
std::string FormatXml(const std::string& text);    // two spaces a level, no declaration
// The first problem found, or nothing.
std::optional<std::string> CheckYaml(const std::string& text);

struct Suggestion {
  std::string Label;    // translated
  std::string Command;  // one line for the remote shell
  bool Confirm = false;
};
std::vector<Suggestion> SuggestCommands(const std::string& path);

}  // namespace Pylonar::Editor
