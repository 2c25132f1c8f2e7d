// The main window's chrome without Qt: the geometry of the progress bar, the percentage
// text, the shell openers and the log view's font as the font dialog sees it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mainwindow/mainsettings.h"
#include "platform/uiservices.h"

namespace zel {

// ---------------------------------------------------------------- progress bar
// Window metrics the bar is laid out with (pixels): border, icon, caption button, frame.
struct ChromeMetrics {
  int cxBorder = 1;
  int cxIcon = 32;
  int cxSize = 36;
  int cyFrame = 4;
};

// Where the progress bar is drawn in the strip at the top of the window: a 1-pixel frame
// (outer) and the filled bar inside it (bar, empty when the length is 0). Right and bottom
// are exclusive. shown is false when no progress is set or the window is too narrow.
struct ProgressBarLayout {
  bool shown = false;
  int outerLeft = 0, outerTop = 0, outerRight = 0, outerBottom = 0;
  int barLeft = 0, barTop = 0, barRight = 0, barBottom = 0;
  uint32_t length = 0;
};

// Lays the bar out for a window windowWidth pixels wide and a strip stripHeight pixels high:
// nothing when total is 0 or when windowWidth - cxIcon - cyFrame - 3 * cxSize < 256; else
// the frame from cxBorder + cyFrame + cxIcon to windowWidth - cyFrame - 3 * cxSize across
// the strip, and a bar of (frame width - 2) * min(pos, total) / total pixels from 2 pixels
// inside its left edge, 3 pixels inside its top and bottom.
ProgressBarLayout LayOutProgressBar(int windowWidth, int stripHeight, uint32_t pos, uint32_t total,
                                    const ChromeMetrics& m = {});

// The percentage text: the integer part of 100 * pos / total followed by "%"; empty when
// total is 0.
std::string ProgressPercentText(uint32_t pos, uint32_t total);

// The window caption: captionText, or progressText, one blank and captionText while a
// progress is set.
std::string WindowCaptionText(const std::string& captionText, const std::string& progressText,
                              uint32_t total);

// ---------------------------------------------------------------- openers
// Opens text (8-bit, GBK) with the desktop: mode 1 an existing local file as text in the
// desktop's text/plain application (OpenAsText), mode 2 a web address (http, https) in the
// default browser, or an existing local file as a file:// page of the web browser; neither
// mode goes through the program the file's type is associated with. Any other mode does
// nothing. Never through a shell. Returns 0; a refused target or a failed start is not
// reported. opener is the program started for web addresses (xdg-open by default), browser
// the one for local files.
int OpenInShell(int mode, const std::string& text, const std::string& opener = "xdg-open",
                const std::string& browser = "sensible-browser");

// ---------------------------------------------------------------- font
// The log view's font as the font dialog presets it, and back. A system colour (negative)
// presets black and stays when the chosen colour is black.
FontChoice FontChoiceFromLogFont(const LogFontSettings& f);
LogFontSettings LogFontFromFontChoice(const FontChoice& choice, const LogFontSettings& previous);

// ---------------------------------------------------------------- menu bar rows
// The rows a menu bar's items take when they wrap as a Windows menu bar wraps them: left to
// right, each item on the row where it still fits in room pixels, else at the start of the
// next row; an item wider than room has a row of its own. widths are the items' widths with
// their spacing (0 for a hidden item, which goes with the row before). Returns each item's row
// (from 0).
std::vector<int> WrapMenuItems(const std::vector<int>& widths, int room);
// The number of rows of such a layout (at least 1).
int MenuRowCount(const std::vector<int>& rows);

}  // namespace zel
