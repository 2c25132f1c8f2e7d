#include "forms/TDB9HelpBox.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

TDB9HelpBox* DB9HelpBox = nullptr;

namespace {

constexpr int kWidth = 771;
constexpr int kHeight = 451;

// The bits of one frame as drawn: start, 8 data bits (LSB first), parity, stop.
struct Slot {
  QString label;
  int level;  // 0 or 1 at TTL level
};

// Sample character 0x35 ('5'), LSB first: 1 0 1 0 1 1 0 0; even parity bit 0.
const Slot kFrame[] = {
    {"S", 0},  {"D0", 1}, {"D1", 0}, {"D2", 1}, {"D3", 0}, {"D4", 1},
    {"D5", 1}, {"D6", 0}, {"D7", 0}, {"P", 0},  {"T", 1},
};

void DrawWave(QPainter& p, int x0, int yHigh, int yLow, int bitW, bool inverted, const QString& title,
              const QString& highText, const QString& lowText) {
  QFont small = p.font();
  small.setPixelSize(13);
  small.setBold(false);
  p.setFont(small);
  p.setPen(QColor(30, 30, 30));
  p.drawText(QRect(10, yHigh - 34, 300, 20), Qt::AlignLeft | Qt::AlignVCenter, title);
  // The level labels end left of the idle line, so the waveform never runs through them.
  const int idleStart = x0 - bitW / 2;
  p.drawText(QRect(4, yHigh - 8, idleStart - 10, 16), Qt::AlignRight | Qt::AlignVCenter, highText);
  p.drawText(QRect(4, yLow - 8, idleStart - 10, 16), Qt::AlignRight | Qt::AlignVCenter, lowText);

  // Idle line before and after the frame is logic 1.
  auto yOf = [&](int level) { return (level == 1) != inverted ? yHigh : yLow; };
  QPainterPath path;
  int x = idleStart;
  path.moveTo(x, yOf(1));
  x = x0;
  path.lineTo(x, yOf(1));
  for (const Slot& s : kFrame) {
    path.lineTo(x, yOf(s.level));
    path.lineTo(x + bitW, yOf(s.level));
    x += bitW;
  }
  path.lineTo(x + bitW / 2, yOf(1));
  p.setPen(QPen(QColor(0, 90, 200), 2));
  p.drawPath(path);

  // Bit cells and their names.
  p.setPen(QPen(QColor(160, 160, 160), 1, Qt::DashLine));
  x = x0;
  for (size_t i = 0; i <= std::size(kFrame); ++i, x += bitW) p.drawLine(x, yHigh - 12, x, yLow + 12);
  p.setPen(QColor(30, 30, 30));
  x = x0;
  for (const Slot& s : kFrame) {
    p.drawText(QRect(x, yLow + 12, bitW, 18), Qt::AlignCenter, s.label);
    x += bitW;
  }
}

}  // namespace

QImage TDB9HelpBox::DrawFramePicture() {
  QImage img(kWidth, kHeight, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QFont f = p.font();
  f.setPixelSize(16);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::black);
  p.drawText(QRect(0, 6, kWidth, 24), Qt::AlignCenter,
             QString::fromUtf8("串口一个字符帧的时序 (One character frame)"));

  const int x0 = 180, bitW = 48;
  DrawWave(p, x0, 90, 150, bitW, false, QString::fromUtf8("TTL 电平 (TTL level)"), "1 (+5V/+3.3V)", "0 (0V)");
  DrawWave(p, x0, 260, 320, bitW, true, QString::fromUtf8("RS-232 电平 (RS-232 level)"),
           QString::fromUtf8("0: +3V~+15V"), QString::fromUtf8("1: -3V~-15V"));

  // Time axis with one bit time marked.
  p.setPen(QPen(Qt::black, 1));
  const int yAxis = 380;
  const int axisEnd = x0 + bitW * 23 / 2 + 8;
  p.drawLine(x0 - bitW / 2, yAxis, axisEnd, yAxis);
  p.drawLine(axisEnd - 8, yAxis - 4, axisEnd, yAxis);
  p.drawLine(axisEnd - 8, yAxis + 4, axisEnd, yAxis);
  QFont small = p.font();
  small.setBold(false);
  small.setPixelSize(13);
  p.setFont(small);
  p.drawText(QRect(axisEnd + 4, yAxis - 10, kWidth - axisEnd - 4, 20), Qt::AlignLeft | Qt::AlignVCenter, "t");
  // One bit time marked on the axis, its text wide enough to show whole.
  p.drawLine(x0, yAxis - 6, x0, yAxis + 6);
  p.drawLine(x0 + bitW, yAxis - 6, x0 + bitW, yAxis + 6);
  const int textW = p.fontMetrics().horizontalAdvance("T = 1/Baud Rate") + 8;
  p.drawText(QRect(x0 + bitW / 2 - textW / 2, yAxis + 8, textW, 18), Qt::AlignCenter, "T = 1/Baud Rate");

  p.drawText(QRect(20, 416, kWidth - 40, 32), Qt::AlignLeft | Qt::TextWordWrap,
             QString::fromUtf8("S: 起始位 start bit   D: 数据位 data bits, 低位在前 LSB first   "
                               "P: 校验位 parity bit   T: 停止位 stop bit"));
  return img;
}

TDB9HelpBox::TDB9HelpBox(QWidget* mainWindow) : QWidget(mainWindow, Qt::Window) {
  setObjectName("DB9HelpBox");
  setWindowTitle("DB9HelpBox");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);  // the box sizes itself to the picture
  Image2 = new QLabel(this);
  Image2->setObjectName("Image2");
  Image2->setPixmap(QPixmap::fromImage(DrawFramePicture()));
  Image2->setFixedSize(kWidth, kHeight);
  layout->addWidget(Image2);
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect r = s->availableGeometry();
    move(r.center() - QPoint(kWidth / 2, kHeight / 2));
  }
  DB9HelpBox = this;
}

TDB9HelpBox::~TDB9HelpBox() {
  if (DB9HelpBox == this) DB9HelpBox = nullptr;
}
