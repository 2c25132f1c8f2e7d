/*
 * Loads and saves the key form's remembered values and window geometry through IniFile, and holds
 * the caption table in the order the form applies it. Each read passes the current value as
 * default, so a missing entry keeps the struct's default; geometry keys carry the DPI as suffix. A
 * save runs inside one BeginUpdate and Commit pair, so the file is written once.
 */
#include "security/keyformsettings.h"

#include "platform/inifile.h"
#include "security/keyrecords.h"

namespace zel {
namespace {
const char kKeySetting[] = "KeySetting";
const char kFormWindow[] = "FormWindow";
}  // namespace

// Each entry pairs a control name with its caption in both languages; the form applies them in
// this order, the form itself first.
const KeyFormCaption kKeyFormCaptions[kKeyFormCaptionCount] = {
    {"KeysForm", {"KT350加密管理界面", "KT350 Security Manager"}},
    {"lbZel350SN", {"机器序列号", "KT350 SN"}},
    {"lbKeyText", {"密码", "KeyText"}},
    {"lbCreator", {"作者", "Creator"}},
    {"lbDateTime", {"日期", "DateTime"}},
    {"cbShowKeyText", {"显示密码", "Show KeyText"}},
    {"btnFindZel350", {"寻找KT350", "Find KT350"}},
    {"btnCreateKeys", {"生成新密钥组", "CreateNewKeys"}},
    {"btnSendRootKey", {"发送根密钥到KT350", "SendRootKeyToKT350"}},
    {"btnGenereteUseKeys", {"生成工作密钥", "CreateUseKeys"}},
    {"btnOpenKeyDir", {"打开工作目录", "OpenWorkDirectory"}},
    {"btnSetFileKeys", {"设置文件密钥", "SetFileKeys"}},
    {"btnFileConvert", {"各种文件转换", "FileConverts..."}},
    {"menuRpfToKrpf",
     {"Rpf->Krpf(使Rpf文件能通过拷贝传输到手持机)", "Rpf->Krpf(Make Transfer Rpf By CopyTo Vandrellix)"}},
    {"menuRpf2Kpf", {"Rpf->Kpf(Kpf是KT350的数据文件, 000-999)", "Rpf->Kpf(Kpf Is Used For KT350, 000-999)"}},
    {"menuKpfToSecKpf",
     {"批量加密Kpf->SecKpf(把PubKpf目录下所有的Kpf，根据KKF目录密钥，生成加密的SecKpf)",
      "Batch Kpf->SecKpf([All Kpf files]+[All *.usekkf files]=>[SecKpf Files])"}},
    {"menuChangeKpfSlotNo",
     {"变更Kpf文件位置号(选定一个Kpf文件，产生一个目前设置的位置号的新Kpf文件)",
      "Change Slot No of Kpf (Select a Kpf file,Create a new kpf file with current SlotNo)"}},
    {"lbSlotNo", {"Kpf文件的位置", "FileNo.ForKpf:"}},
    {"lbProgCount", {"烧录次数限制", "Program Count Limit:"}},
};

KeyFormSettings ReadKeyFormSettings(const IniFile& ini) {
  KeyFormSettings s;
  // The value's name goes first as section and "KeySetting" second as key; the geometry calls
  // below use the other order, "FormWindow" first.
  auto text = [&](const char* name, std::string& field) { field = ini.ReadString(name, kKeySetting, field); };
  text("edCreator", s.edCreator);
  text("edDateTime", s.edDateTime);
  text("edZel350SN", s.edZel350SN);
  // Upper-cased after reading, so a serial stored in any letter case loads upper-case.
  s.edZel350SN = UpperAscii(s.edZel350SN);
  text("edSlotNo", s.edSlotNo);
  text("edProgCount", s.edProgCount);
  s.cbKeyGroup = ini.ReadInteger("cbKeyGroup", kKeySetting, s.cbKeyGroup);
  text("LastKupDir", s.LastKupDir);
  text("LastRPF2KrpfDir", s.LastRPF2KrpfDir);
  text("LastRPF2KpfDir", s.LastRPF2KpfDir);
  return s;
}

KeyFormGeometry ReadKeyFormGeometry(const IniFile& ini, int dpi, const KeyFormGeometry& current,
                                    int* windowState) {
  // Example: at 96 DPI the width is read from "WindowClientWidth96", so another DPI never sees
  // these values.
  const std::string d = std::to_string(dpi);
  KeyFormGeometry g;
  g.clientHeight = ini.ReadInteger(kFormWindow, "WindowClientHeight" + d, current.clientHeight);
  g.clientWidth = ini.ReadInteger(kFormWindow, "WindowClientWidth" + d, current.clientWidth);
  g.left = ini.ReadInteger(kFormWindow, "WindowLeft" + d, current.left);
  g.top = ini.ReadInteger(kFormWindow, "WindowTop" + d, current.top);
  // WindowState has no DPI suffix, so every DPI shares it; it defaults to 0 whatever current
  // holds.
  if (windowState) *windowState = ini.ReadInteger(kFormWindow, "WindowState", 0);
  return g;
}

bool WriteKeyFormSettings(IniFile& ini, const KeyFormSettings& s, const KeyFormGeometry& g, int xdpi,
                          int ydpi) {
  ini.BeginUpdate();
  // The key text stays out of the file; an old copy of it goes.
  ini.EraseSection("medKeyText");
  ini.WriteString("edCreator", kKeySetting, s.edCreator);
  ini.WriteString("edZel350SN", kKeySetting, s.edZel350SN);
  ini.WriteString("edDateTime", kKeySetting, s.edDateTime);
  ini.WriteInteger("cbKeyGroup", kKeySetting, s.cbKeyGroup);
  ini.WriteString("LastKupDir", kKeySetting, s.LastKupDir);
  ini.WriteString("edProgCount", kKeySetting, s.edProgCount);
  ini.WriteString("LastRPF2KrpfDir", kKeySetting, s.LastRPF2KrpfDir);
  ini.WriteString("LastRPF2KpfDir", kKeySetting, s.LastRPF2KpfDir);
  ini.WriteString("edSlotNo", kKeySetting, s.edSlotNo);
  // Geometry keys take only the horizontal DPI as suffix; both DPIs are also stored as plain
  // values.
  const std::string d = std::to_string(xdpi);
  ini.WriteInteger(kFormWindow, "WindowXDPI", xdpi);
  ini.WriteInteger(kFormWindow, "WindowYDPI", ydpi);
  ini.WriteInteger(kFormWindow, "WindowClientHeight" + d, g.clientHeight);
  ini.WriteInteger(kFormWindow, "WindowClientWidth" + d, g.clientWidth);
  ini.WriteInteger(kFormWindow, "WindowLeft" + d, g.left);
  ini.WriteInteger(kFormWindow, "WindowTop" + d, g.top);
  // The result of Commit is the only failure reported; the writes before it are not checked.
  return ini.Commit();
}

}  // namespace zel
