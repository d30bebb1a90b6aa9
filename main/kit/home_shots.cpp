#include "main/kit/home_shots.h"

#include <QBuffer>

#include "main/base/app.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"

namespace Pylonar::UI {

namespace fs = std::filesystem;

bool HomeShots::Enabled() { return Base::Prefs::GetBool(SettingKey, true); }

void HomeShots::SetEnabled(bool on) {
  Base::Prefs::SetBool(SettingKey, on);
  if (!on) DeleteAll();
}

fs::path HomeShots::Folder() { return Hosts::Vault::DataFolder() / FolderName; }

std::optional<fs::path> HomeShots::FileOf(const std::string& hostId) {
  // Host ids are GUIDs; anything but letters, digits, '-' and '_' is refused, so no id can
  // climb out of the folder or name another file.
  if (hostId.empty() || hostId.size() > 64) return std::nullopt;
  for (char c : hostId)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return std::nullopt;
  return Folder() / (hostId + ".png");
}

bool HomeShots::Save(const std::string& hostId, const QImage& frame, bool) {
  auto file = FileOf(hostId);
  if (!Enabled() || !file || frame.isNull()) return false;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!frame.save(&buffer, "PNG")) return false;
  try {
    Hosts::Vault::WriteBytesAtomic(*file, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    return true;
  } catch (const std::exception& e) {
    Base::App::Log(std::string("Home shots: not saved: ") + e.what());
    return false;
  }
}

std::optional<QImage> HomeShots::Load(const std::string& hostId) {
  auto file = FileOf(hostId);
  if (!file || !Enabled()) return std::nullopt;
  QImage image;
  if (!image.load(QString::fromStdString(file->string()), "PNG")) return std::nullopt;
  return image;
}

bool HomeShots::Has(const std::string& hostId) {
  auto file = FileOf(hostId);
  std::error_code ec;
  return file && fs::is_regular_file(*file, ec);
}

void HomeShots::Delete(const std::string& hostId) {
  if (auto file = FileOf(hostId)) {
    std::error_code ec;
    fs::remove(*file, ec);
  }
}

void HomeShots::DeleteAll() {
  std::error_code ec;
  fs::remove_all(Folder(), ec);
}

}  // namespace Pylonar::UI
