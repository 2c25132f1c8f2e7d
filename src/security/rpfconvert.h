// Conversions of the earlier programmer's project files (".rpf"): into transfer files
// (".Krpf", the decrypted project in a container file for one of the programmer's 128 file
// slots) and into programming files (".Kpf", through the App platform's segment table and
// CreateKpfFile), one file at a time or as a batch over a folder.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "security/programmingfile.h"

namespace zel {

class SecurityContext;

// The scratch file of both conversions, in the program folder: it holds the decrypted body
// (mode 0600) and stays on disk. 4 MiB serve as the reader's body buffer; the mapping is a
// little longer so that the container writer's record and padding fit behind any body.
constexpr const char* kRpfTempFileName = "Zeltempbuf.bin";
constexpr uint32_t kRpfBodyBufferSize = 4194304;
constexpr uint32_t kRpfTempMapSize = kRpfBodyBufferSize + 1024;

// The slot chooser's purposes.
constexpr const char* kKrpfPurpose = "Krpfdownloadcodefile";
constexpr const char* kKpfPurpose = "Kpfdownloadcodefile";

// The 32-character tag that names segment 0 and the second loader text of a converted project.
constexpr const char* kRpfCompatibleTag = "KR350RPF_Compatible_20200911V000";

// Result codes of both conversions:
//   -1 the scratch file cannot be created ("Create File FailedA!!!") or the project file cannot
//      be read (ReadRpfFile failed, also with a body above the buffer); -2 the scratch file
//      cannot be sized ("...FailedB!!!") or the body is shorter than 12288 bytes; -3 the view
//      cannot be mapped ("...FailedC!!!") or 12288 + D is not the body length;
//   -4 transfer file: the slot is not positive; programming file: the project's kind word is not 0;
//   -5 the slot chooser was cancelled (the file is skipped);
//   -6 programming file: the project data do not fit into the data pool (logged, no file);
//   -7 programming file: an App runs (its segment table and pool are in use);
//   -8 the container file or the programming file could not be written (logged);
//   -9 the project-file keys are not configured (the message names the setting).
// Exceptions of the RSA service pass to the caller; the scratch file is released first.
int32_t ConvertRpfToKrpf(SecurityContext& ctx, const std::string& path);

// The programming-file writer the conversion hands the filled state to.
using KpfWriter = std::function<int32_t(SecurityContext& ctx, const KpfSource& source)>;
int32_t ConvertRpfToKpf(SecurityContext& ctx, const std::string& path, const KpfWriter& writer);
int32_t ConvertRpfToKpf(SecurityContext& ctx, const std::string& path);  // with CreateKpfFile

// Batches over a folder: the folder chooser (starting at and remembering lastDir), then every
// "*.rpf" of the folder in listed order. A failing file does not stop the batch; an exception of
// the RSA service ends it and is shown once. Without the project-file keys, and (programming
// files) while an App runs, the batch is refused with one message. Returns the number of files
// converted.
int RpfToKrpfBatch(SecurityContext& ctx, std::string& lastDir);
int RpfToKpfBatch(SecurityContext& ctx, std::string& lastDir, const KpfWriter& writer = nullptr);

}  // namespace zel
