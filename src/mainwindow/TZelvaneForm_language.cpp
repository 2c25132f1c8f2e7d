// Languages: ApplyLanguage re-captions the window and rebuilds the port-settings text, the
// settings check marks, the caption and the application title.
#include <QAction>
#include <QApplication>
#include <QLibraryInfo>
#include <QMenu>
#include <QTranslator>

#include "mainwindow/TZelvaneForm.h"
#include "platform/ansi.h"
#include "serial/rscom.h"

namespace {

// The maker's site named in the caption.
constexpr char kMakerSite[] = "zelvane.example.org";

struct CaptionRow {
  const char* item;
  const char* english;
  const char* chinese;  // UTF-8 here; shown as the GBK text it stands for
};

// clang-format off
const CaptionRow kCaptionRows[] = {
  {"menuMiscSetting", "SystemSettings", "系统设置"},
  {"menuOpenWorkDir", "Open Work Directory", "打开工作目录"},
  {"menuZel350KeysManager", "Open KT350 Secure Manager", "显示KT350加密管理界面"},
  {"menuOpenAppCodeMode", "SelectAppCodeMode", "文件选择方式"},
  {"menuOpenAll", "ReSelectAppAndCode", "重新选择App和Code文件"},
  {"menuOpenAppOnly", "SelectAppOnly", "只重新选择App文件"},
  {"menuOpenCodeOnly", "SelectCodeOnly", "只重新选择Code文件"},
  {"menuUseLastAppAndCode", "UseLastAppAndCode,No Select", "用上次的文件,不重新选择"},
  {"menuSelectFont", "Set Display Font of Window", "设置窗口显示字体"},
  {"menuDisplayTips", "Display Tips", "显示小提示"},
  {"menuResetInterface", "Reset Windows Position", "复位窗口位置"},
  {"menuScrollBarStyle", "ScrollBar Style", "横竖滚动条设置"},
  {"menuVerticalScrollBar", "Vertical ScrollBar", "竖滚动条"},
  {"menuHorizontalScrollBar", "Horizontal ScrollBar", "横滚动条"},
  {"menuStatusBarPosition", "StatusBarPosition", "状态窗口位置"},
  {"menuStatusBarTop", "StatusBar OnTop", "状态窗口在顶"},
  {"menuStatusBarBottom", "StatusBar OnBottom", "状态窗口在底"},
  {"menuStatusBarLeft", "StatusBar OnLeft", "状态窗口在左"},
  {"menuStatusBarRight", "StatusBar OnRight", "状态窗口在右"},
  {"menuDB9PC1", "Help For RS232 Level", "串口通信帮助信息"},
  {"menuAbout", "About", "关于..."},
  {"menuStopApp", "Stop", "停止"},
  {"menuLineCmds", "PortCmds", "串口控制"},
  {"menuSetPortPara", "PortSetting:", "串口设置:"},
  {"menuDisplayFormat", "Display Format", "接收显示方式"},
  {"menuDisplayASCII", "&0ASCII", "&0直接显示"},
  {"menuDisplayASCIIwithtimestampbefore0x0D", "&1ASCII with timestamp before 0x0D", "&1带时间戳的直接显示"},
  {"menuDisplayHEX", "&2HEX", "&2十六进制显示"},
  {"menuDisplayHEXwithtimestamp", "&3HEX with timestamp", "&3带时间戳的十六进制显示"},
  {"menuAutoSaveLogs", "AutoSaveReceivedBytesToFile", "自动保存接收内容到文件"},
  {"menuEnumPort", "EnumPort", "搜串口"},
};
// clang-format on

// The RunApp item's captions: what a click does now (load and run, stop the running App,
// cancel the load in progress). The item shows the first one whenever the language changes.
struct RunItemRow {
  const char* english;
  const char* chinese;
};
const RunItemRow kRunItemCaptions[] = {
  /* Idle */ {"RunApp", "启动App"},
  /* Running */ {"StopApp", "停止App"},
  /* Loading */ {"Cancel", "取消"},
};

}  // namespace

QString TZelvaneForm::RunItemCaption(RunItem state, int language) {
  const RunItemRow& r = kRunItemCaptions[static_cast<int>(state)];
  return QString::fromUtf8(language == 0 ? r.chinese : r.english);
}

void TZelvaneForm::ApplyCaptionTable(int language) {
  if (language != 0 && language != 1) return;
  for (const CaptionRow& r : kCaptionRows) {
    if (QAction* a = Item(r.item)) a->setText(QString::fromUtf8(language == 0 ? r.chinese : r.english));
  }
  if (QAction* a = Item("menuLoadRunApp")) a->setText(RunItemCaption(RunItem::Idle, language));
  const std::string site = kMakerSite;
  if (QAction* a = Item("menuGetNewVersion")) {
    a->setText(language == 0
                   ? QString::fromUtf8("从") + QString::fromStdString(site) + QString::fromUtf8("下载新版本")
                   : QString::fromStdString("GetNewVersionFrom " + site));
  }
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
  const std::string portCaption = Ports().SelectedCaption();
  ShowPortCaption(portCaption.empty() ? "NoPort" : portCaption, "_Zelvan");
  return 0;
}

void TZelvaneForm::ShowPortCaption(const std::string& portCaption, const char* titleSuffix) {
  captionText_ = portCaption + "  " + captionTail_;
  RefreshCaption();
  applicationTitle_ = portCaption + titleSuffix;
}

void TZelvaneForm::SetLanguage(int language) {
  settings_.values.LanguageIndex = language;
  engine_.LanguageIndex = language;
  ApplyLanguage(language);
  if (neighbours_.keysManager) neighbours_.keysManager->SetLanguage(language);
}

void TZelvaneForm::menuEnglishClick() { SetLanguage(1); }

void TZelvaneForm::menuSimplifiedChineseClick() { SetLanguage(0); }
