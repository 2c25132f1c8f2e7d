#include "security/reportfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/ansi.h"
#include "platform/shellopen.h"
#include "security/securitycontext.h"
#include "util/fd.h"
#include "util/files.h"

namespace fs = std::filesystem;

namespace zel {
namespace {

std::string NamePart(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

std::string ReportFolder(const SecurityContext& ctx) { return ctx.ExeFolder() + "ReportFile/"; }

// Opens the report file for reading and writing in place; a link, a folder, a FIFO, a device, a
// file with a second name or another user's file is an open failure.
UniqueFd OpenReport(const std::string& path) { return OpenForUpdate(path, false, 0666); }

// The report folder made private and opened: a link, a file or another user's folder in its
// place is refused, silently (the App's own call writes no log line).
UniqueFd OpenReportFolder(const SecurityContext& ctx) {
  std::error_code ec;
  fs::create_directories(ctx.env.ProgramDir(), ec);
  PrivateFolder made = PrivateFolder::kRefused;
  return OpenPrivateFolder(ReportFolder(ctx), &made);
}

int SectorTransfer(SecurityContext& ctx, uint32_t n, uint8_t* buf, bool write) {
  const SecurityContext::ReportFile report = ctx.CurrentReportFile();
  const uint64_t end = (uint64_t{n} + 1) * kReportSectorSize;
  if (end > report.size || report.path.empty()) return -1;
  const UniqueFd file = OpenReport(report.path);
  if (!file.Valid()) return -2;
  const int fd = file.Get();
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  const bool grown = ok && static_cast<uint64_t>(st.st_size) < end;
  if (grown) ok = ftruncate(fd, static_cast<off_t>(end)) == 0;
  const off_t at = static_cast<off_t>(end - kReportSectorSize);
  size_t done = 0;
  while (ok && done < kReportSectorSize) {
    const ssize_t r = write
                          ? ::pwrite(fd, buf + done, kReportSectorSize - done, at + static_cast<off_t>(done))
                          : ::pread(fd, buf + done, kReportSectorSize - done, at + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0)
      ok = false;
    else
      done += static_cast<size_t>(r);
  }
  // A failed transfer leaves the file at its old length.
  if (!ok && grown && ftruncate(fd, st.st_size) != 0) {
    // The failure is reported either way.
  }
  return ok ? static_cast<int>(kReportSectorSize) : -2;
}

}  // namespace

std::string ReportFilePathFor(const SecurityContext& ctx, const uint8_t* name11) {
  const std::string name = NamePart(name11, 8), ext = NamePart(name11 + 8, 3);
  for (const std::string* part : {&name, &ext})
    if (part->find_first_of("/\\") != std::string::npos) return "";
  const std::string joined = AnsiToUtf8(name + "." + ext);
  if (joined == "." || joined == "..") return "";
  return ReportFolder(ctx) + joined;
}

int OpenReportFile(SecurityContext& ctx, uint32_t word, const uint8_t* name11) {
  const uint32_t mode = word >> 30, size = word & 0x3FFFFFFFu;
  ctx.SetCurrentReportFile(ctx.CurrentReportFile().path, 0);
  const UniqueFd folder = OpenReportFolder(ctx);
  const std::string path = ReportFilePathFor(ctx, name11);
  ctx.SetCurrentReportFile(path, 0);
  if (path.empty()) return 255;
  if (mode == 3) {
    // Only an existing regular file of the report folder is shown, and as a page of the web
    // browser, never through the program its file type is associated with.
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      ctx.env.OpenInBrowser(FileUrl(fs::path(path).lexically_normal().string()));
    return 0;
  }
  // Created in the folder just checked, through its descriptor: a refused folder is never
  // written through.
  if (!folder.Valid()) return 255;
  const UniqueFd file = OpenForUpdateIn(folder.Get(), fs::path(path).filename().string(), true, 0666);
  if (!file.Valid()) return 255;
  const int fd = file.Get();
  uint32_t newSize = size;
  bool ok = true;
  if (mode == 1 && size == 0) {
    struct stat st;
    ok = fstat(fd, &st) == 0;
    if (ok) newSize = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
  } else {
    // Any mode but 1 starts the file afresh: emptied, then grown to size with zeros.
    ok = (mode == 1 || ftruncate(fd, 0) == 0) && ftruncate(fd, static_cast<off_t>(size)) == 0;
  }
  if (!ok) return 255;
  ctx.SetCurrentReportFile(path, newSize);
  return 0;
}

int WriteReportSector(SecurityContext& ctx, uint32_t n, const uint8_t* buf512) {
  return SectorTransfer(ctx, n, const_cast<uint8_t*>(buf512), true);
}

int ReadReportSector(SecurityContext& ctx, uint32_t n, uint8_t* buf512) {
  return SectorTransfer(ctx, n, buf512, false);
}

}  // namespace zel
