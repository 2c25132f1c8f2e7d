/* The dialog services of a loader App: message boxes (over-long limits, a
   limit of 0, a cut text) and saving texts (write modes, name kinds, the
   code folder, the save dialog, names that would leave their folder, a file
   type that is saved but not opened). Each result is logged as
   "<name> <value>". */
#include "zelui.h"

ZEL_LOADER_TEXTS("V1", "ui_dialogs", "loader", "");

static int Box(char* text, char* caption, uint32_t textLimit, uint32_t captionLimit) {
  uint32_t b[5] = {(uint32_t)text, (uint32_t)caption, 4, textLimit, captionLimit};
  return SvcScreenUi(0x55AA6699u, (uint32_t)b);
}

/* Saves text under name (0: none) with write mode, name kind and options. */
static int Save(const char* text, uint32_t mode, uint32_t kind, uint32_t options, const char* name) {
  uint32_t n = 0, length = 0;
  while (text[length]) ++length;
  if (name)
    while (name[n]) ++n;
  uint32_t b[4] = {(uint32_t)text, length, mode | kind << 4 | options << 8 | (n + 1) << 16, (uint32_t)name};
  return SvcScreenUi(0x55AA669Au, (uint32_t)b);
}

int main(void) {
  char text[] = "Hello World";
  char caption[] = "Caption";
  ZelLogValue("box long text ", Box(text, caption, 4096, 8));
  ZelLogValue("box long caption ", Box(text, caption, 12, 257));
  ZelLogValue("box empty ", Box(text, caption, 0, 8));
  ZelLogValue("box cut ", Box(text, caption, 6, 8));
  ZelLogValue("cut byte ", text[5]);

  ZelLogValue("save plain ", Save("line1\n", 0, 0, 1, "plain.txt"));
  ZelLogValue("save append ", Save("line2\n", 1, 0, 0, "plain.txt"));
  ZelLogValue("save stamped ", Save("stamped\n", 0, 1, 0, "stamp"));
  ZelLogValue("save kind2 ", Save("kind2\n", 0, 2, 0, "kind2.log"));
  ZelLogValue("save code dir ", Save("code\n", 0, 0, 0x10, "code.csv"));
  ZelLogValue("save cancelled ", Save("none\n", 0, 0, 0, 0));
  ZelLogValue("save chosen ", Save("chosen\n", 0, 1, 0, 0));
  ZelLogValue("save parent ", Save("escape\n", 0, 0, 0, "../x"));
  ZelLogValue("save desktop ", Save("[Desktop Entry]\n", 0, 0, 1, "a.desktop"));
  SvcLogLine("dialogs done");
  return 0;
}
