#include "main/ssh/sftp/folders/ui/window_folders.h"

#include <string_view>

#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "main/ssh/sftp/ui/sftp_panel.h"
#include "main/kit/ui.h"

namespace Pylonar::Sftp {

using UI::Ui;
using L = FolderLists;

// The window's pairs menu and the pairs bar switch the same linked browsing.
static_assert(std::string_view(TransferWindow::LinkedBrowsingKey) == std::string_view(L::LinkedKey));

namespace {

// The window's slot button shows what the tools drew on their own (unplaced) one.
void CopySlotButton(const QToolButton* drawn, QPushButton* shown) {
  shown->setText(drawn->text());
  const bool current = drawn->property("current").toBool();
  shown->setProperty("current", current);
  shown->setStyleSheet(current ? QString("QPushButton { background: %1; color: %2; }")
                                     .arg(Ui::HighlightTone.WithAlpha(45).Color().name(QColor::HexArgb),
                                          Ui::HighlightTone.Color().name())
                               : QString("QPushButton { color: %1; }").arg(Ui::MutedTone.Color().name()));
}

}  // namespace

FolderTools::Window WindowFolders::ToolsOf(TransferWindow& window) {
  FolderTools::Window w;
  w.Owner = &window;
  w.Host = window.SavedHost();
  w.Local = window.Local();
  w.Remote = window.Remote();
  w.Runs = window.Made().Runs;
  w.Group = window.SharedGroup();
  w.PlacesBar = window.PlacesBar();
  w.PairsBar = window.Layout().PairsBar()->parentWidget();
  w.Status = [&window](const QString& text) { window.SetStatus(text); };
  // The middle column is at most 80 px wide: the chips and switches draw small in it always.
  w.Narrow = [] { return true; };
  return w;
}

WindowFolders::WindowFolders(TransferWindow& window) : window_(window), tools_(ToolsOf(window)) {
  // The rails stand above the stretch of the window's rail columns.
  window_.Layout().LeftRail()->insertWidget(0, tools_.Rail(FolderLists::Side::Local));
  window_.Layout().RightRail()->insertWidget(0, tools_.Rail(FolderLists::Side::Remote));
  tools_.RenderPlaces();
}

std::unique_ptr<TransferWindowFolders> WindowFolders::Make(TransferWindow& window) {
  return std::make_unique<WindowFolders>(window);
}

void WindowFolders::RenderPlaces() { tools_.RenderPlaces(); }
void WindowFolders::RenderPairs() { tools_.RenderPairs(); }

void WindowFolders::RenderSlots() {
  tools_.RenderSlots();
  CopySlotButton(tools_.SlotButton(FolderLists::Side::Local), window_.Layout().LocalSlotButton());
  CopySlotButton(tools_.SlotButton(FolderLists::Side::Remote), window_.Layout().RemoteSlotButton());
}

void WindowFolders::FollowLocal() { tools_.FollowLocal(); }
void WindowFolders::FollowRemote() { tools_.FollowRemote(window_.Remote()->Folder()); }

bool WindowFolders::KeyCommand(int digit, Qt::KeyboardModifiers modifiers) { return tools_.KeyCommand(modifiers, digit); }

void WindowFolders::Compare(bool subfolders) { tools_.Compare(subfolders); }

QMenu* WindowFolders::SlotMenu(bool remote, QWidget* owner) {
  QMenu* menu = tools_.SlotMenu(remote ? FolderLists::Side::Remote : FolderLists::Side::Local);
  // Gone once it closes, and with the window at the latest.
  menu->setParent(owner, menu->windowFlags());
  menu->setAttribute(Qt::WA_DeleteOnClose);
  return menu;
}

std::vector<TransferWindowFolders::PairItem> WindowFolders::Pairs() {
  std::vector<PairItem> items;
  const auto& active = tools_.ActivePair();
  for (const auto& pair : L::LoadPairs(window_.SavedHost()))
    items.push_back({pair.Name, pair.Local, pair.Remote, active && *active == pair});
  return items;
}

void WindowFolders::UsePair(size_t position) {
  const auto pairs = L::LoadPairs(window_.SavedHost());
  if (position < pairs.size()) tools_.UsePair(pairs[position]);
}

void WindowFolders::AddPair() { tools_.AddPair(); }

}  // namespace Pylonar::Sftp
