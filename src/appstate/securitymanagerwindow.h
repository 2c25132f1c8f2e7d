// The security manager's window as the main window sees it: the main window tells it when its
// language changes and passes on its "open work folder" item. The security manager's form
// implements it. Qt-free.
#pragma once

namespace zel {

class SecurityManagerWindow {
 public:
  virtual ~SecurityManagerWindow() = default;
  // The main window shows a language (at the start and at every change): the window asks the
  // main window for it and captions itself in Simplified Chinese (0) or English (1); any other
  // index changes nothing.
  virtual void LanguageChanged() = 0;
  // Opens the program's work folder (made when missing) in the desktop.
  virtual void OpenWorkFolder() = 0;
};

}  // namespace zel
