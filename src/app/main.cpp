#include <QApplication>

#include "mainwindow/TZelvaneForm.h"
#include "platform/uiservices_qt.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("ZelvanetPlatform");
  zel::QtUiServices ui;
  zel::SetUi(&ui);
  TZelvaneForm form;
  ui.SetParent(&form);
  form.show();
  int rc = QApplication::exec();
  zel::SetUi(nullptr);
  return rc;
}
