// The receive pane of the main window: the log view reResult and Timer1, whose tick drains the
// serial engine's receive ring into the view and the receive log; the re-render after a change
// of the display format, the receive history and the caps on it and on the view; the status
// texts; the engine's output lines; and the log view's side of the App's host window. The pane
// owns the auto-save switch and the log view's font; the window's settings record takes them
// from it.
#pragma once
#include <QObject>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "mainwindow/mainsettings.h"
#include "mainwindow/rxview.h"

class QAction;
class QPlainTextEdit;
class QTimer;
class QWidget;

namespace zel {
class rscom;
}

class TReceivePane : public QObject {
  Q_OBJECT
 public:
  // What the tick asks of the port side of the window.
  class PortWatch {
   public:
    virtual ~PortWatch() = default;
    // The selected port's name, which names the receive log (empty when none is selected).
    virtual std::string SelectedName() const = 0;
    // Runs after each tick's receive work: a failed open or a lost port drops the wish to
    // have the port open.
    virtual void DropWishOnFailedPort() = 0;
    // Runs on each tick while an App runs (the receive work waits for its end): the settings
    // item and the port shown follow the engine, as between Apps.
    virtual void FollowEngine() = 0;
  };

  // viewParent holds the log view (the form lays it out); the timers are the pane's children.
  TReceivePane(QWidget* viewParent, zel::rscom& engine, PortWatch& port, QObject* parent);

  // The log view, for the form's layout and the App screen's overlay.
  QPlainTextEdit* View() const { return reResult_; }
  // What the log view shows.
  QString Text() const;

  // Timer1 runs from the end of the window's start-up to its destruction; Stop also ends a
  // running re-render and the pending memory trim.
  void Start();
  void Stop();
  // Timer1's tick: the receive work, the modem lines and the port watch.
  void Timer1Timer();

  // The display format (zel::RxDisplayMode); a change redraws the view from the history.
  int32_t DisplayMode() const { return rx_.fmt.DisplayMode; }
  void SetDisplayMode(int32_t mode);
  void menuAsciiClick() { SetDisplayMode(zel::kDisplayAscii); }
  void MenuASCIIwithtimestampbeforeCRClick() { SetDisplayMode(zel::kDisplayAsciiStamped); }
  void menuHEXClick() { SetDisplayMode(zel::kDisplayHex); }
  void menuHEXWithTimeStampCodeClick() { SetDisplayMode(zel::kDisplayHexStamped); }
  // The auto-save switch of the receive log, shown by the item's check mark.
  void menuAutoSaveLogs1Click(QAction* item);
  bool AutoSaveLogs() const { return autoSaveLogs_; }
  void SetAutoSaveLogs(bool on) { autoSaveLogs_ = on; }
  // A double click on the log view: does nothing (the view selects a word as it always does).
  void reResultDblClick() {}
  // True while a requested redraw has not been started; Redrawn: none is requested or running.
  bool RedrawRequested() const { return rx_.RerenderRequest != 0; }
  bool Redrawn() const { return !RedrawRequested() && !rx_.Rerendering(); }

  // The received bytes counted, and the receive history's text size.
  uint32_t ReceivedCount() const { return rx_.fmt.ReceivedCount; }
  size_t HistoryBytes() const { return rx_.History().Bytes(); }
  // Keeps a chunk in the history without showing it (a redraw shows it).
  void AddToHistory(uint32_t startTimeSec, const zel::RxChunk& chunk);
  // The window's status texts (none of its controls shows them): [0] "R:" + received count,
  // [1] "S:" + sent count, [2] the modem lines or the last port error, [3] the port state.
  const std::string& StatusText(size_t i) const { return statusTexts_.at(i); }

  // The caps of the history and the log view together (tests make them small), and of the
  // log view alone (characters).
  void SetReceiveViewCap(size_t bytes);
  void SetLogViewCap(size_t chars);
  // Empties the log view; its memory goes back to the system once the view stays quiet.
  void ClearLogView();
  // Appends 8-bit text on a line of its own, after the text so far (which may end in the
  // middle of a line).
  void AppendOnOwnLine(const std::string& gbk);

  // The engine's lines and status texts in the log view (GUI thread only).
  void AddStatusLine();
  void ShowOutputLines();
  void ShowPortErrorText();
  void ShowPortStateText();
  void ShowSentCount();

  // The log view's side of the App's host window. A log line stays in the view when the
  // engine's lines are shown again, at its place among them; the header stands for the whole
  // view above the engine's lines, so setting it (or clearing the log) lets the kept lines go.
  void AppendLogLine(const std::string& utf8);
  void ClearLog();
  std::string LogText() const;
  std::string LogHeaderText() const { return logHeaderText_; }
  void SetLogHeaderText(const std::string& text);
  // While a main App runs the tick leaves the receive view alone.
  void SetAppRunning(bool running) { appRunning_ = running; }

  // The log view's font and colour (the settings file keeps them), and its word wrap and
  // scroll bars (bits 4, 2 and 1 of the layout flags).
  zel::LogFontSettings LogFont() const;
  void SetLogFont(const zel::LogFontSettings& f);
  void ApplyLayoutFlags(int flags);

  // The longest of Timer1's ticks and the re-render's slices (the receive work), wall and CPU
  // time, for the benchmark; ResetLongestTick starts a new measurement.
  uint64_t LongestTickUs() const { return longestTickUs_; }
  uint64_t LongestTickCpuUs() const { return longestTickCpuUs_; }
  void ResetLongestTick();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  int ProcessReceivedData();
  // A running re-render's further slices between ticks.
  void RerenderMore();
  // Runs one piece of receive work under the reentry guard and takes its time into the figures.
  template <typename Work>
  bool Timed(Work&& work);
  void AppendToLogView(std::string_view gbk);
  void TrimLogView();
  // The log lines kept since the header go (the header now stands for them, or the log is empty).
  void ForgetLogLines();

  zel::rscom& engine_;
  PortWatch& port_;
  QPlainTextEdit* reResult_ = nullptr;
  QObject* viewport_ = nullptr;  // reResult_'s viewport, which the filter watches
  QTimer* timer1_ = nullptr;
  QTimer* rerenderTimer_ = nullptr;
  QTimer* memoryTrimTimer_ = nullptr;
  zel::ReceiveView rx_;
  std::array<std::string, 8> statusTexts_;
  std::string logHeaderText_;  // the text above the output lines
  // The log lines appended since the header was set, each with the number of output lines
  // shown above it; their characters, kept below the view's cap.
  struct KeptLogLine {
    size_t afterOutputLines;
    QString text;
  };
  std::deque<KeptLogLine> logSinceHeader_;
  size_t logSinceHeaderChars_ = 0;
  size_t shownOutputLines_ = 0;  // output lines the view showed at its last render
  bool appRunning_ = false;
  bool autoSaveLogs_ = false;
  zel::LogFontSettings font_;  // as last set; the view's own font fills in the rest
  bool timerReentryGuard_ = false;
  bool logNoteShown_ = false;
  uint64_t longestTickUs_ = 0, longestTickCpuUs_ = 0;
};
