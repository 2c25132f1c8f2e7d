// The settings an App road keeps between runs: the folders and files last chosen, the data
// file of each segment, the selection mode and the log view's layout bits. They are a part of
// the main window's settings record (zelvaneConfig.ini), which the window reads at start-up
// and writes at close; the App platform and the security manager read and change them in
// place. Qt-free.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zel {

inline constexpr int kSegmentFileCount = 32;

struct RoadSettings {
  // The folder and the file of the last App chosen.
  std::string LastAppDir;
  // The folder of the last code or data file chosen, with its trailing separator.
  std::string LastCodeDir;
  std::string LastAppLoaderFileName;
  // SegmentFileNames[n]: the data file chosen for segment n (a full path, or empty).
  std::array<std::string, kSegmentFileCount> SegmentFileNames;
  // The selection mode of the App and code files (0..3).
  int AppSelectMode = 0;
  // The log view's layout bits, which a loader run leaves as it found them.
  int LayoutFlags = 0;

  // SegmentFileNames[n]; a segment past the table has no file, and setting one changes nothing.
  std::string SegmentFileName(uint32_t n) const {
    return n < SegmentFileNames.size() ? SegmentFileNames[n] : std::string();
  }
  void SetSegmentFileName(uint32_t n, const std::string& path) {
    if (n < SegmentFileNames.size()) SegmentFileNames[n] = path;
  }
};

}  // namespace zel
