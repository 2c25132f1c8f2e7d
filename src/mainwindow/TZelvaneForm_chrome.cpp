// Window chrome: the caption, the layout of the log view and the screen panel, the log
// view's font and the window geometry that the settings keep.
#include <QAction>
#include <QBoxLayout>
#include <QDialog>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>

#include <algorithm>
#include <optional>

#include "mainwindow/TZelvaneForm.h"
#include "mainwindow/menurows_qt.h"
#include "mainwindow/screenpanel_qt.h"
#include "platform/ansi.h"
#include "platform/uiservices.h"
#include "platform/uiservices_qt.h"
#include "platform/windowplace_qt.h"

// The caption: the percentage before the caption text while a progress is set; then the
// progress bar, which follows every caption refresh.
void TZelvaneForm::RefreshCaption() {
  const auto& p = captionProgress_;
  setWindowTitle(QString::fromUtf8(zel::AnsiToUtf8(zel::WindowCaptionText(captionText_, p.text, p.total))));
  progressStrip_->ShowBar(zel::LayOutProgressBar(width(), TProgressStrip::kHeight, p.pos, p.total));
}

void TZelvaneForm::SetCaptionProgress(uint32_t pos, uint32_t total, const std::string& text) {
  captionProgress_.pos = pos;
  captionProgress_.total = total;
  captionProgress_.text = text;
}

void TZelvaneForm::EndCaptionProgress() {
  captionProgress_.total = 0;
  RefreshCaption();
}

QWidget* TZelvaneForm::ProgressStrip() const { return progressStrip_; }

const zel::ProgressBarLayout& TZelvaneForm::ProgressBar() const { return progressStrip_->Bar(); }

void TZelvaneForm::ApplyLayout() {
  const int flags = settings_.values.LayoutFlags;
  menuItems_.Tick(zel::MenuSetting::LayoutFlag, static_cast<uint32_t>(flags));
  receive_->ApplyLayoutFlags(flags);
  QBoxLayout* box = contentBox_;
  // The log view is the layout's first widget, the panel its second.
  static const QBoxLayout::Direction kDirection[4] = {QBoxLayout::BottomToTop, QBoxLayout::TopToBottom,
                                                      QBoxLayout::RightToLeft, QBoxLayout::LeftToRight};
  const int side = settings_.values.StatusBarPosition & 3;
  if (box) box->setDirection(kDirection[side]);
  // The room the panel gets is reckoned from the window's least size with its parts as they are.
  SettleLeastSize();
  screenPanel_->Place(side, PanelExtentOnScreen());
  if (box) box->activate();
  // The banner takes the panel's size, keeping what it shows.
  screenPanel_->FitBanner();
}

// An App's panel extent is kept below 8192 pixels, as its other sizes are: a larger one would
// ask the window and the banner for more pixels than a display or memory holds.
void TZelvaneForm::ApplyAppLayout(int32_t layoutFlags, int32_t statusBarPosition, int32_t statusBarWidth) {
  constexpr int32_t kMaxAppPanelExtent = 8191;
  settings_.values.LayoutFlags = layoutFlags;
  settings_.values.StatusBarPosition = statusBarPosition;
  settings_.values.StatusBarWidth = std::min(statusBarWidth, kMaxAppPanelExtent);
  ApplyLayout();
}

// The panel's extent on the screen is the stored one as far as the screen leaves room for it
// beside the window's frame and the least the rest of the window takes (the menu's rows, the
// progress strip, also while it is hidden, and the least log view), so the whole window fits
// on the screen; the stored value stays for a larger screen. The room changes with the frame,
// which a window manager reports late.
int TZelvaneForm::PanelExtentOnScreen() const {
  const int stored = std::max(0, settings_.values.StatusBarWidth);
  const QScreen* scr = screen();
  if (!scr) return stored;
  const QRect area = scr->availableGeometry();
  const QMargins frame = zel::WindowPlacement::FrameMargins(this);
  // The window's least size less the panel's own part of it.
  const QSize least = minimumSizeHint();
  const QWidget* panel = screenPanel_->Panel();
  const QWidget* strip = progressStrip_;
  const int room = (settings_.values.StatusBarPosition & 3) < 2
                       ? area.height() - frame.top() - frame.bottom() - (least.height() - panel->minimumHeight()) -
                             (strip->isHidden() ? TProgressStrip::kHeight : 0)
                       : area.width() - frame.left() - frame.right() - (least.width() - panel->minimumWidth());
  return std::min(stored, std::max(0, room));
}

// The window's least size follows its parts now, not when the layouts' posted requests run:
// the central area's layout first, then the window's own.
void TZelvaneForm::SettleLeastSize() {
  if (QWidget* central = centralWidget()) {
    if (central->layout()) central->layout()->activate();
    central->updateGeometry();
  }
  if (layout()) layout()->activate();
}

// A window manager's frame comes after the window is shown, with a move or a resize of the
// window: the panel then takes the room that is left, and the window, which its old least size
// kept too large, is fitted on the screen again.
void TZelvaneForm::FitPanelToScreen() {
  const int extent = PanelExtentOnScreen();
  if (screenPanel_->Extent() == extent) return;
  screenPanel_->Place(settings_.values.StatusBarPosition & 3, extent);
  SettleLeastSize();
  screenPanel_->FitBanner();
  if (isVisible()) zel::WindowPlacement::Of(this).KeepOnScreen();
}

void TZelvaneForm::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  FitPanelToScreen();
  FormResize();
}

void TZelvaneForm::moveEvent(QMoveEvent* e) {
  QMainWindow::moveEvent(e);
  FitPanelToScreen();
}

// ---------------------------------------------------------------- menu commands

void TZelvaneForm::menuOpenWorkDirClick() {
  if (neighbours_.keysManager) neighbours_.keysManager->OpenWorkFolder();
}

// Shows the security manager; one that is open already, behind other windows, comes to the
// front and takes the focus (show() alone changes nothing for a visible window). A minimised
// one is restored first, to the state it had before (maximised stays maximised): raising and
// activating an iconic window leaves it iconic.
void TZelvaneForm::menuZel350KeysManagerClick() {
  QWidget* form = neighbours_.keysForm;
  if (!form) return;
  if (form->windowState() & Qt::WindowMinimized)
    form->setWindowState((form->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  form->show();
  form->raise();
  form->activateWindow();
}

void TZelvaneForm::menuSelectFontClick() {
  const zel::LogFontSettings current = receive_->LogFont();
  std::optional<zel::FontChoice> chosen = zel::Ui().ChooseFont(zel::FontChoiceFromLogFont(current));
  if (!chosen) return;  // cancelled: nothing changes
  receive_->SetLogFont(zel::LogFontFromFontChoice(*chosen, current));
}

// The width of 600 pixels; the window keeps its outer height (the menu may take another
// number of rows at the new width, and the client area below it takes what they leave), raised
// only when the menu's rows at 600 pixels and the least client area need more. The whole window
// comes back on the screen. A maximised window cannot take a width and stay maximised: taking
// it makes the window a normal one, as high as it was as far as the screen leaves room for the
// whole window (a window manager may draw a normal window's frame higher than a maximised one's;
// the placement fits the window again when that frame comes).
void TZelvaneForm::menuResetInterfaceClick() {
  constexpr int kResetWidth = 600;
  const int clientHeight = height() - MenuRows().heightForWidth(kResetWidth);
  zel::WindowPlacement::Of(this).Place(zel::WindowPlacement::Of(this).FrameCorner(), {kResetWidth, clientHeight});
  // A new geometry ends the maximised state by itself; one that was already 600 pixels wide
  // ends it here.
  if (isMaximized()) setWindowState(windowState() & ~Qt::WindowMaximized);
}

void TZelvaneForm::ToggleLayoutFlag(uint32_t bit) {
  settings_.values.LayoutFlags ^= static_cast<int>(bit);
  ApplyLayout();
}

void TZelvaneForm::SetStatusBarPosition(uint32_t side) {
  settings_.values.StatusBarPosition = static_cast<int>(side);
  ApplyLayout();
}

void TZelvaneForm::menuDB9PC1Click() {
  if (!neighbours_.db9HelpBox) return;
  neighbours_.db9HelpBox->show();
  neighbours_.db9HelpBox->raise();
}

void TZelvaneForm::menuAboutClick() {
  if (auto* d = qobject_cast<QDialog*>(neighbours_.formAbout))
    zel::ExecDialog(*d);
  else if (neighbours_.formAbout)
    neighbours_.formAbout->show();
}

int TZelvaneForm::OpenInShell(int mode, const std::string& text) {
  return zel::OpenInShell(mode, text, shellOpener_);
}

void TZelvaneForm::OpenInDesktop(int mode, const std::string& utf8) { OpenInShell(mode, zel::Utf8ToAnsi(utf8)); }

zel::WindowGeometry TZelvaneForm::NormalGeometry() const {
  // The client area is the window's less its menu rows; left and top are the frame's
  // corner, where the placement puts it back at the next start.
  zel::WindowGeometry g;
  const bool normal = !isMaximized() && !isMinimized();
  const QRect r = normal ? geometry() : normalGeometry();
  const QMargins frame = zel::WindowPlacement::FrameMargins(this);
  g.clientWidth = r.width();
  g.clientHeight = r.height() - MenuRows().heightForWidth(r.width());
  g.left = r.left() - frame.left();
  g.top = r.top() - frame.top();
  if (normal) {
    // A window still where its placement put it keeps that corner, also when the window
    // manager's frame came after it was put (a close right after the first activation, as
    // a failed start makes, would otherwise save the corner moved by the frame).
    const QPoint corner = zel::WindowPlacement::Of(const_cast<TZelvaneForm*>(this)).FrameCorner();
    g.left = corner.x();
    g.top = corner.y();
  }
  g.windowState = isMinimized() ? 1 : isMaximized() ? 2 : 0;
  return g;
}
