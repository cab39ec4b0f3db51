#include "control/TDecoderSlots.h"

#include <gtest/gtest.h>

namespace zz {
namespace {

constexpr intptr_t kDecoderOne = intptr_t{1} << 16;  // heartbeat of decoder 1

TEST(TDecoderSlotsTest, FirstHeartbeatConnectsLogsAndAsksForTheVersion) {
  TDecoderSlots slots;
  EXPECT_FALSE(slots.slotZeroAlive());
  const TDecoderSlots::Effects first = slots.onHeartbeat(kDecoderOne, true);
  EXPECT_EQ(first.panelText, "Декодер: Ok");
  EXPECT_EQ(first.sysLog, std::vector<std::string>{"Связь с декодером установлена."});
  EXPECT_TRUE(first.sendVersionRequest);
  EXPECT_TRUE(first.resendLightBrightness);
  EXPECT_TRUE(slots.slotZeroAlive());

  const TDecoderSlots::Effects second = slots.onHeartbeat(kDecoderOne, true);
  EXPECT_TRUE(second.sysLog.empty());
  EXPECT_FALSE(second.sendVersionRequest);
  EXPECT_FALSE(second.resendLightBrightness);
}

TEST(TDecoderSlotsTest, WithoutDatabaseNothingIsLoggedOrAsked) {
  TDecoderSlots slots;
  const TDecoderSlots::Effects effects = slots.onHeartbeat(kDecoderOne, false);
  EXPECT_TRUE(effects.sysLog.empty());
  EXPECT_FALSE(effects.sendVersionRequest);
  EXPECT_EQ(slots.slot(0).connected, 1);
}

TEST(TDecoderSlotsTest, FourSilentSecondsDisconnect) {
  TDecoderSlots slots;
  slots.onHeartbeat(kDecoderOne, true);
  for (int second = 1; second < 4; ++second) {
    const TDecoderSlots::Effects effects = slots.tick();
    EXPECT_FALSE(effects.panelText) << second;
    EXPECT_TRUE(slots.slotZeroAlive()) << second;
  }
  const TDecoderSlots::Effects lost = slots.tick();
  EXPECT_EQ(lost.panelText, "Декодер: Отключен");
  EXPECT_EQ(lost.sysLog, std::vector<std::string>{"Нет связи с декодером."});
  EXPECT_FALSE(slots.slotZeroAlive());
  EXPECT_EQ(slots.slot(0).version, TDecoderSlots::kUnknownVersion);
  // Once is enough.
  EXPECT_TRUE(slots.tick().sysLog.empty());
  // It comes back: logged again.
  EXPECT_EQ(slots.onHeartbeat(kDecoderOne, true).sysLog.size(), 1u);
}

TEST(TDecoderSlotsTest, EverySixthHeartbeatResendsTheLightsBrightness) {
  TDecoderSlots slots;
  std::vector<int> resent;
  for (int i = 0; i < 13; ++i) {
    if (slots.onHeartbeat(kDecoderOne, true).resendLightBrightness) resent.push_back(i);
  }
  EXPECT_EQ(resent, (std::vector<int>{0, 6, 12}));
}

TEST(TDecoderSlotsTest, PanelShowsVersionSerialAndFilter) {
  TDecoderSlots slots;
  slots.onVersion((intptr_t{1} << 24) | 0x020011);         // decoder 1, v2.17
  slots.onDecoderInfo((intptr_t{4711} << 16) | (1 << 8) | 3);  // serial 4711, number 1, filter 3
  EXPECT_EQ(slots.onHeartbeat(kDecoderOne, true).panelText, "Декодер: v2.17, №4711, F:3");
  // Bit 7 of the heartbeat's flags: the version is not shown.
  EXPECT_EQ(slots.onHeartbeat(kDecoderOne | 0x80, true).panelText, "Декодер: Ok, №4711, F:3");
}

TEST(TDecoderSlotsTest, OtherDecodersDoNotTouchThePanel) {
  TDecoderSlots slots;
  const TDecoderSlots::Effects effects = slots.onHeartbeat(intptr_t{3} << 16, true);
  EXPECT_FALSE(effects.panelText);
  EXPECT_FALSE(slots.slotZeroAlive());
  EXPECT_EQ(slots.slot(2).connected, 1);
  // Decoder numbers beyond 16 share the last slot rather than overflow.
  slots.onHeartbeat(intptr_t{200} << 16, true);
  EXPECT_EQ(slots.slot(15).connected, 1);
}

TEST(TDecoderSlotsTest, AmbDecoderIsLoggedOnceAndHeardFor25Seconds) {
  TDecoderSlots slots;
  const TDecoderSlots::Effects first = slots.onAmbConnected();
  EXPECT_EQ(first.panelText, "Декодер 1: AMB");
  EXPECT_EQ(first.sysLog, std::vector<std::string>{"Связь с декодером AMB установлена."});
  EXPECT_TRUE(slots.onAmbConnected().sysLog.empty());
  for (int second = 1; second < 25; ++second) slots.tick();
  EXPECT_TRUE(slots.slotZeroAlive());
  EXPECT_EQ(slots.tick().panelText, "Декодер: Отключен");
}

}  // namespace
}  // namespace zz
