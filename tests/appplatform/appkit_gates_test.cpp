// The App kit's headers against the program: every gate of the host-call
// bridge has its number in appkit/include/zelapp_words.h and a wrapper of the
// same name in zelapp.h that calls that number, and the kit names no gate the bridge lacks.
// (The bridge's table takes its gate numbers from that enum, and the fixed
// words, input words and line-control bits are defined from the kit's
// headers, which the program is compiled with; what a compiler cannot see is
// which wrapper calls which gate, and whether the enum holds a gate the table
// lacks: that is read here.) The input events have one definition, with the
// values the program posts.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

#include "appplatform/hostcall_gates.h"
#include "appplatform/runimage.h"
#include "appui/regions_state.h"
#include "serial/rscom.h"
#include "zelapp_words.h"
#include "zelplatform_ids.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The kit's wrapper of gate ZEL_SVC_NAME_PARTS: "Svc" and each part capitalised (SvcNameParts).
std::string WrapperNameOf(const std::string& gate) {
  std::string name = "Svc";
  bool start = true;
  for (char c : gate.substr(std::string("ZEL_SVC_").size())) {
    if (c == '_') {
      start = true;
      continue;
    }
    name += start ? c : char(std::tolower(static_cast<unsigned char>(c)));
    start = false;
  }
  return name;
}

TEST(AppKitHeader, GateNumbersAndWrappersMatchTheBridge) {
  const std::string text =
      ReadText(ZEL_APPKIT_INCLUDE "/zelapp_words.h") + ReadText(ZEL_APPKIT_INCLUDE "/zelapp.h");
  ASSERT_FALSE(text.empty());
  // The enum: ZEL_SVC_NAME = k.
  std::map<std::string, uint32_t> numbers;
  const std::regex entry(R"((ZEL_SVC_\w+) = (\d+))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it)
    numbers[(*it)[1]] = uint32_t(std::stoul((*it)[2]));
  // The wrappers: "static inline <type> SvcName(" up to the end of its body, and the gate it calls.
  std::map<std::string, uint32_t> wrappers;
  const std::regex wrapper(R"(static inline [\w ]+ (Svc\w+)\(([^}]*)\})");
  const std::regex gate(R"(ZEL_SVC_\w+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), wrapper); it != std::sregex_iterator();
       ++it) {
    const std::string body = (*it)[2];
    std::smatch m;
    ASSERT_TRUE(std::regex_search(body, m, gate)) << (*it)[1];
    ASSERT_TRUE(numbers.count(m[0])) << m[0];
    wrappers[(*it)[1]] = numbers[m[0]];
  }
  ASSERT_EQ(numbers.size(), zel::kHostGateRowCount);
  for (uint32_t i = 0; i < zel::kHostGateRowCount; ++i) {
    const zel::HostGateRow& row = zel::kHostGateRows[i];
    const uint32_t k = (row.offset - 1) / ZEL_GATE_STEP;
    ASSERT_EQ(zel::kHostCallGateBase + ZEL_GATE_STEP * k, 0x20010000u + row.offset) << row.name;
    // The row is named by the kit's identifier of its number, and the kit's wrapper of that
    // name (ZEL_SVC_SEGMENT_READ: SvcSegmentRead) calls it.
    ASSERT_TRUE(numbers.count(row.name)) << row.name << " is no gate of the kit";
    EXPECT_EQ(numbers[row.name], k) << row.name;
    const std::string wrapperName = WrapperNameOf(row.name);
    ASSERT_TRUE(wrappers.count(wrapperName)) << "no wrapper " << wrapperName;
    EXPECT_EQ(wrappers[wrapperName], k) << wrapperName;
    EXPECT_EQ(zel::HostGateAt(k), &row) << row.name;
  }
  for (const auto& [name, k] : numbers) EXPECT_NE(zel::HostGateAt(k), nullptr) << name;
}

TEST(AppKitHeader, InputEventsHaveOneDefinition) {
  // Only zelplatform_ids.h, which the program is compiled with, defines them.
  const std::regex define(R"(#define (ZEL_(EV|KEY)_\w+|ZEL_NO_INPUT)\b)");
  for (const char* name : {"zelapp_words.h", "zelapp.h", "zelui.h"}) {
    const std::string text = ReadText(std::string(ZEL_APPKIT_INCLUDE "/") + name);
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_FALSE(std::regex_search(text, define)) << name << " defines an event number of its own";
  }
  EXPECT_TRUE(std::regex_search(ReadText(ZEL_APPKIT_INCLUDE "/zelplatform_ids.h"), define));
  // The values the program posts and reads.
  struct Event {
    int32_t host, kit, value;
  };
  const Event events[] = {
      {zel::kAppInputNone, ZEL_NO_INPUT, -10000},
      {zel::kAppInputStop, ZEL_EV_STOP, -2},
      {zel::kEventLogRegionEnter, ZEL_EV_LOG_ENTER, 32},
      {zel::kEventLogRegionLeave, ZEL_EV_LOG_LEAVE, 33},
      {zel::kEventLogRegionClick, ZEL_EV_LOG_CLICK, 36},
      {zel::kEventScreenRegionClick, ZEL_EV_PANEL_CLICK, 37},
      {zel::kEventWindowResized, ZEL_EV_RESIZED, 40},
  };
  for (const Event& e : events) {
    EXPECT_EQ(e.host, e.kit);
    EXPECT_EQ(e.kit, e.value);
  }
  EXPECT_EQ(ZEL_KEY_UP, 16);
  EXPECT_EQ(ZEL_KEY_ESCAPE, 22);
}

// The App UI sub-codes of SvcScreenUi are named once, in the kit: the kit's wrappers (zelui.h) and
// the program's service (appui_service.cpp) use those names and write no sub-code as a number.
TEST(AppKitHeader, UiSubCodesAreNamedOnceInTheKit) {
  const std::string words = ReadText(ZEL_APPKIT_INCLUDE "/zelapp_words.h");
  std::map<std::string, uint32_t> subCodes;
  const std::regex define(R"(#define (ZEL_UI_\w+) (0x[0-9A-Fa-f]+|\d+)u)");
  for (auto it = std::sregex_iterator(words.begin(), words.end(), define); it != std::sregex_iterator(); ++it)
    subCodes[(*it)[1]] = uint32_t(std::stoul((*it)[2], nullptr, 0));
  ASSERT_EQ(subCodes.count("ZEL_UI_LOG_SIZE"), 1u);
  ASSERT_EQ(subCodes.count("ZEL_UI_SAVE_TEXT"), 1u);
  EXPECT_EQ(ZEL_UI_MESSAGE_BOX, 0x55AA6699u);
  EXPECT_EQ(ZEL_UI_SHAPES, 35u);

  // Each call of a wrapper names its sub-code.
  const std::string kit = ReadText(ZEL_APPKIT_INCLUDE "/zelui.h");
  ASSERT_FALSE(kit.empty());
  const std::regex call(R"(\b(?:ZelUi|SvcScreenUi)\(\s*([^,)]+)[,)])");
  int calls = 0;
  for (auto it = std::sregex_iterator(kit.begin(), kit.end(), call); it != std::sregex_iterator(); ++it) {
    const std::string sub = (*it)[1];
    if (sub.rfind("uint32_t ", 0) == 0 || sub == "sub") continue;  // ZelUi's own definition
    ++calls;
    EXPECT_EQ(subCodes.count(sub), 1u) << "zelui.h calls sub-code " << sub;
  }
  EXPECT_GE(calls, 16);

  // The service's cases are the kit's names (a number is no case of the sub-code switch).
  const std::string service = ReadText(ZEL_SOURCE_DIR "/src/appui/appui_service.cpp");
  ASSERT_FALSE(service.empty());
  const std::regex numberCase(R"(case (?:0x)?[0-9A-Fa-f]+:)");
  EXPECT_FALSE(std::regex_search(service, numberCase)) << "a sub-code as a number in appui_service.cpp";
  for (const auto& [name, value] : subCodes) {
    EXPECT_NE(service.find("case " + name + ":"), std::string::npos) << name << " is not served";
  }
}

// The kit's main layout gives exactly the code banks the program loads (1..12,
// 5 KiB at n << 16), bank 0 and the common kilobyte where the simulator maps
// them, and an output section for each bank.
TEST(AppKitLayout, CodeBanksAreThoseTheProgramLoads) {
  const std::string text = ReadText(ZEL_APPKIT_INCLUDE "/../ld/main.ld");
  ASSERT_FALSE(text.empty());
  std::map<std::string, std::pair<uint32_t, uint32_t>> regions;
  const std::regex region(
      R"((\w+)\s+\(r[wx]*\)\s*:\s*ORIGIN\s*=\s*(0x[0-9A-Fa-f]+),\s*LENGTH\s*=\s*(0x[0-9A-Fa-f]+))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), region); it != std::sregex_iterator(); ++it)
    regions[(*it)[1]] = {uint32_t(std::stoul((*it)[2], nullptr, 16)),
                         uint32_t(std::stoul((*it)[3], nullptr, 16))};
  ASSERT_TRUE(regions.count("BANK0") && regions.count("COMMON"));
  EXPECT_EQ(regions["BANK0"], std::make_pair(0u, zel::kMainBankCodeLength));
  EXPECT_EQ(regions["COMMON"],
            std::make_pair(zel::kSimCommonAreaStart, zel::kMainBankLength - zel::kSimCommonAreaStart));
  uint32_t banks = 0;
  for (const auto& [name, r] : regions) {
    if (name.rfind("BANK", 0) != 0 || name == "BANK0") continue;
    const uint32_t n = uint32_t(std::stoul(name.substr(4)));
    ++banks;
    EXPECT_GE(n, 1u) << name;
    EXPECT_LE(n, zel::kMainMaxBank) << name << ": the program does not load it";
    EXPECT_EQ(r, std::make_pair(n << 16, zel::kMainBankCodeLength)) << name;
    const std::string section = ".bank" + std::to_string(n) + " 0x" + [&] {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", n << 16);
      return std::string(hex);
    }() + " :";
    EXPECT_NE(text.find(section), std::string::npos) << section;
  }
  EXPECT_EQ(banks, zel::kMainMaxBank);
  // The simulator switches to banks 0..13 (below 0xE0000): every bank loaded is one.
  EXPECT_LT(zel::kMainMaxBank << 16, 0xE0000u);
}

}  // namespace
