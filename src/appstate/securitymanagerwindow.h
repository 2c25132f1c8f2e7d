// The security manager's window as the main window sees it: the main window passes on its
// language and its "open work folder" item. The security manager's form implements it. Qt-free.
#pragma once

namespace zel {

class SecurityManagerWindow {
 public:
  virtual ~SecurityManagerWindow() = default;
  // Captions in Simplified Chinese (0) or English (1); any other index changes nothing.
  virtual void SetLanguage(int languageIndex) = 0;
  // Opens the program's work folder (made when missing) in the desktop.
  virtual void OpenWorkFolder() = 0;
};

}  // namespace zel
