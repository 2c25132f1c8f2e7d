// App memory as the host calls see it: App addresses turned into host pointers.
//
// An App reaches three windows of the simulator's map: RAM, the flash window
// and the second code window, tested in this order. Every host call that
// touches App memory goes through GuestSpan, which checks the whole range in
// 64-bit arithmetic against the window that holds its first byte; nothing
// else turns an App address into a host pointer. A host call writes only
// through GuestWriteSpan, which decides once what a write into a code window
// means: the App's image changes in place, and the simulator decodes the
// written bytes again when the call returns, so the App runs the new code.
#pragma once

#include <cstdint>

#include "thumbsim1/sim.h"

namespace zel {

// Which windows a span may lie in.
enum class GuestWindows { Any, RamOnly };

// The host bytes of App addresses [address, address + length): a pointer to
// the first byte when the window that holds address (RAM only for RamOnly)
// also holds all length bytes, else nullptr (a refusal). A length of 0 passes
// at any address inside a window. *avail (when given) receives the number of
// bytes from address to the end of that window, also on a refusal (0 when the
// address lies in no window).
const uint8_t* GuestSpan(ThumbSim& sim, uint32_t address, uint64_t length, GuestWindows windows,
                         uint32_t* avail = nullptr);
// GuestSpan for a host call that writes the length bytes: when they lie in a
// code window (not RAM) they are decoded again once the call has returned
// (SimCodeWriting).
uint8_t* GuestWriteSpan(ThumbSim& sim, uint32_t address, uint64_t length, GuestWindows windows,
                        uint32_t* avail = nullptr);

// Copies n bytes from any window to host (each byte from whichever window
// holds it). Returns n; ~copied at the first byte outside all windows; -1 for
// n = 0.
int64_t AppMemRead(ThumbSim& sim, uint32_t address, uint8_t* host, uint32_t n);
// Copies n host bytes into the RAM window. Returns n; ~copied at the first
// byte outside RAM; -1 for n = 0.
int64_t AppMemWrite(ThumbSim& sim, uint32_t address, const uint8_t* host, uint32_t n);
// Compares n bytes of RAM with host. 0 equal; ~index of the first differing
// byte or of the first byte outside RAM; -1 for n = 0.
int64_t AppMemCompare(ThumbSim& sim, uint32_t address, const uint8_t* host, uint32_t n);

// For an address in the RAM window: *host := its host address (to read),
// returns the bytes from there to the end of the window; else -1 and *host
// unchanged.
int64_t AppRamPtr(ThumbSim& sim, uint32_t address, const uint8_t** host);
// The same over RAM, the flash window and the second window.
int64_t AppMemPtr(ThumbSim& sim, uint32_t address, const uint8_t** host);
// AppMemPtr, then -9999 when fewer than n bytes remain in the window.
int64_t AppMemPtrMin(ThumbSim& sim, uint32_t address, const uint8_t** host, uint32_t n);

}  // namespace zel
