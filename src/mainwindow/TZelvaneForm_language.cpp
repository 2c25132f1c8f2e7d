// Languages: ApplyLanguage re-captions the window and rebuilds the port-settings text, the
// settings check marks, the caption and the application title.
#include <QAction>
#include <QApplication>
#include <QLibraryInfo>
#include <QMenu>
#include <QTranslator>

#include "mainwindow/TZelvaneForm.h"
#include "platform/ansi.h"
#include "util/language.h"

namespace {

// The maker's site named in the caption.
constexpr char kMakerSite[] = "zelvane.example.org";

// The RunApp item's captions while an App runs and while a load is in progress (what a click
// does then: stop the running App, cancel the load). Idle, it shows its row's captions, which
// it takes whenever the language changes.
const zel::Bilingual kRunItemBusyCaptions[] = {
  /* Running */ {"停止App", "StopApp"},
  /* Loading */ {"取消", "Cancel"},
};

}  // namespace

QString TZelvaneForm::RunItemCaption(RunItem state, int language) const {
  if (state == RunItem::Idle) return menuItems_.Caption(MenuRole::RunApp, language);
  return QString::fromUtf8(zel::PickLanguage(language, kRunItemBusyCaptions[static_cast<int>(state) - 1]));
}

void TZelvaneForm::ApplyCaptionTable(int language) {
  if (!zel::HasTexts(language)) return;
  menuItems_.ApplyCaptions(language);
  // The RunApp item goes on offering what a click does now (stop the App, cancel the load).
  ShowRunItem(runItemState_);
  const std::string site = kMakerSite;
  // The hidden update item names the site after its resource caption, or around it in Chinese.
  const QString siteText = QString::fromStdString(site);
  menuItems_.Item(MenuRole::NewVersion)
      .setText(zel::PickLanguage(language, QString::fromUtf8("从") + siteText + QString::fromUtf8("下载新版本"),
                                 menuItems_.Caption(MenuRole::NewVersion, 1) + " " + siteText));
  captionTail_ = "--ZelvaneV0.109--" + site;
  if (language == 0) captionTail_ += zel::Utf8ToAnsi(" 泽尔万开源网");
  ApplyQtTranslation(language);
}

void TZelvaneForm::ApplyQtTranslation(int language) {
  // Qt's own dialog texts ("Look in", "File name", "Open", "Cancel") follow the language:
  // the system's qtbase translation for Simplified Chinese, none for English.
  if (language == 0 && !qtTranslator_) {
    auto t = std::make_unique<QTranslator>();
    if (!t->load("qtbase_zh_CN", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) return;
    QCoreApplication::installTranslator(t.get());
    qtTranslator_ = std::move(t);
  } else if (language == 1 && qtTranslator_) {
    QCoreApplication::removeTranslator(qtTranslator_.get());
    qtTranslator_.reset();
  }
}

int TZelvaneForm::ApplyLanguage(int language) {
  // The port's settings text, its check marks and the port menu's captions.
  Ports().ApplyLanguage();
  // The menu captions of the language.
  ApplyCaptionTable(language);
  // The window caption and the application title carry the selected port's caption.
  ShowPortCaption(Ports().TitleCaption(), "_Zelvan");
  return 0;
}

void TZelvaneForm::ShowPortCaption(const std::string& portCaption, const char* titleSuffix) {
  captionText_ = portCaption + "  " + captionTail_;
  RefreshCaption();
  applicationTitle_ = portCaption + titleSuffix;
}

void TZelvaneForm::SetLanguage(int language) {
  language_.Set(language);
  ApplyLanguage(language);
  if (neighbours_.keysManager) neighbours_.keysManager->LanguageChanged();
}

void TZelvaneForm::menuEnglishClick() { SetLanguage(1); }

void TZelvaneForm::menuSimplifiedChineseClick() { SetLanguage(0); }
