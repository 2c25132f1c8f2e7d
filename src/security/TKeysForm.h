// The security manager's window: the inputs of the key and file workflows (serial number, key
// text, creator, date-time, key group, slot number, program-count limit), the buttons and the
// pop-up menu that start them, its settings file and its captions in both languages.
//
// The window is thin: handlers turn clicks into calls of the Qt-free security code with the
// SecurityContext and show the results.
#pragma once
#include <QWidget>

#include <functional>
#include <string>

#include "appstate/securitymanagerwindow.h"
#include "security/securitycontext.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace zel {
class SecurityContext;
struct KeyFormSettings;
}  // namespace zel

class TKeysForm : public QWidget, public zel::SecurityManagerWindow, public zel::SecurityManagerBoxes {
  Q_OBJECT
 public:
  // A window of its own, owned by owner (the main window), hidden; its settings loaded from
  // zelvaneKeyFormConfig.ini and its captions in the context's language. It attaches its boxes
  // (edSlotNo, edProgCount, the slot chooser) to the context.
  TKeysForm(QWidget* owner, zel::SecurityContext& ctx);
  // Saves the settings (FormDestroy) and detaches the boxes.
  ~TKeysForm() override;

  zel::SecurityContext& Context() { return ctx_; }

  // The main window's requests (zel::SecurityManagerWindow): the captions of the language the
  // context's window shows (SetKeysFormLanguage) and the work folder opened
  // (btnOpenKeyDirClick).
  void LanguageChanged() override;
  void OpenWorkFolder() override { btnOpenKeyDirClick(); }

  // The boxes (zel::SecurityManagerBoxes): the slot number box edSlotNo in 8-bit text, its
  // pending events processed through QCoreApplication; edProgCount in 8-bit text; the slot
  // chooser frmSelectIndex (SelectSlotDialog) in the context's language.
  std::string SlotText() const override;
  void SetSlotText(const std::string& text) override;
  void ProcessPendingEvents() override;
  std::string ProgCountText() const override;
  int SelectSlot(int& slot, const std::string& purpose, const std::string& extraLine) override;

  // Controls, in tab order; object names are these names.
  QLineEdit* edZel350SN = nullptr;
  QLabel* lbZel350SN = nullptr;
  QPushButton* btnFindZel350 = nullptr;
  QLineEdit* medKeyText = nullptr;
  QLabel* lbKeyText = nullptr;
  QCheckBox* cbShowKeyText = nullptr;
  QComboBox* cbKeyGroup = nullptr;
  QLineEdit* edDateTime = nullptr;
  QLabel* lbDateTime = nullptr;
  QLineEdit* edCreator = nullptr;
  QLabel* lbCreator = nullptr;
  QPushButton* btnCreateKeys = nullptr;
  QPushButton* btnOpenKeyDir = nullptr;
  QPushButton* btnSendRootKey = nullptr;
  QPushButton* btnSetFileKeys = nullptr;
  QLineEdit* edSlotNo = nullptr;
  QLabel* lbSlotNo = nullptr;
  QPushButton* btnGenereteUseKeys = nullptr;
  QLineEdit* edProgCount = nullptr;
  QLabel* lbProgCount = nullptr;
  QPushButton* btnFileConvert = nullptr;
  QMenu* popmenuFileConverts = nullptr;
  QAction* menuKpfToSecKpf = nullptr;
  QAction* menuChangeKpfSlotNo = nullptr;
  QAction* menuRpfToKrpf = nullptr;
  QAction* menuRpf2Kpf = nullptr;
  QAction* menuCreateRandomFile = nullptr;

  // Remembered folders (loaded and saved with the settings).
  std::string LastKupDir;
  std::string LastRPF2KrpfDir;
  std::string LastRPF2KpfDir;

  // The screen's DPI (horizontal, vertical) the geometry keys are made with; tests set their own.
  std::function<int(bool vertical)> screenDpi;

  // Handlers.
  void FormActivate();  // the first activation restores the geometry of the current DPI
  // Saves the settings; a failed write is shown once (later calls do not save again).
  void FormDestroy();
  void cbShowKeyTextClick();
  void btnOpenKeyDirClick();
  void btnFileConvertClick();
  void lbZel350SNClick() {}
  void lbSlotNoClick() {}
  void menuCreateRandomFileClick();
  // Project-file batches: every .rpf of a chosen folder into transfer files, or into
  // programming files.
  void menuRpfToKrpfClick();
  void menuRpf2KpfClick();
  // Programming files (TKeysForm_kpf.cpp): every .Kpf of "PubKpf" secured, and the slot change.
  void menuKpfToSecKpfClick();
  void menuChangeKpfSlotNoClick();
  // Key workflows (TKeysForm_keys.cpp): key creation, use-key generation, command files.
  void btnCreateKeysClick();
  void btnGenereteUseKeysClick();
  void btnSetFileKeysClick();
  // Command disk (TKeysForm_disk.cpp): finding the programmer and sending it a root key.
  void btnFindZel350Click();
  void btnSendRootKeyClick();
  // Where the conversion menu opens: the screen position of the button's top-right corner.
  QPoint FileConvertMenuPoint() const;

  // Runs a workflow that waits: the buttons and the pop-up menu are disabled meanwhile, waits
  // serve the window's events, and closing the program ends every wait as "no answer".
  // Focus goes back to starter (the button that started the work) at the end: Qt moved it on
  // to the next enabled control (the slot box) when the buttons were disabled.
  void RunWaiting(QWidget* starter, const std::function<void()>& workflow);
  bool Waiting() const { return waiting_; }

  zel::KeyFormSettings CurrentSettings() const;

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void ApplySettings(const zel::KeyFormSettings& s);
  void SetControlsEnabled(bool enabled);

  zel::SecurityContext& ctx_;
  // Why the settings file, which is there, could not be read when the form was made (empty
  // when it was read or missing): the form keeps its defaults and never writes over that file.
  std::string settingsUnread_;
  bool firstActivation_ = true;
  bool destroyed_ = false;
  bool waiting_ = false;
  bool raiseWithOwner_ = false;  // shown before its owner: raised once the owner is active
};

// Captions in Simplified Chinese (0) or English (1) on the one form KeysForm, whatever form is
// passed; any other index changes nothing. Returns 0.
int SetKeysFormLanguage(TKeysForm* form, int languageIndex);

extern TKeysForm* KeysForm;
