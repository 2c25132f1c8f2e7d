#include "app/startup.h"

#include "app/placeholder_securityforms.h"
#include "forms/TDB9HelpBox.h"
#include "forms/TFormAbout.h"
#include "mainwindow/TZelvaneForm.h"
#include "rsa/TfmCppFunc.h"

std::vector<std::string> CreateStartupForms(zel::rscom& engine, zel::ThumbSim& sim) {
  std::vector<std::string> order;
  auto note = [&order](QObject* o) { order.push_back(o->objectName().toStdString()); };
  ZelvaneForm = new TZelvaneForm(engine, sim);
  note(ZelvaneForm);
  note(new TKeysForm(ZelvaneForm, ZelvaneForm->LanguageIndex));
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
