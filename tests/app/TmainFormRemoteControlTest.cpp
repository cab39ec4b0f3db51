// The main window driven by a remote control over TCP: the drivers and the
// session length handed over, a start, the passings sent back, a finish.
#include "app/TmainForm.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QTableView>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AppTestSupport.h"
#include "net/RemoteClient.h"
#include "common/Cp1251.h"
#include "net/TControlFrame.h"
#include "net/TControlFrameParser.h"
#include "net/TControlPayload.h"
#include "net/TControlServer.h"
#include "platform/TTcpConnection.h"
#include "storage/TDatabaseProvider.h"
#include "timing/TSession.h"
#include "timing/TSessionManager.h"

namespace zz {
namespace {

using test::AppTestHome;
using test::FormHarness;

using test::kLoopback;
using test::kOtherLoopback;

// A remote on the loopback network speaking whole frames. Its reads wait
// while the window is served (test::waitFor), since the window handles
// what the server posts.
class RemoteClient : public test::RemoteClient {
 public:
  RemoteClient() : test::RemoteClient([](const std::function<bool()>& c) { return test::waitFor(c); }) {}
};

constexpr uint16_t kSodi = 1001, kBirel = 1002;  // transponders of karts 7 and 8

// "KARTSETZNT": the session length in seconds (16 bits), then kart number
// and pilot name pairs, each text with its zero byte, names in cp1251.
std::string presetsPayload(int seconds, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string payload;
  payload += static_cast<char>(seconds & 0xFF);
  payload += static_cast<char>((seconds >> 8) & 0xFF);
  for (const auto& [number, name] : pairs) {
    payload += number;
    payload += '\0';
    payload += toCp1251(name);
    payload += '\0';
  }
  return payload;
}

class TmainFormRemoteControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h.decoder().bound()) << "UDP 1309 is taken";
    AppTestHome::createDatabase();
    ASSERT_EQ(AppTestHome::execute("INSERT INTO karts (kart_name, transponder_id, kart_num) "
                                   "VALUES ('Sodi', 1001, 7), ('Birel', 1002, 8)"),
              0);
  }
  void start() {
    ASSERT_TRUE(h.start());
    ASSERT_TRUE(test::waitFor([&] { return form().remoteControl()->listeningPort() > 0; }));
  }
  // Sends one command and waits (serving the window) for its reply.
  std::string command(RemoteClient& remote, std::string_view word, const std::string& payload = {}) {
    if (!remote.send(word, payload)) return "<not sent>";
    std::optional<TControlFrame> reply = remote.readFrame();
    // Passings not yet acknowledged may come first.
    while (reply && reply->wordIs("KARTZNTDAT")) reply = remote.readFrame();
    // Let the window handle what the server posted before the reply.
    test::waitFor([] { return true; });
    return reply ? reply->word() : "<no reply>";
  }

  TmainForm& form() { return h.form(); }
  QString pilot(int row) {
    QAbstractItemModel* model = form().preparationView()->model();
    return model->data(model->index(row, 2)).toString();
  }
  TSession* shown() { return form().sessionManager()->displayedSession(); }

  FormHarness h;
};

TEST_F(TmainFormRemoteControlTest, ARemoteNamesTheDriversStartsGetsThePassingsAndFinishes) {
  start();
  RemoteClient remote;
  ASSERT_TRUE(remote.connect(static_cast<uint16_t>(form().remoteControl()->listeningPort())));

  // Kart 12 is not on the track: the whole hand-over is refused.
  EXPECT_EQ(command(remote, "KARTSETZNT", presetsPayload(600, {{"7", "Иванов"}, {"12", "Петров"}})),
            "KARTNCKZNT");
  EXPECT_EQ(pilot(0), "");

  EXPECT_EQ(command(remote, "KARTSETZNT", presetsPayload(600, {{"8", "Петров"}, {"7", "Иванов"}})),
            "KARTACKZNT");
  ASSERT_TRUE(test::waitFor([&] { return pilot(1) == "Петров"; }));
  EXPECT_EQ(pilot(0), "Иванов");
  // The session is limited by time: it takes the remote's 10 minutes.
  QCheckBox* autoFinish = nullptr;
  for (QCheckBox* box : form().findChildren<QCheckBox*>()) {
    if (box->text() == "Автоматически завершать заезд") autoFinish = box;
  }
  ASSERT_NE(autoFinish, nullptr);
  autoFinish->setChecked(true);

  EXPECT_EQ(command(remote, "KARTSTTZNT"), "KARTACKZNT");
  ASSERT_TRUE(test::waitFor([&] { return shown() != nullptr && shown()->isRunning() != 0; }));
  EXPECT_EQ(shown()->pilots().size(), 2u);
  EXPECT_EQ(shown()->timeLimit(), 600);
  ASSERT_TRUE(test::waitFor([] {
    const auto log = FormHarness::sysLog();
    return std::find(log.begin(), log.end(), "Старт заезда с пульта.") != log.end();
  }));

  // Kart 7's first passing comes back as a passing frame.
  ASSERT_TRUE(h.decoder().pass(kSodi, h.at(1000)));
  std::optional<TControlFrame> passing;
  while (auto frame = remote.readFrame()) {
    if (frame->wordIs("KARTZNTDAT")) {
      passing = std::move(frame);
      break;
    }
  }
  ASSERT_TRUE(passing.has_value()) << "no passing reached the remote";
  const std::optional<THitDataItem> hit = TControlPayload::decodePassing(passing->payload());
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->kartNumber, 7);
  EXPECT_EQ(hit->lapCount, 0);

  EXPECT_EQ(command(remote, "KARTSTPZNT"), "KARTACKZNT");
  ASSERT_TRUE(test::waitFor([&] { return shown()->isRunning() == 0; }));
  ASSERT_TRUE(test::waitFor([] {
    const auto log = FormHarness::sysLog();
    return std::find(log.begin(), log.end(), "Завершение заезда с пульта.") != log.end();
  }));
  const auto log = FormHarness::sysLog();
  // A finish while running is logged as the automatic one first, as for the
  // decoder's remote buttons.
  const auto automatic = std::find(log.begin(), log.end(), "Завершение заезда: автофиниш");
  const auto remoteLine = std::find(log.begin(), log.end(), "Завершение заезда с пульта.");
  EXPECT_LT(automatic, remoteLine);

  // A clear empties the preparation list.
  EXPECT_EQ(command(remote, "KARTRSTZNT"), "KARTACKZNT");
  ASSERT_TRUE(test::waitFor([&] { return pilot(0).isEmpty() && pilot(1).isEmpty(); }));
}

TEST_F(TmainFormRemoteControlTest, ANewKartIsOneTheRemoteMayNameAtOnce) {
  start();
  RemoteClient remote;
  ASSERT_TRUE(remote.connect(static_cast<uint16_t>(form().remoteControl()->listeningPort())));
  EXPECT_EQ(command(remote, "KARTSETZNT", presetsPayload(0, {{"9", "Сидоров"}})), "KARTNCKZNT");
  ASSERT_EQ(AppTestHome::execute("INSERT INTO karts (kart_name, transponder_id, kart_num) "
                                 "VALUES ('Tony', 1003, 9)"),
            0);
  ASSERT_EQ(form().provider()->loadKarts(true), 0);
  form().reloadPreparationList();
  EXPECT_EQ(command(remote, "KARTSETZNT", presetsPayload(0, {{"9", "Сидоров"}})), "KARTACKZNT");
  ASSERT_TRUE(test::waitFor([&] { return pilot(2) == "Сидоров"; }));
}

TEST_F(TmainFormRemoteControlTest, OnlyTheAllowedAddressesMayDriveTheTrack) {
  ASSERT_EQ(AppTestHome::execute("REPLACE INTO preferences (vkey, value) VALUES "
                                 "('rc_allow', '127.0.0.2')"),
            0);
  start();
  const auto port = static_cast<uint16_t>(form().remoteControl()->listeningPort());
  RemoteClient stranger;
  ASSERT_TRUE(stranger.connect(port, kLoopback));
  EXPECT_TRUE(stranger.waitClosed());
  EXPECT_EQ(form().remoteControl()->refusedConnections(), 1u);
  RemoteClient cashier;
  ASSERT_TRUE(cashier.connect(port, kOtherLoopback));
  EXPECT_EQ(command(cashier, "KARTSTTZNT"), "KARTACKZNT");
  ASSERT_TRUE(test::waitFor([&] { return shown() != nullptr && shown()->isRunning() != 0; }));
}

}  // namespace
}  // namespace zz
