/*
 * Turns one setting into a list of commands, fills a session's menu from it and builds the editor
 * that changes it. Each fill and each new editor loads the setting afresh, so a saved change shows
 * the next time the menu is filled. The editor works on a copy shared by its handlers, and only
 * its save button writes that copy back. Menu handlers run after Fill has returned, so they hold
 * the view, the menu and the owner weakly, and those that type into the shell first check that the
 * view still exists.
 */
#include "main/ssh/dialogs/snippets.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "main/base/app.h"
#include "main/base/lang.h"
#include "main/base/prefs.h"
#include "main/ssh/dialogs/dialog_kit.h"
#include "main/ssh/dialogs/server_setup.h"
#include "main/ssh/session/ssh_view.h"
#include "main/kit/flow_layout.h"
#include "main/kit/modal.h"
#include "main/kit/ui.h"
#include "main/kit/layout_clear.h"

namespace Pylonar::Ssh {

using Base::Lang;
using UI::Ui;

using DialogKit::Q;

namespace {

QIcon GlyphIcon(char32_t glyph) {
  // The text widget has no parent, so the pointer frees it on return; grab() has by then drawn it
  // into a pixmap that the icon keeps.
  std::unique_ptr<UI::TextBlock> text(Ui::IconText(QString::fromUcs4(&glyph, 1), 12));
  return QIcon(text->grab());
}

}  // namespace

// The titles are translated at each call and follow the language of that moment. Once the editor
// saves them they are ordinary snippets with fixed titles. The commands only report on the system,
// and Fill adds the Submit text when it sends one.
std::vector<Snippets::Snippet> Snippets::BuiltIn() {
  return {
      {Lang::Tr("디스크 사용량"), "df -h"},
      {Lang::Tr("메모리 사용량"), "free -h"},
      {Lang::Tr("CPU를 많이 쓰는 프로세스"), "ps aux --sort=-%cpu | head -n 15"},
      {Lang::Tr("열린 포트"), "ss -tulpn"},
      {Lang::Tr("최근 시스템 로그"), "journalctl -n 50 --no-pager"},
  };
}

// An empty result always becomes the built-in list, so a person who deletes every snippet and
// saves gets the built-in ones at the next load.
std::vector<Snippets::Snippet> Snippets::Load() {
  std::vector<Snippet> out;
  try {
    auto json = nlohmann::json::parse(Base::Prefs::GetString(SettingKey, SettingDefault));
    if (json.is_array()) {
      auto member = [](const nlohmann::json& o, const char* name) -> std::string {
        auto it = o.find(name);
        // A missing or null member counts as empty text, so the item {} still gives a snippet,
        // with both fields empty.
        if (it == o.end() || it->is_null()) return {};
        return it->get<std::string>();  // another type fails the whole list
      };
      // Items that are not objects are passed over without failing the list: [1, "x", null] gives
      // no snippet, and so the built-in list.
      for (const auto& item : json)
        if (item.is_object()) out.push_back({member(item, TitleMember), member(item, TextMember)});
    }
  } catch (const std::exception&) {
    // The exception can come halfway. If the second item has a number as its title, the first is
    // already in the list; clearing it keeps a half-read list from being taken for the whole one.
    out.clear();
  }
  return out.empty() ? BuiltIn() : out;
}

void Snippets::Save(const std::vector<Snippet>& list) {
  nlohmann::json array = nlohmann::json::array();
  // The inner braces are two pairs that each begin with a string, which the JSON library turns
  // into an object and not into a nested array.
  for (const auto& s : list) array.push_back({{TitleMember, s.Title}, {TextMember, s.Text}});
  Base::Prefs::SetString(SettingKey, array.dump());
}

// A text of exactly 28 characters stays whole; one of 29 keeps its first 28 and gets the ellipsis.
// The length is taken after the conversion to QString, so UTF-8 bytes do not count.
QString Snippets::Shorten(const std::string& command) {
  QString text = Q(command);
  if (text.size() <= ShownCommand) return text;
  return text.left(ShownCommand) + QString::fromUtf8(Ellipsis);
}

void Snippets::Fill(QMenu& menu, QWidget* owner, SshView& view, const std::vector<std::string>& contextCommands) {
  QPointer<SshView> self(&view);
  QPointer<QMenu> shown(&menu);
  if (!contextCommands.empty()) {
    // The disabled action serves as a heading that cannot be chosen.
    menu.addAction(UI::Tr("이 목록에 쓸 명령"))->setEnabled(false);
    auto* row = new QWidget(&menu);
    row->setMaximumWidth(CommandRowWidth);
    auto* flow = new UI::FlowLayout(row, 0);
    flow->setContentsMargins(4, 0, 4, 2);
    for (const std::string& command : contextCommands) {
      QString label = Q(command).trimmed();
      auto* b = Ui::Button(label, false);
      Ui::Classed(b);
      DialogKit::UseMono(b, 12);
      auto* cell = new QWidget(row);
      auto* h = new QHBoxLayout(cell);
      h->setContentsMargins(0, 0, 6, 6);
      h->addWidget(b);
      flow->addWidget(cell);
      // The command goes out as given, not as the trimmed label, and without Submit, so it waits
      // at the prompt for the person to press Enter. The menu is closed by hand because a button
      // inside a widget action does not do that.
      QObject::connect(b, &QPushButton::clicked, row, [self, shown, command] {
        if (shown) shown->close();
        if (!self) return;
        self->SendText(command);
        self->Terminal().Focus();
        // Only the first word is logged, so the arguments stay out of the log: "git status -s"
        // leaves "git". Without a blank, find gives npos and the whole command is taken.
        Base::App::Log("Context command sent: " + command.substr(0, command.find(' ')));
      });
    }
    auto* action = new QWidgetAction(&menu);
    action->setDefaultWidget(row);
    menu.addAction(action);
    menu.addSeparator();
  }
  for (const Snippet& s : Load()) {
    // The text after the tab stands at the right of the row, where a menu puts its shortcuts.
    QAction* a = menu.addAction(GlyphIcon(0x25B8), Q(s.Title) + "\t" + Shorten(s.Text));
    // The list from Load ends with the loop, so the handler needs its own copy of the text.
    std::string text = s.Text;
    QObject::connect(a, &QAction::triggered, &menu, [self, text] {
      if (!self) return;
      self->SendText(text + Submit);
      self->Terminal().Focus();
    });
  }
  menu.addSeparator();
  // The owner may be gone when the editor is asked for; it then opens with a null owner.
  QPointer<QWidget> own(owner);
  QObject::connect(menu.addAction(GlyphIcon(0x270E), UI::Tr("스니펫 편집...")), &QAction::triggered, &menu,
                   [own] { Edit(own); });
  if (view.Host().Os != Hosts::HostOs::WINDOWS)
    QObject::connect(menu.addAction(GlyphIcon(0x2692), UI::Tr("서버 설정...")), &QAction::triggered, &menu,
                     [own, self] {
                       // The set-up works on the view itself, so unlike the editor it is not
                       // opened once the view is gone.
                       if (self) ServerSetup::Show(own, *self);
                     });
}

// The caller owns the returned dialog, as Edit does with its unique_ptr.
UI::Modal* Snippets::MakeEditor(QWidget* owner) {
  auto* modal = new UI::Modal(owner, UI::Tr("스니펫"), UI::Tr("자주 쓰는 명령을 저장해 두고 한 번에 보냅니다"),
                              QString::fromUtf8("\u2702"), Ui::OkTone, EditorWidth);
  // The rows, the add button and the save button share this one list; it lives as long as a
  // handler holds it.
  auto working = std::make_shared<std::vector<Snippet>>(Load());
  auto* body = new QWidget;
  auto* v = DialogKit::Column(body);

  auto* scroll = DialogKit::Scroll(ListHeight, "snippet-list");
  auto* list = new QWidget;
  auto* rows = DialogKit::Column(list, 8);
  scroll->setWidget(list);
  v->addWidget(scroll);

  auto* titleBox = Ui::Input("", UI::Tr("이름 (비우면 명령이 이름이 됩니다)"));
  titleBox->setObjectName("snippet-title");
  auto* commandBox = Ui::Input("", UI::Tr("보낼 명령"));
  commandBox->setObjectName("snippet-command");
  DialogKit::UseMono(commandBox, 13);
  v->addSpacing(10);
  v->addWidget(titleBox);
  v->addSpacing(8);
  v->addWidget(commandBox);
  v->addSpacing(8);
  auto* add = Ui::Button(UI::Tr("추가"), false, QString::fromUtf8("\uFF0B"));
  add->setObjectName("snippet-add");
  v->addWidget(add, 0, Qt::AlignLeft);

  // The function captures itself weakly, as a strong pointer inside its own captures would form a
  // cycle that is never freed.
  auto rebuild = std::make_shared<std::function<void()>>();
  *rebuild = [list, rows, working, rebuild = std::weak_ptr<std::function<void()>>(rebuild)] {
    UI::ClearLayout(rows);
    for (const Snippet& s : *working) {
      auto* row = new QWidget(list);
      auto* h = new QHBoxLayout(row);
      h->setContentsMargins(0, 0, 0, 0);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      texts->addWidget(Ui::Text(Q(s.Title), 13.5, std::nullopt, 600));
      auto* command = Ui::Text(Q(s.Text), 12, Ui::MutedTone);
      DialogKit::UseMono(command, 12);
      texts->addWidget(command);
      h->addLayout(texts, 1);
      auto* del = Ui::GlyphButton(QString::fromUtf8("\u2715"), UI::Tr("삭제"), 13);
      del->setObjectName("snippet-delete");
      h->addWidget(del, 0, Qt::AlignVCenter);
      // The row keeps its snippet by value because positions shift when other rows are deleted. Of
      // two equal snippets the first goes, which leaves the same list whichever row was clicked.
      Snippet copy = s;
      QObject::connect(del, &QToolButton::clicked, list, [working, copy, rebuild] {
        auto it = std::find(working->begin(), working->end(), copy);
        if (it != working->end()) working->erase(it);
        // This clears the row whose button is still handling the click, so ClearLayout has to
        // leave the widgets' deletion to the event loop.
        if (auto r = rebuild.lock()) (*r)();
      });
      rows->addWidget(row);
    }
    rows->addStretch(1);
  };
  (*rebuild)();
  QObject::connect(add, &QPushButton::clicked, body, [titleBox, commandBox, working, rebuild] {
    std::string title = titleBox->text().trimmed().toStdString();
    std::string command = commandBox->text().trimmed().toStdString();
    // A command of blanks adds nothing and leaves both boxes as they are.
    if (command.empty()) return;
    working->push_back({title.empty() ? command : title, command});
    titleBox->clear();
    commandBox->clear();
    (*rebuild)();
  });  // the add button keeps the rebuild; the rows' buttons hold it weakly
  modal->SetContent(body);
  modal->AddButton(UI::Tr("취소"), false, {}, std::nullopt, true, false);
  modal->AddButton(UI::Tr("저장"), true, [working] { Save(*working); });
  return modal;
}

std::optional<bool> Snippets::Edit(QWidget* owner) {
  std::unique_ptr<UI::Modal> modal(MakeEditor(owner));
  return modal->ShowModal();
}

}  // namespace Pylonar::Ssh
