// Root-key transfer: a new root key reaches the handheld programmer in a key command sector
// whose head is sealed under a key the programmer holds and whose body carries the new key's
// block enciphered under working key 3. Online the sector goes through the command disk
// (SendRootKeyToDevice); offline it is written as a ".CmdKpf" command file for the user to copy
// onto the programmer. Then the button's workflows: FindZel350 and SendRootKey.
#pragma once
#include <cstdint>
#include <string>

#include "security/commandfile.h"

namespace zel {

class SecurityContext;

// The sector of a root key the programmer still has at its factory key (the identity in
// DeviceId followed by the profile's factory filler): fresh nonces, one clock reading at 24
// and at 148. newKey is the new root key's KkfRecord (96 bytes).
void BuildOnlineRootKeySector(SecurityContext& ctx, const uint8_t* newKey, KeyCommandSector& sector);
// The sector over a root key set before, its KkfRecord: head built here as online, but two
// clock readings (24 before nonce 1, 148 after nonce 3's random half).
void BuildRootKeySectorOverRoot(SecurityContext& ctx, const uint8_t* previousKey, const uint8_t* newKey,
                                KeyCommandSector& sector);
// The sector over a root use key (UseKkfRecord): its use-key block is the head (bytes 0..55),
// its nonce B nonce 2 and its key working key 2; a clock reading at 148; 0x55 x 4 at 56 and
// 188.
void BuildRootKeySectorOverUseKey(SecurityContext& ctx, const uint8_t* previousUseKey, const uint8_t* newKey,
                                  KeyCommandSector& sector);

// The offline command file for setting newPath's root key on a programmer that holds the root
// key previousPath (a ".kkf" root key or a ".usekkf" root use key). Sets DeviceId to the new
// key's serial. 0 written ("Please Copy ..." logged, the folder opened); -1 the previous key is
// not readable as its kind; -2 its extension is neither ".usekkf" nor ".kkf", the new key is
// not a readable root key, or the previous key has another serial; -3 the file could not be
// written (one line logged).
int SetUserRootKeyOffline(SecurityContext& ctx, const std::string& newPath, const std::string& previousPath);

// The path of the offline command file: <program>/CmdKpf/<serial>/Set_<serial>_<new check>_By_
// <previous check>.CmdKpf, the checks as 8 upper-case hexadecimal digits.
std::string OfflineCommandFileName(const std::string& serial, uint32_t newCheck, uint32_t previousCheck);

// btnFindZel350: clears the log and looks for the programmer's command disk (serialBox gets
// its serial); a second "No Found Zel350" when it is not found. Returns FindCommandDisk's code.
int FindZel350(SecurityContext& ctx, std::string& serialBox);

// btnSendRootKey: online when the command disk is found (the chosen root key is sent; once the
// programmer has taken it, a copy goes to "SendKkf", the key set's use keys and command files
// are made and the joined command file goes onto the disk), else offline after a question.
// serialBox is the text of edZel350SN (FindCommandDisk may set it).
void SendRootKey(SecurityContext& ctx, std::string& serialBox);

}  // namespace zel
