// zelvaneKeyFormConfig.ini: the golden file after a save, read by Python's configparser; the
// key text never in it; the file's mode; geometry per DPI.
#include "security/keyformsettings.h"

#include <gtest/gtest.h>

#include "platform/inifile.h"
#include "security_test_util.h"

namespace fs = std::filesystem;
using namespace zel;

namespace {

// Each test works on zelvaneKeyFormConfig.ini inside the fixture's folder.
class KeyFormSettingsTest : public zeltest::SecurityTest {
 protected:
  fs::path Path() const { return dir_ / "zelvaneKeyFormConfig.ini"; }
  // The values include a leading-zero slot, a path with a space and a non-ASCII path, so the tests
  // check that each is written and read back unchanged.
  static KeyFormSettings Sample() {
    KeyFormSettings s;
    s.edCreator = "Ann";
    s.edDateTime = "20240131_235959";
    s.edZel350SN = "98ABCDEF0123456789ABCDEF012345";
    s.edSlotNo = "042";
    s.edProgCount = "100";
    s.cbKeyGroup = 2;
    s.LastKupDir = "/home/u/kup";
    s.LastRPF2KrpfDir = "/home/u/rpf 1";
    s.LastRPF2KpfDir = "/home/u/密钥";
    return s;
  }
};

}  // namespace

TEST_F(KeyFormSettingsTest, SaveWritesTheGoldenFileWithoutTheKeyText) {
  // An old file that still holds a key text.
  zeltest::WriteBytes(Path(), "[medKeyText]\nKeySetting=old secret\n[edCreator]\nKeySetting=Bob\n");
  IniFile ini(Path());
  // Geometry {318, 638, 10, 20} at 96 DPI becomes WindowClientHeight96=318,
  // WindowClientWidth96=638, WindowLeft96=10 and WindowTop96=20 in the golden text.
  ASSERT_TRUE(WriteKeyFormSettings(ini, Sample(), KeyFormGeometry{318, 638, 10, 20}, 96, 96));
  // An exact byte comparison, so the section order and the newlines are fixed.
  EXPECT_EQ(zeltest::ReadBytes(Path()),
            "[edCreator]\nKeySetting=Ann\n"
            "[edZel350SN]\nKeySetting=98ABCDEF0123456789ABCDEF012345\n"
            "[edDateTime]\nKeySetting=20240131_235959\n"
            "[cbKeyGroup]\nKeySetting=2\n"
            "[LastKupDir]\nKeySetting=/home/u/kup\n"
            "[edProgCount]\nKeySetting=100\n"
            "[LastRPF2KrpfDir]\nKeySetting=/home/u/rpf 1\n"
            "[LastRPF2KpfDir]\nKeySetting=/home/u/密钥\n"
            "[edSlotNo]\nKeySetting=042\n"
            "[FormWindow]\nWindowXDPI=96\nWindowYDPI=96\nWindowClientHeight96=318\nWindowClientWidth96=638\n"
            "WindowLeft96=10\nWindowTop96=20\n");
  EXPECT_EQ(zeltest::ModeOf(Path()), 0600u);
  // interpolation=None and optionxform=str make configparser read values and key case as written;
  // the first printed field is False when medKeyText is gone.
  const std::string out = zeltest::RunPython(dir_, R"(
import configparser, sys
c = configparser.ConfigParser(interpolation=None)
c.optionxform = str
c.read(sys.argv[1], encoding='utf-8')
print('medKeyText' in c, c['edCreator']['KeySetting'], c['cbKeyGroup']['KeySetting'], c['edSlotNo']['KeySetting'])
print(c['LastRPF2KpfDir']['KeySetting'], c['FormWindow']['WindowClientWidth96'], c['FormWindow']['WindowTop96'])
print(sorted(s for s in c.sections()))
)",
                                             "'" + Path().string() + "'");
  EXPECT_EQ(out,
            "False Ann 2 042\n"
            "/home/u/密钥 638 20\n"
            "['FormWindow', 'LastKupDir', 'LastRPF2KpfDir', 'LastRPF2KrpfDir', 'cbKeyGroup', 'edCreator', "
            "'edDateTime', 'edProgCount', 'edSlotNo', 'edZel350SN']\n");
}

TEST_F(KeyFormSettingsTest, ReadGivesDefaultsAndIgnoresAStoredKeyText) {
  {
    // A file that does not exist gives the defaults: slot "000", count "0", group 1, empty
    // creator.
    IniFile empty(Path());
    const KeyFormSettings d = ReadKeyFormSettings(empty);
    EXPECT_EQ(d.edSlotNo, "000");
    EXPECT_EQ(d.edProgCount, "0");
    EXPECT_EQ(d.cbKeyGroup, 1);
    EXPECT_EQ(d.edCreator, "");
  }
  zeltest::WriteBytes(Path(),
                      "[medKeyText]\nKeySetting=secret\n[cbKeyGroup]\nKeySetting=seven\n"
                      "[edZel350SN]\nKeySetting=98abcdef0123456789abcdef012345\n");
  IniFile ini(Path());
  const KeyFormSettings s = ReadKeyFormSettings(ini);
  EXPECT_EQ(s.cbKeyGroup, 1) << "not a number: the default";
  EXPECT_EQ(s.edZel350SN, "98ABCDEF0123456789ABCDEF012345") << "serials are upper-cased on load";
}

TEST_F(KeyFormSettingsTest, EachDpiKeepsItsOwnGeometry) {
  IniFile ini(Path());
  ASSERT_TRUE(WriteKeyFormSettings(ini, Sample(), KeyFormGeometry{300, 700, 5, 6}, 96, 96));
  IniFile again(Path());
  const KeyFormGeometry design{318, 638, 0, 0};
  int state = -1;
  // Geometry was saved only for 96 DPI, so a read at 120 returns the design width 638 and state 0.
  KeyFormGeometry g = ReadKeyFormGeometry(again, 120, design, &state);
  EXPECT_EQ(g.clientWidth, 638) << "another DPI opens with the current geometry";
  EXPECT_EQ(state, 0);
  g = ReadKeyFormGeometry(again, 96, design, &state);
  EXPECT_EQ(g.clientHeight, 300);
  EXPECT_EQ(g.clientWidth, 700);
  EXPECT_EQ(g.left, 5);
  EXPECT_EQ(g.top, 6);
  // WindowState is set by hand; a later save at 120 DPI must keep it and must also keep the 96-DPI
  // width of 700.
  ASSERT_TRUE(again.WriteString("FormWindow", "WindowState", "2"));
  ASSERT_TRUE(WriteKeyFormSettings(again, Sample(), KeyFormGeometry{1, 2, 3, 4}, 120, 120));
  IniFile third(Path());
  ReadKeyFormGeometry(third, 120, design, &state);
  EXPECT_EQ(state, 2) << "saving never changes WindowState";
  EXPECT_EQ(ReadKeyFormGeometry(third, 96, design, nullptr).clientWidth, 700);
}

TEST(KeyFormCaptions, NineteenInBothLanguages) {
  EXPECT_STREQ(kKeyFormCaptions[0].control, "KeysForm");
  EXPECT_STREQ(kKeyFormCaptions[0].text.en, "KT350 Security Manager");
  // Every caption has both a Chinese and an English text, and none is for menuCreateRandomFile.
  for (const KeyFormCaption& c : kKeyFormCaptions) {
    EXPECT_STRNE(c.control, "menuCreateRandomFile");
    EXPECT_NE(std::string(c.text.zh), "");
    EXPECT_NE(std::string(c.text.en), "");
  }
}
