// File-key and counter command files: "_SetFileKeys.CmdKpf" carries one key command per run
// of slots that share a file key, framed by a begin (0x55AA) and a commit (0x6699) command;
// "_SetFileCounters.CmdKpf" carries one counter command per run. Both are container files; the
// two are also joined into "SetFileKeys_SetFileCounters.CmdKpf", which goes onto the
// programmer's command disk when a root-key transfer has just reached it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zel {

class SecurityContext;

// The first 192 bytes of the device's 512-byte key command sector, as a command file carries
// them (numbers little-endian). The device reads nothing behind byte 187.
struct KeyCommandSector {
  uint8_t firstIndex[2];  // u16
  uint8_t lastIndex[2];   // u16
  uint8_t nonce1[16];     // derives the head key
  uint8_t word20[4];
  uint8_t stamp[8];      // u64; all ones: the stamp at 148 is in force
  uint8_t headTag[24];   // SealCommandHead
  uint8_t word[2];       // u16 0x55AA begin, 0x6699 commit, or the run's first slot
  uint8_t lastSlot[2];   // u16 the run's last slot
  uint8_t keyBlock[64];  // the file key's block, EncryptBlock64 under working key 3
  uint8_t nonce2[16];    // the root use key's nonce B
  uint8_t nonce3[8];     // random; with stamp2, nonce 3
  uint8_t stamp2[8];     // u64 S0, milliseconds since 2000
  uint8_t bodyTag[32];   // SealCommandBody under working key 3
  uint8_t zero188[4];
};
static_assert(sizeof(KeyCommandSector) == 192);

// A file counter command (built in place of the first 56 bytes of a run's entry).
struct FileCounterCommand {
  uint8_t firstSlot[2];  // u16
  uint8_t lastSlot[2];   // u16
  uint8_t random[12];    // bytes 4..19 are the command nonce: these and the low half of value
  uint8_t value[8];      // u64 S0: the counters' new value
  uint8_t stamp[8];      // u64 S0 + k
  uint8_t headTag[24];   // SealCommandHead under DeriveKey32(bytes 4..19, the run's file key)
};
static_assert(sizeof(FileCounterCommand) == 56);

// Creates output (which must not exist yet) and appends every input in order, in pieces of at
// most 64 KiB: the number of inputs appended whole, or -1 when output cannot be created.
// Inputs that cannot be opened, or of 4 GiB and more, are passed over; one that fails part way
// keeps what was written and is not counted.
int ConcatFiles(const std::vector<std::string>& inputs, const std::string& output);

struct CommandFileResult {
  int runs = -1;  // n; -1: ended before anything was written
  std::string keysPath, countersPath, joinedPath;
  int keysWrite = 0, countersWrite = 0, joined = 0;  // CfFileWrite, CfFileWrite, ConcatFiles
  bool copied = false;                               // the joined file reached the command disk
};

// btnSetFileKeys: the root use key is UseKeySourceDir (emptied) or the one the user opens; the
// file keys come from "KKF/ToSet/<serial>". Writes the three files under "CmdKpf/<serial>" and,
// when CommandDiskDrive is set, copies the joined file onto the command disk (16 attempts one
// second apart), then empties CommandDiskDrive. A failed or skipped copy opens the folder.
CommandFileResult SetFileKeys(SecurityContext& ctx);

}  // namespace zel
