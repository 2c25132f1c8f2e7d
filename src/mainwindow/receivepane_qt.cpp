// The receive pane: Timer1 drains the ring into the log view and the receive log, the display
// formats redraw the view from the history, and the serial engine and the App platform write
// their lines into the view through the pane.
#include "mainwindow/receivepane_qt.h"
#include "platform/uiservices_qt.h"

#include <malloc.h>
#include <time.h>

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QPalette>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <ctime>
#include <vector>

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

TReceivePane::TReceivePane(QWidget* viewParent, zel::rscom& engine, PortWatch& port, QObject* parent)
    : QObject(parent), engine_(engine), port_(port) {
  setObjectName("ReceivePane");
  reResult_ = new QPlainTextEdit(viewParent);
  reResult_->setObjectName("reResult");
  reResult_->setReadOnly(true);
  reResult_->setPlainText("Result");
  reResult_->setLineWrapMode(QPlainTextEdit::NoWrap);
  reResult_->setUndoRedoEnabled(false);
  QFont f("Courier New");
  f.setStyleHint(QFont::Monospace);
  f.setPixelSize(16);
  reResult_->setFont(f);
  // The filter compares with the viewport as it was made: while the text view is destroyed
  // its viewport still sends events, and the view is then no longer a scroll area to ask.
  viewport_ = reResult_->viewport();
  viewport_->installEventFilter(this);
  timer1_ = new QTimer(this);
  timer1_->setObjectName("Timer1");
  timer1_->setInterval(110);
  connect(timer1_, &QTimer::timeout, this, &TReceivePane::Timer1Timer);
  rerenderTimer_ = new QTimer(this);
  rerenderTimer_->setSingleShot(true);
  rerenderTimer_->setInterval(0);
  connect(rerenderTimer_, &QTimer::timeout, this, &TReceivePane::RerenderMore);
  // Memory the log view freed goes back to the system once the view has been quiet for a
  // while (giving it back at once would make the next fill pay for it again in page faults).
  memoryTrimTimer_ = new QTimer(this);
  memoryTrimTimer_->setSingleShot(true);
  memoryTrimTimer_->setInterval(3000);
  connect(memoryTrimTimer_, &QTimer::timeout, this, [] {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
  });
  // The receive view writes into the log view through these hooks.
  rx_.ClearView = [this] {
    ClearLogView();
    engine_.SentCount = 0;
  };
  rx_.AppendView = [this](std::string_view gbk) { AppendToLogView(gbk); };
  rx_.ShowNote = [this](std::string_view gbk) {
    AppendToLogView(gbk);
    logNoteShown_ = true;  // the view's own trimming keeps this line as its note
  };
  // Not inside a call an App's or a load's thread waits for (see ShowOutputLines).
  rx_.ProcessMessages = [] {
    if (!zel::ServingAnotherThread()) QCoreApplication::processEvents();
  };
  rx_.ShowReceivedCount = [this](uint32_t n) { statusTexts_[0] = "R:" + std::to_string(n); };
}

QString TReceivePane::Text() const { return reResult_->toPlainText(); }

bool TReceivePane::eventFilter(QObject* watched, QEvent* e) {
  if (watched == viewport_ && e->type() == QEvent::MouseButtonDblClick) reResultDblClick();
  return QObject::eventFilter(watched, e);
}

void TReceivePane::Start() { timer1_->start(); }

void TReceivePane::Stop() {
  timer1_->stop();
  rerenderTimer_->stop();
  memoryTrimTimer_->stop();
}

template <typename Work>
bool TReceivePane::Timed(Work&& work) {
  if (appRunning_ || timerReentryGuard_) return false;
  timerReentryGuard_ = true;
  const uint64_t startUs = zel::MonotonicUs(), startCpuUs = ThreadCpuUs();
  work();
  longestTickUs_ = std::max(longestTickUs_, zel::MonotonicUs() - startUs);
  longestTickCpuUs_ = std::max(longestTickCpuUs_, ThreadCpuUs() - startCpuUs);
  timerReentryGuard_ = false;
  return true;
}

void TReceivePane::Timer1Timer() {
  const bool ran = Timed([this] {
    ProcessReceivedData();
    // Modem lines.
    if (engine_.PortState.load() >= 0 && engine_.ModemStatusChanged.exchange(0))
      statusTexts_[2] = zel::ModemLineText(engine_.ModemStatus.load());
    port_.DropWishOnFailedPort();
  });
  if (ran && rx_.Rerendering()) rerenderTimer_->start();
  // During a main App the item says what is in force within a tick, as during a load.
  if (!ran && appRunning_) port_.FollowEngine();
}

// One more slice of a running re-render, between ticks.
void TReceivePane::RerenderMore() {
  if (!rx_.Rerendering()) return;
  if (Timed([this] { rx_.RerenderSlice(kRerenderSliceUs, kRerenderSliceChars); }) && rx_.Rerendering())
    rerenderTimer_->start();
}

void TReceivePane::ResetLongestTick() { longestTickUs_ = longestTickCpuUs_ = 0; }

int TReceivePane::ProcessReceivedData() {
  // A redraw never holds the ring up: it takes one slice, then what arrived is taken.
  const int rc = (rx_.RerenderRequest || rx_.Rerendering())
                     ? rx_.RerenderSlice(kRerenderSliceUs, kRerenderSliceChars)
                     : 0;
  if (engine_.RxPending() == 0) return rc;
  reResult_->setReadOnly(true);
  rx_.fmt.RxDisplayText.clear();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // The receive log is named for the tick's start; the program's folder is looked up only when
  // the log is written.
  const std::string logName = zel::ReceiveLogName(port_.SelectedName(), local);
  std::string logText;
  zel::RxRecord rec;
  // Records that arrive meanwhile are taken in the same tick, up to one ring's worth so a
  // tick always ends.
  for (uint32_t taken = 0; taken < zel::kRxRingRecords && engine_.PopRxRecord(rec); ++taken) {
    rx_.TakeChunk(engine_.StartTimeSec, zel::RxChunk{rec.time, rec.length, rec.data}, logText);
  }
  if (autoSaveLogs_)
    zel::AppendReceiveLog(zel::ExeDir() + logName, logText);  // a failed batch is not reported
  rx_.Flush();
  statusTexts_[0] = "R:" + std::to_string(rx_.fmt.ReceivedCount);
  return rc;
}

void TReceivePane::AddToHistory(uint32_t startTimeSec, const zel::RxChunk& chunk) {
  std::string logText;
  rx_.TakeChunk(startTimeSec, chunk, logText);
  rx_.fmt.RxDisplayText.clear();
}

void TReceivePane::SetDisplayMode(int32_t mode) {
  rx_.fmt.DisplayMode = mode;
  rx_.RerenderRequest = 1;
}

void TReceivePane::menuAutoSaveLogs1Click(QAction* item) {
  autoSaveLogs_ = !autoSaveLogs_;
  if (item) item->setChecked(autoSaveLogs_);
}

void TReceivePane::AppendToLogView(std::string_view gbk) {
  if (gbk.empty()) return;
  QTextCursor c(reResult_->document());
  c.movePosition(QTextCursor::End);
  c.insertText(QString::fromUtf8(zel::AnsiToUtf8(gbk)));
  TrimLogView();
  reResult_->verticalScrollBar()->setValue(reResult_->verticalScrollBar()->maximum());
  memoryTrimTimer_->start();
}

void TReceivePane::AppendOnOwnLine(const std::string& gbk) {
  const bool atLineStart = reResult_->document()->lastBlock().text().isEmpty();
  AppendToLogView((atLineStart ? "" : "\n") + gbk + "\n");
}

void TReceivePane::ClearLogView() {
  reResult_->setReadOnly(true);
  reResult_->clear();
  logNoteShown_ = false;
  memoryTrimTimer_->start();
}

void TReceivePane::SetReceiveViewCap(size_t bytes) {
  rx_.SetCap(bytes);
  SetLogViewCap(bytes);
}

void TReceivePane::SetLogViewCap(size_t chars) {
  rx_.viewCapChars = chars;
  TrimLogView();
}

// Keeps the log view below its caps of characters and lines: the oldest whole lines go, with
// some room to spare so trimming is not needed on every tick (but never so much at once that a
// tick stalls), and one note line at the top says that they went.
void TReceivePane::TrimLogView() {
  QTextDocument* doc = reResult_->document();
  const qsizetype count = doc->characterCount();
  const int lines = doc->blockCount();
  const size_t cap = rx_.viewCapChars;
  const bool tooLong = static_cast<size_t>(count) > cap;
  if (!tooLong && lines <= zel::kLogViewMaxLines) return;
  const int start = logNoteShown_ ? doc->firstBlock().length() : 0;
  int end = start;
  if (tooLong) {
    const size_t room = std::min<size_t>(cap / 8, kTrimStepChars);
    const qsizetype keep = static_cast<qsizetype>(cap - room);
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
  if (!logNoteShown_) {
    QTextCursor top(doc);
    top.movePosition(QTextCursor::Start);
    top.insertText(kLogViewNote + "\n");
    logNoteShown_ = true;
  }
}

// ---------------------------------------------------------------- the engine's lines

void TReceivePane::AddStatusLine() {
  reResult_->appendPlainText(QString::fromUtf8(zel::AnsiToUtf8(engine_.GetStatusText())));
}

void TReceivePane::ShowOutputLines() {
  // The view as it would stand had it been built line by line: the header, the output lines,
  // and each log line appended since the header, on a line of its own after the output lines
  // shown when it came (as the view's append puts it). Without such log lines this is the
  // header and the output lines in one text.
  const std::vector<std::string> lines = engine_.GetOutputLines();
  std::string head = logHeaderText_;
  size_t next = 0;
  const auto takeLines = [&](size_t upTo, std::string& into) {
    for (upTo = std::min(upTo, lines.size()); next < upTo; ++next) into += lines[next];
  };
  takeLines(logSinceHeader_.empty() ? lines.size() : logSinceHeader_.front().afterOutputLines, head);
  QString text = QString::fromUtf8(zel::AnsiToUtf8(head));
  // An append starts a new line unless the view is empty; the separator is the view's own
  // (a line feed could join a CR at the end of the text before it into one line break).
  const auto appendLine = [&text](const QString& line) {
    if (!text.isEmpty()) text += QChar::ParagraphSeparator;
    text += line;
  };
  for (const KeptLogLine& kept : logSinceHeader_) {
    std::string between;
    takeLines(kept.afterOutputLines, between);
    if (!between.empty()) appendLine(QString::fromUtf8(zel::AnsiToUtf8(between)));
    appendLine(kept.text);
  }
  std::string rest;
  takeLines(lines.size(), rest);
  if (!rest.empty()) appendLine(QString::fromUtf8(zel::AnsiToUtf8(rest)));
  shownOutputLines_ = lines.size();
  reResult_->setPlainText(text);
  logNoteShown_ = false;
  QTextCursor c = reResult_->textCursor();
  c.movePosition(QTextCursor::End);
  reResult_->setTextCursor(c);
  reResult_->ensureCursorVisible();
  // The App platform draws the screen over the log view here (DrawScreenOnLog); for a call an
  // App's thread waits for, the window's own loop does so once the call has returned (an event
  // served inside it could hold the App until the user answers a dialog of theirs).
  if (!zel::ServingAnotherThread()) QCoreApplication::processEvents();
}

void TReceivePane::ShowPortErrorText() { statusTexts_[2] = engine_.GetStatusText(); }

void TReceivePane::ShowPortStateText() { statusTexts_[3] = engine_.GetStatusText(); }

void TReceivePane::ShowSentCount() { statusTexts_[1] = "S:" + std::to_string(engine_.SentCount.load()); }

// ---------------------------------------------------------------- the App's log memo

void TReceivePane::AppendLogLine(const std::string& utf8) {
  const QString line = QString::fromStdString(utf8);
  reResult_->appendPlainText(line);
  logSinceHeader_.push_back({shownOutputLines_, line});
  logSinceHeaderChars_ += static_cast<size_t>(line.size());
  // The oldest go first, as the view's own trimming drops its oldest lines.
  while (logSinceHeaderChars_ > rx_.viewCapChars && logSinceHeader_.size() > 1) {
    logSinceHeaderChars_ -= static_cast<size_t>(logSinceHeader_.front().text.size());
    logSinceHeader_.pop_front();
  }
}

void TReceivePane::ClearLog() {
  reResult_->clear();
  ForgetLogLines();
}

void TReceivePane::SetLogHeaderText(const std::string& text) {
  logHeaderText_ = text;
  ForgetLogLines();
}

void TReceivePane::ForgetLogLines() {
  logSinceHeader_.clear();
  logSinceHeaderChars_ = 0;
}

std::string TReceivePane::LogText() const {
  // Every line of the view ends with CR LF, so the output lines follow on a line of their own.
  const QString all = reResult_->toPlainText();
  if (all.isEmpty()) return {};
  std::string text;
  for (QString line : all.split(QChar('\n'))) {
    line.remove(QChar('\r'));
    text += zel::Utf8ToAnsi(line.toStdString()) + "\r\n";
  }
  return text;
}

// ---------------------------------------------------------------- font and layout

zel::LogFontSettings TReceivePane::LogFont() const {
  zel::LogFontSettings f = font_;
  const QFont q = reResult_->font();
  f.name = q.family().toStdString();
  if (q.pointSize() > 0) f.size = q.pointSize();
  f.style = (q.bold() ? 1 : 0) | (q.italic() ? 2 : 0) | (q.underline() ? 4 : 0) | (q.strikeOut() ? 8 : 0);
  return f;
}

void TReceivePane::SetLogFont(const zel::LogFontSettings& f) {
  font_ = f;
  QFont q(QString::fromStdString(f.name));
  q.setStyleHint(f.pitch == 2 ? QFont::Monospace : QFont::AnyStyle);
  if (f.size > 0) q.setPointSize(f.size);
  q.setBold(f.style & 1);
  q.setItalic(f.style & 2);
  q.setUnderline(f.style & 4);
  q.setStrikeOut(f.style & 8);
  reResult_->setFont(q);
  QPalette pal = reResult_->palette();
  if (f.color >= 0) {
    const uint32_t c = static_cast<uint32_t>(f.color);
    pal.setColor(QPalette::Text, QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
  } else {
    // The window's own text colour.
    pal.setColor(QPalette::Text, reResult_->window()->palette().color(QPalette::WindowText));
  }
  reResult_->setPalette(pal);
}

void TReceivePane::ApplyLayoutFlags(int flags) {
  const bool wrap = flags & 4, hbar = flags & 2, vbar = flags & 1;
  reResult_->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  reResult_->setVerticalScrollBarPolicy(vbar ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  reResult_->setHorizontalScrollBarPolicy(!wrap && hbar ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}
