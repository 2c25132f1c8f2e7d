// The security manager's settings file zelvaneKeyFormConfig.ini and its captions in both
// languages, without Qt: the form TKeysForm applies them.
//
// Every remembered value stands in a section named after it under the key "KeySetting"; the
// window geometry in "FormWindow" under keys suffixed with the screen's DPI, so that each DPI
// keeps its own. The key text is never read from or written to the file: an old "medKeyText"
// section is erased at the next save.
#pragma once
#include <string>

#include "util/language.h"

namespace zel {

class IniFile;

struct KeyFormSettings {
  std::string edCreator;
  std::string edDateTime;
  std::string edZel350SN;  // upper-cased on load
  std::string edSlotNo = "000";
  std::string edProgCount = "0";
  int cbKeyGroup = 1;  // outside 0..3: no item selected
  std::string LastKupDir;
  std::string LastRPF2KrpfDir;
  std::string LastRPF2KpfDir;
};

struct KeyFormGeometry {
  int clientHeight = 0;
  int clientWidth = 0;
  int left = 0;
  int top = 0;
};

// The "KeySetting" values; absent ones keep the defaults above.
KeyFormSettings ReadKeyFormSettings(const IniFile& ini);
// The geometry of dpi; each absent or malformed value keeps current's. *windowState gets
// "WindowState" (0 normal, 1 minimised, 2 maximised; default 0).
KeyFormGeometry ReadKeyFormGeometry(const IniFile& ini, int dpi, const KeyFormGeometry& current,
                                    int* windowState);
// Writes the values, the DPIs and the geometry of xdpi in one go (the file is written once)
// and erases a "medKeyText" section. False when the file could not be written.
bool WriteKeyFormSettings(IniFile& ini, const KeyFormSettings& s, const KeyFormGeometry& g, int xdpi,
                          int ydpi);

// The captions SetKeysFormLanguage sets, in order; "KeysForm" is the form itself.
struct KeyFormCaption {
  const char* control;
  Bilingual text;
};
constexpr int kKeyFormCaptionCount = 19;
extern const KeyFormCaption kKeyFormCaptions[kKeyFormCaptionCount];

}  // namespace zel
