// SIGINT, SIGTERM and SIGHUP end the program as closing its main window does: the signal
// handler only writes the signal's number into a pipe, and the pipe's reader on the GUI
// thread asks for the close, so the settings are saved, the simulation buffer is emptied and
// the local socket is removed on the usual road. A signal that comes 3 s or more after the
// first while the program still runs ends the process at once by the signal's default action,
// the serial ports released first. A SIGHUP or SIGINT ignored when the program starts (nohup,
// a background job of a script) stays ignored.
#pragma once
#include <QObject>

#include <functional>

class QSocketNotifier;

class TerminationSignals : public QObject {
 public:
  // Installs the handlers of the three signals; onSignal runs on the GUI thread once for
  // every signal that arrived. One object at a time.
  explicit TerminationSignals(std::function<void(int)> onSignal, QObject* parent = nullptr);
  // Puts the handlers that were there before back and closes the pipe.
  ~TerminationSignals() override;
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // False when the pipe could not be made (the signals then keep their default action).
  bool Installed() const { return notifier_ != nullptr; }

 private:
  void Drain();
  std::function<void(int)> onSignal_;
  QSocketNotifier* notifier_ = nullptr;
};
