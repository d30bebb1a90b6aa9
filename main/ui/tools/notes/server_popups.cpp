/*
 * Picks at most one message per run from the service's list and shows it in a dialog. A check
 * fetches the list through the work service, chooses the first message that its frequency and its
 * stored state allow, marks it, and posts the dialog back to the window. The stored state is one
 * text per message id, written when it is chosen and replaced by the buttons that silence it. The
 * run flags are shared between the calling side and the work, so they are atomic.
 */
#include "main/ui/tools/notes/server_popups.h"

#include <atomic>
#include <memory>

#include <QDesktopServices>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include "main/base/app.h"
#include "platform/json_fields.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/kit/modal.h"
#include "main/kit/qt_text.h"
#include "main/kit/ui.h"

namespace Pylonar::UI {

using Base::Lang;
using Base::Prefs;
using Json = nlohmann::json;

namespace {
const QString MessageGlyph = QString(QChar(0x2709));
// Korean is missing here because it is the default. The first entry is also the last fallback, so
// its place matters.
constexpr const char* Languages[3] = {"en", "ja", "zh"};
constexpr const char* DefaultLanguage = "ko";

// `received` ends the checks for this run, `running` keeps two from overlapping, and a start of -1
// means that no check has begun yet.
struct Run {
  std::atomic<bool> received{false}, running{false};
  std::atomic<int64_t> startedAt{-1};
};
Run& R() {
  static Run run;
  return run;
}

using Base::JsonFields::Text;

}  // namespace

void ServerPopups::ResetRun() {
  R().received = false;
  R().running = false;
  R().startedAt = -1;
}

std::string ServerPopups::DateText(const QDate& day) { return day.toString("yyyy-MM-dd").toStdString(); }

// For "ja" the order is Japanese, Korean, English. For an unsupported "de" it is Korean twice and
// then English; the repeat changes nothing. An empty text counts as missing, so the next language
// gets its turn.
std::string ServerPopups::LangText(const Json& node, const std::string& language) {
  if (!node.is_object()) return {};
  bool supported = false;
  for (const char* l : Languages) supported = supported || language == l;
  std::vector<std::string> order{supported ? language : std::string(DefaultLanguage), DefaultLanguage, Languages[0]};
  for (const auto& code : order) {
    auto it = node.find(code);
    if (it != node.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  }
  return {};
}

// An address shorter than the prefix compares as unequal, since compare() stops at its end.
bool ServerPopups::Allowed(const std::string& url) {
  const std::string prefix = AllowedPrefix;
  return url.size() >= 2 && url.compare(0, prefix.size(), prefix) == 0;
}

// The real size is tested even when the declared one fits, because the declaration may be absent
// or differ from the body.
bool ServerPopups::PictureFits(long status, std::optional<uint64_t> declared, size_t bodyBytes) {
  if (status < 200 || status > 299) return false;
  if (declared && *declared > MaxPictureBytes) return false;
  return bodyBytes > 0 && bodyBytes <= MaxPictureBytes;
}

// A setting that holds no object reads as an empty record, so every message then counts as not yet
// shown.
Json ServerPopups::Record() {
  Json j = ::Pylonar::Base::JsonFields::Read<Json>(Prefs::GetString(SettingKey, "{}"));
  return j.is_object() ? j : Json::object();
}

// There is one state per id, so "never" replaces the date of the showing. The whole record is
// read, changed and written back.
void ServerPopups::MarkShown(const std::string& id, const std::string& state) {
  Json j = Record();
  j[id] = state;
  Prefs::SetString(SettingKey, j.dump());
}

// A state is the date of the last showing, "never", or "today" followed by the date on which that
// button was pressed. The install age is tested first, so a message for new installs is refused on
// an older one even without a record.
bool ServerPopups::ShouldShow(const std::string& id, const std::string& freq, const QDate& today,
                              std::optional<int64_t> installAgeMs) {
  if (freq == NewInstalls && (!installAgeMs || *installAgeMs >= NewInstallMs)) return false;
  Json r = Record();
  auto it = r.find(id);
  if (it == r.end() || !it->is_string()) return true;
  const std::string state = it->get<std::string>();
  if (state == Never || state == std::string(Today) + DateText(today)) return false;
  if (freq == Always) return true;
  // A "today" state from an earlier day differs from the plain date, so a daily message comes back
  // the next day.
  if (freq == Daily) return state != DateText(today);
  // Reached by "once", by new-install messages and by unknown frequencies: one recorded showing is
  // enough for them.
  return false;
}

// The order of the list is the order of preference. The record is only read here; marking the
// choice is left to the caller.
std::optional<ServerPopups::Shown> ServerPopups::FirstToShow(const std::string& listText, const std::string& language,
                                                            const QDate& today, std::optional<int64_t> installAgeMs) {
  Json root = ::Pylonar::Base::JsonFields::Read<Json>(listText);
  if (!root.is_object() || !root.contains("messages") || !root["messages"].is_array()) return std::nullopt;
  for (const auto& m : root["messages"]) {
    if (!m.is_object()) continue;
    Shown s;
    s.Id = Text(m, "id");
    s.Freq = m.contains("frequency") && m["frequency"].is_string() ? m["frequency"].get<std::string>() : Once;
    s.Action = m.contains("action") && m["action"].is_string() ? m["action"].get<std::string>() : NoAction;
    if (s.Id.empty() || s.Action == OffAction) continue;
    if (!ShouldShow(s.Id, s.Freq, today, installAgeMs)) continue;
    s.Title = LangText(m.value("title", Json()), language);
    // A message with no title in any of the tried languages is passed over, and the next one gets
    // its chance.
    if (s.Title.empty()) continue;
    s.Body = LangText(m.value("body", Json()), language);
    s.ButtonText = LangText(m.value("buttonText", Json()), language);
    s.Link = Text(m, "link");
    s.ImageUrl = Text(m, "image");
    // An array in the message is taken as it stands, even an empty one. An entry that is no text
    // becomes an empty string, which matches no button.
    if (m.contains("buttons") && m["buttons"].is_array()) {
      for (const auto& b : m["buttons"]) s.Buttons.push_back(b.is_string() ? b.get<std::string>() : std::string());
    } else {
      s.Buttons = {CloseMarker};
      // A message shown once needs no such button, as its recorded date already keeps it away.
      if (s.Freq != Once) s.Buttons.push_back(Never);
    }
    return s;
  }
  return std::nullopt;
}

void ServerPopups::Check(QWidget* window, std::function<bool()> mayShow, Services services) {
  if (R().received || R().running || !window || !window->isVisible() || (mayShow && !mayShow())) return;
  auto tick = services.tickMs;
  // Set by the first check of the run only, so a later attempt is still measured from that moment.
  if (R().startedAt < 0) R().startedAt = tick();
  // Set before the work is handed over, so that a second check made meanwhile turns back.
  R().running = true;
  QPointer<QWidget> w(window);
  auto s = std::make_shared<Services>(std::move(services));
  s->work([s, w, mayShow] {
    // Clears the flag on every way out, exceptions included. If no list came, `received` is still
    // false and a later check may try again.
    struct Clear {
      ~Clear() { R().running = false; }
    } clear;
    try {
      auto text = s->popupsJson ? s->popupsJson() : std::nullopt;
      if (!text) return;
      // Set before the list is judged, so a late list or one with nothing to show also ends the
      // checks for this run.
      R().received = true;
      const int64_t took = s->tickMs() - R().startedAt;
      if (took > LateMs) {
        Base::App::Log("Server popups: the list came after " + std::to_string(took / 1000) + " s; not shown");
        return;
      }
      const QDate today = s->today ? s->today() : QDate::currentDate();
      auto message = FirstToShow(*text, Lang::Current(), today, s->installAgeMs ? s->installAgeMs() : std::nullopt);
      if (!message) return;
      // Marked before the picture is fetched and the dialog posted, so the message counts as shown
      // even if the window closes in between.
      MarkShown(message->Id, DateText(today));
      // A picture only from the service's own address.
      if (Allowed(message->ImageUrl) && s->fetch) message->Image = s->fetch(message->ImageUrl);
      s->post([s, w, mayShow, message = *message, today]() mutable {
        // Asked again, because the window or the permission may have gone while the list and the
        // picture were on their way.
        if (!w || (mayShow && !mayShow())) return;
        Modal* m = Make(w, message, *s, today);
        m->ShowModal();
        m->deleteLater();
      });
    } catch (const std::exception& e) {
      Base::App::Log(std::string("Server popups failed: ") + e.what());
    }
  });
}

Modal* ServerPopups::Make(QWidget* owner, const Shown& message, Services services, const QDate& today) {
  auto* m = new Modal(owner, Q(message.Title), QString(), MessageGlyph, std::nullopt, DialogWidth);
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(12);
  QImage picture;
  // Data that does not decode leaves the picture out, and the message is shown without it.
  if (message.Image && picture.loadFromData(message.Image->data(), int(message.Image->size()))) {
    auto* label = new QLabel;
    label->setObjectName("picture");
    label->setFixedHeight(280);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(QPixmap::fromImage(picture.scaled(DialogWidth - 48, 280, Qt::KeepAspectRatioByExpanding,
                                                        Qt::SmoothTransformation)));
    label->setScaledContents(false);
    v->addWidget(label);
  }
  if (!message.Body.empty()) {
    auto* text = Ui::Text(Q(message.Body), 14, Ui::BodyTone, 400, true);
    // The text comes from the service, so markup in it appears as typed and is not interpreted.
    text->setTextFormat(Qt::PlainText);
    v->addWidget(text);
  }
  m->SetContent(body);
  // Shared by the button handlers and the close report. It starts as "close", so a dialog
  // dismissed without any button reports that.
  auto event = std::make_shared<std::string>(CloseMarker);
  // Refers to the caller's message and is used only while the dialog is built; the handlers that
  // run later hold copies of the id and the link.
  auto has = [&message](const char* marker) {
    return std::find(message.Buttons.begin(), message.Buttons.end(), marker) != message.Buttons.end();
  };
  const std::string id = message.Id;
  if (has(Never))
    m->AddButton(Q(Lang::Tr("다시 보지 않기")), false, [event, id] {
      *event = Never;
      MarkShown(id, Never);
    });
  if (has(Today))
    m->AddButton(Q(Lang::Tr("오늘은 그만 보기")), false, [event, id, today] {
      *event = Today;
      MarkShown(id, std::string(Today) + DateText(today));
    });
  // The link button needs both the link action and an allowed address. With any other address the
  // message still appears, just without that button.
  const bool target = message.Action == LinkAction && Allowed(message.Link);
  m->AddButton(Q(Lang::Tr("닫기")), !target, {}, std::nullopt, true, false, !target);
  if (target)
    m->AddButton(Q(message.ButtonText.empty() ? Lang::Tr("자세히 보기") : message.ButtonText), true,
                 [event, link = message.Link] {
                   *event = ActionMarker;
                   QDesktopServices::openUrl(QUrl(QString::fromStdString(link)));
                 });
  // Copied out, since the close handler runs after this function has returned and its services are
  // gone.
  auto report = services.popupEvent;
  auto work = services.work;
  if (report && work) work([report, id] {
    // A failed report is dropped here, so it cannot disturb the dialog or whatever runs the work.
    try {
      report(id, ShownMarker);
    } catch (...) {
    }
  });
  Base::App::Log("Server popup shown: " + id);
  m->Closed.connect([report, work, id, event] {
    // The event is copied at the moment of closing, so the work holds its own text and not the
    // shared one.
    if (report && work) work([report, id, e = *event] {
      try {
        report(id, e);
      } catch (...) {
      }
    });
  });
  return m;
}

}  // namespace Pylonar::UI
