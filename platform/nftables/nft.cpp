#include "platform/nftables/nft.h"

#include <nftables/libnftables.h>

namespace Pylonar::Sys {

Nft::Nft() {
  ctx_ = ::nft_ctx_new(NFT_CTX_DEFAULT);
  if (ctx_ == nullptr) return;
  ::nft_ctx_output_set_flags(ctx_, NFT_CTX_OUTPUT_JSON | NFT_CTX_OUTPUT_HANDLE);
  if (::nft_ctx_buffer_output(ctx_) != 0 || ::nft_ctx_buffer_error(ctx_) != 0) {
    ::nft_ctx_free(ctx_);
    ctx_ = nullptr;
  }
}

Nft::~Nft() {
  if (ctx_ != nullptr) ::nft_ctx_free(ctx_);
}

NftResult Nft::Run(const nlohmann::json& commands) {
  NftResult r;
  if (ctx_ == nullptr) {
    r.error = "nftables context unavailable";
    return r;
  }
  nlohmann::json doc = commands.is_array() ? nlohmann::json{{"nftables", commands}} : commands;
  std::string text = doc.dump();
  int rc = ::nft_run_cmd_from_buffer(ctx_, text.c_str());
  const char* out = ::nft_ctx_get_output_buffer(ctx_);
  const char* err = ::nft_ctx_get_error_buffer(ctx_);
  r.ok = rc == 0;
  if (err != nullptr) r.error = err;
  if (out != nullptr && *out != '\0') {
    nlohmann::json parsed = nlohmann::json::parse(out, nullptr, false);
    if (!parsed.is_discarded() && parsed.contains("nftables")) r.output = parsed["nftables"];
  }
  return r;
}

}  // namespace Pylonar::Sys
