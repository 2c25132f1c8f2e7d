#include "app/startup.h"

#include <QPlainTextEdit>

#include "forms/TDB9HelpBox.h"
#include "forms/TFormAbout.h"
#include "mainwindow/TZelvaneForm.h"
#include "rsa/TfmCppFunc.h"
#include "security/TKeysForm.h"
#include "security/TfrmSelectIndex.h"
#include "security/securitycontext.h"

std::vector<std::string> CreateStartupForms(zel::rscom& engine) {
  std::vector<std::string> order;
  auto note = [&order](QObject* o) { order.push_back(o->objectName().toStdString()); };
  ZelvaneForm = new TZelvaneForm(engine);
  note(ZelvaneForm);
  // The security manager reaches the main window's language and log memo through its context.
  zel::SecurityContext& security = zel::TheSecurityContext();
  security.languageIndex = [] { return ZelvaneForm ? ZelvaneForm->LanguageIndex : 1; };
  security.log = [](const std::string& line) {
    if (ZelvaneForm) ZelvaneForm->reResult->appendPlainText(QString::fromStdString(line));
  };
  security.clearLog = [] {
    if (ZelvaneForm) ZelvaneForm->reResult->clear();
  };
  note(new TKeysForm(ZelvaneForm, security));
  note(new TfrmSelectIndex(ZelvaneForm));
  note(new TDB9HelpBox(ZelvaneForm));
  note(CreateFmCppFunc(ZelvaneForm));
  note(new TFormAbout(ZelvaneForm));
  NeighbourForms n;
  n.keysForm = KeysForm;
  n.db9HelpBox = DB9HelpBox;
  n.formAbout = FormAbout;
  n.setKeysFormLanguage = [](int language) { SetKeysFormLanguage(KeysForm, language); };
  n.openKeyDir = [] {
    if (KeysForm) KeysForm->btnOpenKeyDirClick();
  };
  ZelvaneForm->SetNeighbourForms(n);
  return order;
}

void DestroyStartupForms() {
  // The other forms are children of the main window and go with it, after its shut-down
  // has stopped the serial engine.
  delete ZelvaneForm;
  ZelvaneForm = nullptr;
}
