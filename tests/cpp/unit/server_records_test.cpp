// Conventions of the server's records and texts, on fixed input.

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "platform/linux/network_detail.hpp"
#include "platform/network.hpp"
#include "server/records.hpp"
#include "server/text_rules.hpp"

namespace merkabo {
namespace {

TEST(ServerRecords, TimestampsUseTheFewestFractionDigitsAndAnExplicitOffset) {
  // Fractions come in groups of three digits: none, 3, 6 or 9. So 100 ms is written .100 and not
  // .1, and 123,456,700 ns needs all nine digits because six would lose the last 700.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00+00:00"},
      {1741183402000000000, "2025-03-05T14:03:22+00:00"},
      {1741183402123000000, "2025-03-05T14:03:22.123+00:00"},
      {1741183402100000000, "2025-03-05T14:03:22.100+00:00"},
      {1741183402123456000, "2025-03-05T14:03:22.123456+00:00"},
      {1741183402123456700, "2025-03-05T14:03:22.123456700+00:00"},
      {1741183402000000001, "2025-03-05T14:03:22.000000001+00:00"},
  };
  for (const auto& [ns, text] : cases) EXPECT_EQ(server::rfc3339(ns), text) << ns;
}

TEST(ServerRecords, RoundingTakesHalvesOfTheHundredfoldUpAsTheInterfaceDoes) {
  // The decision falls on the hundredfold as a double holds it. 2.675 × 100 comes out as 267.5 and
  // goes up to 2.68, while 1.005 × 100 comes out just under 100.5 and goes down to 1.0.
  const std::pair<double, double> cases[] = {
      {4.567, 4.57},
      {2.625, 2.63},
      {-2.625, -2.62},  // halves go up, towards +∞
      {-0.125, -0.12},
      {-1.005, -1.0},  // -100.49999999999999: not a half
      {-1.239, -1.24},
      {2.675, 2.68},
      {1.005, 1.0},
      {0.1 + 0.2, 0.3},
      {0.125, 0.13},
      {24.975, 24.98},
      {1.004, 1.0},
      {7, 7},
      {0, 0},
      // No hundredths left to round, and no overflow of the hundredfold.
      {1e15 + 0.125, 1e15 + 0.125},
      {1e300, 1e300},
      {-1.7976931348623157e308, -1.7976931348623157e308},
  };
  for (const auto& [value, rounded] : cases) EXPECT_EQ(server::round2(value), rounded) << value;
  // Negative zero equals zero in a comparison, so the table above could not notice it. The sign
  // bit is checked directly for two values that round to zero from below.
  EXPECT_FALSE(std::signbit(server::round2(-0.001)));
  EXPECT_FALSE(std::signbit(server::round2(-0.005)));
}

TEST(ServerRecords, NumbersInMessagesAreTheShortestPlainDecimal) {
  // The digits are the fewest that read back as the same double, padded with zeros instead of an
  // exponent. That is why 123456789012345678 ends in 680, and why the largest double has 17 digits
  // followed by 292 zeros.
  const std::pair<double, std::string> cases[] = {
      {5, "5"},
      {2.5, "2.5"},
      {-1, "-1"},
      {-0.0, "0"},
      {0.1, "0.1"},
      {2034.9099999999999, "2034.9099999999999"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {0.1 + 0.2, "0.30000000000000004"},
      {0.1234567891, "0.1234567891"},
      {51.0000000001, "51.0000000001"},
      {-0.000123, "-0.000123"},
      {123456789012345678.0, "123456789012345680"},
      {1e300, "1" + std::string(300, '0')},
      {-1.7976931348623157e308, "-17976931348623157" + std::string(292, '0')},
      {5e-324, "0." + std::string(323, '0') + "5"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(server::formatNumber(value), text) << text;
}

TEST(ServerRecords, WholeNumbersAreWrittenWithoutAFraction) {
  // A whole double loses its ".0" when written as JSON. 1e300 is whole as well but keeps its
  // exponent form, unlike in the messages above.
  for (const auto& [value, text] :
       std::vector<std::pair<double, std::string>>{{5, "5"}, {-3, "-3"}, {2.5, "2.5"}, {0, "0"}, {1e300, "1e300"}}) {
    EXPECT_EQ(*json::toString(server::numberValue(value)), text);
  }
}

TEST(ServerRecords, IdentifiersTakenAtOnceAreAllDistinctAndKeepTheirForm) {
  server::IdSource source;
  // The four lists exist before the threads start, so the references stay valid, and each thread
  // fills only its own. The identifier source is the one thing they share.
  std::vector<std::vector<std::string>> taken(4);
  std::vector<std::thread> threads;
  for (auto& list : taken) {
    threads.emplace_back([&source, &list] {
      for (int i = 0; i < 2000; ++i) list.push_back(source.next("mov-"));
    });
  }
  // The lists may be read only once their threads have finished.
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : taken) {
    for (const std::string& id : list) {
      // Four characters of prefix and 19 digits. The fixed width is what makes text order equal to
      // number order.
      ASSERT_EQ(id.size(), 4U + 19U) << id;
      ASSERT_EQ(id.find_first_not_of("0123456789", 4), std::string::npos) << id;
      all.insert(id);
    }
    // Identifiers taken by one thread come in rising order, even while others draw from the same
    // source. Equal neighbours would pass here; the set's size below rules them out.
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
  }
  EXPECT_EQ(all.size(), 8000U);
}

TEST(ServerTexts, TrimmingAndCase) {
  // Trimming goes beyond ASCII blanks: the no-break space U+00A0 and the ideographic space U+3000
  // are removed as well.
  EXPECT_EQ(server::trimmed(" \t\u00A0Ana\u3000\n"), "Ana");
  EXPECT_EQ(server::trimmed("   "), "");
  EXPECT_EQ(server::trimmed("a b"), "a b");
  EXPECT_EQ(server::lowerCased("ÁLVARO Núñez ŽĄ ДОМ"), "álvaro núñez žą дом");
  // The capital of ÿ lies outside Latin-1, at U+0178, so shifting codes by a fixed distance would
  // get it wrong.
  EXPECT_EQ(server::upperCased("abc-1 ñandú ÿ"), "ABC-1 ÑANDÚ Ÿ");
  EXPECT_TRUE(server::equalsIgnoringAsciiCase("Bebidas", "bEBIDAS"));
  // Only A to Z are folded here, so á and Á count as different letters; equalsIgnoringCase below
  // treats them as equal.
  EXPECT_FALSE(server::equalsIgnoringAsciiCase("Lácteos", "LÁCTEOS"));
  EXPECT_FALSE(server::equalsIgnoringAsciiCase("abc", "abcd"));
}

TEST(ServerTexts, CaseBlindComparisonCoversAllOfUnicode) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Equal texts may differ in length: "Lácteos" takes 8 bytes, and 9 with its accent as a separate
  // mark, so comparing sizes first would be wrong. Case and composition are ignored, but accents
  // still count: "Lacteos" is another word.
  const Case cases[] = {
      {"Lácteos", "LÁCTEOS", true},
      {"Lácteos", "LA\u0301CTEOS", true},  // decomposed accent
      {"Straße", "STRASSE", true},
      {"ÑANDÚ", "ñandú", true},
      {"Ελληνικά", "ΕΛΛΗΝΙΚΆ", true},
      {"Bebidas", "bEBIDAS", true},
      {"Lacteos", "Lácteos", false},
      {"abc", "abcd", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(server::equalsIgnoringCase(c.a, c.b), c.equal);
  }
}

TEST(LanAddress, DefaultRoutesAreTakenInTableOrder) {
  const char* table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "wlan0\t0000A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
      "eth1\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "docker0\t000011AC\t00000000\t0001\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
      "wlan0\t00000000\t0100A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
      "eth1\t00000000\t0201A8C0\t0003\t0\t0\t200\t00000000\t0\t0\t0\n"
      "bad\tzz\n";
  // Only rows with destination 00000000 count, so docker0 and the first wlan0 row are passed over.
  // The second default row of eth1 adds no duplicate, and the broken last row is skipped without
  // spoiling the rest.
  EXPECT_EQ(platform::detail::defaultRouteInterfaces(table), (std::vector<std::string>{"eth1", "wlan0"}));
  EXPECT_TRUE(platform::detail::defaultRouteInterfaces("Iface\tDestination\n").empty());
  EXPECT_TRUE(platform::detail::defaultRouteInterfaces("").empty());
}

TEST(LanAddress, IsADottedIPv4AddressWhenThereIsOne) {
  const auto address = platform::localLanAddress();
  // A machine without a network is a valid place to run the tests, so having no address skips the
  // test instead of failing it.
  if (!address) GTEST_SKIP() << "este equipo no tiene ruta por defecto";
  unsigned a, b, c, d;
  char rest;
  // The final %c catches anything after the fourth number: a clean address fills four fields,
  // while trailing text would fill a fifth and fail.
  EXPECT_EQ(std::sscanf(address->c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &rest), 4) << *address;
}

}  // namespace
}  // namespace merkabo
