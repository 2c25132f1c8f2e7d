// The services the security manager uses of the device model and the main window.
#include "security/securityservices.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "device/deviceprofile.h"
#include "platform/uiservices.h"
#include "security_test_util.h"

using namespace zel;

// The device key text is the active profile's mac phrase viewed as it stands, and the test asserts
// that this phrase is 66 characters long.
TEST(SecurityServices, DeviceModelAdapters) {
  const auto& phrase = ActiveDeviceProfile().macPhrase;
  EXPECT_EQ(DeviceKeyText(), std::string_view(phrase.data(), phrase.size()));
  EXPECT_EQ(DeviceKeyText().size(), 66u);
  CurrentFileKeyWork().fill(0x5A);
  EXPECT_EQ(CurrentFileKeyWork()[31], 0x5A);
  // The work key and the current file key are separate objects, so filling the work key with 0x5A
  // gives no reason to expect the current key to change.
  EXPECT_NE(&CurrentFileKeyWork(), &CurrentFileKey());
  EXPECT_EQ(StoreKeySlot0(), 0) << "the program's device model has no image: no effect, no failure";
}

TEST(SecurityServices, StrToIntFollowsTheClassLibrary) {
  struct Row {
    const char* text;
    bool ok;
    int32_t value;
  };
  // Leading spaces and a minus sign are accepted, and both '$' and '0x' mark hexadecimal, so each
  // '10' gives 16. 2147483648 fails because it is one past the int32 maximum, and empty text, a
  // decimal point or letters fail too.
  for (const Row& r :
       {Row{"0", true, 0}, Row{"1", true, 1}, Row{" 42", true, 42}, Row{"-7", true, -7}, Row{"$10", true, 16},
        Row{"0x10", true, 16}, Row{"2147483647", true, 2147483647}, Row{"2147483648", false, 0},
        Row{"", false, 0}, Row{"1.5", false, 0}, Row{"abc", false, 0}}) {
    // v starts at -99 so that a success which never wrote v would show up; on failing rows v is
    // not checked.
    int32_t v = -99;
    EXPECT_EQ(TryStrToInt(r.text, &v), r.ok) << r.text;
    if (r.ok) {
      EXPECT_EQ(v, r.value) << r.text;
    }
  }
}

TEST(SecurityServices, DialogsGoThroughTheContextsUiAndAddTheDefaultExtension) {
  zel::DoNothingWindow noWindow;
  zeltest::TestSecurityEnvironment env;
  FakeUiServices ui;
  env.ui = &ui;
  SecurityContext ctx(noWindow.Parts(), env);
  // Four queued answers: two names without an extension, one that already has .KKF, and nullopt,
  // which answers like a cancelled dialog.
  ui.fileAnswers = {std::string("/x/Set"), std::string("/x/a.b/Set"), std::string("/x/k.KKF"), std::nullopt};
  ctx.od1.DefaultExt = "KKF";
  // The default extension is added only when the last path component has none. The '.b' in the
  // second answer's folder name does not count, and an existing .KKF is kept as it is.
  for (const char* expected : {"/x/Set.KKF", "/x/a.b/Set.KKF", "/x/k.KKF"}) {
    ASSERT_TRUE(ctx.od1.Execute(ctx));
    EXPECT_EQ(ctx.od1.FileName, expected);
  }
  EXPECT_FALSE(ctx.od1.Execute(ctx));
  EXPECT_EQ(ctx.od1.FileName, "/x/k.KKF") << "a cancelled dialog leaves the name";
  ui.messageAnswers.push_back(IDYES);
  // The flags value 4 reaches the UI unchanged, and the answer queued as IDYES comes back as 6.
  EXPECT_EQ(MsgBox(ctx, "Text", "Tips", 4), 6);
  EXPECT_EQ(ui.calls.back().flags, 4u);
}

TEST(SecurityContext, WaitsEndWhenTheProgramCloses) {
  zel::DoNothingWindow noWindow;
  zeltest::TestSecurityEnvironment env;
  int slept = 0;
  env.sleeper = [&](unsigned ms) { slept += ms; };
  SecurityContext ctx(noWindow.Parts(), env);
  // Before EndWaits, a wait sleeps through the environment's sleeper for the full time and returns
  // true.
  EXPECT_TRUE(ctx.Wait(200));
  EXPECT_EQ(slept, 200);
  ctx.EndWaits();
  // After EndWaits, a wait returns false at once without calling the sleeper, so slept stays at
  // 200 until ResetWaits makes waits succeed again.
  EXPECT_FALSE(ctx.Wait(200));
  EXPECT_EQ(slept, 200);
  ctx.ResetWaits();
  EXPECT_TRUE(ctx.Wait(1));
  // ExeFolder reads programDir when it is called, not when the context is built, and appends a
  // trailing slash.
  env.programDir = [] { return std::filesystem::path("/some/dir"); };
  EXPECT_EQ(ctx.ExeFolder(), "/some/dir/");
}

TEST(SecurityContext, AWaitingFormServesTheWaitsWhileItWaits) {
  zel::DoNothingWindow noWindow;
  zeltest::TestSecurityEnvironment env;
  std::vector<std::string> waits;
  env.sleeper = [&](unsigned ms) { waits.push_back("sleep " + std::to_string(ms)); };
  SecurityContext ctx(noWindow.Parts(), env);
  {
    // While a ServedWaits lives, its function takes the context's waits instead of the sleeper.
    // The innermost living one serves, and when it is destroyed the enclosing one serves again.
    const SecurityContext::ServedWaits outer(
        ctx, [&](unsigned ms) { waits.push_back("outer " + std::to_string(ms)); });
    EXPECT_TRUE(ctx.Wait(5));
    {
      const SecurityContext::ServedWaits inner(
          ctx, [&](unsigned ms) { waits.push_back("inner " + std::to_string(ms)); });
      EXPECT_TRUE(ctx.Wait(6));
    }
    EXPECT_TRUE(ctx.Wait(7));
  }
  // Once both ServedWaits have ended, waits go back to the environment's sleeper.
  EXPECT_TRUE(ctx.Wait(8));
  EXPECT_EQ(waits, (std::vector<std::string>{"outer 5", "inner 6", "outer 7", "sleep 8"}));
}

TEST(SecurityServices, AnExceptionEndsTheOperationWithOneMessage) {
  zel::DoNothingWindow noWindow;
  zeltest::TestSecurityEnvironment env;
  FakeUiServices ui;
  env.ui = &ui;
  SecurityContext ctx(noWindow.Parts(), env);
  // A function that returns normally has its value passed through, and no message is shown.
  EXPECT_EQ(RunShowingExceptions(ctx, -7, [] { return 3; }), 3);
  EXPECT_TRUE(ui.calls.empty());
  // A thrown exception turns into the given code, -7, and its what() text is shown in exactly one
  // message.
  EXPECT_EQ(RunShowingExceptions(ctx, -7, []() -> int { throw std::runtime_error("BER decode error"); }), -7);
  ASSERT_EQ(ui.calls.size(), 1u);
  EXPECT_EQ(ui.calls[0].text, "BER decode error");
}
