#include "storage/SqlQuote.h"

#include <gtest/gtest.h>

#include "StorageTestServer.h"

namespace zz {
namespace {

struct QuoteCase {
  std::string text;
  std::string quoted;
};

class SqlQuoteCases : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(SqlQuoteCases, WritesEveryDangerousCharacterAsAnEscape) {
  EXPECT_EQ(GetParam().quoted, sqlQuote(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SqlQuoteCases,
    ::testing::Values(QuoteCase{"", "''"}, QuoteCase{"Иван", "'Иван'"},
                      QuoteCase{"O'Brien", "'O\\'Brien'"}, QuoteCase{"C:\\karts", "'C:\\\\karts'"},
                      QuoteCase{"a\"b", "'a\\\"b'"},
                      QuoteCase{std::string("a\0b", 3), "'a\\0b'"},
                      QuoteCase{"line\nnext\r", "'line\\nnext\\r'"},
                      QuoteCase{"\x1a", "'\\Z'"},
                      // Ends a literal early and runs a second statement if unescaped.
                      QuoteCase{"x'); DROP TABLE laps; --", "'x\\'); DROP TABLE laps; --'"},
                      QuoteCase{"\\'", "'\\\\\\''"}));

TEST(SqlQuote, NullValueIsTheKeywordAndIdentifiersDoubleBackQuotes) {
  EXPECT_EQ("null", sqlValue(std::nullopt));
  EXPECT_EQ("'\\\\N'", sqlValue(std::string("\\N")));
  EXPECT_EQ("`laps`", sqlIdentifier("laps"));
  EXPECT_EQ("`a``b`", sqlIdentifier("a`b"));
}

// The server reads every byte value back exactly as it was quoted, which is
// what the dump loader and every later statement rely on.
TEST(SqlQuote, EveryByteSurvivesTheRoundTripThroughTheServer) {
  TDbConnection& db = test::StorageTestServer::sql();
  std::string allBytes;
  for (int byte = 0; byte < 256; ++byte) allBytes += static_cast<char>(byte);
  const std::optional<std::string> back = db.queryValue("SELECT CAST(" + sqlQuote(allBytes) + " AS BINARY)");
  ASSERT_TRUE(back.has_value()) << db.errorText();
  EXPECT_EQ(allBytes, *back);

  const std::optional<std::string> name = db.queryValue("SELECT " + sqlIdentifier("a`b") + " FROM (SELECT 1 AS " +
                                                        sqlIdentifier("a`b") + ") t");
  EXPECT_EQ("1", name.value_or("missing"));
}

}  // namespace
}  // namespace zz
