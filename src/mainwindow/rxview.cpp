#include "mainwindow/rxview.h"

#include <fcntl.h>

#include <cstring>

#include "util/fd.h"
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
  return "[... " + std::to_string(droppedLines) +
         " older received chunks dropped: the view keeps the newest 64 MiB ...]\r\n";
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
  const UniqueFd fd = OpenFd(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0644);
  return fd.Valid() && WriteAll(fd.Get(), text.data(), text.size());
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

void RxHistory::Add(std::string line) {
  bytes_ += line.size();
  lines_.push_back(std::move(line));
  Trim();
}

void RxHistory::SetCap(size_t capBytes) {
  cap_ = capBytes;
  Trim();
}

void RxHistory::Trim() {
  while (bytes_ > cap_ && lines_.size() > 1) {
    bytes_ -= lines_.front().size();
    lines_.pop_front();
    ++dropped_;
  }
}

int ReceiveView::Rerender() {
  if (!RerenderRequest) return 0;
  // 2 marks a re-render in progress; a format change made meanwhile sets 1 again, and the
  // request then stays for the next tick instead of being lost.
  RerenderRequest = 2;
  if (ClearView) ClearView();
  fmt.Reset();
  if (ProcessMessages) ProcessMessages();
  if (history_.DroppedLines() > 0 && AppendView) AppendView(DroppedDataNote(history_.DroppedLines()));
  uint8_t bytes[128];
  // Timer ticks that fire while messages are processed return at once (the window's
  // re-entry guard), so the history does not change during the loop.
  for (size_t i = 0; i < history_.Count(); ++i) {
    uint32_t n = 0;
    const std::string& line = history_[i];
    if (ParseReceiveLine(line, bytes, &n) != 0) {
      RerenderRequest = 1;
      return -1;
    }
    fmt.FormatRxBytes(line, bytes, n);
    if (i % 8 == 0) {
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
  fmt.FormatRxBytes(line, bytes, n);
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
