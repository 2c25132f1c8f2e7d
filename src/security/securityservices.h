// What the security manager uses of the device model and of the main window, under the
// names its workflows were written with.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zel {

class SecurityContext;

// ---- Device model -----------------------------------------------------------------------

// The device model's fixed 66-character key text (the device profile's "MacPhrase").
std::string_view DeviceKeyText();
// The current file key and the device model's working copy of it.
std::array<uint8_t, 32>& CurrentFileKey();
std::array<uint8_t, 32>& CurrentFileKeyWork();
// The programmer's identity and the key-slot buffer of the program's device model.
std::array<uint8_t, 16>& DeviceId();
std::array<uint8_t, 64>& KeySlotBuf();
// Stores KeySlotBuf as the newest key slot. The program's device model has no image behind
// it, so this has no lasting effect; returns 0.
int StoreKeySlot0();
int SetKeyPoolDeviceId();

// ---- Main window ------------------------------------------------------------------------

// The main window's open and save dialogs od1 and sd1 are FileDialogs of the SecurityContext.

// Message box through the context's UiServices: flags 0 (OK) or 4 (Yes, No); returns the
// pressed button's identifier (6 for Yes).
int MsgBox(SecurityContext& ctx, const std::string& text, const std::string& caption, unsigned flags);

// Runs an operation that may raise (the RSA library's exceptions): its result, or failureCode
// after one message box has shown the exception's text. Nothing crosses the event loop.
int RunShowingExceptions(SecurityContext& ctx, int failureCode, const std::function<int()>& operation);

// The text the class library shows when a text is not a number: "'abc' is not a valid integer value".
std::string NotAnIntegerText(const std::string& text);
// The class library's string-to-integer conversion: blanks and a sign allowed in front,
// decimal digits or hexadecimal after "$" or "0x"; false when the text is no number in the
// signed 32-bit range.
bool TryStrToInt(const std::string& text, int32_t* value);

}  // namespace zel
