// A Qt-free screen and window for the UI service tests: it records what the services ask of
// them (drawing calls, sizes, dialogs, opened files, log lines) and keeps real region lists.
#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "appui/appui_service.h"

namespace zeltest {

// Records what the services ask of the screen and the window.
class FakeHost : public zel::AppUiHost {
 public:
  // Returned by OnSerialThread, so a test sets it to choose which thread the service believes it
  // runs on.
  bool serial = false;
  // Reported through LogViewSize; starts at 640 x 300.
  int logW = 640, logH = 300;
  // RefreshMode reads and SetRefreshMode overwrites this one value, so a mode the service sets is
  // what it reads back next; it starts at 3.
  uint32_t refresh = 3;
  // ScreenColor and SetScreenColor index this array directly by the colour number they are given;
  // all entries start at zero.
  uint32_t colors[256] = {};
  // A real region list: the insert and delete sync calls act on it, so staged regions really enter
  // and leave its lists.
  zel::ScreenRegions regions;
  // One string per recorded call, in call order, such as "resize 1 320x240" or "overlay
  // 100x50@32,32"; tests compare these strings.
  std::vector<std::string> calls;
  std::vector<std::string> messageTexts;
  // SaveFileDialog takes answers from the front; once the queue is empty every further dialog
  // answers nullopt.
  std::deque<std::optional<std::string>> saveAnswers;
  std::vector<std::pair<int, std::string>> opened;
  std::vector<std::string> logLines;
  std::string programDir, lastCodeDir;
  uint32_t pixelW = 0, pixelH = 0;
  // textCount and textAvailable hold only the latest Text call; texts below keeps every call's
  // pair.
  uint32_t textCount = 0;
  size_t textAvailable = 0;
  std::vector<std::pair<uint32_t, size_t>> texts;  // every text's count and available bytes
  zel::ShapeRequest shape;
  // Both ResizeTarget and SetOverlay return this flag, so setting it false makes both fail.
  bool resizeOk = true;

  bool OnSerialThread() override { return serial; }
  void LogViewSize(int* w, int* h) override {
    *w = logW;
    *h = logH;
  }
  // Records only the block's width and height; the position and the pixels are ignored.
  void PixelBlock(int32_t, int32_t, uint32_t w, uint32_t h, const uint8_t*) override {
    pixelW = w;
    pixelH = h;
    calls.push_back("pixels");
  }
  void Bitmap1(uint32_t pos, uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t) override {
    calls.push_back("bitmap1 " + std::to_string(pos));
  }
  void Text(uint32_t, uint32_t, const uint8_t*, uint32_t count, size_t available, uint32_t) override {
    textCount = count;
    textAvailable = available;
    texts.emplace_back(count, available);
    calls.push_back("text");
  }
  void Shapes(const zel::ShapeRequest& s) override {
    shape = s;
    calls.push_back("shapes");
  }
  bool ResizeTarget(uint32_t target, int w, int h) override {
    calls.push_back("resize " + std::to_string(target) + " " + std::to_string(w) + "x" + std::to_string(h));
    return resizeOk;
  }
  bool SetOverlay(int w, int h, int x, int y) override {
    std::ostringstream s;
    s << "overlay " << w << "x" << h << "@" << x << "," << y;
    calls.push_back(s.str());
    return resizeOk;
  }
  void SetOverlayOpacity(int o) override { calls.push_back("opacity " + std::to_string(o)); }
  uint32_t RefreshMode() override { return refresh; }
  void SetRefreshMode(uint32_t m) override { refresh = m; }
  uint32_t ScreenColor(uint32_t i) override { return colors[i]; }
  void SetScreenColor(uint32_t i, uint32_t v) override { colors[i] = v; }
  zel::ScreenRegions& Regions() override { return regions; }
  void SyncPaintAppScreen() override { calls.push_back("paint"); }
  void SyncRedrawAppScreen() override { calls.push_back("redraw"); }
  void SyncSetLogReadOnly() override { calls.push_back("readonly"); }
  // Unlike the other sync calls, the region inserts and deletes are carried out on regions rather
  // than logged in calls.
  void SyncInsertScrActionRegion() override { regions.InsertScrActionRegion(); }
  void SyncDeleteScrActionRegion() override { regions.DeleteScrActionRegion(); }
  void SyncApplyLayout(int32_t f, int32_t p, int32_t w) override {
    calls.push_back("layout " + std::to_string(f) + " " + std::to_string(p) + " " + std::to_string(w));
  }
  void SyncResizeLogView(int w, int h) override {
    calls.push_back("logview " + std::to_string(w) + "x" + std::to_string(h));
  }
  // Records text, caption and flags joined by "|" and gives the same answer, 6, to every box.
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
    messageTexts.push_back(text + "|" + caption + "|" + std::to_string(flags));
    return 6;
  }
  // The title, directory and suggested name are logged before an answer is taken, so a dialog is
  // recorded even when it answers nullopt.
  std::optional<std::string> SaveFileDialog(const std::string& title, const std::string& dir,
                                            const std::string& name) override {
    calls.push_back("dialog " + title + " " + dir + " " + name);
    if (saveAnswers.empty()) return std::nullopt;
    auto a = saveAnswers.front();
    saveAnswers.pop_front();
    return a;
  }
  std::string ProgramDir() override { return programDir; }
  std::string LastCodeDir() override { return lastCodeDir; }
  const zel::LanguageChoice& Language() const override { return zel::NoWindowLanguage(); }
  void OpenInShell(int mode, const std::string& target) override { opened.emplace_back(mode, target); }
  void LogLine(const std::string& text) override { logLines.push_back(text); }
  // A fixed digit string, so any name the service builds from it comes out the same in every run.
  std::string DateTimeDigits() override { return "20261214135900"; }
};

}  // namespace zeltest
