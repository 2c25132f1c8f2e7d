// The help box of the serial port: a picture of how one character travels on a serial line.
#pragma once
#include <QImage>
#include <QWidget>

class QLabel;

class TDB9HelpBox : public QWidget {
  Q_OBJECT
 public:
  // mainWindow is the popup parent: the box stays above it. Hidden until shown from the menu.
  explicit TDB9HelpBox(QWidget* mainWindow = nullptr);
  ~TDB9HelpBox() override;

  // The frame-timing picture, 771 x 451: one character at TTL level and at RS-232 level.
  static QImage DrawFramePicture();

  QLabel* Image2 = nullptr;
};

// The one instance, created at start-up.
extern TDB9HelpBox* DB9HelpBox;
