// The main window.
#pragma once
#include <QMainWindow>

class TZelvaneForm : public QMainWindow {
  Q_OBJECT
 public:
  explicit TZelvaneForm(QWidget* parent = nullptr);
};
