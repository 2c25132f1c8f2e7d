// Window chrome: the caption, the layout of the log view and the screen panel, the banner,
// the log view's font and the window geometry that the settings keep.
#include <QAction>
#include <QBoxLayout>
#include <QDialog>
#include <QMenuBar>
#include <QPainter>
#include <QResizeEvent>

#include <optional>

#include "appplatform/screen_qt.h"
#include "mainwindow/TZelvaneForm.h"
#include "platform/ansi.h"
#include "platform/uiservices.h"
#include "serial/rscom.h"

// The caption: the percentage before the caption text while a progress is set; then the
// progress bar, which follows every caption refresh.
void TZelvaneForm::RefreshCaption() {
  setWindowTitle(
      QString::fromUtf8(zel::AnsiToUtf8(zel::WindowCaptionText(CaptionText, ProgressText, ProgressTotal))));
  PaintCaptionProgress();
}

void TZelvaneForm::PaintCaptionProgress() {
  if (!progressStrip) return;
  progressStrip->bar = zel::LayOutProgressBar(width(), TProgressStrip::kHeight, ProgressPos, ProgressTotal);
  progressStrip->setVisible(progressStrip->bar.shown);
  progressStrip->update();
}

// A 1-pixel red frame, and inside it the bar filled red with a 2-pixel outline that inverts
// what lies beneath.
void TProgressStrip::paintEvent(QPaintEvent*) {
  if (!bar.shown) return;
  QPainter p(this);
  p.setPen(QPen(QColor(255, 0, 0), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRect(QPoint(bar.outerLeft, bar.outerTop), QPoint(bar.outerRight - 1, bar.outerBottom - 1)));
  if (bar.barRight > bar.barLeft && bar.barBottom > bar.barTop) {
    const QRect r(QPoint(bar.barLeft, bar.barTop), QPoint(bar.barRight - 1, bar.barBottom - 1));
    p.fillRect(r, QColor(255, 0, 0));
    // The 2-pixel outline inside the bar's edges, each pixel inverted.
    p.setCompositionMode(QPainter::RasterOp_NotDestination);
    const int w = std::min(2, r.width()), h = std::min(2, r.height());
    p.fillRect(QRect(r.left(), r.top(), r.width(), h), Qt::black);
    if (r.height() > h)
      p.fillRect(QRect(r.left(), r.bottom() - h + 1, r.width(), std::min(h, r.height() - h)), Qt::black);
    const int innerTop = r.top() + h, innerH = r.height() - 2 * h;
    if (innerH > 0) {
      p.fillRect(QRect(r.left(), innerTop, w, innerH), Qt::black);
      if (r.width() > w)
        p.fillRect(QRect(r.right() - w + 1, innerTop, std::min(w, r.width() - w), innerH), Qt::black);
    }
  }
}

void TZelvaneForm::ApplyLayout() {
  const int flags = settings_.values.LayoutFlags;
  const bool wrap = flags & 4, hbar = flags & 2, vbar = flags & 1;
  if (QAction* a = Item("menuWordWrap")) a->setChecked(wrap);
  if (QAction* a = Item("menuHorizontalScrollBar")) a->setChecked(hbar);
  if (QAction* a = Item("menuVerticalScrollBar")) a->setChecked(vbar);
  receive_->ApplyLayoutFlags(flags);
  QBoxLayout* box = contentBox_;
  // The log view is the layout's first widget, the panel its second.
  static const QBoxLayout::Direction kDirection[4] = {QBoxLayout::BottomToTop, QBoxLayout::TopToBottom,
                                                      QBoxLayout::RightToLeft, QBoxLayout::LeftToRight};
  const int side = settings_.values.StatusBarPosition & 3;
  if (box) box->setDirection(kDirection[side]);
  const int extent = settings_.values.StatusBarWidth < 0 ? 0 : settings_.values.StatusBarWidth;
  if (side < 2) {
    panelAppScr->setMinimumWidth(0);
    panelAppScr->setMaximumWidth(QWIDGETSIZE_MAX);
    panelAppScr->setFixedHeight(extent);
  } else {
    panelAppScr->setMinimumHeight(0);
    panelAppScr->setMaximumHeight(QWIDGETSIZE_MAX);
    panelAppScr->setFixedWidth(extent);
  }
  if (box) box->activate();
  // The banner takes the panel's size, keeping what it shows.
  if (appScreen_) {
    const int panelWidth = std::max(1, panelAppScr->width());
    const int panelHeight = std::max(1, side < 2 ? extent : panelAppScr->height());
    appScreen_->ResizeTarget(1, panelWidth, panelHeight);
  }
  PaintAppScreen();
}

// ---------------------------------------------------------------- the App screen

void TZelvaneForm::PaintAppScreen() {
  if (appScreen_) appScreen_->PaintAppScreen();
}

void TZelvaneForm::RedrawAppScreen() {
  if (appScreen_) appScreen_->RedrawAppScreen();
}

void TZelvaneForm::SetLogReadOnly() {
  if (appScreen_) appScreen_->SetLogReadOnly();
}

void TZelvaneForm::InsertScrActionRegion() {
  if (appScreen_) appScreen_->InsertScrActionRegion();
}

void TZelvaneForm::DeleteScrActionRegion() {
  if (appScreen_) appScreen_->DeleteScrActionRegion();
}

// The caption shows the percentage and its bar, the panel its own bar over the screen.
void TZelvaneForm::SetProgress(uint32_t pos, uint32_t total, const std::string& text) {
  ProgressPos = pos;
  ProgressTotal = total;
  ProgressText = text;
  if (appScreen_) appScreen_->SetProgress(pos, total);
}

// The banner's four lines, drawn with the screen's 16-pixel text into BannerBitmap (target 1,
// at most 256 bytes a line, mode 0), then shown.
void TZelvaneForm::DrawBannerLines(const std::string& title, const std::string& versionLabel) {
  if (!appScreen_) return;
  auto line = [&](uint32_t x, uint32_t y, const std::string& utf8) {
    const std::string gbk = zel::Utf8ToAnsi(utf8);
    appScreen_->Text(0x10000u | x, y, reinterpret_cast<const uint8_t*>(gbk.c_str()), 256, gbk.size() + 1, 0);
  };
  line(8, 8, title);
  line(8, 24, "Serial terminal and App download platform.");
  line(8, 40, "Free use.");
  line(80, 40,
       "WindowsVersion:" + std::to_string(OsMajorVersion) + "." + std::to_string(OsMinorVersion) +
           versionLabel + FileVersionText);
  PaintAppScreen();
}

// The banner is drawn whole: a banner the layout made smaller first gets its full size back.
void TZelvaneForm::DrawBanner() {
  if (!appScreen_) return;
  int width = 0, height = 0;
  {
    const zel::ScreenCanvas& b = appScreen_->BannerBitmap;
    std::lock_guard<std::mutex> lock(b.lock);
    if (b.image.isNull()) return;
    width = b.image.width();
    height = b.image.height();
  }
  if (width < 1600 || height < 64) appScreen_->NewBanner(std::max(1600, width), std::max(256, height));
  DrawBannerLines("泽尔万开源串口下载平台 Zelvane OpenSource ISP PlatForm", ",Zelvane Build:");
}

void TZelvaneForm::ResetAfterLoad() {
  if (!appScreen_) return;
  appScreen_->ResetScreenColors();
  appScreen_->SetLogReadOnly();
  appScreen_->RegionState.Clear();
}

void TZelvaneForm::RedrawBannerAfterFailedLoad() {
  SetProgress(0, 0, "");
  RefreshCaption();
  if (!appScreen_) return;
  appScreen_->NewBanner(1600, 256);
  DrawBannerLines("Zelvane开源串口下载平台", ",ZelvaneVersion:");
}

void TZelvaneForm::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  FormResize();
}

// ---------------------------------------------------------------- menu commands

void TZelvaneForm::menuOpenWorkDirClick() {
  if (neighbours_.openKeyDir) neighbours_.openKeyDir();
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

void TZelvaneForm::menuResetInterfaceClick() { resize(600, height()); }

void TZelvaneForm::menuVerticalScrollBarClick() {
  settings_.values.LayoutFlags ^= 1;
  ApplyLayout();
}

void TZelvaneForm::menuHorizontalScrollBarClick() {
  settings_.values.LayoutFlags ^= 2;
  ApplyLayout();
}

void TZelvaneForm::menuWordWrapClick() {
  settings_.values.LayoutFlags ^= 4;
  ApplyLayout();
}

void TZelvaneForm::menuStatusBarTopClick() {
  settings_.values.StatusBarPosition = 0;
  ApplyLayout();
}

void TZelvaneForm::menuStatusBarBottomClick() {
  settings_.values.StatusBarPosition = 1;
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
  return zel::OpenInShell(mode, text, ShellOpener);
}

zel::WindowGeometry TZelvaneForm::NormalGeometry() const {
  // The client area is the window's less its menu bar; left and top are the outer corner,
  // which move() takes back at the next start.
  zel::WindowGeometry g;
  const QRect r = (isMaximized() || isMinimized()) ? normalGeometry() : geometry();
  g.clientWidth = r.width();
  g.clientHeight = r.height() - menuBar()->height();
  g.left = x();
  g.top = y();
  g.windowState = isMinimized() ? 1 : isMaximized() ? 2 : 0;
  return g;
}

QSize TZelvaneForm::WindowChrome() const {
  // The frame the window manager adds, and the menu bar inside the window.
  const QRect outer = frameGeometry(), inner = geometry();
  return {outer.width() - inner.width(), outer.height() - inner.height() + menuBar()->height()};
}
