/*
 * Turns a stored font id into a family name Qt can draw with, and obtains the font files behind it
 * by download or import. An id is parsed to a Choice; ToFamily then answers with a fixed name, or
 * registers the choice's files with Qt, or falls back to a family that can draw the current
 * language. Downloads go to a temporary file, are checked against their digest, renamed into place
 * and then registered. Registered families are cached by id under one mutex, and registration runs
 * on the UI thread, so code that calls Register must not hold that mutex.
 */
#include "main/kit/app_fonts.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QRawFont>
#include <QThread>
#include <QUrl>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/hosts/vault.h"
#include "platform/text.h"

namespace Pylonar::UI {
namespace fs = std::filesystem;

namespace {

constexpr const char* FontsFolderName = "fonts";
constexpr const char* ImportedFolderName = "imported";
constexpr const char* BaseAddress = "https://fonts.pylonar.app/v1/";
// The resource font: the compact Korean family of fonts-nanum.
constexpr const char* ResourceFamily = "NanumGothic";
constexpr const char* FallbackFamily = "Noto Sans CJK KR";
constexpr const char* FallbackFamilyAlt = "NanumGothic";
// Bytes received between two progress reports. With blocks of 16384 bytes, every fifth one
// reports.
constexpr size_t ProgressBlock = 81920;

// A catalogue entry whose files are published under BaseAddress/<id>/. The digests are filled
// in when the files are published; a file without one is never downloaded.
AppFonts::Choice Entry(const std::string& id, const std::string& name, const std::string& lang,
                       std::vector<std::string> files, int64_t size) {
  AppFonts::Choice c;
  c.Id = id;
  c.Name = name;
  c.Source = std::string(BaseAddress) + id + "/";
  // A file size of 0 means unknown: FetchFile then caps the file at MaxFileBytes and skips the
  // length check. The size of the whole entry serves only the progress fraction here.
  for (auto& f : files) c.Files.push_back({f, 0, ""});
  c.Size = size;
  c.Language = lang;
  return c;
}

// The default entry has to stay first, because Parse answers an unknown id with the front of the
// catalogue. Ids also name the download folders, so changing one orphans files already fetched.
std::vector<AppFonts::Choice> BuiltIn() {
  std::vector<AppFonts::Choice> v;
  v.push_back({AppFonts::DefaultId, "기본 글꼴", std::nullopt, {}, 0, AppFonts::Neutral});
  v.push_back({AppFonts::ResourceId, "내장 글꼴", std::nullopt, {}, 0, AppFonts::Neutral});
  v.push_back(Entry("noto-sans-kr", "본고딕", "ko", {"NotoSansKR-Regular.otf", "NotoSansKR-Medium.otf", "NotoSansKR-Bold.otf"}, 6241332));
  v.push_back(Entry("nanum-square", "나눔스퀘어", "ko", {"NanumSquareR.ttf"}, 7229088));
  v.push_back(Entry("spoqa-han-sans", "스포카 한 산스", "ko", {"SpoqaHanSansNeo-Light.otf", "SpoqaHanSansNeo-Regular.otf", "SpoqaHanSansNeo-Medium.otf", "SpoqaHanSansNeo-Bold.otf"}, 11394164));
  v.push_back(Entry("gowun-dodum", "고운돋움", "ko", {"GowunDodum-Regular.ttf"}, 2119352));
  v.push_back(Entry("ibm-plex-kr", "IBM Plex 산스 KR", "ko", {"IBMPlexSansKR-Regular.otf", "IBMPlexSansKR-Bold.otf"}, 6133128));
  v.push_back(Entry("suit", "SUIT", "ko", {"SUIT-Regular.otf", "SUIT-SemiBold.otf", "SUIT-Bold.otf"}, 14130608));
  v.push_back(Entry("inter", "Inter", "*latin", {"Inter-Regular.otf"}, 876576));
  v.push_back(Entry("source-sans", "Source Sans", "*latin", {"SourceSans3-Regular.otf"}, 132748));
  v.push_back(Entry("atkinson", "Atkinson Hyperlegible", "*latin", {"Atkinson-Hyperlegible-Regular.ttf"}, 212196));
  v.push_back(Entry("noto-sans-jp", "Noto Sans JP", "ja", {"NotoSansJP-Regular.otf", "NotoSansJP-Medium.otf", "NotoSansJP-Bold.otf"}, 13738608));
  v.push_back(Entry("m-plus-1p", "M PLUS 1p", "ja", {"MPLUS1p-Regular.ttf", "MPLUS1p-Medium.ttf", "MPLUS1p-Bold.ttf"}, 10364324));
  v.push_back(Entry("zen-kaku", "Zen Kaku Gothic", "ja", {"ZenKakuGothicNew-Regular.ttf", "ZenKakuGothicNew-Medium.ttf", "ZenKakuGothicNew-Bold.ttf"}, 11422752));
  v.push_back(Entry("noto-sans-sc", "Noto Sans SC", "zh", {"NotoSansSC-Regular.otf", "NotoSansSC-Medium.otf", "NotoSansSC-Bold.otf"}, 25219940));
  v.push_back(Entry("lxgw-wenkai", "LXGW WenKai", "zh", {"LXGWWenKai-Regular.ttf", "LXGWWenKai-Bold.ttf"}, 23720136));
  v.push_back(Entry("zcool", "ZCOOL XiaoWei", "zh", {"ZCOOLXiaoWei-Regular.ttf"}, 1514968));
  v.push_back(Entry("sarabun", "Sarabun", "th", {"Sarabun-Light.ttf", "Sarabun-Regular.ttf", "Sarabun-Medium.ttf", "Sarabun-Bold.ttf"}, 360516));
  v.push_back(Entry("prompt", "Prompt", "th", {"Prompt-Light.ttf", "Prompt-Regular.ttf", "Prompt-Medium.ttf", "Prompt-Bold.ttf"}, 699480));
  v.push_back(Entry("kanit", "Kanit", "th", {"Kanit-Light.ttf", "Kanit-Regular.ttf", "Kanit-Medium.ttf", "Kanit-Bold.ttf"}, 698708));
  v.push_back(Entry("be-vietnam", "Be Vietnam Pro", "vi", {"BeVietnamPro-Light.ttf", "BeVietnamPro-Regular.ttf", "BeVietnamPro-Medium.ttf", "BeVietnamPro-Bold.ttf"}, 545964));
  v.push_back(Entry("lexend", "Lexend", "vi", {"Lexend-Regular.ttf"}, 175756));
  v.push_back(Entry("montserrat", "Montserrat", "vi", {"Montserrat-Light.ttf", "Montserrat-Regular.ttf", "Montserrat-Medium.ttf", "Montserrat-Bold.ttf"}, 424172));
  return v;
}

// Maps a choice id to the family Qt reported for its files. Only successful registrations are
// stored, so a failed one is tried again on the next call.
struct State {
  std::mutex mu;  // the loaded map
  std::map<std::string, QString> loaded;
};
// Allocated once and never deleted, so the mutex and the map stay usable while static objects are
// destroyed at exit.
State& S() {
  static State* s = new State();
  return *s;
}

// Hashes in blocks of 64 KiB, so a large font is never held in memory whole. Throws when the file
// cannot be opened.
std::string Sha256File(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.filename().string());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), std::streamsize(buf.size()));
    // The last read usually falls short and fails the stream, yet gcount still holds its bytes. A
    // file of 100000 bytes is hashed as 65536 and then 34464.
    if (in.gcount() > 0) EVP_DigestUpdate(ctx, buf.data(), size_t(in.gcount()));
  }
  unsigned char md[32];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  return Sys::Hex(md, len);
}

// Names that pass are joined to a folder, so anything that could lead out of it is refused.
// "../a.ttf" fails on its slash, while "a..b.ttf" passes.
bool SafeFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// One file to a temporary file beside it, resuming a partial one with a range request.
struct Fetch {
  std::ofstream out;
  fs::path part;
  // have counts the bytes in the temporary file, including those of an earlier attempt; limit is
  // the most it may reach.
  int64_t have = 0, expected = 0, limit = 0;
  // Points to the caller's count over all files of the choice, so the progress does not start
  // again with each file.
  int64_t* done = nullptr;
  int64_t total = 0;
  size_t sinceReport = 0;
  const std::function<void(double)>* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  CURL* curl = nullptr;
  // Write can only stop curl by returning a short count, which looks the same for each cause;
  // these flags let FetchFile tell the causes apart.
  bool started = false, oversize = false, badStatus = false;

  void Report() {
    // Without a known total there is no fraction to report. The cap at 1.0 covers files that add
    // up to more than the catalogue size.
    if (*progress && total > 0) (*progress)(std::min(1.0, double(*done) / double(total)));
  }

  // curl's write callback. Returning fewer bytes than it was given makes curl end the transfer
  // with a write error, which is how cancelling, a bad status and an oversized file stop it.
  static size_t Write(char* data, size_t, size_t n, void* self) {
    auto* f = static_cast<Fetch*>(self);
    if (f->cancel && f->cancel->load()) return 0;
    // The status is known once the first body bytes arrive, and it has to be judged before they
    // are written: 206 continues the partial file, while 200 carries the file from its beginning.
    if (!f->started) {
      f->started = true;
      long status = 0;
      curl_easy_getinfo(f->curl, CURLINFO_RESPONSE_CODE, &status);
      if (status == 200 && f->have > 0) {
        // The server sent the whole file: start it again.
        *f->done -= f->have;
        // The old bytes were taken off the shared count just above, before this reset, or they
        // would be counted twice. With 1000 bytes on disk and 1500 done, the count returns to 500.
        f->have = 0;
        f->out.close();
        f->out.open(f->part, std::ios::binary | std::ios::trunc);
      } else if (status != 200 && status != 206) {
        f->badStatus = true;
        return 0;
      }
    }
    // Checked before writing, so the temporary file never grows past the limit, whatever length
    // the server announced.
    if (f->have + int64_t(n) > f->limit) {
      f->oversize = true;
      return 0;
    }
    f->out.write(data, std::streamsize(n));
    if (!f->out) return 0;
    f->have += int64_t(n);
    *f->done += int64_t(n);
    f->sinceReport += n;
    if (f->sinceReport >= ProgressBlock) {
      f->sinceReport = 0;
      f->Report();
    }
    return n;
  }
};

void FetchFile(const std::string& url, const fs::path& dest, const AppFonts::FontFile& file, int64_t total,
               int64_t& done, const std::function<void(double)>& progress, const std::atomic<bool>* cancel,
               const std::string& ca) {
  // A SHA-256 in hex has 64 characters; without one the received file could not be verified, so
  // nothing is requested.
  if (file.sha256.size() != 64) throw std::runtime_error("no digest is published for " + file.name);
  if (url.rfind("https://", 0) != 0) throw std::runtime_error("fonts download over HTTPS only");
  Fetch f;
  f.part = dest;
  f.part += AppFonts::TempSuffix;
  f.expected = file.size;
  // The catalogue size can only tighten the general cap, never raise it.
  f.limit = file.size > 0 ? std::min(file.size, AppFonts::MaxFileBytes) : AppFonts::MaxFileBytes;
  std::error_code ec;
  if (fs::exists(f.part, ec)) f.have = int64_t(fs::file_size(f.part, ec));
  // A partial file already at the limit leaves no room to resume, and one whose size cannot be
  // read gives no offset; both start from zero.
  if (ec || f.have >= f.limit) {
    fs::remove(f.part, ec);
    f.have = 0;
  }
  // Append mode keeps the bytes of an earlier attempt and creates the file when there is none.
  f.out.open(f.part, std::ios::binary | std::ios::app);
  if (!f.out) throw std::runtime_error("cannot write " + f.part.filename().string());
  // Resumed bytes count as done at once, so the progress starts where the earlier attempt stopped.
  done += f.have;
  f.done = &done;
  f.total = total;
  f.progress = &progress;
  f.cancel = cancel;

  CURL* c = curl_easy_init();
  if (!c) throw std::runtime_error("no HTTP client");
  f.curl = c;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed, so the restriction to HTTPS has to be repeated for them; the check of
  // the first address does not cover later hops.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // Keeps curl from using signals for timeouts, which is required when transfers run on several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Limits the whole transfer to three minutes. A timeout leaves the temporary file in place, so
  // the next attempt resumes it.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 180000L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Fetch::Write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &f);
  std::string range;
  if (f.have > 0) {
    // Range ends are inclusive: with 1000 bytes present of 5000 this asks for "1000-4999". With an
    // unknown size the end stays open, as in "1000-".
    range = std::to_string(f.have) + "-" + (f.expected > 0 ? std::to_string(f.expected - 1) : std::string());
    curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
  }
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(c);
  // Flushes the buffered bytes; the digest below reads the file through a stream of its own.
  f.out.close();
  // Comes before the general error check because curl reports this case as a mere write error. The
  // file is removed here, while cancelled, failed or short transfers leave it for resuming.
  if (f.oversize) {
    fs::remove(f.part, ec);
    throw std::runtime_error(file.name + " is larger than its catalogue size");
  }
  if (cancel && cancel->load()) throw std::runtime_error("cancelled");
  if (f.badStatus || rc != CURLE_OK)
    throw std::runtime_error(file.name + ": " + (status ? "HTTP " + std::to_string(status) + " " : std::string()) +
                             curl_easy_strerror(rc));
  if (f.expected > 0 && f.have != f.expected)
    throw std::runtime_error(file.name + " arrived short (" + std::to_string(f.have) + " of " +
                             std::to_string(f.expected) + " bytes)");
  // The digest covers the whole file, including bytes resumed from an earlier attempt. On a
  // mismatch the file is removed, or the next attempt would build on wrong bytes.
  if (Sha256File(f.part) != file.sha256) {
    fs::remove(f.part, ec);
    throw std::runtime_error(file.name + " does not match its SHA-256");
  }
  // Both names are in the same folder, so this is a plain rename, and the final name appears only
  // after the digest matched.
  fs::rename(f.part, dest);
  f.Report();
}

// Runs fn on the application's thread and waits for its result; on that thread, or without an
// application, it calls fn directly. The UI thread must not be waiting for the caller meanwhile,
// or both block. The result type needs a default value, and fn should catch its own exceptions,
// since they do not reach the caller across the queued call.
template <class F>
auto OnUiThread(F fn) -> decltype(fn()) {
  auto* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) return fn();
  decltype(fn()) r{};
  QMetaObject::invokeMethod(app, [&] { r = fn(); }, Qt::BlockingQueuedConnection);
  return r;
}

}  // namespace

const std::vector<AppFonts::Choice>& AppFonts::Catalogue() {
  static const auto* catalogue = new std::vector<Choice>(BuiltIn());
  return *catalogue;
}

// Tries the installed prefix, then the file prefix, then the catalogue, and ends with the first
// catalogue entry, so a stale or unknown setting still gives a usable choice. The catalogue passed
// in must not be empty. A file id naming "Foo.otf" gets the name "Foo".
AppFonts::Choice AppFonts::Choice::Parse(const std::string& id, const std::vector<Choice>& catalogue) {
  auto after = [&](const char* prefix) -> std::optional<std::string> {
    size_t n = std::char_traits<char>::length(prefix);
    // The id must be longer than the prefix; a bare prefix names nothing and is looked up in the
    // catalogue instead.
    if (id.size() > n && id.compare(0, n, prefix) == 0) return id.substr(n);
    return std::nullopt;
  };
  if (auto fam = after(InstalledPrefix)) return {id, *fam, std::nullopt, {}, 0, Neutral};
  // The id may come from the stored setting, so its file name is checked before it can become part
  // of a path.
  if (auto file = after(FilePrefix); file && SafeFileName(*file)) {
    return {id, fs::path(*file).stem().string(), std::nullopt, {{*file, 0, ""}}, 0, Neutral};
  }
  for (const auto& c : catalogue)
    if (c.Id == id) return c;
  return catalogue.front();
}

namespace {
// Characters a font must draw to serve a language's texts (its own script; the Latin that
// every font has is not asked). None: any font serves.
std::vector<char32_t> SamplesOf(const std::string& language) {
  if (language == "ko") return {0xAC00, 0xD7A3, 0xC5B4};        // 가, 힣, 어
  if (language == "ja") return {0x3042, 0x30A2, 0x65E5};        // あ, ア, 日
  if (language == "zh") return {0x4E2D, 0x6587, 0x8FD9};        // 中, 文, 这
  return {};
}

QFontDatabase::WritingSystem ScriptOf(const std::string& language) {
  if (language == "ja") return QFontDatabase::Japanese;
  if (language == "zh") return QFontDatabase::SimplifiedChinese;
  // FallbackFor returns early for languages without samples, so from there only "ko" arrives here.
  return QFontDatabase::Korean;
}

// The installed family itself (not a substitute fontconfig answers for its name) draws every
// sample.
bool Draws(const QString& family, const std::vector<char32_t>& samples) {
  if (!QFontDatabase::hasFamily(family)) return false;
  QFont f(family);
  f.setWeight(QFont::Normal);
  f.setStyle(QFont::StyleNormal);
  // Qt resolves the family to a real font here and may pick another one. Comparing the resolved
  // name exposes that, so the samples are not tested against a substitute.
  QRawFont raw = QRawFont::fromFont(f);
  if (!raw.isValid() || raw.familyName().compare(family, Qt::CaseInsensitive) != 0) return false;
  for (char32_t c : samples)
    if (!raw.supportsCharacter(static_cast<uint>(c))) return false;
  return true;
}
}  // namespace

QString AppFonts::Fallback(bool alternate) { return FallbackFor(alternate, Base::Lang::Current()); }

QString AppFonts::FallbackFor(bool alternate, const std::string& language) {
  // The alternate flag only swaps which fixed family is tried first; the other remains the second
  // try.
  const QString preferred = alternate ? FallbackFamilyAlt : FallbackFamily;
  const QString other = alternate ? FallbackFamily : FallbackFamilyAlt;
  const std::vector<char32_t> samples = SamplesOf(language);
  if (samples.empty()) return preferred;
  // The fixed families first, then any installed family that has the script (sorted, so the
  // same system gives the same font): never a family that draws the texts as empty boxes.
  if (Draws(preferred, samples)) return preferred;
  if (Draws(other, samples)) return other;
  QStringList families = QFontDatabase::families(ScriptOf(language));
  families.sort(Qt::CaseInsensitive);
  for (const QString& family : families) {
    // Names with "@" are the vertical-writing variants of a font on Windows, unsuited to ordinary
    // text.
    if (family.contains('@')) continue;
    if (Draws(family, samples)) return family;
  }
  // Nothing installed has the script: the font system's own fallback is all there is.
  return preferred;
}

// Ids that need no files are answered first. For the rest the files are registered, and a choice
// that is missing or damaged gives the fallback, so the caller always receives a name.
QString AppFonts::Choice::ToFamily(bool alternate) const {
  if (Id == ResourceId) return ResourceFamily;
  if (Id == DefaultId || Id == LegacyId) return Fallback(alternate);
  if (Id.rfind(InstalledPrefix, 0) == 0) return QString::fromStdString(Name);
  auto r = Register(*this);
  return r.ok ? r.family : Fallback(alternate);
}

QString AppFonts::Family(bool alternate) {
  return Choice::Parse(Base::Prefs::GetString(SettingKey, DefaultId)).ToFamily(alternate);
}

fs::path AppFonts::FontsFolder() { return Hosts::Vault::DataFolder() / FontsFolderName; }

fs::path AppFonts::FolderOf(const Choice& c) {
  if (c.Id.rfind(FilePrefix, 0) == 0) return FontsFolder() / ImportedFolderName;
  return FontsFolder() / c.Id;
}

// A choice with neither source nor files has nothing to fetch and is ready. Otherwise each listed
// file must exist; the contents are not examined here.
bool AppFonts::IsReady(const Choice& c) {
  if (!c.Source && c.Files.empty()) return true;
  std::error_code ec;
  for (const auto& f : c.Files)
    if (!SafeFileName(f.name) || !fs::is_regular_file(FolderOf(c) / f.name, ec)) return false;
  return true;
}

// Offers the neutral entries, the fonts for the user's language and the current choice, even if
// that belongs to another language. Korean shows no Latin fonts, while the other languages show
// them beside their own.
std::vector<AppFonts::Choice> AppFonts::ChoicesFor(const std::string& currentId) {
  std::string ui = Base::Lang::Current();
  std::string lang = "*latin";
  if (ui == "ko" || ui == "ja" || ui == "zh") {
    lang = ui;
  } else {
    // Thai and Vietnamese are taken from the system culture when the interface is in none of ko,
    // ja and zh: an English interface on a "th-TH" system lists Latin and Thai fonts.
    std::string sys = Base::Lang::CultureName().substr(0, 2);
    if (sys == "th" || sys == "vi") lang = sys;
  }
  std::vector<Choice> out;
  for (const auto& c : Catalogue()) {
    bool keep = c.Language == Neutral || c.Id == currentId ||
                (lang == "ko" ? c.Language == "ko" : (c.Language == "*latin" || c.Language == lang));
    if (keep) out.push_back(c);
  }
  return out;
}

AppFonts::Registered AppFonts::Register(const Choice& choice) {
  return OnUiThread([&]() -> Registered {
    // Held through the whole registration, so two callers cannot load the same files twice. The
    // mutex is not recursive, hence nothing called below may lock it again.
    std::lock_guard lock(S().mu);
    if (auto it = S().loaded.find(choice.Id); it != S().loaded.end()) return {true, it->second};
    try {
      std::error_code ec;
      // Default, resource and installed choices have no files to load; ToFamily answers them
      // without coming here.
      if (!choice.Source && choice.Files.empty()) return {};
      for (const auto& f : choice.Files)
        if (!SafeFileName(f.name) || !fs::is_regular_file(FolderOf(choice) / f.name, ec)) return {};
      QString family;
      for (const auto& f : choice.Files) {
        fs::path p = FolderOf(choice) / f.name;
        if (fs::file_size(p) > uint64_t(MaxFileBytes)) {
          Base::App::Log("Fonts: " + f.name + " is too large to load");
          // One unusable file does not fail the choice; the remaining ones may still supply a
          // family.
          continue;
        }
        int id = QFontDatabase::addApplicationFont(QString::fromStdString(p.string()));
        if (id < 0) {
          Base::App::Log("Fonts: " + f.name + " of " + choice.Id + " is not a font");
          continue;
        }
        QStringList fams = QFontDatabase::applicationFontFamilies(id);
        // The first family reported names the choice. The later files are still loaded, so that Qt
        // knows their weights.
        if (family.isEmpty() && !fams.isEmpty()) family = fams.front();
      }
      if (family.isEmpty()) {
        Base::App::Log("Fonts: nothing of " + choice.Id + " could be loaded");
        return {};
      }
      S().loaded[choice.Id] = family;
      return {true, family};
    } catch (const std::exception& e) {
      Base::App::Log("Fonts: " + choice.Id + " failed to register: " + e.what());
      return {};
    }
  });
}

// Fetches whatever is missing, file by file, then registers the result. Returns false after
// logging when anything fails or the caller cancels; files already complete stay and are skipped
// next time. Progress is called on the calling thread.
bool AppFonts::Download(const Choice& choice, const std::function<void(double)>& progress,
                        const std::atomic<bool>* cancel, const std::string& caFile) {
  if (!choice.Source) return true;
  try {
    fs::path folder = FolderOf(choice);
    fs::create_directories(folder);
    int64_t done = 0;
    int64_t total = choice.Size;
    for (const auto& f : choice.Files) {
      if (!SafeFileName(f.name)) throw std::runtime_error("bad file name in the catalogue");
      fs::path dest = folder / f.name;
      std::error_code ec;
      if (fs::is_regular_file(dest, ec)) {
        if (!f.sha256.empty() && Sha256File(dest) != f.sha256) {
          fs::remove(dest, ec);  // damaged or replaced: fetch it again
        } else {
          // A file already present counts with its real size, so the progress moves past it.
          // Without a digest its presence alone is enough.
          done += int64_t(fs::file_size(dest, ec));
          if (progress && total > 0) progress(std::min(1.0, double(done) / double(total)));
          continue;
        }
      }
      std::string url = *choice.Source + QUrl::toPercentEncoding(QString::fromStdString(f.name)).toStdString();
      FetchFile(url, dest, f, total, done, progress, cancel, caFile);
    }
    {
      // Drops the cached family, or Register would return it without looking at the new files. The
      // block ends before Register is called, which takes the same mutex on the UI thread.
      std::lock_guard lock(S().mu);
      S().loaded.erase(choice.Id);
    }
    if (Register(choice).ok) return true;
    std::error_code ec;
    // Removes the whole folder; otherwise the next download would find the files present and skip
    // them.
    fs::remove_all(folder, ec);
    Base::App::Log("Fonts: " + choice.Id + " downloaded but is no usable font; removed");
    return false;
  } catch (const std::exception& e) {
    Base::App::Log("Fonts: download of " + choice.Id + " failed: " + e.what());
    return false;
  }
}

// Copies a font into the imported folder and returns its id, the file prefix followed by the name.
// The id holds no path, so importing another file of the same name replaces the earlier one.
std::optional<std::string> AppFonts::ImportFile(const fs::path& path) {
  try {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw std::runtime_error("not a file");
    if (fs::file_size(path) > uint64_t(MaxFileBytes)) throw std::runtime_error("too large for a font");
    fs::path folder = FontsFolder() / ImportedFolderName;
    fs::create_directories(folder);
    std::string name = path.filename().string();
    if (!SafeFileName(name)) throw std::runtime_error("bad file name");
    fs::path dest = folder / name;
    // The user may pick a file that already lies in the imported folder. Copying it onto itself
    // would fail, and after a failed registration it must not be deleted as if it were our copy.
    bool same = fs::exists(dest, ec) && fs::equivalent(path, dest, ec);
    if (!same) fs::copy_file(path, dest, fs::copy_options::overwrite_existing);
    std::string id = std::string(FilePrefix) + name;
    {
      std::lock_guard lock(S().mu);
      S().loaded.erase(id);
    }
    if (Register(Choice::Parse(id)).ok) return id;
    if (!same) fs::remove(dest, ec);
    Base::App::Log("Fonts: " + name + " is not a usable font");
    return std::nullopt;
  } catch (const std::exception& e) {
    Base::App::Log("Fonts: import of " + path.filename().string() + " failed: " + e.what());
    return std::nullopt;
  }
}

// Lists installed families that draw Korean themselves, sorted without regard to case. The first
// and last precomposed syllables, U+AC00 and U+D7A3, stand for the whole block, which weeds out
// fonts that claim the script but cover little of it.
QStringList AppFonts::HangulFamilies() {
  QStringList out;
  std::set<QString> seen;
  for (const QString& fam : QFontDatabase::families(QFontDatabase::Korean)) {
    if (fam.contains('@') || seen.count(fam)) continue;
    QFont f(fam);
    f.setWeight(QFont::Normal);
    f.setStyle(QFont::StyleNormal);
    QRawFont raw = QRawFont::fromFont(f);
    if (!raw.isValid() || !raw.supportsCharacter(QChar(0xAC00)) || !raw.supportsCharacter(QChar(0xD7A3))) continue;
    if (raw.familyName() != fam) continue;  // a substitute answered
    seen.insert(fam);
    out << fam;
  }
  out.sort(Qt::CaseInsensitive);
  return out;
}

}  // namespace Pylonar::UI
