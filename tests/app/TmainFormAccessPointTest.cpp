// The decoder's access point address comes from the preferences; a value
// that is no address keeps the usual one.
#include "app/TmainForm.h"

#include <gtest/gtest.h>

#include <string>

#include "AppTestSupport.h"
#include "decoder/TDecoderDiscovery.h"

namespace zz {
namespace {

using test::AppTestHome;
using test::FormHarness;

struct AccessPointCase {
  const char* stored;  // nullptr: no row
  uint32_t expected;
};

class TmainFormAccessPointTest : public ::testing::TestWithParam<AccessPointCase> {};

TEST_P(TmainFormAccessPointTest, TheStoredAddressReachesTheDecoderSearch) {
  FormHarness h;
  ASSERT_TRUE(h.decoder().bound()) << "UDP 1309 is taken";
  AppTestHome::createDatabase();
  if (GetParam().stored != nullptr) {
    ASSERT_EQ(AppTestHome::execute(std::string("REPLACE INTO preferences (vkey, value) VALUES ('") +
                                   TmainForm::kAccessPointPreference + "', '" + GetParam().stored +
                                   "')"),
              0);
  }
  ASSERT_TRUE(h.start());
  EXPECT_EQ(h.form().decoderLink()->discovery().accessPointIp(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Preferences, TmainFormAccessPointTest,
    ::testing::Values(AccessPointCase{nullptr, TDecoderDiscovery::kDefaultAccessPointIp},
                      AccessPointCase{"10.1.2.3", 0x0A010203},
                      AccessPointCase{"192.168.4", TDecoderDiscovery::kDefaultAccessPointIp},
                      AccessPointCase{"not an address", TDecoderDiscovery::kDefaultAccessPointIp}));

}  // namespace
}  // namespace zz
