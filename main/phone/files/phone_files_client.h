// The client of the phone-files protocol (phone_files_protocol.h): one request and one answer
// on a channel that is open and authenticated, and for transfers a run of raw frames. Stateless;
// every operation blocks on the caller's thread. A channel carries one operation at a time; it is
// ready for the next one after a success, Failed or Outdated, and must be closed after Stopped
// or any other failure (its place in the message stream is then unknown).
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/link/link.h"

namespace Pylonar::Link {

class PhoneFilesClient {
 public:
  struct Root {
    std::string Name;  // empty when the answer had none
    std::string Path;  // never empty
    bool operator==(const Root&) const = default;
  };
  struct Entry {
    std::string Name;  // cleaned: a name only, never empty
    int64_t Size = 0;
    int64_t Modified = 0;  // Unix ms, UTC
    bool IsDir = false;
    bool operator==(const Entry&) const = default;
  };
  struct Listing {
    std::string Path;
    std::vector<Entry> Entries;
    int32_t Total = 0;
    int32_t Offset = 0;
    bool operator==(const Listing&) const = default;
  };
  struct Hit {
    Entry Item;
    std::string RelPath;  // relative to the searched folder, with the hit's own name
    bool operator==(const Hit&) const = default;
  };
  struct Found {
    std::string Path;
    std::vector<Hit> Hits;
    bool Truncated = false;
    bool operator==(const Found&) const = default;
  };

  // The other side answered with an error; Code is its error code.
  class Failed : public std::runtime_error {
   public:
    Failed(std::string code, const std::string& message) : std::runtime_error(message), Code(std::move(code)) {}
    std::string Code;
  };
  // The other side does not know the operation (its app is older).
  class Outdated : public std::runtime_error {
   public:
    Outdated();
  };
  // The progress callback asked to stop.
  class Stopped : public std::runtime_error {
   public:
    Stopped();
  };

  // (bytes done, total bytes) -> keep going.
  using Progress = std::function<bool(int64_t, int64_t)>;
  using Channel = PylonarLink::Channel;

  static std::vector<Root> Roots(Channel& channel);
  static Listing ListPage(Channel& channel, const std::string& folder, int32_t offset);
  // Every page of the folder.
  static Listing List(Channel& channel, const std::string& folder);
  // Writes the file to `to` (not flushed); returns its length.
  static int64_t Download(Channel& channel, const std::string& path, std::ostream& to, const Progress& progress = {});
  // Sends `length` bytes of `from`; returns the name the other side stored the file under.
  static std::string Upload(Channel& channel, const std::string& folder, const std::string& name, int64_t length,
                            std::istream& from, const Progress& progress = {});
  static std::string MakeDir(Channel& channel, const std::string& parent, const std::string& name);
  static std::string Rename(Channel& channel, const std::string& path, const std::string& newName);
  // The number of items deleted.
  static int32_t Delete(Channel& channel, const std::vector<std::string>& paths);
  static Found Search(Channel& channel, const std::string& folder, const std::string& query);

  // The folder above a '/' path; none at the top.
  static std::optional<std::string> Parent(const std::string& path);
  static std::string Join(const std::string& folder, const std::string& name);

  // The pieces of the exchange (the server and tests use them too).
  static nlohmann::json Request(const std::string& op);
  // The answer when it is ok; else Failed or Outdated.
  static const nlohmann::json& Check(const nlohmann::json& answer);
  static std::vector<Root> ParseRoots(const nlohmann::json& answer);
  static Listing ParseListing(const nlohmann::json& answer);
  static Found ParseFound(const nlohmann::json& answer);

 private:
  static nlohmann::json Exchange(Channel& channel, const nlohmann::json& request);
  static void Abort(Channel& channel);
};

}  // namespace Pylonar::Link
