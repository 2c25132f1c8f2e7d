// A security manager's slot number box for tests: it keeps its text in memory and counts the
// times its window was asked to process pending events. Attach it to a SecurityContext.
#pragma once
#include <string>
#include <utility>

#include "appstate/slotnumberbox.h"

namespace zeltest {

struct TextSlotBox final : zel::SlotNumberBox {
  explicit TextSlotBox(std::string start = {}) : text(std::move(start)) {}
  std::string text;
  int eventRounds = 0;
  std::string SlotText() const override { return text; }
  void SetSlotText(const std::string& t) override { text = t; }
  void ProcessPendingEvents() override { ++eventRounds; }
};

}  // namespace zeltest
