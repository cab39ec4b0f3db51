/*
 * Checks how TDbIni::read and TDbIni::parse turn db.ini text into TDbSettings. A missing file or
 * garbage gives the embedded defaults, the last line wins for each prefix, and values are cut at
 * whitespace, at kMaxValueLength and at a NUL.
 */
#include "storage/TDbIni.h"

#include <gtest/gtest.h>

#include "support/TempDir.h"
#include "StorageTestServer.h"

namespace zz {
namespace {

TEST(TDbIni, MissingFileMeansTheEmbeddedServerAndTheDefaultDatabase) {
  test::TempDir home;
  // A file that does not exist is not an error; it yields the embedded defaults.
  const TDbSettings settings = TDbIni::read(home.file("db.ini"));
  EXPECT_FALSE(settings.external());
  EXPECT_EQ("", settings.host);
  EXPECT_EQ("", settings.user);
  EXPECT_EQ("", settings.password);
  EXPECT_EQ("Veduzod_InnoDB", settings.database);
}

TEST(TDbIni, ReadsEachPrefixAndLaterLinesWin) {
  test::TempDir home;
  // The first line ends in CRLF, and the \r must not end up in the host.
  test::writeFile(home.file("db.ini"),
                  "HOST:10.0.0.5\r\n"
                  "USER:timer\n"
                  "PASSWORD:first\n"
                  "DATABASE:track\n"
                  "HOST:db.track.local\n"
                  "PASSWORD:  p@ss;word trailing words\n");
  const TDbSettings settings = TDbIni::read(home.file("db.ini"));
  EXPECT_TRUE(settings.external());
  EXPECT_EQ("db.track.local", settings.host);
  EXPECT_EQ("timer", settings.user);
  // Leading spaces are skipped and the value stops at the first whitespace, so the trailing words
  // are dropped.
  EXPECT_EQ("p@ss;word", settings.password);
  EXPECT_EQ("track", settings.database);
}

TEST(TDbIni, GarbageLinesAreIgnoredAndChangeNothing) {
  // Lowercase or indented prefixes, a prefix with no colon and whitespace-only values are all
  // ignored. The explicit length 17 keeps the NUL inside the PASSWORD line.
  const std::string garbage = std::string("\x01\x02\xff\xfe binary\n") + "host:lowercase\n" +
                              " HOST:indented\n" + "HOST\n" + "HOST:\n" + "USER:   \n" +
                              "DATABASE:\t\n" + std::string(5000, 'x') + "\n" + "=;[]{}\n" +
                              std::string("PASSWORD:\0hidden\n", 17) + "\n\n";
  const TDbSettings settings = TDbIni::parse(garbage);
  EXPECT_EQ("", settings.host);
  EXPECT_EQ("", settings.user);
  EXPECT_EQ("", settings.password);
  EXPECT_EQ("Veduzod_InnoDB", settings.database);
}

TEST(TDbIni, ValueIsCutAtTheMaximumLengthAndAtNul) {
  const std::string longHost(300, 'h');
  // Length 11 keeps the NUL, so the user value is cut to "ab", while the 300-character host is cut
  // to kMaxValueLength.
  const TDbSettings settings =
      TDbIni::parse("HOST:" + longHost + "\n" + std::string("USER:ab\0cd\n", 11));
  EXPECT_EQ(std::string(TDbIni::kMaxValueLength, 'h'), settings.host);
  EXPECT_EQ("ab", settings.user);
}

}  // namespace
}  // namespace zz
