// The App kit's headers against the program: every gate of the host-call
// bridge has its number in appkit/include/zelapp_words.h and a wrapper of the
// same name in zelapp.h that calls that number, and the kit names no gate the bridge lacks.
// (The fixed words need no such check: the program is compiled with the
// kit's zelplatform_ids.h itself.)
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "appplatform/hostcall_gates.h"
#include "zelplatform_ids.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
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
    ASSERT_TRUE(wrappers.count(row.name)) << "no wrapper " << row.name;
    EXPECT_EQ(wrappers[row.name], k) << row.name;
    EXPECT_EQ(zel::HostGateAt(k), &row) << row.name;
  }
  for (const auto& [name, k] : numbers) EXPECT_NE(zel::HostGateAt(k), nullptr) << name;
}

}  // namespace
