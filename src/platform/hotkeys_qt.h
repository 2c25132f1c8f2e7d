// Keys F6..F11 that work while another program has the focus: grabbed on the X11 root window
// when the program runs under X11, otherwise shortcuts of the main window.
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

  // True when the keys are grabbed system-wide (X11); false when they are window shortcuts.
  bool IsSystemWide() const { return systemWide_; }

  // The handler for a key, as the grab or a shortcut calls it.
  void Trigger(int qtKey) { onKey_(qtKey); }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  bool GrabX11();
  void UngrabX11();

  std::vector<int> keys_;
  std::function<void(int)> onKey_;
  std::vector<unsigned> keycodes_;  // X11 keycodes, parallel to keys_
  std::vector<QShortcut*> shortcuts_;
  bool systemWide_ = false;
};

}  // namespace zel
