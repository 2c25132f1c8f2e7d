// A security manager's boxes for tests: the slot number box keeps its text in memory and
// counts the times its window was asked to process pending events; the program-count text and
// the slot chooser are what the test puts in (an empty text and a cancelled chooser without).
// Attach it to a SecurityContext.
#pragma once
#include <functional>
#include <string>
#include <utility>

#include "security/securitycontext.h"

namespace zeltest {

struct TextSlotBox final : zel::SecurityManagerBoxes {
  explicit TextSlotBox(std::string start = {}) : text(std::move(start)) {}
  std::string text;
  int eventRounds = 0;
  std::function<std::string()> progCount;
  std::function<int(int& slot, const std::string& purpose, const std::string& extraLine)> selectSlot;
  std::string SlotText() const override { return text; }
  void SetSlotText(const std::string& t) override { text = t; }
  void ProcessPendingEvents() override { ++eventRounds; }
  std::string ProgCountText() const override { return progCount ? progCount() : std::string(); }
  int SelectSlot(int& slot, const std::string& purpose, const std::string& extraLine) override {
    return selectSlot ? selectSlot(slot, purpose, extraLine) : 2;
  }
};

}  // namespace zeltest
