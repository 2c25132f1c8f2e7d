#include "mainwindow/TZelvaneForm.h"

TZelvaneForm::TZelvaneForm(QWidget* parent) : QMainWindow(parent) {
  setObjectName("TZelvaneForm");
  setWindowTitle("ZelvanetPlatform");
  resize(900, 600);
}
