// The phone receiver's files, driven by a script of opens, writes and closes of a batch, with
// folders that are links out of the download folder and a folder swapped for such a link
// while its file is open. Nothing outside the download folder is ever created, changed or
// removed, and an unfinished file leaves nothing behind where it was made.
#include <filesystem>
#include <fstream>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_env.h"
#include "main/serve/phone/phone_receiver.h"

using namespace Pylonar;
namespace fs = std::filesystem;

namespace {

const char* const Names[] = {"secret.txt", "a.txt", "a (1).txt", "b", "..", "x/y", ""};
const char* const Folders[] = {"", "dl-link", "sub", "sub/deep", "../up", "sub-link"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto folders =
      Fuzz::FreshDownloads(Fuzz::PrivateDataHome() / "receiver", {"secret.txt", "a.txt", "b", "deep/a.txt"});
  const fs::path downloads = folders.downloads, outside = folders.outside;
  std::error_code ec;
  fs::create_directory_symlink(outside, downloads / "sub-link");

  Link::PhoneReceiver::Host host;
  host.downloads = [downloads] { return downloads; };
  {
    Link::PhoneReceiver receiver(host);
    std::vector<std::pair<std::string, std::unique_ptr<Link::IWriteStream>>> open;
    Fuzz::Reader in{data, size};
    for (int step = 0; step < 64 && !in.Empty(); ++step) {
      const uint8_t op = in.Byte() % 5;
      const std::string name = Names[in.Byte() % std::size(Names)];
      if (op <= 1) {
        try {
          auto stream = receiver.OpenFile(name, 1, Folders[in.Byte() % std::size(Folders)], "", 0);
          if (op == 1) stream->Write(reinterpret_cast<const uint8_t*>("new"), 3);
          open.emplace_back(name, std::move(stream));
        } catch (const std::exception&) {
          receiver.CloseFile(name, false);
        }
      } else if (op == 2 && !open.empty()) {
        const size_t k = in.Byte() % open.size();
        const std::string closed = open[k].first;
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
        receiver.CloseFile(closed, in.Byte() & 1);
      } else if (op == 3) {
        // The folder of an open file is moved away and a link out takes its name.
        fs::rename(downloads / "sub", downloads / ("moved-" + std::to_string(step)), ec);
        if (!ec) fs::create_directory_symlink(outside, downloads / "sub", ec);
      } else if (op == 4) {
        receiver.BatchReceived({name}, "phone");
      }
    }
    for (auto& [name, stream] : open) {
      stream.reset();
      receiver.CloseFile(name, false);
    }
  }
  size_t files = 0;
  FUZZ_CHECK(Fuzz::AllFilesHold(outside, "keep", files));
  FUZZ_CHECK(files == 4);
  return 0;
}
