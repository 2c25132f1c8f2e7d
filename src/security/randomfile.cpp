/*
 * Creates files of random bytes. RandomDataFileName proposes a name from the size. WriteRandomFile
 * fills the file in 1024-byte pieces from the environment's random source through ReplaceFileWith.
 * CreateRandomFile parses the typed count, runs the save dialog and hands the chosen path to the
 * writer.
 */
#include "security/randomfile.h"

#include <filesystem>

#include "platform/uiservices.h"
#include "security/filehelpers.h"
#include "security/securitycontext.h"
#include "security/securityservices.h"
#include "util/fd.h"
#include "util/files.h"

namespace zel {

std::string RandomDataFileName(uint32_t size) {
  if (size == 0) size = kDefaultRandomFileSize;
  // Only whole KiB appear in the name: size 1536 gives "randomData1k.bin", and the default 1048576
  // gives "randomData1024k.bin".
  return "randomData" + std::to_string(size / 1024) + "k.bin";
}

int64_t WriteRandomFile(SecurityContext& ctx, const std::string& path, uint32_t size) {
  if (size == 0) size = kDefaultRandomFileSize;
  // Written whole beside the old file and renamed over it: a failed write keeps the old one.
  const ReplaceResult r = ReplaceFileWith(path, 0666, [&](int fd) {
    uint8_t buf[1024];
    for (uint64_t at = 0; at < size; at += sizeof buf) {
      // The last piece is the remainder: size 2500 writes 1024, 1024, then 452 bytes.
      const uint32_t n = static_cast<uint32_t>(size - at < sizeof buf ? size - at : sizeof buf);
      ctx.env.RandomBytes(n, buf);
      if (!WriteAll(fd, buf, n)) return false;
    }
    return true;
  });
  if (CannotCreate(r)) return -1;
  return r == ReplaceResult::kOk ? int64_t{size} : -2;
}

int64_t CreateRandomFile(SecurityContext& ctx, const std::string& progCountText) {
  int32_t count = 0;
  if (!TryStrToInt(progCountText, &count) || count < 0) {
    MsgBox(ctx, NotAnIntegerText(progCountText), "ZelvanetPlatform", MB_OK | MB_ICONERROR);
    return -3;
  }
  // The count is taken as bytes, not KiB.
  const uint32_t size = count == 0 ? kDefaultRandomFileSize : static_cast<uint32_t>(count);
  FileDialog& sd1 = ctx.sd1;
  sd1.save = true;
  sd1.FileName = RandomDataFileName(size);
  sd1.InitialDir = ctx.ExeFolder() + "SavedFiles/";
  sd1.DefaultExt = "";
  sd1.SetTexts(ctx.LanguageIndex(), {"选择要保存的文件", "文件格式bin|*.bin"},
               {"Select File To Save", "File format:bin|*.bin"});
  std::error_code ec;
  // Made before the dialog so it can open there; a failure is ignored through ec.
  std::filesystem::create_directories(sd1.InitialDir, ec);
  if (!sd1.Execute(ctx)) return 0;
  const int64_t r = WriteRandomFile(ctx, sd1.FileName, size);
  if (r == -2)
    ctx.Log(std::string(ctx.Text("随机数据文件写入失败: ", "Writing the random data file failed: ")) +
            sd1.FileName);
  return r;
}

}  // namespace zel
