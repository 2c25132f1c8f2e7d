// The App's clickable action regions: one list for the screen copy over the log view (in
// ScreenBitmap pixels) and one for the screen panel (BannerBitmap pixels), the hovered and
// selected words, the staging fields that insertion and deletion use, and the pointer logic
// that turns entry, exit and clicks into App input events.
//
// One mutex guards all of it: the GUI thread's pointer handlers, insertion and deletion, the
// RunApp handler that empties the lists and the App thread's reads (UI sub-codes 9 and 11)
// all go through the methods below.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "zelplatform_ids.h"  // appkit/include: the event numbers, shared with the App kit

namespace zel {

struct ScrActionRegion {
  uint32_t left = 0;      // first column inside
  uint32_t top = 0;       // first row inside
  uint32_t right = 0;     // first column after
  uint32_t bottom = 0;    // first row after
  uint8_t data[16] = {};  // the App's own bytes
};
static_assert(sizeof(ScrActionRegion) == 32, "ScrActionRegion is 32 bytes");

// The 32 bytes of a region as an App keeps them (little-endian words), and back.
ScrActionRegion RegionFromBytes(const uint8_t* p);
void RegionToBytes(const ScrActionRegion& r, uint8_t* p);

// 1 when left <= x < right and top <= y < bottom (unsigned), else -1.
int PointInRect(uint32_t x, uint32_t y, const ScrActionRegion& r);

// Input events of the regions (values of AppInputEvent), as the Apps know them.
constexpr int32_t kEventLogRegionEnter = ZEL_EV_LOG_ENTER;
constexpr int32_t kEventLogRegionLeave = ZEL_EV_LOG_LEAVE;
constexpr int32_t kEventLogRegionClick = ZEL_EV_LOG_CLICK;
constexpr int32_t kEventScreenRegionClick = ZEL_EV_PANEL_CLICK;
constexpr int32_t kEventWindowResized = ZEL_EV_RESIZED;

// The two words the pointer events are posted through (the serial engine's AppInputEvent and
// OnSerialThreadFlag).
struct AppInputWords {
  std::atomic<int32_t>& event;
  std::atomic<uint32_t>& onSerialThread;
};

// The posting rule of pointer and resize events: the value is written only while no event is
// pending (AppInputEvent < 0) and no main App has run since the last load
// (OnSerialThreadFlag = 0). True when it was written.
bool PostAppInput(const AppInputWords& words, int32_t value);

constexpr uint32_t kRegionHoverFlag = 0x01000000;  // top byte of a hovered word
constexpr uint32_t kNoSelection = 0xFFFFFFFF;

// Where the pointer over the log view is, for the log-view handlers: the point in the log
// view's client area and the overlay's placement and sizes.
struct LogPointer {
  int64_t x = 0, y = 0;  // in the log view's client area
  bool screenOnLog = false;
  int64_t overlayX = 0, overlayY = 0;
  int overlayWidth = 0, overlayHeight = 0;
  int screenWidth = 0, screenHeight = 0;
};

// What a pointer handler asks the window to do afterwards.
enum class RegionCursor { Unchanged, Default, Hand };
struct PointerOutcome {
  RegionCursor cursor = RegionCursor::Unchanged;
  bool redraw = false;  // RedrawAppScreen (log view) or PaintAppScreen (panel)
};

// What the overlay and panel painters need, copied under the lock.
struct RegionPaintState {
  uint32_t hoveredWord = 0;  // HoveredLogRegion or HoveredScreenRegion
  ScrActionRegion hovered;   // its copy
  uint32_t selectedLogRegion = kNoSelection;
  bool selectedValid = false;  // index below the list's length
  ScrActionRegion selected;    // the selected log region when selectedValid
};

class ScreenRegions {
 public:
  // ---------------------------------------------------------------- App side (UI sub-codes)
  // Sets CurrentRegionWord and StagedRegion together (sub-code 9, other modes).
  void Stage(uint32_t currentWord, const ScrActionRegion& region);
  void SetCurrentRegionWord(uint32_t word);
  // Copies region `index` of the list named by bits 27..24 of listWord (1 = screen panel);
  // false when the index is past the list's end.
  bool CopyRegion(uint32_t listWord, uint32_t index, ScrActionRegion* out) const;
  // Sub-code 11: bits 29..24 query, bits 31..30 list (1 = screen panel): 0x3F the number of
  // regions, 0x3E the hovered word, 0x3D SelectedLogRegion, others 0.
  uint32_t Query(uint32_t value) const;
  void SetSelectedLogRegion(uint32_t word);

  // ---------------------------------------------------------------- GUI side
  // Inserts StagedRegion at the index of CurrentRegionWord into its list (appends when the
  // index is past the end); returns the new element.
  ScrActionRegion InsertScrActionRegion();
  // Removes the region at the index of CurrentRegionWord; past the end nothing changes.
  void DeleteScrActionRegion();
  // Empties both lists and clears both hovered words (after each load).
  void Clear();

  int HitTestLogRegion(uint32_t x, uint32_t y) const;
  int HitTestScreenRegion(uint32_t x, uint32_t y) const;
  // Index of the last element, 0 for an empty list (list 1 = screen panel).
  uint32_t ScrRegionHigh(uint32_t list) const;

  // The pointer handlers of the log view's overlay and of the screen panel.
  PointerOutcome LogMouseMove(const LogPointer& p, const AppInputWords& words);
  PointerOutcome LogMouseDown(const LogPointer& p, const AppInputWords& words);
  PointerOutcome PanelMouseMove(uint32_t x, uint32_t y);
  PointerOutcome PanelMouseDown(uint32_t x, uint32_t y, const AppInputWords& words);

  RegionPaintState LogPaintState() const;
  RegionPaintState PanelPaintState() const;

  // Plain reads for tests and the window.
  uint32_t HoveredLogRegion() const;
  uint32_t HoveredScreenRegion() const;
  uint32_t SelectedLogRegion() const;
  uint32_t CurrentRegionWord() const;
  std::vector<ScrActionRegion> LogRegionList() const;
  std::vector<ScrActionRegion> ScreenRegionList() const;

 private:
  std::vector<ScrActionRegion>& ListOf(uint32_t word) { return (word >> 24 & 0xF) == 1 ? screen_ : log_; }
  const std::vector<ScrActionRegion>& ListOf(uint32_t word) const {
    return (word >> 24 & 0xF) == 1 ? screen_ : log_;
  }
  static int HitTest(const std::vector<ScrActionRegion>& list, uint32_t x, uint32_t y);
  // Steps 3 and 4 of the log-view handlers: the screen point under p; false outside the overlay.
  static bool ScreenPoint(const LogPointer& p, int64_t* sx, int64_t* sy);
  // The pointer moved to (x, y) over one list: leaving the hovered region clears its hover
  // flag, entering one sets the hovered word and copy. words: where the log view posts its
  // leave and enter events; null for the screen panel, which posts none. Called under the lock.
  PointerOutcome MoveHover(const std::vector<ScrActionRegion>& list, uint32_t& hovered,
                           ScrActionRegion& hoveredCopy, uint32_t x, uint32_t y, const AppInputWords* words);
  // The paint state of the log view's overlay (logView) or of the screen panel; only the log
  // view's carries the selected region.
  RegionPaintState PaintState(bool logView) const;
  // A copy of one of the fields below, taken under the lock.
  template <class T>
  T Locked(const T& field) const {
    std::lock_guard<std::mutex> lock(mu_);
    return field;
  }

  mutable std::mutex mu_;
  std::vector<ScrActionRegion> log_, screen_;
  uint32_t hoveredLog_ = 0, hoveredScreen_ = 0;
  ScrActionRegion hoveredLogCopy_, hoveredScreenCopy_;
  uint32_t selectedLog_ = kNoSelection;
  uint32_t currentWord_ = 0;
  ScrActionRegion staged_;
};

}  // namespace zel
