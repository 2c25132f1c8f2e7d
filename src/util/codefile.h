// Code and data files: Intel HEX, Motorola S-record, TI-TXT and raw binary
// readers into a caller's address window, the Intel HEX writer, and the
// dispatch by file extension.
//
// The read window: buffer byte i stands for address first + i; the window is
// [first, first + max). Bytes outside the window are skipped without error and
// buffer bytes that no record covers keep what the caller put there.
// On success first := lowest address stored, last := highest address stored,
// result = last - (window start passed in). On failure first and last are left
// as passed in (bytes already stored stay).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zel {

// Result codes of the readers.
enum CodeFileResult : int {
  kCodeFileNotFound = -100,    // all: the file does not exist / cannot be opened
  kCodeFileBadExtension = -9,  // LoadCodeFile: extension not known
  kBinSizeUnknown = -101,      // LoadBinFile
  kBinReadFailed = -102,       // LoadBinFile
  kBinNothingToRead = -103,    // LoadBinFile: empty file or max 0
  kHexBadRecord = -1100,       // Intel HEX, S-record: bad digit, checksum or record body
  kHexBadType = -102,          // Intel HEX type above 5; S-record S4 or S6
  kHexNoData = -1,             // Intel HEX: nothing fell into the window
  kTiTxtNoEnd = -1,            // TI-TXT: no "q" line, or "@" with nothing after it
  kTiTxtBadAddress = -303,     // TI-TXT: non-hex or more than 8 digits in an address
  kTiTxtLineTooLong = -103,    // TI-TXT: data line of 96 characters or more
  kTiTxtNoSpace = -104,        // TI-TXT: byte pair followed by other than a space
  kTiTxtBadDigit = -105,       // TI-TXT: byte pair with a non-hex character
};

// Picks the reader by the lower-cased extension of the file name (after the
// last '/'): ".zelvaneapp", ".zelapp", ".zapp", ".zap", ".hex", ".a79" Intel
// HEX; ".s19", ".s28" S-record; ".txt" TI-TXT; ".bin" binary; else -9. The file is one
// the user chose: a link to it is followed; a FIFO, a device or a folder is refused, and a text
// file larger than kWholeFileLimit is not read (kCodeFileNotFound, errno EFBIG).
int LoadCodeFile(const std::string& path, uint8_t* buf, uint32_t max, uint32_t& last, uint32_t& first);
int LoadIntelHexFile(const std::string& path, uint8_t* buf, uint32_t max, uint32_t& last, uint32_t& first);
int LoadSRecordFile(const std::string& path, uint8_t* buf, uint32_t max, uint32_t& last, uint32_t& first);
int LoadTiTxtFile(const std::string& path, uint8_t* buf, uint32_t max, uint32_t& last, uint32_t& first);
int LoadBinFile(const std::string& path, uint8_t* buf, uint32_t max, uint32_t& last, uint32_t& first);

// The same readers over a file's text already in memory (lines end at CR, LF
// or CR LF; a UTF-8 byte-order mark at the start is dropped).
int ParseIntelHex(std::string_view text, uint8_t* buf, uint32_t max, uint32_t& last, uint32_t& first);
int ParseSRecord(std::string_view text, uint8_t* buf, uint32_t max, uint32_t& last, uint32_t& first);
int ParseTiTxt(std::string_view text, uint8_t* buf, uint32_t max, uint32_t& last, uint32_t& first);

// Completes an Intel HEX record whose data the caller put at record[4..]
// (record holds length + 5 bytes) and sets line to its text. Returns length,
// or 0 with line "HexError" for 33 or more data bytes.
uint32_t FormatIntelHexRecord(uint8_t* record, std::string& line, uint32_t length, uint16_t address,
                              uint8_t type);

// Appends an extended linear address record and 16-byte data records for
// buf[0..length) at base (a new extended address record whenever the upper
// 16 address bits change). No end-of-file record. Returns the number of data
// records.
uint32_t WriteIntelHex(std::vector<std::string>& lines, const uint8_t* buf, uint32_t length, uint32_t base);

// Text of a fixed-size byte field: at most 8192 bytes, cut at the first zero
// byte. Returns the text's length.
uint32_t BufToAnsiString(std::string& out, const uint8_t* bytes, uint32_t length);

}  // namespace zel
