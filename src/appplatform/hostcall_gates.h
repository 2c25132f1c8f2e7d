// Internal to the App platform: the gate table of the host-call bridge and
// the helpers its gates share. A gate reads its arguments from R0..R3 and
// leaves its result in R0; it returns the dispatcher's result (1 handled,
// -1 the App faults).
#pragma once

#include <cstdint>
#include <string>

#include "appplatform/appplatform.h"

namespace zel {

using HostGateFn = int (*)(AppPlatform& app, ThumbSim& sim);

struct HostGateRow {
  uint32_t offset;   // from 0x20010000; bit 0 set
  const char* name;  // the kit's name of the gate number ("ZEL_SVC_SYSTEM")
  HostGateFn fn;
};

// The row offset of gate k, numbered as the App kit numbers it (ZEL_SVC_* of zelapp_words.h).
constexpr uint32_t HostGateOffset(uint32_t k) { return HostCallGate(k) - (kHostCallGateBase - 1); }

// Every gate of the platform, in address order (hostcall.cpp).
extern const HostGateRow kHostGateRows[];
extern const uint32_t kHostGateRowCount;
// The row of gate k (address 0x20010001 + 8 k), or nullptr.
const HostGateRow* HostGateAt(uint32_t k);

// A call that would touch host memory outside the App's windows where no
// rule of its own applies: nothing is touched, R0 := failR0, the output line
// "Host call refused: GGGGGGGG AAAAAAAA" + CR LF is appended and the run ends
// as on a fault. Returns the dispatcher's -1.
int RefuseHostCall(AppPlatform& app, ThumbSim& sim, uint32_t gate, uint32_t address, uint32_t failR0);

// The zero-terminated 8-bit text at App address p of at most maxChars
// characters: false when the window ends before the text (or its
// terminating zero, for a text shorter than maxChars) does.
bool ReadAppText(ThumbSim& sim, uint32_t p, uint32_t maxChars, std::string* out);

// The screen and form services behind gate 0x20010121 (SvcScreenUi).
int ScreenUiGate(AppPlatform& app, ThumbSim& sim);

// The gates of data segments, report files, checksums, utilities and the
// bootloader client (hostcall_data.cpp).
int GateSegmentSelect(AppPlatform& app, ThumbSim& sim);
int GateSegmentRead(AppPlatform& app, ThumbSim& sim);
int GateSegmentWrite(AppPlatform& app, ThumbSim& sim);
int GateSegmentCompare(AppPlatform& app, ThumbSim& sim);
int GateSegmentLeadRead(AppPlatform& app, ThumbSim& sim);
int GateSegmentLeadWrite(AppPlatform& app, ThumbSim& sim);
int GateReportOpen(AppPlatform& app, ThumbSim& sim);
int GateReportWriteSector(AppPlatform& app, ThumbSim& sim);
int GateReportReadSector(AppPlatform& app, ThumbSim& sim);
int GateCrc32Words(AppPlatform& app, ThumbSim& sim);
int GateCrc16(AppPlatform& app, ThumbSim& sim);
int GateFletcher32(AppPlatform& app, ThumbSim& sim);
int GateCrc32Unwind(AppPlatform& app, ThumbSim& sim);
int GateCrc32Forge(AppPlatform& app, ThumbSim& sim);
int GateCrc16Forge(AppPlatform& app, ThumbSim& sim);
int GateCrc16Unwind(AppPlatform& app, ThumbSim& sim);
int GateU64ToDecimal(AppPlatform& app, ThumbSim& sim);
int GateMemCompare(AppPlatform& app, ThumbSim& sim);
int GateCopyBits(AppPlatform& app, ThumbSim& sim);
int GateApplyPatchWindow(AppPlatform& app, ThumbSim& sim);
int GateBootConnect(AppPlatform& app, ThumbSim& sim);
int GateBootWaitDisconnect(AppPlatform& app, ThumbSim& sim);
int GateBootGet(AppPlatform& app, ThumbSim& sim);
int GateBootGetVersion(AppPlatform& app, ThumbSim& sim);
int GateBootGetId(AppPlatform& app, ThumbSim& sim);
int GateBootReadMemory(AppPlatform& app, ThumbSim& sim);
int GateBootGo(AppPlatform& app, ThumbSim& sim);
int GateBootWriteMemory(AppPlatform& app, ThumbSim& sim);
int GateBootErase(AppPlatform& app, ThumbSim& sim);
int GateBootExtendedErase(AppPlatform& app, ThumbSim& sim);
int GateBootWriteProtect(AppPlatform& app, ThumbSim& sim);
int GateBootWriteUnprotect(AppPlatform& app, ThumbSim& sim);
int GateBootReadoutProtect(AppPlatform& app, ThumbSim& sim);
int GateBootReadoutUnprotect(AppPlatform& app, ThumbSim& sim);
int GateReportInfo(AppPlatform& app, ThumbSim& sim);

}  // namespace zel
