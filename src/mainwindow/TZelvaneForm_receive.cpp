// Timer1 and the receive view: the ring drained into the log view and the receive log, the
// display formats, and the operations through which the serial engine writes to the view.
#include <QAction>
#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <time.h>
#include <algorithm>
#include <ctime>

#include "mainwindow/TZelvaneForm.h"
#include "mainwindow/portcontrol.h"
#include "platform/ansi.h"
#include "platform/programdir.h"
#include "serial/rscom.h"
#include "util/clock.h"

namespace {

// The view's note line standing for the older text it dropped.
const QString kLogViewNote = QStringLiteral(
    "[... older received data dropped from the view; the receive log (auto-save) keeps every chunk ...]");

// At most this much is cut from the front of the view at once.
constexpr size_t kTrimStepChars = 256 * 1024;

// A re-render works in slices, so the ring is drained on every tick and a sender never waits
// for a redraw: at most this much formatting time and display text per slice. The tick takes
// one slice and further slices follow as soon as the event loop is free.
constexpr uint64_t kRerenderSliceUs = 10000;
constexpr size_t kRerenderSliceChars = 32 * 1024;

// CPU time of the calling thread: with the wall time it tells the tick's own work from time
// the system gave to other programs.
uint64_t ThreadCpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

}  // namespace

void TZelvaneForm::Timer1Timer() {
  if (appRunning_ || TimerReentryGuard) return;
  TimerReentryGuard = 1;
  const uint64_t startUs = zel::MonotonicUs(), startCpuUs = ThreadCpuUs();
  ProcessReceivedData();
  if (Rx.Rerendering()) rerenderTimer_->start();
  // Modem lines.
  if (engine_.PortState.load() >= 0 && engine_.ModemStatusChanged.exchange(0)) {
    StatusTexts[2] = zel::ModemLineText(engine_.ModemStatus.load());
  }
  // A failed open or a lost port: the wish to have it open is dropped.
  Ports().DropWishOnFailedPort();
  NoteTick(startUs, startCpuUs);
  TimerReentryGuard = 0;
}

// One more slice of a running re-render, between ticks.
void TZelvaneForm::RerenderMore() {
  if (appRunning_ || TimerReentryGuard || !Rx.Rerendering()) return;
  TimerReentryGuard = 1;
  const uint64_t startUs = zel::MonotonicUs(), startCpuUs = ThreadCpuUs();
  Rx.RerenderSlice(kRerenderSliceUs, kRerenderSliceChars);
  NoteTick(startUs, startCpuUs);
  TimerReentryGuard = 0;
  if (Rx.Rerendering()) rerenderTimer_->start();
}

void TZelvaneForm::NoteTick(uint64_t startUs, uint64_t startCpuUs) {
  LastTickUs = zel::MonotonicUs() - startUs;
  LongestTickUs = std::max(LongestTickUs, LastTickUs);
  LongestTickCpuUs = std::max(LongestTickCpuUs, ThreadCpuUs() - startCpuUs);
}

int TZelvaneForm::ProcessReceivedData() {
  // A redraw never holds the ring up: it takes one slice, then what arrived is taken.
  const int rc =
      (Rx.RerenderRequest || Rx.Rerendering()) ? Rx.RerenderSlice(kRerenderSliceUs, kRerenderSliceChars) : 0;
  if (engine_.RxPending() == 0) return rc;
  reResult->setReadOnly(true);
  Rx.fmt.RxDisplayText.clear();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const std::string logPath = zel::ExeDir() + zel::ReceiveLogName(Ports().SelectedName(), local);
  std::string logText;
  zel::RxRecord rec;
  // Records that arrive meanwhile are taken in the same tick, up to one ring's worth so a
  // tick always ends.
  for (uint32_t taken = 0; taken < zel::kRxRingRecords && engine_.PopRxRecord(rec); ++taken) {
    Rx.TakeChunk(engine_.StartTimeSec, zel::RxChunk{rec.time, rec.length, rec.data}, logText);
  }
  if (settings_.values.AutoSaveLogs) zel::AppendReceiveLog(logPath, logText);  // a failed batch is not reported
  Rx.Flush();
  StatusTexts[0] = "R:" + std::to_string(Rx.fmt.ReceivedCount);
  return rc;
}

void TZelvaneForm::AppendToLogView(std::string_view gbk) {
  if (gbk.empty()) return;
  QTextCursor c(reResult->document());
  c.movePosition(QTextCursor::End);
  c.insertText(QString::fromUtf8(zel::AnsiToUtf8(gbk)));
  TrimLogView();
  reResult->verticalScrollBar()->setValue(reResult->verticalScrollBar()->maximum());
  memoryTrimTimer_->start();
}

void TZelvaneForm::AppendLogViewLine(const std::string& gbk) {
  // After the text so far, which may end in the middle of a line.
  const bool atLineStart = reResult->document()->lastBlock().text().isEmpty();
  AppendToLogView((atLineStart ? "" : "\n") + gbk + "\n");
}

void TZelvaneForm::ClearLogView() {
  reResult->setReadOnly(true);
  reResult->clear();
  logNoteShown_ = false;
  memoryTrimTimer_->start();
}

void TZelvaneForm::SetReceiveViewCap(size_t bytes) {
  viewCap_ = bytes;
  Rx.SetCap(bytes);
  Rx.viewCapChars = bytes;
  TrimLogView();
}

void TZelvaneForm::SetLogViewCap(size_t chars) {
  viewCap_ = chars;
  Rx.viewCapChars = chars;
  TrimLogView();
}

// Keeps the log view below its caps of characters and lines: the oldest whole lines go, with
// some room to spare so trimming is not needed on every tick (but never so much at once that a
// tick stalls), and one note line at the top says that they went.
void TZelvaneForm::TrimLogView() {
  QTextDocument* doc = reResult->document();
  const qsizetype count = doc->characterCount();
  const int lines = doc->blockCount();
  const bool tooLong = static_cast<size_t>(count) > viewCap_;
  if (!tooLong && lines <= zel::kLogViewMaxLines) return;
  const int start = logNoteShown_ ? doc->firstBlock().length() : 0;
  int end = start;
  if (tooLong) {
    const size_t room = std::min<size_t>(viewCap_ / 8, kTrimStepChars);
    const qsizetype keep = static_cast<qsizetype>(viewCap_ - room);
    end = doc->findBlock(static_cast<int>(count - keep)).position();
    if (end <= start) end = static_cast<int>(count - keep);
  }
  if (lines > zel::kLogViewMaxLines) {
    const int keepLines = zel::kLogViewMaxLines - zel::kLogViewMaxLines / 8;
    end = std::max(end, doc->findBlockByNumber(lines - keepLines).position());
  }
  if (end <= start) return;
  QTextCursor c(doc);
  c.setPosition(start);
  c.setPosition(end, QTextCursor::KeepAnchor);
  c.removeSelectedText();
  logDroppedChars_ += static_cast<uint64_t>(end - start);
  if (!logNoteShown_) {
    QTextCursor top(doc);
    top.movePosition(QTextCursor::Start);
    top.insertText(kLogViewNote + "\n");
    logNoteShown_ = true;
  }
}

void TZelvaneForm::menuAsciiClick() {
  DisplayMode() = zel::kDisplayAscii;
  Rx.RerenderRequest = 1;
}

void TZelvaneForm::MenuASCIIwithtimestampbeforeCRClick() {
  DisplayMode() = zel::kDisplayAsciiStamped;
  Rx.RerenderRequest = 1;
}

void TZelvaneForm::menuHEXClick() {
  DisplayMode() = zel::kDisplayHex;
  Rx.RerenderRequest = 1;
}

void TZelvaneForm::menuHEXWithTimeStampCodeClick() {
  DisplayMode() = zel::kDisplayHexStamped;
  Rx.RerenderRequest = 1;
}

void TZelvaneForm::menuAutoSaveLogs1Click() {
  QAction* a = Item("menuAutoSaveLogs");
  settings_.values.AutoSaveLogs = !settings_.values.AutoSaveLogs;
  if (a) a->setChecked(settings_.values.AutoSaveLogs);
}

void TZelvaneForm::AddStatusLine() {
  reResult->appendPlainText(QString::fromUtf8(zel::AnsiToUtf8(engine_.GetStatusText())));
}

void TZelvaneForm::ProcessMessagesNow() { QCoreApplication::processEvents(); }

void TZelvaneForm::ShowOutputLines() {
  reResult->setPlainText(QString::fromUtf8(zel::AnsiToUtf8(logHeaderText_ + engine_.OutputLinesText())));
  logNoteShown_ = false;
  QTextCursor c = reResult->textCursor();
  c.movePosition(QTextCursor::End);
  reResult->setTextCursor(c);
  reResult->ensureCursorVisible();
  // The App platform draws the screen over the log view here (DrawScreenOnLog).
  ProcessMessagesNow();
}

void TZelvaneForm::ShowPortErrorText() { StatusTexts[2] = engine_.GetStatusText(); }

void TZelvaneForm::ShowPortStateText() { StatusTexts[3] = engine_.GetStatusText(); }

void TZelvaneForm::ShowSentCount() { StatusTexts[1] = "S:" + std::to_string(engine_.SentCount.load()); }
