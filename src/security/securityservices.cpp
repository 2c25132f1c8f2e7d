/*
 * Adapts the device model, the device keys and the context's UI to the free functions the
 * workflows call. The key and buffer accessors return references into the program's shared device
 * model and device keys, so a write through them changes that shared state directly. Dialogs and
 * message boxes make their UiServices call inside ctx.OnGui and bring the answer back through a
 * captured local. Exceptions from an operation become one message box and a failure code.
 */
#include "security/securityservices.h"

#include <climits>
#include <exception>

#include "device/devicekeys.h"
#include "device/devicemodel.h"
#include "platform/inifile.h"
#include "platform/uiservices.h"
#include "security/securitycontext.h"

namespace zel {

// The view points into the profile's macPhrase storage and stays valid only while that storage is
// unchanged.
std::string_view DeviceKeyText() {
  const auto& phrase = TheDeviceModel().Profile().macPhrase;
  return std::string_view(phrase.data(), phrase.size());
}

std::array<uint8_t, 32>& CurrentFileKey() { return TheDeviceKeys().CurrentFileKey; }
std::array<uint8_t, 32>& CurrentFileKeyWork() { return TheDeviceKeys().CurrentFileKeyRaw; }
std::array<uint8_t, 16>& DeviceId() { return TheDeviceModel().DeviceId; }
std::array<uint8_t, 64>& KeySlotBuf() { return TheDeviceModel().KeySlotBuf; }
int StoreKeySlot0() { return TheDeviceModel().StoreKeySlot0(); }
int SetKeyPoolDeviceId() { return TheDeviceModel().SetKeyPoolDeviceId(); }

void FileDialog::SetTexts(int language, Texts zh, Texts en) {
  // A language without texts leaves Title and Filter as they were.
  if (!HasTexts(language)) return;
  const Texts t = PickLanguage(language, zh, en);
  Title = t.title;
  Filter = t.filter;
}

bool FileDialog::Execute(SecurityContext& ctx) {
  std::optional<std::string> chosen;
  // chosen is read after OnGui returns; if the lambda has not run by then, chosen stays empty and
  // the dialog counts as cancelled.
  ctx.OnGui([&] {
    chosen = save ? ctx.Ui().SaveFile(Title, Filter, InitialDir, FileName)
                  : ctx.Ui().OpenFile(Title, Filter, InitialDir);
  });
  // On a cancel or an empty answer FileName is left untouched.
  if (!chosen || chosen->empty()) return false;
  std::string name = *chosen;
  if (!DefaultExt.empty()) {
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    // Only "/" counts as a separator. With DefaultExt "txt", "/a.b/c" becomes "/a.b/c.txt",
    // because its last dot belongs to a folder, while "/a/c.bin" stays as it is.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) name += "." + DefaultExt;
  }
  FileName = name;
  return true;
}

int MsgBox(SecurityContext& ctx, const std::string& text, const std::string& caption, unsigned flags) {
  // IDOK is what comes back if the lambda never ran.
  int pressed = IDOK;
  ctx.OnGui([&] { pressed = ctx.Ui().MessageBox(text, caption, flags); });
  return pressed;
}

int RunShowingExceptions(SecurityContext& ctx, int failureCode, const std::function<int()>& operation) {
  try {
    // The exception is caught here, so the caller only ever sees the operation's result or
    // failureCode.
    return operation();
  } catch (const std::exception& e) {
    MsgBox(ctx, e.what(), "ZelvanetPlatform", MB_OK | MB_ICONERROR);
  } catch (...) {
    MsgBox(ctx, "Unknown exception", "ZelvanetPlatform", MB_OK | MB_ICONERROR);
  }
  return failureCode;
}

std::string NotAnIntegerText(const std::string& text) {
  return "'" + text + "' is not a valid integer value";
}

bool TryStrToInt(const std::string& text, int32_t* value) {
  // StrToIntDef answers its default only for a text that is no number: two defaults tell
  // a failure from a number that equals one of them.
  const int a = StrToIntDef(text, 0);
  // "7" gives a = b = 7 and true. "0" gives 0 twice and true. "x" gives 0 and 1, so false and
  // value untouched.
  const int b = StrToIntDef(text, 1);
  if (a != b) return false;
  *value = a;
  return true;
}

}  // namespace zel
