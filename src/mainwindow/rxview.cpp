#include "mainwindow/rxview.h"

#include <chrono>
#include <cstring>

#include "util/files.h"
#include "util/hex.h"

namespace zel {
namespace {

bool IsLeapYear(unsigned year) { return (year & 3) == 0; }

unsigned DaysInMonth(unsigned month, unsigned year) {
  static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && IsLeapYear(year)) return 29;
  return kDays[month - 1];
}

void AppendDigits(std::string& out, unsigned value, int width) {
  char buf[16];
  int i = 0;
  do {
    buf[i++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && i < 16);
  while (i < width) buf[i++] = '0';
  while (i > 0) out.push_back(buf[--i]);
}

}  // namespace

std::string DroppedDataNote(uint64_t droppedLines) {
  return "[... " + std::to_string(droppedLines) + " older received chunks dropped from the view ...]\r\n";
}

RxStamp StampFromSeconds2000(uint32_t seconds) {
  RxStamp st;
  uint32_t days = seconds / 86400;
  uint32_t t = seconds % 86400;
  st.hour = static_cast<uint8_t>(t / 3600);
  st.minute = static_cast<uint8_t>((t % 3600) / 60);
  st.second = static_cast<uint8_t>(t % 60);
  // Four-year cycles of 1461 days, each starting with a leap year.
  uint32_t q = days / 1461, r = days % 1461, e = 0;
  if (r >= 366) {
    r -= 366;
    e = 1 + r / 365;
    r %= 365;
  }
  unsigned year = 2000 + 4 * q + e;
  unsigned month = 1;
  while (month < 12 && r >= DaysInMonth(month, year)) {
    r -= DaysInMonth(month, year);
    ++month;
  }
  st.year = static_cast<uint16_t>(year);
  st.month = static_cast<uint8_t>(month);
  st.day = static_cast<uint8_t>(r + 1);
  return st;
}

RxStamp RxRecordStamp(uint32_t startTimeSec, uint32_t recordMs) {
  RxStamp st = StampFromSeconds2000(startTimeSec + recordMs / 1000);
  st.ms = static_cast<uint16_t>(recordMs % 1000);
  return st;
}

std::string BuildReceiveLine(const RxStamp& st, const uint8_t* data, uint32_t n) {
  std::string line;
  line.reserve(30 + 3 * size_t{n});
  // "[YYYY-MM-DD hh:mm:ss.mmm nnnn]": each number with its width and the character after it.
  const struct {
    unsigned value;
    int width;
    char after;
  } fields[] = {{st.year, 4, '-'},   {st.month, 2, '-'},  {st.day, 2, ' '}, {st.hour, 2, ':'},
                {st.minute, 2, ':'}, {st.second, 2, '.'}, {st.ms, 3, ' '},  {n % 10000, 4, ']'}};
  line.push_back('[');
  for (const auto& f : fields) {
    AppendDigits(line, f.value, f.width);
    line.push_back(f.after);
  }
  for (uint32_t i = 0; i < n; ++i) {
    AppendHexByte(line, data[i]);
    line.push_back(' ');
  }
  return line;
}

int ParseReceiveLine(std::string_view line, uint8_t* out, uint32_t* n) {
  if (line.size() < 29) return -1;
  uint32_t count = 0;
  for (size_t i = 25; i < 29; ++i) {
    if (line[i] < '0' || line[i] > '9') return -1;
    count = count * 10 + static_cast<uint32_t>(line[i] - '0');
  }
  // A receive line never carries more than one ring record.
  if (count > 128) return -1;
  uint32_t got = 0;
  for (size_t pos = 30; pos < line.size() && got < count; pos += 3) {
    if (pos + 1 >= line.size()) return -1;
    const int b = HexPairValue(line[pos], line[pos + 1]);
    if (b < 0) return -1;
    out[got++] = static_cast<uint8_t>(b);
  }
  *n = got;
  return 0;
}

std::string IntToStrZ(int width, int64_t value) {
  std::string digits = std::to_string(value);
  size_t want = static_cast<size_t>(width < 0 ? 0 : (width > 16 ? 16 : width));
  if (digits.size() < want) digits.insert(0, want - digits.size(), '0');
  return digits;
}

std::string ReceiveLogName(std::string_view portName, const std::tm& local) {
  size_t slash = portName.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? portName : portName.substr(slash + 1);
  if (base == "." || base == "..") base = {};
  std::string name(base);
  name.push_back('_');
  AppendDigits(name, static_cast<unsigned>(local.tm_year + 1900), 4);
  AppendDigits(name, static_cast<unsigned>(local.tm_mon + 1), 2);
  AppendDigits(name, static_cast<unsigned>(local.tm_mday), 2);
  AppendDigits(name, static_cast<unsigned>(local.tm_hour), 2);
  name += ".txt";
  return name;
}

bool AppendReceiveLog(const std::string& path, std::string_view text) {
  return AppendToFile(path, text, 0644);
}

void RxFormatter::Reset() {
  ReceivedCount = 0;
  LeadByteHeld = 0;
  RxDisplayText.clear();
}

void RxFormatter::FormatRxBytes(std::string_view line, uint8_t* bytes, uint32_t n) {
  ReceivedCount += n;
  if (DisplayMode == kDisplayAscii || DisplayMode == kDisplayAsciiStamped) {
    // Compose the display bytes so that a byte of 0x80 or more always goes out together
    // with the byte after it: a GBK character is never split between two appends.
    std::string shown;
    shown.reserve(n + 1);
    uint32_t i = 0;
    if (LeadByteHeld && n > 0) {
      shown.push_back(static_cast<char>(HeldLeadByte));
      if (bytes[0] >= 0x80) {
        shown.push_back(static_cast<char>(bytes[0]));
        i = 1;
      }
      LeadByteHeld = 0;
    }
    for (; i < n; ++i) {
      uint8_t b = bytes[i];
      if (b < 0x80) {
        if (b < 0x20 && b != 0x09 && b != 0x0A && b != 0x0B && b != 0x0D) {
          b = 0x20;
          bytes[i] = b;
        }
        if (LeadByteHeld) {
          shown.push_back(static_cast<char>(HeldLeadByte));
          LeadByteHeld = 0;
        }
        shown.push_back(static_cast<char>(b));
      } else if (!LeadByteHeld) {
        HeldLeadByte = b;
        LeadByteHeld = 1;
      } else {
        shown.push_back(static_cast<char>(HeldLeadByte));
        shown.push_back(static_cast<char>(b));
        LeadByteHeld = 0;
      }
    }
    if (DisplayMode == kDisplayAscii) {
      RxDisplayText += shown;
      return;
    }
    // Mode 1: the chunk's stamp before every CR.
    std::string_view stamp = line.substr(0, line.size() < 24 ? line.size() : 24);
    size_t start = 0;
    for (size_t k = 0; k < shown.size(); ++k) {
      if (shown[k] != '\r') continue;
      RxDisplayText.append(shown, start, k - start);
      RxDisplayText += stamp;
      RxDisplayText += "]\r";
      start = k + 1;
    }
    RxDisplayText.append(shown, start, std::string::npos);
    return;
  }
  if (DisplayMode == kDisplayHex) {
    if (line.size() > 30) RxDisplayText += line.substr(30, 3 * size_t{n});
    return;
  }
  if (DisplayMode == kDisplayHexStamped) {
    RxDisplayText += line;
    RxDisplayText += "\r\n";
  }
}

namespace {

// A receive line as its head and its data bytes, or nothing when the text is no receive line
// that rebuilds to the same text.
bool PackReceiveLine(const std::string& line, std::string& packed) {
  uint8_t bytes[128];
  uint32_t n = 0;
  if (line.size() < 30 || ParseReceiveLine(line, bytes, &n) != 0 || line.size() != 30 + 3 * size_t{n})
    return false;
  for (uint32_t i = 0; i < n; ++i) {
    const char* p = line.data() + 30 + 3 * size_t{i};
    if (p[0] != NibbleToHex(bytes[i] >> 4) || p[1] != NibbleToHex(bytes[i]) || p[2] != ' ') return false;
  }
  packed.reserve(1 + 30 + n);
  packed.push_back('\0');
  packed.append(line, 0, 30);
  packed.append(reinterpret_cast<const char*>(bytes), n);
  return true;
}

}  // namespace

void RxHistory::Add(std::string line) {
  bytes_ += line.size();
  std::string packed;
  if (!PackReceiveLine(line, packed)) {
    packed.reserve(line.size() + 1);
    packed.push_back('\1');
    packed += line;
  }
  lines_.push_back(std::move(packed));
  Trim();
}

std::string RxHistory::operator[](size_t i) const {
  const std::string& e = lines_[i];
  if (e[0] != '\0') return e.substr(1);
  std::string line;
  line.reserve(30 + 3 * (e.size() - 31));
  line.append(e, 1, 30);
  for (size_t k = 31; k < e.size(); ++k) {
    const auto b = static_cast<uint8_t>(e[k]);
    AppendHexByte(line, b);
    line.push_back(' ');
  }
  return line;
}

size_t RxHistory::ShownSize(size_t i, int32_t mode) const {
  const std::string& e = lines_[i];
  const size_t n = e[0] == '\0' ? e.size() - 31 : 0;
  switch (mode) {
    case kDisplayAscii:
    case kDisplayAsciiStamped:
      return n;
    case kDisplayHex:
      return 3 * n;
    case kDisplayHexStamped:
      return 30 + 3 * n + 2;
    default:
      return 0;
  }
}

void RxHistory::SetCap(size_t capBytes) {
  cap_ = capBytes;
  Trim();
}

void RxHistory::Trim() {
  while (bytes_ > cap_ && lines_.size() > 1) {
    const std::string& e = lines_.front();
    bytes_ -= e[0] == '\0' ? 30 + 3 * (e.size() - 31) : e.size() - 1;
    lines_.pop_front();
    ++dropped_;
  }
}

size_t ReceiveView::BeginRerender() {
  if (ClearView) ClearView();
  fmt.Reset();
  // Only the newest lines that fill the view are drawn.
  size_t first = history_.Count(), shown = 0;
  while (first > 0) {
    const size_t add = history_.ShownSize(first - 1, fmt.DisplayMode);
    if (shown + add > viewCapChars && shown > 0) break;
    shown += add;
    --first;
  }
  const uint64_t notShown = history_.DroppedLines() + first;
  if (notShown > 0) {
    const std::string note = DroppedDataNote(notShown);
    if (ShowNote)
      ShowNote(note);
    else if (AppendView)
      AppendView(note);
  }
  return first;
}

bool ReceiveView::RenderLine(size_t i) {
  uint8_t bytes[128];
  uint32_t n = 0;
  const std::string line = history_[i];
  if (ParseReceiveLine(line, bytes, &n) != 0) return false;
  fmt.FormatRxBytes(line, bytes, n);
  return true;
}

int ReceiveView::RerenderSlice(uint64_t budgetUs, size_t maxChars) {
  if (RerenderRequest == 1) {
    // A new request, or a format change while a re-render runs: start (again) from the top.
    RerenderRequest = 2;
    rerendering_ = true;
    nextLine_ = history_.DroppedLines() + BeginRerender();
    // Clearing a full view is a slice's work of its own.
    if (ShowReceivedCount) ShowReceivedCount(fmt.ReceivedCount);
    return 0;
  }
  if (!rerendering_) return 0;
  // The view's first text after the clear costs the most to lay out: that slice draws less.
  const size_t charCap = fmt.ReceivedCount == 0 ? maxChars / 8 : maxChars;
  const auto start = std::chrono::steady_clock::now();
  const auto budget = std::chrono::microseconds(budgetUs);
  for (unsigned k = 0;; ++k) {
    // Lines the history dropped meanwhile are skipped.
    if (nextLine_ < history_.DroppedLines()) nextLine_ = history_.DroppedLines();
    const size_t i = static_cast<size_t>(nextLine_ - history_.DroppedLines());
    if (i >= history_.Count()) {
      rerendering_ = false;
      break;
    }
    if (!RenderLine(i)) {
      rerendering_ = false;
      RerenderRequest = 1;
      fmt.RxDisplayText.clear();
      return -1;
    }
    ++nextLine_;
    if (fmt.RxDisplayText.size() >= charCap) break;
    if (k % 64 == 63 && std::chrono::steady_clock::now() - start >= budget) break;
  }
  Flush();
  if (ShowReceivedCount) ShowReceivedCount(fmt.ReceivedCount);
  if (!rerendering_ && RerenderRequest == 2) RerenderRequest = 0;
  return 0;
}

int ReceiveView::Rerender() {
  if (!RerenderRequest) return 0;
  // 2 marks a re-render in progress; a format change made meanwhile sets 1 again, and the
  // request then stays for the next tick instead of being lost.
  RerenderRequest = 2;
  rerendering_ = false;
  const size_t first = BeginRerender();
  if (ProcessMessages) ProcessMessages();
  // Timer ticks that fire while messages are processed return at once (the window's
  // re-entry guard), so the history does not change during the loop.
  for (size_t i = first; i < history_.Count(); ++i) {
    if (!RenderLine(i)) {
      RerenderRequest = 1;
      return -1;
    }
    if ((i - first) % 8 == 0) {
      Flush();
      if (ShowReceivedCount) ShowReceivedCount(fmt.ReceivedCount);
      if (ProcessMessages) ProcessMessages();
    }
  }
  Flush();
  if (ShowReceivedCount) ShowReceivedCount(fmt.ReceivedCount);
  if (ProcessMessages) ProcessMessages();
  if (RerenderRequest == 2) RerenderRequest = 0;
  return 0;
}

void ReceiveView::TakeChunk(uint32_t startTimeSec, const RxChunk& chunk, std::string& logText) {
  uint32_t n = chunk.length > 128 ? 128 : chunk.length;
  uint8_t bytes[128];
  std::memcpy(bytes, chunk.data, n);
  std::string line = BuildReceiveLine(RxRecordStamp(startTimeSec, chunk.ms), bytes, n);
  // While a sliced re-render runs, the chunk waits in the history until the re-render gets there.
  if (!rerendering_) fmt.FormatRxBytes(line, bytes, n);
  logText += line;
  logText += "\r\n";
  history_.Add(std::move(line));
}

void ReceiveView::Flush() {
  if (fmt.RxDisplayText.empty()) return;
  if (AppendView) AppendView(fmt.RxDisplayText);
  fmt.RxDisplayText.clear();
}

}  // namespace zel
