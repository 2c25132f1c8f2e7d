#include "appui/appui_service.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <tuple>
#include <system_error>
#include <utility>

#include "appui/screen_draw.h"
#include "platform/ansi.h"
#include "util/byteorder.h"
#include "util/files.h"
#include "util/language.h"

namespace zel {

namespace {

// The argument block of n words at address, or nothing when it does not lie in App memory.
bool ReadBlock(AppMemory& mem, uint32_t address, uint32_t n, uint32_t* words) {
  const uint8_t* p = mem.Span(address, n * 4);
  if (!p) return false;
  for (uint32_t i = 0; i < n; ++i) words[i] = GetLE32(p + 4 * i);
  return true;
}

// The App bytes [address, address + length) in 64-bit arithmetic: nullptr when they do not
// lie in App memory (or do not fit a 32-bit length). A length of 0 needs no memory.
const uint8_t* Bytes(AppMemory& mem, uint32_t address, uint64_t length, bool* ok) {
  *ok = true;
  if (length == 0) return nullptr;
  if (length > 0xFFFFFFFFu) {
    *ok = false;
    return nullptr;
  }
  const uint8_t* p = mem.Span(address, static_cast<uint32_t>(length));
  *ok = p != nullptr;
  return p;
}

// Writes (mode 0: the file replaced whole; mode 1: appended to) the text to path; false on
// failure. Neither follows a link at path nor waits on a FIFO there.
bool WriteText(const std::string& path, const uint8_t* text, uint32_t length, bool append) {
  const std::string_view bytes(reinterpret_cast<const char*>(text), length);
  return append ? AppendToFile(path, bytes, 0644) : ReplaceFile(path, bytes, 0644) == ReplaceResult::kOk;
}

// The files that saves without a dialog made while the program runs, as they were left by that
// save: device, inode, size and change time. In a folder of the user's, only a file still as a
// save left it may be replaced or appended to again without a dialog; a file the user changed
// since, or a new file that happens to reuse a freed inode number, no longer matches.
class FilesAppsMade {
 public:
  bool Made(const struct stat& st) {
    std::lock_guard<std::mutex> lock(mutex_);
    return made_.count(Key(st)) != 0;
  }
  void Add(const struct stat& st) {
    std::lock_guard<std::mutex> lock(mutex_);
    made_.insert(Key(st));
  }

 private:
  using Stamp = std::tuple<dev_t, ino_t, off_t, time_t, long>;
  static Stamp Key(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  }
  std::mutex mutex_;
  std::set<Stamp> made_;
};
FilesAppsMade& AppsMade() {
  static FilesAppsMade made;
  return made;
}

// A save without a dialog: the name comes from an untrusted App. It lands only in folder (a
// folder the user chose, or the program's SavedFiles folder, whose files are the Apps' own),
// opened once and written through its descriptor; a name starting with a dot (a start-up or
// settings file) is refused, and in the user's folder an existing file is replaced or appended
// to only when a save without a dialog made it. False on any refusal or failure.
bool WriteTextNoDialog(const std::string& folder, bool appsFolder, const std::string& name,
                       const uint8_t* text, uint32_t length, bool append) {
  if (name.empty() || name[0] == '.') return false;
  UniqueFd dir;
  if (appsFolder) {
    PrivateFolder made = PrivateFolder::kRefused;
    dir = OpenPrivateFolder(folder, &made);
  } else {
    dir = OpenFolderForWriting(folder);
  }
  if (!dir.Valid()) return false;
  struct stat st {};
  const bool exists = ::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && !appsFolder && !AppsMade().Made(st)) return false;
  const std::string_view bytes(reinterpret_cast<const char*>(text), length);
  const bool written = append ? AppendToFileIn(dir.Get(), name, bytes, 0644)
                              : ReplaceFileIn(dir.Get(), name, 0644, [&](int fd) {
                                  return WriteAll(fd, bytes.data(), bytes.size());
                                }) == ReplaceResult::kOk;
  if (written && ::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) AppsMade().Add(st);
  return written;
}

int32_t MessageBoxCall(AppUiHost& host, AppMemory& mem, uint32_t& r0, uint32_t r1) {
  if (host.OnSerialThread()) return 1;  // not on the serial thread; R0 stays 1
  r0 = 0xFFFFFFFFu;
  uint32_t w[5];
  if (!ReadBlock(mem, r1, 5, w)) return -1;
  const uint32_t textLimit = w[3], captionLimit = w[4];
  if (textLimit >= 4096 || captionLimit > 256) {
    host.MessageBox("textlen:" + std::to_string(textLimit), "captionlen:" + std::to_string(captionLimit),
                    w[2]);
    return -2;
  }
  // A limit of 0 shows an empty text and writes nothing; from 1 on, a text without a zero
  // byte inside its limit is cut by a zero at position limit - 1.
  auto take = [&](uint32_t address, uint32_t limit, std::string* out) {
    if (limit == 0) return true;
    const uint8_t* p = mem.Span(address, limit);
    if (!p) return false;
    if (!std::memchr(p, 0, limit)) *mem.WriteSpan(address + limit - 1, 1) = 0;
    out->assign(reinterpret_cast<const char*>(p), ::strnlen(reinterpret_cast<const char*>(p), limit));
    return true;
  };
  std::string text, caption;
  if (!take(w[0], textLimit, &text)) return -3;
  if (!take(w[1], captionLimit, &caption)) return -4;
  const int pressed = host.MessageBox(text, caption, w[2]);
  r0 = static_cast<uint32_t>(pressed);
  return pressed;
}

int32_t SaveTextCall(AppUiHost& host, AppMemory& mem, uint32_t r1) {
  if (host.OnSerialThread()) return 1;
  uint32_t w[4];
  if (!ReadBlock(mem, r1, 4, w)) return -1;
  const uint32_t length = w[1], flags = w[2];
  const uint32_t writeMode = flags & 0xF, nameKind = flags >> 4 & 0xF, options = flags >> 8 & 0xFF;
  const uint32_t nameLength = w[3] ? flags >> 16 : 0;
  if (length > kSaveTextMaxBytes) return -2;
  bool ok = true;
  const uint8_t* text = Bytes(mem, w[0], length, &ok);
  if (!ok) return -3;
  const uint8_t* nameBytes = Bytes(mem, w[3], nameLength, &ok);
  if (!ok) return -3;

  namespace fs = std::filesystem;
  // Option 0x10 names the folder the user last chose code from; without one, the program's
  // SavedFiles folder (never the working folder).
  const std::string savedFiles = host.ProgramDir() + "SavedFiles";
  const std::string lastCodeDir = (options & 0x10) ? host.LastCodeDir() : std::string();
  const bool appsFolder = lastCodeDir.empty();
  const std::string folder = appsFolder ? savedFiles : lastCodeDir;
  std::error_code ec;
  std::string path;
  if (w[3] != 0) {
    // The App's name: up to its first zero byte, from GBK; one component of the folder only.
    const size_t n = nameBytes ? ::strnlen(reinterpret_cast<const char*>(nameBytes), nameLength) : 0;
    std::string name =
        AnsiToUtf8(std::string(reinterpret_cast<const char*>(nameBytes ? nameBytes : text), n));
    if (!IsSingleFileName(name)) return -2;
    if (nameKind == 1) name += "_" + host.DateTimeDigits() + ".txt";
    fs::create_directories(appsFolder ? fs::path(host.ProgramDir()) : fs::path(folder), ec);
    path = (fs::path(folder) / name).string();
    if (writeMode > 1) return 1;
    if (!WriteTextNoDialog(folder, appsFolder, name, text, length, writeMode == 1)) return -2;
  } else {
    const std::string name = nameKind == 0   ? "SavedFile"
                             : nameKind == 1 ? "toSave_" + host.DateTimeDigits() + ".txt"
                                             : "filename to save";
    fs::create_directories(folder, ec);
    const char* title = PickLanguage(host.Language().Index(), "选择要保存的文件", "Select File To Save");
    std::optional<std::string> chosen = host.SaveFileDialog(title, folder, name);
    if (!chosen) return kSaveCancelled;
    path = *chosen;
    if (writeMode > 1) return 1;
    if (!WriteText(path, text, length, writeMode == 1)) return -2;
  }
  const uint32_t shell = options & 0xF;
  if (shell == 2) {
    host.OpenInShell(2, FileUrl(path));
  } else if (shell == 1) {
    // As text, whatever the name's type: the desktop's text editor, never the file's own handler.
    host.OpenInShell(1, path);
  }
  return 1;
}

}  // namespace

bool IsSingleFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos;
}

int32_t AppUiService(AppUiHost& host, AppMemory& mem, uint32_t& r0, uint32_t r1) {
  const uint32_t sub = r0;
  r0 = 1;
  uint32_t w[5] = {};
  switch (sub) {
    case ZEL_UI_LOG_SIZE: {
      int width = 0, height = 0;
      host.LogViewSize(&width, &height);
      r0 = (static_cast<uint32_t>(height) & 0x7FFF) << 16 | (static_cast<uint32_t>(width) & 0x7FFF);
      return static_cast<int32_t>(r0);
    }
    case ZEL_UI_REFRESH: {
      if (r1 == 0) {
        host.SyncRedrawAppScreen();
        return 1;
      }
      if (!ReadBlock(mem, r1, 1, w)) return -1;
      const uint32_t mode = host.RefreshMode();
      switch (w[0]) {
        case ZEL_UI_REDRAW_OVERLAY_OFF:
        case ZEL_UI_REDRAW_OVERLAY_ON:
        case ZEL_UI_REPAINT_PANEL_OFF:
        case ZEL_UI_REPAINT_PANEL_ON: {
          // The overlay words clear and set bit 0 of the refresh mode, the panel words bit 1.
          const uint32_t bit = w[0] <= ZEL_UI_REDRAW_OVERLAY_ON ? 1u : 2u;
          const bool on = w[0] == ZEL_UI_REDRAW_OVERLAY_ON || w[0] == ZEL_UI_REPAINT_PANEL_ON;
          host.SetRefreshMode(on ? mode | bit : mode & ~bit);
          break;
        }
        case ZEL_UI_PAINT_PANEL:
          host.SyncPaintAppScreen();
          break;
        case ZEL_UI_OVERLAY_AWAY:
          host.SyncSetLogReadOnly();
          break;
        default:
          break;
      }
      return 1;
    }
    case ZEL_UI_SELECT_LOG_REGION:
      if (!ReadBlock(mem, r1, 4, w)) return -1;
      if (w[0] != 0) return -1;
      host.Regions().SetSelectedLogRegion(w[1]);
      host.SyncRedrawAppScreen();
      return 1;
    case ZEL_UI_BITMAP_SIZE:
      if (!ReadBlock(mem, r1, 2, w)) return -1;
      return host.ResizeTarget(w[0] >> 16 & 0xFF, static_cast<int>(w[0] & 0x1FFF),
                               static_cast<int>(w[1] & 0x1FFF))
                 ? 1
                 : -1;
    case ZEL_UI_OVERLAY:
      if (!ReadBlock(mem, r1, 4, w)) return -1;
      return host.SetOverlay(static_cast<int>(w[0] % 8192), static_cast<int>(w[1] % 8192),
                             static_cast<int>(w[2] % 8192), static_cast<int>(w[3] % 8192))
                 ? 1
                 : -1;
    case ZEL_UI_OVERLAY_OPACITY:
      if (!ReadBlock(mem, r1, 1, w)) return -1;
      host.SetOverlayOpacity(static_cast<int>(w[0] % 255));
      return 1;
    case ZEL_UI_LOG_VIEW_SIZE:
      if (!ReadBlock(mem, r1, 2, w)) return -1;
      host.SyncResizeLogView(static_cast<int>(w[0] % 8192), static_cast<int>(w[1] % 8192));
      return 1;
    case ZEL_UI_WORD:
      if (!ReadBlock(mem, r1, 2, w)) return -1;
      if ((w[0] >> 16 & 0xFF) == 1) {
        r0 = host.ScreenColor(w[0] & 0xFF);
        return static_cast<int32_t>(r0 & 0x7FFFFFFFu);  // the word itself stays in R0
      }
      host.SetScreenColor(w[0] & 0xFF, w[1]);
      return 1;
    case ZEL_UI_LAYOUT:
      if (!ReadBlock(mem, r1, 3, w)) return -1;
      host.SyncApplyLayout(static_cast<int32_t>(w[0]), static_cast<int32_t>(w[1]),
                           static_cast<int32_t>(w[2]));
      return 1;
    case ZEL_UI_REGION: {
      if (!ReadBlock(mem, r1, 2, w)) return -1;
      const uint32_t word = w[0] & 0x0FFFFFFFu;
      host.Regions().SetCurrentRegionWord(word);
      uint8_t* dest = mem.WriteSpan(w[1], 32);
      if (!dest) return -3;
      if ((w[0] >> 28) == 1) {
        std::memset(dest, 0, 32);
        ScrActionRegion r;
        if (!host.Regions().CopyRegion(word, word & 0xFFFFFF, &r)) return -1;
        RegionToBytes(r, dest);
        return 1;
      }
      host.Regions().Stage(word, RegionFromBytes(dest));
      host.SyncInsertScrActionRegion();
      return 1;
    }
    case ZEL_UI_DELETE_REGION:
      if (!ReadBlock(mem, r1, 1, w)) return -1;
      host.Regions().SetCurrentRegionWord(w[0]);
      host.SyncDeleteScrActionRegion();
      return 1;
    case ZEL_UI_REGION_QUERY:
      r0 = host.Regions().Query(r1);
      return static_cast<int32_t>(r0 & 0x7FFFFFFFu);
    case ZEL_UI_PIXELS: {
      if (!ReadBlock(mem, r1, 5, w)) return -1;
      const uint64_t bytes = static_cast<uint64_t>(w[2]) * w[3] * 4;
      if (bytes > 0x100000) return -1;
      bool ok = true;
      const uint8_t* pixels = Bytes(mem, w[4], bytes, &ok);
      if (!ok) return -3;
      if (pixels) host.PixelBlock(static_cast<int32_t>(w[0]), static_cast<int32_t>(w[1]), w[2], w[3], pixels);
      return 1;
    }
    case ZEL_UI_IMAGE: {
      if (!ReadBlock(mem, r1, 5, w)) return -1;
      const uint64_t rowBytes = (static_cast<uint64_t>(w[2]) + 7) / 8;
      if (rowBytes * 8 * w[3] > 0x100000) return -1;
      bool ok = true;
      const uint8_t* bits = Bytes(mem, w[4], rowBytes * w[3], &ok);
      if (!ok) return -3;
      if (bits) host.Bitmap1(w[0] & 0x00FFFFFFu, w[1], bits, w[2], w[3], 0);
      return 1;
    }
    case ZEL_UI_TEXT: {
      if (!ReadBlock(mem, r1, 5, w)) return -1;
      const uint8_t* text = nullptr;
      uint32_t count = w[2];
      size_t available = count;
      if (count == 0) {
        // 256 bytes, checked only as far as drawing goes: it stops at the window's end.
        count = 256;
        uint32_t tail = 0;
        text = mem.Tail(w[4], &tail);
        available = text ? tail : 0;
      } else {
        text = mem.Span(w[4], count);
        if (!text) return -3;
      }
      host.Text(w[0], w[1], text, count, available, w[3]);
      if (w[0] >= 0x10000 && (host.RefreshMode() & 2)) host.SyncPaintAppScreen();
      return 1;
    }
    case ZEL_UI_SHAPES: {
      if (!ReadBlock(mem, r1, 4, w)) return -1;
      ShapeRequest s;
      s.count = w[0] & 0xFFFF;
      s.target = w[0] >> 16 & 0xFF;
      s.kind = w[0] >> 24;
      s.pen = w[1];
      s.penWidth = w[2] & 0xFF;
      s.fill = w[2] >> 8 ? w[2] >> 8 : w[1];
      bool ok = true;
      s.points = Bytes(mem, w[3], static_cast<uint64_t>(s.count) * 8, &ok);
      if (!ok) return -3;
      if (s.kind > 2) return 1;
      host.Shapes(s);
      if (s.target == 1) {
        if (host.RefreshMode() & 2) host.SyncPaintAppScreen();
      } else if (host.RefreshMode() & 1) {
        host.SyncRedrawAppScreen();
      }
      return 1;
    }
    case ZEL_UI_MESSAGE_BOX:
      return MessageBoxCall(host, mem, r0, r1);
    case ZEL_UI_SAVE_TEXT:
      return SaveTextCall(host, mem, r1);
    default:
      return -1;
  }
}

int32_t WaitForAppInput(int32_t t, std::atomic<int32_t>& event, const std::function<void()>& processMessages,
                        const std::function<void(uint32_t)>& sleepMs) {
  constexpr int32_t kNone = -10000;
  constexpr int32_t kLongest = 0x7FFFFFF;
  if (processMessages) processMessages();
  if (t == -1 || t == -2) return event.exchange(kNone);
  if (t < 0) return -1;
  if (t == 0 || t > kLongest) t = kLongest;
  if (t > 200) event = kNone;  // a long wait waits for a new event
  for (int32_t waited = 0; waited < t; waited += 10) {
    if (processMessages) processMessages();
    sleepMs(10);
    if (event.load() >= -100) break;
  }
  return event.exchange(kNone);
}

int32_t SvcLcdDrawRequest(AppMemory& mem, uint32_t r0, uint32_t r1) {
  const uint32_t x = r1 & 0xFF, y = r1 >> 8 & 0xFF;
  const uint32_t length = (r1 >> 16 & 0xFF) ? (r1 >> 16 & 0xFF) : 256;
  const uint32_t style = (r1 >> 24 & 0x3F) ? (r1 >> 24 & 0x3F) : 64;
  const uint32_t mode = r1 >> 30;
  if (mode < 2) {
    // A bitmap of ceil(height / 8) * width bytes; the blit draws nothing.
    const uint8_t* bits = mem.Span(r0, (style + 7) / 8 * length);
    if (!bits) return -1;
    LcdBlitBitmap(x, y, length, style);
    return -1;
  }
  const uint8_t* text = mem.Span(r0, length);
  if (!text) return -1;
  LcdDrawString(style, text, x, y, length, mode);
  return static_cast<int32_t>(style);
}

}  // namespace zel
