// Keys and resizes for a running App: the window previews every key and passes the App's keys
// on through the engine's AppInputEvent.
#include <QApplication>
#include <QKeyEvent>

#include "mainwindow/TZelvaneForm.h"
#include "mainwindow/portcontrol.h"
#include "serial/rscom.h"
#include "thumbsim1/sim.h"

// ---------------------------------------------------------------- keys and resizes for the App

namespace {

// The virtual-key code of a Qt key that the App gets on key down; 0 for any other.
int VirtualKeyOf(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Up:
      return zel::VK_UP;
    case Qt::Key_Down:
      return zel::VK_DOWN;
    case Qt::Key_Left:
      return zel::VK_LEFT;
    case Qt::Key_Right:
      return zel::VK_RIGHT;
    case Qt::Key_Backspace:
      return zel::VK_BACK;
    case Qt::Key_Delete:
      return zel::VK_DELETE;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return zel::VK_RETURN;
    case Qt::Key_Escape:
      return zel::VK_ESCAPE;
    default:
      return 0;
  }
}

}  // namespace

void TZelvaneForm::FormKeyDown(int virtualKey) {
  const int ev = zel::AppEventForKeyDown(virtualKey);
  if (ev == zel::kAppInputEscape)
    engine_.SetStopWords(zel::StopKind::Escape, &sim_.Map.SimStopRequest);
  else if (ev >= 0)
    engine_.AppInputEvent = ev;
}

void TZelvaneForm::FormKeyPress(char c) {
  const int ev = zel::AppEventForChar(c);
  if (ev >= 0) engine_.AppInputEvent = ev;
}

void TZelvaneForm::FormResize() {
  const int ev = zel::AppEventForResize(engine_.AppInputEvent.load(), engine_.OnSerialThreadFlag.load());
  if (ev >= 0) engine_.AppInputEvent = ev;
  RefreshCaption();
}

// The key preview: a key pressed in this window (or one of its controls) is seen here first
// and then goes on to the control.
bool TZelvaneForm::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress) {
    // A key goes first to the focused control of the window (or to the window itself) and,
    // when that control leaves it, on to its parents; the application's filter sees every
    // one of these deliveries, so only the first is taken.
    QWidget* first = QApplication::focusWidget();
    if (!first || first->window() != this) first = this;
    if (watched == first) {
      auto* k = static_cast<QKeyEvent*>(e);
      FormKeyDown(VirtualKeyOf(k->key()));
      const QString text = k->text();
      if (text.size() == 1 && text[0].unicode() < 0x80) FormKeyPress(static_cast<char>(text[0].unicode()));
    }
  }
  return QMainWindow::eventFilter(watched, e);
}
