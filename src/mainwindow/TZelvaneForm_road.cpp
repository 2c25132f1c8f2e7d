// The main window's part of the loading road: the selection-mode items, the resets after
// every load and the banner after a failed one. The road itself (LoadAndRunApp, the busy
// count and the stop requests) is plain C++ in the App platform, reached through RunAppHook.
#include <QAction>
#include <QPainter>

#include <string>

#include "mainwindow/TZelvaneForm.h"

namespace {

// 0x00BBGGRR, the colour encoding of ScreenColors.
uint32_t ColorRefOf(const QColor& c) {
  return static_cast<uint32_t>(c.red()) | static_cast<uint32_t>(c.green()) << 8 |
         static_cast<uint32_t>(c.blue()) << 16;
}

const char* const kSelectModeItems[4] = {"menuOpenAll", "menuOpenAppOnly", "menuOpenCodeOnly",
                                         "menuUseLastAppAndCode"};

}  // namespace

void TZelvaneForm::SetAppSelectMode(int mode) {
  if (mode < 0 || mode > 3) return;
  AppSelectMode = mode;
  if (QAction* a = Item(kSelectModeItems[mode])) a->setChecked(true);
}

void TZelvaneForm::menuOpenAllClick() { SetAppSelectMode(0); }
void TZelvaneForm::menuOpenAppOnlyClick() { SetAppSelectMode(1); }
void TZelvaneForm::menuOpenCodeOnlyClick() { SetAppSelectMode(2); }
void TZelvaneForm::menuUseLastAppAndCodeClick() { SetAppSelectMode(3); }

void TZelvaneForm::ResetAfterLoad() {
  const QPalette pal = palette();
  ScreenColors[0] = ColorRefOf(pal.color(QPalette::Button));
  ScreenColors[1] = ColorRefOf(pal.color(QPalette::WindowText));
  ScreenColors[2] = 0x000080;  // maroon
  ScreenColors[3] = 0x0000FF;  // red
  HoveredLogRegion = 0;
  HoveredScreenRegion = 0;
  while (!LogRegionList.empty()) LogRegionList.pop_back();
  while (!ScreenRegionList.empty()) ScreenRegionList.pop_back();
}

void TZelvaneForm::DrawLoadFailBanner() {
  ProgressPos = 0;
  ProgressTotal = 0;
  RefreshCaption();
  const QPalette pal = palette();
  BannerBitmap = QImage(1600, 256, QImage::Format_RGB888);
  BannerBitmap.fill(pal.color(QPalette::Button));
  QPainter p(&BannerBitmap);
  QFont f = font();
  f.setPixelSize(14);
  p.setFont(f);
  p.setPen(pal.color(QPalette::WindowText));
  auto line = [&](int x, int y, const std::string& utf8) {
    p.drawText(x, y + 14, QString::fromUtf8(utf8).left(256));
  };
  line(8, 8, "Zelvane开源串口下载平台");
  line(8, 24, "Serial terminal and App download platform.");
  line(8, 40, "Free use.");
  line(80, 40,
       "WindowsVersion:" + std::to_string(OsMajorVersion) + "." + std::to_string(OsMinorVersion) +
           ",ZelvaneVersion:" + FileVersionText);
  p.end();
  PaintAppScreen();
}
