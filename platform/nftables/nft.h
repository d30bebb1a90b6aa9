// The packet filter (nftables) through libnftables. Commands are JSON documents built as
// node trees, so no outside text is ever parsed as a command. Work happens in the network
// namespace of the calling thread.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

struct nft_ctx;

namespace Pylonar::Sys {

struct NftResult {
  bool ok = false;
  nlohmann::json output;  // the "nftables" array of a listing, else empty
  std::string error;      // the library's error text when !ok
};

class Nft {
 public:
  Nft();
  ~Nft();
  Nft(const Nft&) = delete;
  Nft& operator=(const Nft&) = delete;

  // False when the library context could not be made.
  bool Usable() const { return ctx_ != nullptr; }

  // Runs the commands of {"nftables": [...]} (the wrapper is added when `commands` is an
  // array). Listings come back with rule handles.
  NftResult Run(const nlohmann::json& commands);

 private:
  ::nft_ctx* ctx_ = nullptr;
};

}  // namespace Pylonar::Sys
