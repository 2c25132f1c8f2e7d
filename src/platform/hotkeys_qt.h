// Keys F6..F11 that work while another program has the focus: grabbed on the X11 root window
// one by one when the program runs under X11; a key another program holds, and every key
// without X11, is a shortcut of the main window instead.
#pragma once
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <functional>
#include <vector>

class QShortcut;
class QWidget;

namespace zel {

class GlobalHotKeys : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  // onKey receives the Qt key code (Qt::Key_F6 ...) of a pressed hot key.
  GlobalHotKeys(QWidget* window, std::vector<int> qtKeys, std::function<void(int)> onKey);
  ~GlobalHotKeys() override;

  // True when at least one key is grabbed system-wide (X11); false when all are window
  // shortcuts.
  bool IsSystemWide() const { return systemWide_; }
  // True when this key is grabbed system-wide; false when it is a window shortcut.
  bool IsKeySystemWide(int qtKey) const;

  // The handler for a key, as the grab or a shortcut calls it.
  void Trigger(int qtKey) { onKey_(qtKey); }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  void GrabX11();
  void UngrabX11();

  std::vector<int> keys_;
  std::function<void(int)> onKey_;
  std::vector<unsigned> keycodes_;  // X11 keycodes grabbed, parallel to keys_ (0: not grabbed)
  std::vector<QShortcut*> shortcuts_;
  bool systemWide_ = false;
};

}  // namespace zel
