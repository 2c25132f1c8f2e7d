// The engine's bootloader operations, the names the App platform's host calls
// use: each forwards to the engine's BootClient.
#include "serial/rscom.h"

namespace zel {

// Each Boot method passes its arguments to the same-named method of boot_ and returns that
// method's int result unchanged, so rscom adds no checks, buffering or state of its own.
int rscom::BootConnect(uint32_t timeoutMs) { return boot_.Connect(timeoutMs); }
int rscom::BootWaitDisconnect(uint32_t timeoutMs) { return boot_.WaitDisconnect(timeoutMs); }
int rscom::BootGet(uint8_t* out) { return boot_.Get(out); }
int rscom::BootGetVersion(uint8_t* out) { return boot_.GetVersion(out); }
int rscom::BootGetId(uint8_t* out) { return boot_.GetId(out); }
// The caller's buffer and count go through untouched, so any limit on count or on the size of out
// is whatever boot_.ReadMemory enforces.
int rscom::BootReadMemory(uint32_t address, uint8_t* out, uint32_t count) {
  return boot_.ReadMemory(address, out, count);
}
int rscom::BootWriteMemory(uint32_t address, const uint8_t* data, uint32_t count) {
  return boot_.WriteMemory(address, data, count);
}
int rscom::BootGo(uint32_t address) { return boot_.Go(address); }
// Erase and ExtendedErase take the same (n, pages) arguments, and the one the caller picks decides
// which boot_ method runs.
int rscom::BootErase(uint32_t n, const uint8_t* pages) { return boot_.Erase(n, pages); }
int rscom::BootExtendedErase(uint32_t n, const uint8_t* pages) { return boot_.ExtendedErase(n, pages); }
int rscom::BootWriteProtect(uint32_t n, const uint8_t* sectors) { return boot_.WriteProtect(n, sectors); }
int rscom::BootWriteUnprotect() { return boot_.WriteUnprotect(); }
int rscom::BootReadoutProtect() { return boot_.ReadoutProtect(); }
int rscom::BootReadoutUnprotect() { return boot_.ReadoutUnprotect(); }

}  // namespace zel
