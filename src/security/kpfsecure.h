// Loading public programming files, writing them again under another slot, and securing them:
// a ".SecKpf" for every programmer whose file use key covers the file's slot, its data sectors
// enciphered and its tags made under a key derived from that use key.
//
// Each operation works on a scratch copy of the file in the program's folder ("1LoadPubKpfBuf.buf"
// for loading, "1CipherBuf.buf" for securing), unwrapped and mapped with 1 KB of room behind
// it for writing it out again. The copies stay behind, holding the last file worked on.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace zel {

class SecurityContext;

// Codes shared by the opening step of LoadKpfFile and CreateSecKpf.
constexpr int kKpfNoFile = -10;         // the file does not exist
constexpr int kKpfNotContainer = -100;  // the scratch copy is no valid container file
constexpr int kKpfWrongTag = -101;      // the record tag is not a programming file's
constexpr int kKpfCannotOpen = -14;     // the scratch copy cannot be opened
constexpr int kKpfBadSize = -105;       // size, or an area that does not lie inside the file
constexpr int kKpfCannotMap = -15;      // the scratch copy cannot be lengthened
constexpr int kKpfCannotView = -16;     // ... or mapped
// edProgCount holds no number in the signed 32-bit range: shown once, nothing written, and
// a batch ends.
constexpr int kKpfProgCountError = -4;
// The output file could not be written (logged).
constexpr int kKpfWriteFailed = -6;
// An area did not survive the cipher's round trip ("Cipher Error" logged, nothing written).
constexpr int kKpfCipherError = -7;

// Loads a public file and logs it: the slot stored in it (0..999), -1 for a secured file (no
// log line) or an opening code. With newSlot >= 0 it also writes a copy re-sealed under that
// slot beside the file, named with the new slot in front ("Create Kpf@[" logged only after a
// successful write, else a failure line).
int LoadKpfFile(SecurityContext& ctx, const std::string& path, int32_t newSlot);

// Makes the .SecKpf files of one public file, one per serial folder of "KKF/ToUse" that holds a
// file use key for its slot (the narrowest range wins). 0; -1 when LoadKpfFile refused the
// file; -4 when a copy ended on edProgCount (the rest are not made).
int KpfToSecKpf(SecurityContext& ctx, const std::string& path);

// Makes one .SecKpf of a public file with a use key into "SecKpf/<serial>". 0, also when the file
// is secured already (nothing written); -1 no file use key; -2 the use key does not lie in the
// folder named by its own serial; an opening code; -4, -6, -7 as above.
int CreateSecKpf(SecurityContext& ctx, const std::string& pubPath, const std::string& useKeyPath);

// The menu items: every "*.Kpf" of "PubKpf" secured (ends early on -4), and the slot change of
// one file chosen in the open dialog to the normalised slot of edSlotNo.
void KpfFolderToSecKpf(SecurityContext& ctx);
void ChangeKpfSlotNo(SecurityContext& ctx);

// Test hooks. keys: called while a copy is secured with -1 and the header key, then with each
// area's record index and its area key. roundTrip: called on the enciphered data of the cipher
// check before it is deciphered again. Empty: not called.
void SetKpfKeyObserver(std::function<void(int area, const uint8_t key[32])> keys);
void SetKpfRoundTripHook(std::function<void(uint8_t* data, uint64_t length)> roundTrip);

}  // namespace zel
