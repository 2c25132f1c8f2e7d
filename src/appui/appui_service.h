// The App UI services behind host call 0x20010121 (SvcScreenUi): R0 holds the sub-code, R1
// its argument (for most sub-codes the App address of a block of 32-bit words). Also the
// waiting side of SvcWaitInput and the layout behind SvcLcdDraw.
//
// The service is plain C++: it reaches App memory through AppMemory (the host-call bridge's
// checked spans) and the screen and window through AppUiHost (the Qt screen and the main
// window). Every App address and length is checked in 64 bits before any byte is touched.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "appui/regions_state.h"
#include "platform/shellopen.h"
#include "util/language.h"
#include "zelapp_words.h"  // appkit/include: the sub-codes (ZEL_UI_*), shared with the App kit

namespace zel {

constexpr uint32_t kSaveTextMaxBytes = 0x20000;
constexpr int32_t kSaveCancelled = -99;

// Checked access to App memory.
class AppMemory {
 public:
  virtual ~AppMemory() = default;
  // Host pointer to the App bytes [address, address + length) when they lie whole in one
  // window of App memory, else nullptr. A length of 0 is never given.
  virtual const uint8_t* Span(uint32_t address, uint32_t length) = 0;
  // Host pointer to address and, in *available, the bytes from there to the end of its
  // window; nullptr (and 0) when the address lies in no window.
  virtual const uint8_t* Tail(uint32_t address, uint32_t* available) = 0;
  // Span for bytes the service writes (the bridge decodes what lands in code again).
  virtual uint8_t* WriteSpan(uint32_t address, uint32_t length) = 0;
};

// AppMemory over functions, for a bridge that keeps its span helpers elsewhere.
class AppMemoryFunctions : public AppMemory {
 public:
  std::function<const uint8_t*(uint32_t address, uint32_t length)> span;
  std::function<const uint8_t*(uint32_t address, uint32_t* available)> tail;
  std::function<uint8_t*(uint32_t address, uint32_t length)> write;
  const uint8_t* Span(uint32_t address, uint32_t length) override { return span ? span(address, length) : nullptr; }
  const uint8_t* Tail(uint32_t address, uint32_t* available) override {
    if (tail) return tail(address, available);
    *available = 0;
    return nullptr;
  }
  uint8_t* WriteSpan(uint32_t address, uint32_t length) override {
    return write ? write(address, length) : nullptr;
  }
};

// A shape request of sub-code ZEL_UI_SHAPES.
struct ShapeRequest {
  uint32_t kind = 0;                // 0 polyline, 1 polygon, 2 rounded rectangles
  uint32_t target = 0;              // 1 BannerBitmap, else ScreenBitmap
  uint32_t pen = 0;                 // 0x00BBGGRR or a system colour
  uint32_t penWidth = 0;            // pixels
  uint32_t fill = 0;                // 0x00BBGGRR (the pen colour when 0 was given)
  const uint8_t* points = nullptr;  // n pairs of signed little-endian 32-bit words (x, y)
  uint32_t count = 0;
};

// What the services need from the screen and the main window.
class AppUiHost {
 public:
  virtual ~AppUiHost() = default;
  // True while a main App runs on the serial thread (OnSerialThreadFlag = 1).
  virtual bool OnSerialThread() = 0;
  // The log view's size as the GUI thread last published it.
  virtual void LogViewSize(int* width, int* height) = 0;

  // Drawing on the bitmaps, from the App's thread (each takes the bitmap's canvas lock).
  virtual void PixelBlock(int32_t x, int32_t y, uint32_t w, uint32_t h, const uint8_t* words) = 0;
  virtual void Bitmap1(uint32_t positionWord, uint32_t y, const uint8_t* bits, uint32_t w, uint32_t h,
                       uint32_t mode) = 0;
  virtual void Text(uint32_t positionWord, uint32_t yWord, const uint8_t* text, uint32_t count,
                    size_t available, uint32_t style) = 0;
  virtual void Shapes(const ShapeRequest& s) = 0;
  // Resizes ScreenBitmap (target other than 1) or BannerBitmap (1); false when the image
  // could not be made (the old one stays).
  virtual bool ResizeTarget(uint32_t target, int width, int height) = 0;
  virtual bool SetOverlay(int width, int height, int x, int y) = 0;
  virtual void SetOverlayOpacity(int opacity) = 0;

  // The screen's words.
  virtual uint32_t RefreshMode() = 0;
  virtual void SetRefreshMode(uint32_t mode) = 0;
  virtual uint32_t ScreenColor(uint32_t index) = 0;
  virtual void SetScreenColor(uint32_t index, uint32_t value) = 0;
  virtual ScreenRegions& Regions() = 0;

  // Through the synchronised calls (the GUI thread runs them; the App thread waits).
  virtual void SyncPaintAppScreen() = 0;
  virtual void SyncRedrawAppScreen() = 0;
  virtual void SyncSetLogReadOnly() = 0;
  virtual void SyncInsertScrActionRegion() = 0;
  virtual void SyncDeleteScrActionRegion() = 0;
  virtual void SyncApplyLayout(int32_t layoutFlags, int32_t statusBarPosition, int32_t statusBarWidth) = 0;
  // Resizes the main window so that the log view becomes width x height.
  virtual void SyncResizeLogView(int width, int height) = 0;

  // GUI-thread services of loader Apps. Message-box texts and log lines are 8-bit (GBK);
  // titles, folders and paths are UTF-8 (native paths).
  virtual int MessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
  virtual std::optional<std::string> SaveFileDialog(const std::string& title, const std::string& initialDir,
                                                    const std::string& fileName) = 0;
  virtual std::string ProgramDir() = 0;  // with a trailing separator
  virtual std::string LastCodeDir() = 0;
  virtual const LanguageChoice& Language() const = 0;
  virtual void OpenInShell(int mode, const std::string& target) = 0;
  virtual void LogLine(const std::string& text) = 0;
  // The local date and time "YYYYMMDDhhmmss" of saved-file names.
  virtual std::string DateTimeDigits() = 0;
};

// Runs sub-code r0 with argument r1. R0 is first set to 1; the sub-code may leave a value
// there. Returns the result: negative for a rejected call (the gate writes it into R0),
// otherwise R0 keeps what the sub-code left.
int32_t AppUiService(AppUiHost& host, AppMemory& mem, uint32_t& r0, uint32_t r1);

// The gate as the bridge calls it: R0 afterwards holds what AppUiService left or its negative
// result.
inline void SvcScreenUi(AppUiHost& host, AppMemory& mem, uint32_t& r0, uint32_t r1) {
  const int32_t rc = AppUiService(host, mem, r0, r1);
  if (rc < 0) r0 = static_cast<uint32_t>(rc);
}

// Is name (UTF-8) a single path component: not empty, not "." or "..", no '/' or '\'.
bool IsSingleFileName(const std::string& name);

// ---------------------------------------------------------------- SvcWaitInput
// The wait of SvcWaitInput (t = R0, signed). processMessages lets the GUI thread serve
// pending messages (SyncProcessMessages); sleepMs sleeps. Returns the value for R0: a polled
// or received event, -10000 on a time-out, -1 for an unlisted negative t.
int32_t WaitForAppInput(int32_t t, std::atomic<int32_t>& event, const std::function<void()>& processMessages,
                        const std::function<void(uint32_t)>& sleepMs);

// ---------------------------------------------------------------- SvcLcdDraw
// The LCD request of SvcLcdDraw (R0 App address, R1 packed parameters): -1 when the bytes do
// not lie in App memory or after a bitmap request, else the text style.
int32_t SvcLcdDrawRequest(AppMemory& mem, uint32_t r0, uint32_t r1);

}  // namespace zel
