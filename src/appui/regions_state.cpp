/*
 * Keeps two lists of App action regions, one for the screen copy over the log view and one for the
 * screen panel, with their hovered, selected and staging words, all behind the single mutex mu_.
 * The App side stages a region and a current word. In that word, bits 27..24 pick the list and
 * bits 23..0 give an index, and the GUI side later inserts or deletes at that index. The pointer
 * handlers map the pointer to region coordinates and keep a hovered word (flag byte 0x01 plus
 * index) together with a copy of the hovered rectangle. They post enter, leave and click events
 * through PostAppInput. Painters and the App read snapshots taken under the same lock.
 */
#include "appui/regions_state.h"

#include <cstring>

#include "util/byteorder.h"

namespace zel {

// Reads the little-endian words at byte offsets 0, 4, 8 and 12 as left, top, right and bottom,
// then copies the 16 App bytes from offset 16, so p must reach 32 bytes. RegionToBytes writes the
// same layout back.
ScrActionRegion RegionFromBytes(const uint8_t* p) {
  ScrActionRegion r;
  r.left = GetLE32(p);
  r.top = GetLE32(p + 4);
  r.right = GetLE32(p + 8);
  r.bottom = GetLE32(p + 12);
  std::memcpy(r.data, p + 16, sizeof r.data);
  return r;
}

void RegionToBytes(const ScrActionRegion& r, uint8_t* p) {
  PutLE32(p, r.left);
  PutLE32(p + 4, r.top);
  PutLE32(p + 8, r.right);
  PutLE32(p + 12, r.bottom);
  std::memcpy(p + 16, r.data, sizeof r.data);
}

// Right and bottom are exclusive, so a region with left 10 and right 20 holds x = 10 to 19, and
// one with left >= right holds no point. Callers compare the result with 1.
int PointInRect(uint32_t x, uint32_t y, const ScrActionRegion& r) {
  return (r.left <= x && x < r.right && r.top <= y && y < r.bottom) ? 1 : -1;
}

bool PostAppInput(const AppInputWords& words, int32_t value) {
  // While OnSerialThreadFlag is non-zero nothing is written.
  if (words.onSerialThread.load() != 0) return false;
  int32_t pending = words.event.load();
  // The GUI thread is the only writer of events; a concurrent reset by the App's wait call
  // only makes the word negative again, so the exchange retries then.
  while (pending < 0) {
    // On failure compare_exchange_weak reloads pending: a spurious failure retries, while an event
    // value stored meanwhile makes pending non-negative and the loop ends with false.
    if (words.event.compare_exchange_weak(pending, value)) return true;
  }
  return false;
}

void ScreenRegions::Stage(uint32_t currentWord, const ScrActionRegion& region) {
  // Word and region change under one lock, so InsertScrActionRegion never pairs one call's word
  // with another call's region.
  std::lock_guard<std::mutex> lock(mu_);
  currentWord_ = currentWord;
  staged_ = region;
}

void ScreenRegions::SetCurrentRegionWord(uint32_t word) {
  std::lock_guard<std::mutex> lock(mu_);
  currentWord_ = word;
}

bool ScreenRegions::CopyRegion(uint32_t listWord, uint32_t index, ScrActionRegion* out) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Only bits 27..24 of listWord matter here; the index comes from the separate argument.
  const auto& list = ListOf(listWord);
  if (index >= list.size()) return false;
  *out = list[index];
  return true;
}

uint32_t ScreenRegions::Query(uint32_t value) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Example: 0x7F000000 has bits 31..30 = 1 and query 0x3F, giving the screen panel's count, while
  // 0x3F000000 gives the log list's count. Query 0x3D ignores the list bits.
  const bool screen = (value >> 30) == 1;
  switch (value >> 24 & 0x3F) {
    case 0x3F:
      return static_cast<uint32_t>(screen ? screen_.size() : log_.size());
    case 0x3E:
      return screen ? hoveredScreen_ : hoveredLog_;
    case 0x3D:
      return selectedLog_;
    default:
      return 0;
  }
}

void ScreenRegions::SetSelectedLogRegion(uint32_t word) {
  std::lock_guard<std::mutex> lock(mu_);
  selectedLog_ = word;
}

ScrActionRegion ScreenRegions::InsertScrActionRegion() {
  std::lock_guard<std::mutex> lock(mu_);
  auto& list = ListOf(currentWord_);
  // Example: currentWord 0x01000002 targets the screen panel at index 2. With five regions the
  // staged one goes in at 2 and the others shift up; with one region it is appended at index 1.
  const size_t i = currentWord_ & 0xFFFFFF;
  if (i < list.size()) {
    list.insert(list.begin() + static_cast<ptrdiff_t>(i), staged_);
    return list[i];
  }
  list.push_back(staged_);
  return list.back();
}

void ScreenRegions::DeleteScrActionRegion() {
  std::lock_guard<std::mutex> lock(mu_);
  auto& list = ListOf(currentWord_);
  const size_t i = currentWord_ & 0xFFFFFF;
  if (i >= list.size()) return;
  list.erase(list.begin() + static_cast<ptrdiff_t>(i));
  // The address comparison tells which list ListOf chose. Setting the hovered word to 0 drops its
  // flag, so the handlers stop testing against a copy of a region that may no longer sit at that
  // index.
  if (&list == &log_) {
    selectedLog_ = kNoSelection;
    hoveredLog_ = 0;
  } else {
    hoveredScreen_ = 0;
  }
}

void ScreenRegions::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
  screen_.clear();
  hoveredLog_ = 0;
  hoveredScreen_ = 0;
}

int ScreenRegions::HitTest(const std::vector<ScrActionRegion>& list, uint32_t x, uint32_t y) {
  // The first match in list order wins, so overlapping regions resolve to the lower index. It is
  // static, and callers hold mu_.
  for (size_t i = 0; i < list.size(); ++i) {
    if (PointInRect(x, y, list[i]) == 1) return static_cast<int>(i);
  }
  return -1;
}

int ScreenRegions::HitTestLogRegion(uint32_t x, uint32_t y) const {
  std::lock_guard<std::mutex> lock(mu_);
  return HitTest(log_, x, y);
}

int ScreenRegions::HitTestScreenRegion(uint32_t x, uint32_t y) const {
  std::lock_guard<std::mutex> lock(mu_);
  return HitTest(screen_, x, y);
}

uint32_t ScreenRegions::ScrRegionHigh(uint32_t list) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto& l = list == 1 ? screen_ : log_;
  // An empty list and a one-element list both give 0.
  return l.empty() ? 0 : static_cast<uint32_t>(l.size() - 1);
}

bool ScreenRegions::ScreenPoint(const LogPointer& p, int64_t* sx, int64_t* sy) {
  // Unsigned comparison of the overlay rectangle: a point left of or above it is outside.
  const uint64_t dx = static_cast<uint64_t>(p.x - p.overlayX), dy = static_cast<uint64_t>(p.y - p.overlayY);
  // An overlay or a screen of size 0 shows nothing: nothing is hit.
  if (p.overlayWidth <= 0 || p.overlayHeight <= 0 || p.screenWidth <= 0 || p.screenHeight <= 0) return false;
  // Example: an overlay at (100, 50) sized 480 x 640 over a 240 x 320 screen, with the pointer at
  // (340, 370), gives dx = 240 and dy = 320. The scaling below turns these into screen point (120,
  // 160). A pointer at x = 90 wraps dx to a huge value and fails here.
  if (dx >= static_cast<uint64_t>(p.overlayWidth) || dy >= static_cast<uint64_t>(p.overlayHeight))
    return false;
  *sx = static_cast<int64_t>(p.screenWidth) * static_cast<int64_t>(dx) / p.overlayWidth;
  *sy = static_cast<int64_t>(p.screenHeight) * static_cast<int64_t>(dy) / p.overlayHeight;
  return true;
}

PointerOutcome ScreenRegions::MoveHover(const std::vector<ScrActionRegion>& list, uint32_t& hovered,
                                        ScrActionRegion& hoveredCopy, uint32_t x, uint32_t y,
                                        const AppInputWords* words) {
  PointerOutcome out;
  // Hover lasts while the pointer stays inside the rectangle copied at entry, not the list's
  // current element. In that case the outcome is unchanged and no event is posted.
  if (hovered & 0xFF000000u) {
    if (PointInRect(x, y, hoveredCopy) == 1) return out;
    if (words) PostAppInput(*words, kEventLogRegionLeave);
    // Only the flag byte is cleared; the index stays in the low 24 bits.
    hovered &= 0x00FFFFFFu;
    out.cursor = RegionCursor::Default;
    out.redraw = true;
  }
  // The same move that left one region may enter another at once, overwriting the hovered word and
  // copy.
  const int i = HitTest(list, x, y);
  if (i >= 0) {
    // Example: hit index 3 gives 0x01000003.
    hovered = kRegionHoverFlag + static_cast<uint32_t>(i);
    hoveredCopy = list[static_cast<size_t>(i)];
    if (words) PostAppInput(*words, kEventLogRegionEnter);
    out.cursor = RegionCursor::Hand;
    out.redraw = true;
  }
  return out;
}

PointerOutcome ScreenRegions::LogMouseMove(const LogPointer& p, const AppInputWords& words) {
  PointerOutcome out;
  std::lock_guard<std::mutex> lock(mu_);
  // Off the overlay, the hover flag is cleared and the default cursor requested, with no leave
  // event and no redraw.
  if (!p.screenOnLog) {
    if (hoveredLog_ & 0xFF000000u) {
      hoveredLog_ &= 0x00FFFFFFu;
      out.cursor = RegionCursor::Default;
    }
    return out;
  }
  int64_t sx = 0, sy = 0;
  if (!ScreenPoint(p, &sx, &sy)) return out;
  // ScreenPoint yields 0 <= sx < screenWidth and 0 <= sy < screenHeight, so the uint32_t casts
  // keep the values.
  return MoveHover(log_, hoveredLog_, hoveredLogCopy_, static_cast<uint32_t>(sx), static_cast<uint32_t>(sy),
                   &words);
}

PointerOutcome ScreenRegions::LogMouseDown(const LogPointer& p, const AppInputWords& words) {
  PointerOutcome out;
  if (!p.screenOnLog) return out;
  int64_t sx = 0, sy = 0;
  if (!ScreenPoint(p, &sx, &sy)) return out;
  // Point mapping touches no shared state, so the lock covers only the hover check.
  std::lock_guard<std::mutex> lock(mu_);
  // A click counts only inside the currently hovered region, and the log view keeps its hover
  // afterwards.
  if ((hoveredLog_ & 0xFF000000u) &&
      PointInRect(static_cast<uint32_t>(sx), static_cast<uint32_t>(sy), hoveredLogCopy_) == 1) {
    PostAppInput(words, kEventLogRegionClick);
  }
  return out;
}

PointerOutcome ScreenRegions::PanelMouseMove(uint32_t x, uint32_t y) {
  std::lock_guard<std::mutex> lock(mu_);
  // Panel coordinates arrive in region pixels already, and the null words pointer makes MoveHover
  // post no enter or leave.
  return MoveHover(screen_, hoveredScreen_, hoveredScreenCopy_, x, y, nullptr);
}

PointerOutcome ScreenRegions::PanelMouseDown(uint32_t x, uint32_t y, const AppInputWords& words) {
  PointerOutcome out;
  std::lock_guard<std::mutex> lock(mu_);
  if ((hoveredScreen_ & 0xFF000000u) && PointInRect(x, y, hoveredScreenCopy_) == 1) {
    PostAppInput(words, kEventScreenRegionClick);
    // A panel click drops the hover flag, so the next move over the same region enters it again
    // with the hand cursor and a redraw.
    hoveredScreen_ &= 0x00FFFFFFu;
    out.cursor = RegionCursor::Default;
    out.redraw = true;
  }
  return out;
}

RegionPaintState ScreenRegions::PaintState(bool logView) const {
  std::lock_guard<std::mutex> lock(mu_);
  RegionPaintState s;
  s.hoveredWord = logView ? hoveredLog_ : hoveredScreen_;
  // The copy is handed over even when the flag is clear, so painters must test hoveredWord's top
  // byte.
  s.hovered = logView ? hoveredLogCopy_ : hoveredScreenCopy_;
  s.selectedLogRegion = selectedLog_;
  // kNoSelection gives index 0xFFFFFF, which passes the length check only for a list that long.
  const size_t i = selectedLog_ & 0xFFFFFF;
  if (logView && i < log_.size()) {
    s.selectedValid = true;
    s.selected = log_[i];
  }
  return s;
}

RegionPaintState ScreenRegions::LogPaintState() const { return PaintState(true); }
RegionPaintState ScreenRegions::PanelPaintState() const { return PaintState(false); }

// Each accessor copies under mu_, and the list accessors return whole vectors, so later changes do
// not reach the caller.
uint32_t ScreenRegions::HoveredLogRegion() const { return Locked(hoveredLog_); }
uint32_t ScreenRegions::HoveredScreenRegion() const { return Locked(hoveredScreen_); }
uint32_t ScreenRegions::SelectedLogRegion() const { return Locked(selectedLog_); }
uint32_t ScreenRegions::CurrentRegionWord() const { return Locked(currentWord_); }
std::vector<ScrActionRegion> ScreenRegions::LogRegionList() const { return Locked(log_); }
std::vector<ScrActionRegion> ScreenRegions::ScreenRegionList() const { return Locked(screen_); }

}  // namespace zel
