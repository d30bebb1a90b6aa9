// The remote walks of the transfer steps (collecting a download, adding up a folder) against
// a server whose folders come from the input. The listings repeat once the input ends, so a
// folder holds itself again below it for ever. Whatever the server shows, each walk ends and
// counts at most one entry past its limit; the collection holds only regular files, under
// names that stay inside the starting folder and no deeper than the depth limit.
//
// Input: a byte that picks the walk and its limit, then listings, served in turn to every
// folder opened:
//   listing: a byte (entries: the byte % 6), then for each entry a byte k and, for the kinds
//            with a name, a name (a byte % 8 for its length, the bytes; empty: a name made up)
//   k % 6:   0 file, 1 folder, 2 link, 3 pipe, 4 ".", 5 ".."; a link's target is
//            k / 6 % 3: 0 a file, 1 a folder, 2 missing
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_sftp_server.h"
#include "main/ssh/sftp/transfer_steps.h"

using namespace Pylonar;
using Fuzz::SftpRequest;
using Fuzz::SftpStandIn;
using Sftp::TransferSteps;

namespace {

// Folders a person would sit through before stopping the run.
constexpr int ListingsServed = 300;

struct Item {
  uint8_t kind = 0;
  std::string name;
};

std::string Attrs(uint32_t mode, uint64_t size) {
  std::string a;
  Sftp::Wire::PutU32(a, 0x1 | 0x4);
  Sftp::Wire::PutU64(a, size);
  Sftp::Wire::PutU32(a, mode);
  return a;
}

uint32_t ModeOf(uint8_t kind) {
  switch (kind % 6) {
    case 0: return 0100644;
    case 2: return 0120777;
    case 3: return 0010644;
    default: return 040755;
  }
}

std::string Status(uint32_t code) {
  std::string b;
  Sftp::Wire::PutU32(b, code);
  Sftp::Wire::PutString(b, "");
  Sftp::Wire::PutString(b, "");
  return b;
}

struct Server {
  std::vector<std::vector<Item>> listings;
  size_t nextListing = 0;
  int served = 0;
  int handles = 0;
  std::map<std::string, bool> listed;        // handle -> its listing was sent
  std::map<std::string, uint8_t> linkTargets;  // full name -> target kind

  void Answer(const SftpRequest& r, std::string& out) {
    Sftp::Wire::Reader body(r.Body);
    switch (r.Type) {
      case 1: {
        std::string v;
        Sftp::Wire::PutU32(v, 3);
        SftpStandIn::Packet(out, 2, 0, v);
        return;
      }
      case 11: {  // opendir
        std::string h;
        Sftp::Wire::PutString(h, body.String() + std::string(1, '\0') + std::to_string(++handles));
        SftpStandIn::Packet(out, 102, r.Id, h);
        return;
      }
      case 12: {  // readdir
        const std::string handle = body.String();
        if (listed[handle] || listings.empty()) {
          SftpStandIn::Packet(out, 101, r.Id, Status(1));
          return;
        }
        if (++served > ListingsServed) {
          SftpStandIn::Packet(out, 101, r.Id, Status(4));
          return;
        }
        listed[handle] = true;
        const std::string path = handle.substr(0, handle.find('\0'));
        const auto& items = listings[nextListing++ % listings.size()];
        std::string names;
        Sftp::Wire::PutU32(names, uint32_t(items.size()));
        for (const Item& it : items) {
          Sftp::Wire::PutString(names, it.name);
          Sftp::Wire::PutString(names, it.name);
          names += Attrs(ModeOf(it.kind), it.kind);
          if (it.kind % 6 == 2) linkTargets[path + "/" + it.name] = uint8_t(it.kind / 6 % 3);
        }
        SftpStandIn::Packet(out, 104, r.Id, names);
        return;
      }
      case 7:
      case 17: {  // lstat, stat
        const std::string path = body.String();
        auto link = linkTargets.find(path);
        if (link == linkTargets.end()) {
          SftpStandIn::Packet(out, 105, r.Id, Attrs(040755, 0));
        } else if (link->second == 2) {
          SftpStandIn::Packet(out, 101, r.Id, Status(2));
        } else {
          SftpStandIn::Packet(out, 105, r.Id, Attrs(link->second == 0 ? 0100644 : 040755, 7));
        }
        return;
      }
      default: SftpStandIn::Packet(out, 101, r.Id, Status(0)); return;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fuzz::Reader in{data, size};
  const uint8_t limits = in.Byte();
  Server server;
  while (!in.Empty() && server.listings.size() < 64) {
    std::vector<Item> items(in.Byte() % 6);
    for (size_t i = 0; i < items.size(); ++i) {
      Item& it = items[i];
      it.kind = in.Byte();
      if (it.kind % 6 == 4) it.name = ".";
      else if (it.kind % 6 == 5) it.name = "..";
      else {
        auto b = in.Bytes(in.Byte() % 8);
        it.name = b.empty() ? "n" + std::to_string(i) : std::string(b.begin(), b.end());
      }
    }
    server.listings.push_back(std::move(items));
  }
  auto client = Fuzz::StandInClient([&](const SftpRequest& r, std::string& out) { server.Answer(r, out); });

  // One walk an input: the low six bits give its limit, the top bit which walk.
  const size_t limit = 1 + (limits & 63);
  if (limits & 0x80) {
    try {
      auto total = TransferSteps::FolderSize(*client, "/top", int64_t(limit));
      FUZZ_CHECK(total.Files + total.Folders <= int64_t(limit) + 1);
    } catch (const std::exception&) {
      // The listings ran out.
    }
    return 0;
  }
  TransferSteps::RemoteList list;
  try {
    TransferSteps::CollectRemote(*client, client->Get("/top"), "top", list, limit);
  } catch (const std::exception&) {
    // The limit, the depth, or the listings running out.
  }
  FUZZ_CHECK(list.size() <= limit + 1);
  for (const auto& [relative, entry] : list) {
    FUZZ_CHECK(entry.Attrs.IsRegular());
    FUZZ_CHECK(relative.rfind("top/", 0) == 0);
    int depth = 0;
    for (size_t at = 4, next; at <= relative.size(); at = next + 1) {
      next = std::min(relative.find('/', at), relative.size());
      FUZZ_CHECK(TransferSteps::UsableLocalName(relative.substr(at, next - at)));
      ++depth;
    }
    FUZZ_CHECK(depth <= TransferSteps::WalkDepthLimit);
  }
  return 0;
}
