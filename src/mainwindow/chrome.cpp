/*
 * Pure helpers for the main window's chrome, sharing no state: where the caption strip's progress
 * bar goes and its percent and caption text, opening a text through the desktop or a browser,
 * converting between stored font settings and a font choice, and splitting menu items into rows.
 */
#include "mainwindow/chrome.h"

#include <algorithm>
#include <filesystem>

#include "platform/ansi.h"
#include "platform/shellopen.h"

namespace zel {

// Returns a default layout with shown false when total is 0 or the window is too narrow. Example:
// room 300, pos 50 and total 200 give a bar 75 wide; a pos beyond total is clamped to a full bar.
ProgressBarLayout LayOutProgressBar(int windowWidth, int stripHeight, uint32_t pos, uint32_t total,
                                    const ChromeMetrics& m) {
  ProgressBarLayout r;
  if (total == 0) return r;
  if (windowWidth - m.cxIcon - m.cyFrame - 3 * m.cxSize < 256) return r;  // no bar on a narrow window
  r.shown = true;
  r.outerLeft = m.cxBorder + m.cyFrame + m.cxIcon;
  r.outerTop = 0;
  r.outerRight = windowWidth - m.cyFrame - 3 * m.cxSize;
  r.outerBottom = stripHeight;
  // In 64 bits: a large position times the width must not wrap (a bar that shrinks back
  // while the App moves on).
  const uint64_t room = static_cast<uint64_t>(r.outerRight - r.outerLeft - 2);
  r.length = static_cast<uint32_t>(room * std::min(pos, total) / total);
  r.barLeft = r.outerLeft + 2;
  r.barTop = r.outerTop + 3;
  r.barRight = r.barLeft + static_cast<int>(r.length);
  r.barBottom = r.outerBottom - 3;
  return r;
}

std::string ProgressPercentText(uint32_t pos, uint32_t total) {
  if (total == 0) return "";
  // Not clamped: pos 1 of total 3 gives "33%", and a pos above total gives over 100%.
  return std::to_string(static_cast<uint64_t>(pos) * 100 / total) + "%";
}

std::string WindowCaptionText(const std::string& captionText, const std::string& progressText,
                              uint32_t total) {
  return total == 0 ? captionText : progressText + " " + captionText;
}

int OpenInShell(int mode, const std::string& text, const std::string& opener, const std::string& browser) {
  const std::string target = AnsiToUtf8(text);
  switch (mode) {
    case 1:
      // The text editor: the file as text, whatever its type (never the program its type is
      // associated with).
      OpenAsText(target);
      break;
    case 2:
      if (ClassifyOpenTarget(target) == OpenTargetKind::WebAddress) {
        OpenWithDesktop(target, opener);
      } else if (ClassifyOpenTarget(target) == OpenTargetKind::LocalPath) {
        const std::string path = target.compare(0, 7, "file://") == 0 ? target.substr(7) : target;
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec))
          OpenUrlInBrowser(FileUrl(std::filesystem::path(path).lexically_normal().string()), browser);
      }
      break;
    default:
      break;
  }
  return 0;
}

FontChoice FontChoiceFromLogFont(const LogFontSettings& f) {
  FontChoice s;
  s.name = f.name;
  s.size = f.size;
  s.charset = f.charset;
  // A negative stored color becomes 0 in the choice.
  s.color = f.color >= 0 ? static_cast<uint32_t>(f.color) : 0;
  s.bold = f.style & 1;
  s.italic = f.style & 2;
  s.underline = f.style & 4;
  s.strikeOut = f.style & 8;
  return s;
}

LogFontSettings LogFontFromFontChoice(const FontChoice& choice, const LogFontSettings& previous) {
  LogFontSettings f = previous;
  f.name = choice.name;
  if (choice.size > 0) f.size = choice.size;
  f.charset = choice.charset;
  // A previous negative color is kept when the choice is 0, so a round trip leaves it unchanged;
  // any other choice is stored as its low 24 bits.
  if (!(previous.color < 0 && choice.color == 0)) f.color = static_cast<int>(choice.color & 0xFFFFFF);
  f.style = (choice.bold ? 1 : 0) | (choice.italic ? 2 : 0) | (choice.underline ? 4 : 0) |
            (choice.strikeOut ? 8 : 0);
  return f;
}

// Example: widths {40,50,30} with room 100 give rows {0,0,1}. A zero-width item never starts a
// row, and an item wider than room sits alone on a new row.
std::vector<int> WrapMenuItems(const std::vector<int>& widths, int room) {
  std::vector<int> rows(widths.size(), 0);
  int row = 0, used = 0;
  for (size_t i = 0; i < widths.size(); ++i) {
    const int w = std::max(0, widths[i]);
    if (w > 0 && used > 0 && used + w > room) {
      ++row;
      used = 0;
    }
    used += w;
    rows[i] = row;
  }
  return rows;
}

// An empty row list still counts as one row.
int MenuRowCount(const std::vector<int>& rows) { return rows.empty() ? 1 : rows.back() + 1; }

}  // namespace zel
