#include "security/TKeysForm.h"

#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "platform/ansi.h"
#include "platform/inifile.h"
#include "platform/programdir.h"
#include "platform/uiservices.h"
#include "platform/windowplace_qt.h"
#include "security/TfrmSelectIndex.h"
#include "security/keyformsettings.h"
#include "security/keyrecords.h"
#include "security/randomfile.h"
#include "security/rpfconvert.h"
#include "security/securitycontext.h"
#include "util/fd.h"
#include "util/files.h"

TKeysForm* KeysForm = nullptr;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The design size of the client area (at 96 DPI).
constexpr int kDesignWidth = 638;
constexpr int kDesignHeight = 318;

std::filesystem::path SettingsPath(const zel::SecurityContext& ctx) {
  return ctx.env.ProgramDir() / zel::KeyFormConfigIniName();
}

// Creates the settings file empty when it is missing; an existing file is never touched.
void EnsureSettingsFile(const std::filesystem::path& path) {
  // O_EXCL: a new file of its own, never one through a link planted at the name.
  zel::CreateNewFile(path, 0600);
}

}  // namespace

TKeysForm::TKeysForm(QWidget* owner, zel::SecurityContext& ctx) : QWidget(owner, Qt::Window), ctx_(ctx) {
  if (!KeysForm) KeysForm = this;
  setObjectName("KeysForm");
  setWindowTitle("Zel350 Security Manager");
  screenDpi = [this](bool vertical) {
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? qRound(vertical ? s->logicalDotsPerInchY() : s->logicalDotsPerInchX()) : 96;
  };

  auto edit = [this](const char* name, const char* text) {
    auto* e = new QLineEdit(text, this);
    e->setObjectName(name);
    return e;
  };
  auto label = [this](const char* name, const char* text) {
    auto* l = new QLabel(text, this);
    l->setObjectName(name);
    return l;
  };
  auto button = [this](const char* name, const char* text) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    return b;
  };
  edZel350SN = edit("edZel350SN", "edZel350SN");
  lbZel350SN = label("lbZel350SN", "350SN:");
  lbZel350SN->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  btnFindZel350 = button("btnFindZel350", "FindZel350");
  medKeyText = edit("medKeyText", "medKeyText");
  lbKeyText = label("lbKeyText", "KeyText:");
  cbShowKeyText = new QCheckBox("Show Key Text", this);
  cbShowKeyText->setObjectName("cbShowKeyText");
  cbKeyGroup = new QComboBox(this);
  cbKeyGroup->setObjectName("cbKeyGroup");
  cbKeyGroup->addItems({"1Key/1000FileSlot", "10Key/1000FileSlot", "100Key", "1000Key"});
  edDateTime = edit("edDateTime", "edDateTime");
  lbDateTime = label("lbDateTime", "DateTime:");
  edCreator = edit("edCreator", "Creator");
  lbCreator = label("lbCreator", "Creator:");
  btnCreateKeys = button("btnCreateKeys", "CreateNewKeys");
  btnOpenKeyDir = button("btnOpenKeyDir", "OpenKeyDirectory");
  btnSendRootKey = button("btnSendRootKey", "SendRootKeyOfKT350");
  btnSetFileKeys = button("btnSetFileKeys", "SetFileKeys");
  edSlotNo = edit("edSlotNo", "000");
  lbSlotNo = label("lbSlotNo", "FileNo.ForKpf:");
  btnGenereteUseKeys = button("btnGenereteUseKeys", "GenereteUseKeys");
  edProgCount = edit("edProgCount", "0");
  lbProgCount = label("lbProgCount", "Program Count Limit:");
  btnFileConvert = button("btnFileConvert", "File Convert...");

  popmenuFileConverts = new QMenu(this);
  popmenuFileConverts->setObjectName("popmenuFileConverts");
  auto item = [this](const char* name, const char* text) {
    QAction* a = popmenuFileConverts->addAction(text);
    a->setObjectName(name);
    return a;
  };
  menuKpfToSecKpf = item("menuKpfToSecKpf", "Kpf->SecKpf");
  menuChangeKpfSlotNo = item("menuChangeKpfSlotNo", "Change Slot No of Kpf ");
  menuRpfToKrpf = item("menuRpfToKrpf", "Rpf->Krpf(Make Transfer Rpf By CopyTo Vandrellix)");
  menuRpf2Kpf = item("menuRpf2Kpf", "Rpf->Kpf(Kpf Is Used For KT350, 000-999)");
  menuCreateRandomFile = item("menuCreateRandomFile", "CreateRandomFile");

  auto* grid = new QGridLayout(this);
  grid->addWidget(lbZel350SN, 0, 0);
  grid->addWidget(edZel350SN, 0, 1, 1, 2);
  grid->addWidget(btnFindZel350, 0, 3);
  grid->addWidget(lbKeyText, 1, 0);
  grid->addWidget(medKeyText, 1, 1, 1, 2);
  grid->addWidget(cbShowKeyText, 1, 3);
  grid->addWidget(lbDateTime, 2, 0);
  grid->addWidget(edDateTime, 2, 1);
  grid->addWidget(cbKeyGroup, 2, 2);
  grid->addWidget(btnCreateKeys, 2, 3);
  grid->addWidget(lbCreator, 3, 0);
  grid->addWidget(edCreator, 3, 1);
  grid->addWidget(btnOpenKeyDir, 3, 2);
  grid->addWidget(btnSendRootKey, 3, 3);
  grid->addWidget(lbSlotNo, 4, 0);
  grid->addWidget(edSlotNo, 4, 1);
  grid->addWidget(btnGenereteUseKeys, 4, 2);
  grid->addWidget(btnSetFileKeys, 4, 3);
  grid->addWidget(lbProgCount, 5, 0);
  grid->addWidget(edProgCount, 5, 1);
  grid->addWidget(btnFileConvert, 5, 2);
  QWidget* order[] = {edZel350SN,     btnFindZel350, medKeyText,         cbShowKeyText, cbKeyGroup,
                      edDateTime,     edCreator,     btnCreateKeys,      btnOpenKeyDir, btnSendRootKey,
                      btnSetFileKeys, edSlotNo,      btnGenereteUseKeys, edProgCount,   btnFileConvert};
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  resize(kDesignWidth, kDesignHeight);

  // The key text shows as "*" until it is asked for.
  medKeyText->setStyleSheet("lineedit-password-character: 42");
  cbShowKeyText->setChecked(false);
  cbShowKeyTextClick();

  connect(cbShowKeyText, &QCheckBox::toggled, this, [this] { cbShowKeyTextClick(); });
  ctx_.AttachBoxes(*this);
  using Handler = void (TKeysForm::*)();
  const std::pair<QPushButton*, Handler> buttons[] = {
      {btnOpenKeyDir, &TKeysForm::btnOpenKeyDirClick},
      {btnFileConvert, &TKeysForm::btnFileConvertClick},
      {btnCreateKeys, &TKeysForm::btnCreateKeysClick},
      {btnGenereteUseKeys, &TKeysForm::btnGenereteUseKeysClick},
      {btnSetFileKeys, &TKeysForm::btnSetFileKeysClick},
      {btnFindZel350, &TKeysForm::btnFindZel350Click},
      {btnSendRootKey, &TKeysForm::btnSendRootKeyClick}};
  for (const auto& [button, handler] : buttons) connect(button, &QPushButton::clicked, this, handler);
  const std::pair<QAction*, Handler> items[] = {{menuCreateRandomFile, &TKeysForm::menuCreateRandomFileClick},
                                                {menuRpfToKrpf, &TKeysForm::menuRpfToKrpfClick},
                                                {menuRpf2Kpf, &TKeysForm::menuRpf2KpfClick},
                                                {menuKpfToSecKpf, &TKeysForm::menuKpfToSecKpfClick},
                                                {menuChangeKpfSlotNo, &TKeysForm::menuChangeKpfSlotNoClick}};
  for (const auto& [item, handler] : items) connect(item, &QAction::triggered, this, handler);
  // Serials are kept in upper case from the moment they are typed.
  connect(edZel350SN, &QLineEdit::textEdited, this, [this](const QString& text) {
    const QString upper = Q(zel::UpperAscii(S(text)));
    if (upper == text) return;
    const int cursor = edZel350SN->cursorPosition();
    edZel350SN->setText(upper);
    edZel350SN->setCursorPosition(cursor);
  });

  // Closing the program ends a wait in progress.
  if (owner) owner->installEventFilter(this);
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { ctx_.EndWaits(); });

  const std::filesystem::path path = SettingsPath(ctx_);
  EnsureSettingsFile(path);
  {
    zel::IniFile ini(path);
    settingsUnread_ = ini.ReadProblem();
    ApplySettings(zel::ReadKeyFormSettings(ini));
  }
  SetKeysFormLanguage(this, ctx_.LanguageIndex());
  // A settings file that is there and cannot be read is never taken for a missing one: it is
  // named with the reason on stderr and in a box, in the form's language, and left as it is.
  if (!settingsUnread_.empty()) {
    std::fprintf(stderr, "%s\nThe security manager keeps its defaults and leaves this file as it is.\n",
                 settingsUnread_.c_str());
    ctx_.Ui().MessageBox(
        settingsUnread_ + "\n" +
            ctx_.Text("安全管理器使用默认设置, 此文件保持不变, 本次的设置不保存。",
                      "The security manager keeps its defaults and leaves this file as it is: "
                      "the settings of this run are not saved."),
        S(windowTitle()), zel::MB_OK | zel::MB_ICONWARNING);
  }
}

TKeysForm::~TKeysForm() {
  FormDestroy();
  ctx_.DetachBoxes(*this);
  if (KeysForm == this) KeysForm = nullptr;
}

void TKeysForm::ApplySettings(const zel::KeyFormSettings& s) {
  edCreator->setText(Q(s.edCreator));
  edDateTime->setText(Q(s.edDateTime));
  edZel350SN->setText(Q(s.edZel350SN));
  medKeyText->clear();
  edSlotNo->setText(Q(s.edSlotNo));
  edProgCount->setText(Q(s.edProgCount));
  cbKeyGroup->setCurrentIndex(s.cbKeyGroup >= 0 && s.cbKeyGroup < cbKeyGroup->count() ? s.cbKeyGroup : -1);
  LastKupDir = s.LastKupDir;
  LastRPF2KrpfDir = s.LastRPF2KrpfDir;
  LastRPF2KpfDir = s.LastRPF2KpfDir;
}

zel::KeyFormSettings TKeysForm::CurrentSettings() const {
  zel::KeyFormSettings s;
  s.edCreator = S(edCreator->text());
  s.edDateTime = S(edDateTime->text());
  s.edZel350SN = S(edZel350SN->text());
  s.edSlotNo = S(edSlotNo->text());
  s.edProgCount = S(edProgCount->text());
  s.cbKeyGroup = cbKeyGroup->currentIndex();
  s.LastKupDir = LastKupDir;
  s.LastRPF2KrpfDir = LastRPF2KrpfDir;
  s.LastRPF2KpfDir = LastRPF2KpfDir;
  return s;
}

bool TKeysForm::event(QEvent* e) {
  // Shown again later, the window comes back whole on the screen it is on.
  if (e->type() == QEvent::Show && !firstActivation_) zel::WindowPlacement::Of(this).KeepOnScreen();
  if (e->type() == QEvent::WindowActivate || e->type() == QEvent::Show) FormActivate();
  if (e->type() == QEvent::Show) {
    // It opens in front. Shown with the main window at start, before the window manager has
    // taken the main window, it would end behind it: it is raised again once its owner is
    // active.
    raise();
    activateWindow();
    const auto* owner = parentWidget();
    raiseWithOwner_ = owner && !owner->isActiveWindow();
  }
  if (e->type() == QEvent::Hide) raiseWithOwner_ = false;
  return QWidget::event(e);
}

bool TKeysForm::eventFilter(QObject* watched, QEvent* e) {
  if (waiting_ && watched == parent() && e->type() == QEvent::Close) ctx_.EndWaits();
  if (raiseWithOwner_ && watched == parent() && e->type() == QEvent::WindowActivate) {
    raiseWithOwner_ = false;
    raise();
    activateWindow();
  }
  return QWidget::eventFilter(watched, e);
}

void TKeysForm::FormActivate() {
  if (!firstActivation_) return;
  firstActivation_ = false;
  const std::filesystem::path path = SettingsPath(ctx_);
  EnsureSettingsFile(path);
  zel::IniFile ini(path);
  const QPoint corner = zel::WindowPlacement::Of(this).FrameCorner();
  const zel::KeyFormGeometry current{height(), width(), corner.x(), corner.y()};
  int state = 0;
  const zel::KeyFormGeometry g = zel::ReadKeyFormGeometry(ini, screenDpi(false), current, &state);
  // Left and top are the frame's corner, as the close saves them; the whole window is
  // fitted on the screen (a stored place, or one centred over a main window that reaches
  // below the screen, may lie partly off it).
  zel::WindowPlacement::Of(this).Place({g.left, g.top}, {g.clientWidth, g.clientHeight});
  QCoreApplication::processEvents();
  if (state == 1) setWindowState(windowState() | Qt::WindowMinimized);
  if (state == 2) setWindowState(windowState() | Qt::WindowMaximized);
}

void TKeysForm::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  const std::filesystem::path path = SettingsPath(ctx_);
  // A settings file the form could not read stays as it is; the start said so.
  if (!settingsUnread_.empty()) {
    std::fprintf(stderr, "The security manager's settings were not saved: %s was not read at start.\n",
                 path.c_str());
    return;
  }
  EnsureSettingsFile(path);
  zel::IniFile ini(path);
  // Left and top are the frame's corner, where the placement puts it back at the next start;
  // a closed window has lost its frame, so the frame it had counts.
  const QPoint corner = zel::WindowPlacement::Of(this).FrameCorner();
  const zel::KeyFormGeometry g{height(), width(), corner.x(), corner.y()};
  if (!zel::WriteKeyFormSettings(ini, CurrentSettings(), g, screenDpi(false), screenDpi(true))) {
    // Said on stderr too: at the program's end no box is shown any more.
    std::fprintf(stderr, "The security manager's settings could not be saved: %s\n", path.c_str());
    ctx_.Ui().MessageBox(std::string(ctx_.Text("安全管理器的设置无法保存: ",
                                               "The security manager's settings could not be saved: ")) +
                             path.string(),
                         S(windowTitle()), zel::MB_OK | zel::MB_ICONERROR);
  }
}

void TKeysForm::cbShowKeyTextClick() {
  medKeyText->setEchoMode(cbShowKeyText->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

void TKeysForm::btnOpenKeyDirClick() {
  const std::string folder = ctx_.ExeFolder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  ctx_.env.OpenFolder(folder);
}

QPoint TKeysForm::FileConvertMenuPoint() const {
  const QRect r = btnFileConvert->geometry();
  return btnFileConvert->parentWidget()->mapToGlobal(QPoint(r.x() + r.width(), r.y()));
}

void TKeysForm::btnFileConvertClick() { popmenuFileConverts->popup(FileConvertMenuPoint()); }

void TKeysForm::menuCreateRandomFileClick() { zel::CreateRandomFile(ctx_, S(edProgCount->text())); }

void TKeysForm::menuRpfToKrpfClick() { zel::RpfToKrpfBatch(ctx_, LastRPF2KrpfDir); }

void TKeysForm::menuRpf2KpfClick() { zel::RpfToKpfBatch(ctx_, LastRPF2KpfDir); }

void TKeysForm::SetControlsEnabled(bool enabled) {
  for (QPushButton* b : findChildren<QPushButton*>()) b->setEnabled(enabled);
  popmenuFileConverts->setEnabled(enabled);
  for (QAction* a : popmenuFileConverts->actions()) a->setEnabled(enabled);
}

void TKeysForm::RunWaiting(QWidget* starter, const std::function<void()>& workflow) {
  if (waiting_) return;
  waiting_ = true;
  const QPointer<QWidget> focusBack = starter && starter->hasFocus() ? starter : nullptr;
  SetControlsEnabled(false);
  ctx_.ResetWaits();
  {
    // A wait sleeps in short steps and serves the program's events between them, so the
    // windows stay responsive; it ends early when the program closes.
    const zel::SecurityContext::ServedWaits served(ctx_, [this](unsigned ms) {
      QElapsedTimer t;
      t.start();
      while (!ctx_.Closing() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const qint64 left = ms - t.elapsed();
        if (left > 0) QThread::msleep(static_cast<unsigned long>(left < 10 ? left : 10));
      }
    });
    workflow();
  }
  SetControlsEnabled(true);
  waiting_ = false;
  if (focusBack) focusBack->setFocus(Qt::OtherFocusReason);
}

void TKeysForm::LanguageChanged() { SetKeysFormLanguage(this, ctx_.LanguageIndex()); }

int SetKeysFormLanguage(TKeysForm* form, int languageIndex) {
  (void)form;  // the one instance is captioned, whatever form is passed
  TKeysForm* f = KeysForm;
  if (!f || !zel::HasTexts(languageIndex)) return 0;
  for (const zel::KeyFormCaption& c : zel::kKeyFormCaptions) {
    const QString text = QString::fromUtf8(zel::PickLanguage(languageIndex, c.text));
    const QString name = QString::fromUtf8(c.control);
    if (name == "KeysForm") {
      f->setWindowTitle(text);
    } else if (auto* a = f->findChild<QAction*>(name)) {
      a->setText(text);
    } else if (auto* b = f->findChild<QAbstractButton*>(name)) {
      b->setText(text);
    } else if (auto* l = f->findChild<QLabel*>(name)) {
      l->setText(text);
    }
  }
  return 0;
}

