// Window chrome: the caption, the layout of the log view and the screen panel, the log
// view's font and the window geometry that the settings keep.
#include <QAction>
#include <QBoxLayout>
#include <QDialog>
#include <QResizeEvent>

#include <optional>

#include "mainwindow/TZelvaneForm.h"
#include "mainwindow/menurows_qt.h"
#include "platform/ansi.h"
#include "platform/uiservices.h"
#include "platform/windowplace_qt.h"

// The caption: the percentage before the caption text while a progress is set; then the
// progress bar, which follows every caption refresh.
void TZelvaneForm::RefreshCaption() {
  setWindowTitle(QString::fromUtf8(zel::AnsiToUtf8(screenPanel_->CaptionWithProgress(captionText_))));
  screenPanel_->PaintCaptionProgress(width());
}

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
  const int extent = settings_.values.StatusBarWidth < 0 ? 0 : settings_.values.StatusBarWidth;
  screenPanel_->Place(side, extent);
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

void TZelvaneForm::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  FormResize();
}

// ---------------------------------------------------------------- menu commands

void TZelvaneForm::menuOpenWorkDirClick() {
  if (neighbours_.keysManager) neighbours_.keysManager->OpenWorkFolder();
}

void TZelvaneForm::menuZel350KeysManagerClick() {
  if (neighbours_.keysForm) neighbours_.keysForm->show();
}

void TZelvaneForm::menuSelectFontClick() {
  const zel::LogFontSettings current = receive_->LogFont();
  std::optional<zel::FontChoice> chosen = zel::Ui().ChooseFont(zel::FontChoiceFromLogFont(current));
  if (!chosen) return;  // cancelled: nothing changes
  receive_->SetLogFont(zel::LogFontFromFontChoice(*chosen, current));
}

// The width of 600 pixels with the client area below the menu as high as it is (the menu may
// take another number of rows at the new width), and the whole window back on the screen.
void TZelvaneForm::menuResetInterfaceClick() {
  if (isMaximized() || isMinimized()) setWindowState(Qt::WindowNoState);
  const int clientHeight = height() - MenuRows().heightForWidth(width());
  zel::WindowPlacement::Of(this).Place(zel::WindowPlacement::FrameRect(this).topLeft(), {600, clientHeight});
}

void TZelvaneForm::menuVerticalScrollBarClick() {
  ToggleLayoutFlag(kHandlerNumber<&TZelvaneForm::menuVerticalScrollBarClick>);
}
void TZelvaneForm::menuHorizontalScrollBarClick() {
  ToggleLayoutFlag(kHandlerNumber<&TZelvaneForm::menuHorizontalScrollBarClick>);
}
void TZelvaneForm::menuWordWrapClick() { ToggleLayoutFlag(kHandlerNumber<&TZelvaneForm::menuWordWrapClick>); }

void TZelvaneForm::ToggleLayoutFlag(uint32_t bit) {
  settings_.values.LayoutFlags ^= static_cast<int>(bit);
  ApplyLayout();
}

void TZelvaneForm::menuStatusBarTopClick() {
  SetStatusBarPosition(kHandlerNumber<&TZelvaneForm::menuStatusBarTopClick>);
}
void TZelvaneForm::menuStatusBarBottomClick() {
  SetStatusBarPosition(kHandlerNumber<&TZelvaneForm::menuStatusBarBottomClick>);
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
    d->exec();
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
  g.windowState = isMinimized() ? 1 : isMaximized() ? 2 : 0;
  return g;
}
