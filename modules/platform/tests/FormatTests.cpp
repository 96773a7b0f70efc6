/*
 * Checks formatText against printf's results and then where it departs from them. The argument's
 * own type decides how it is read, so a conversion that does not match is converted and a missing
 * argument prints as (null).
 */
#include <cstdint>
#include <limits>
#include <optional>

#include "kit/Fixtures.h"
#include "platform/Format.h"

namespace conduit {
namespace {

// Both texts are complete before the comparison loop runs, as the formatting happens while the
// table is built.
struct FormatCase {
  std::string actual, expected;
};

TEST(FormatTest, ConvertsAsPrintfDoes) {
  // Length modifiers cut the value to their size: 70000 under %hd gives 70000 - 65536 = 4464.
  // Width and precision of strings count characters, not bytes, so é is padded with four blanks to
  // reach five. Infinity is padded with blanks even when zeros are asked for. Unknown conversions,
  // %n among them, are copied as text.
  const FormatCase cases[] = {
      {formatText("%d|%5d|%-5d|%05d", 42, 42, 42, -42), "42|   42|42   |-0042"},
      {formatText("%+d|% d|%.3d|%.0d|%+.2d", 5, 5, 7, 0, -3), "+5| 5|007||-03"},
      {formatText("%x|%#X|%o|%#o|%#x", 255, 255, 8, 8, 0), "ff|0XFF|10|010|0"},
      {formatText("%u|%lu|%hhx|%hd", -1, std::int64_t{-1}, 0x1ff, 70000), "4294967295|18446744073709551615|ff|4464"},
      {formatText("%lld|%qd|%zu|%i", std::numeric_limits<std::int64_t>::min(), std::int64_t{1} << 40, std::size_t{3},
                  9),
       "-9223372036854775808|1099511627776|3|9"},
      {formatText("%c%c|%3c", 'A', 0xE9, 'z'), "A\xC3\xA9|  z"},
      {formatText("%f|%.2f|%8.3f|%010.2f", 3.14159, 2.675, 3.14159, -3.5), "3.141590|2.67|   3.142|-000003.50"},
      {formatText("%e|%E|%.1e", 12345.678, 0.00012, 0.0), "1.234568e+04|1.200000E-04|0.0e+00"},
      {formatText("%06.1f|%-5g|%a", std::numeric_limits<double>::infinity(), -1.0 / 0.0, 0.5), "   inf|-inf |0x1p-1"},
      {formatText("%g|%g|%g|%g|%G|%#g", 0.0001, 1e-5, 100000.0, 1e6, 1e-10, 1.5),
       "0.0001|1e-05|100000|1e+06|1E-10|1.50000"},
      {formatText("%s|%.2s|%-6s|%5s", "abc", "h\xC3\xA9llo", "ab", "\xC3\xA9"), "abc|h\xC3\xA9|ab    |    \xC3\xA9"},
      {formatText("%*d|%-*d|%.*f", 4, 7, 3, 7, 1, 2.25), "   7|7  |2.2"},
      {formatText("100%% sure, 50%"), "100% sure, 50%"},
      {formatText("%y %n %"), "%y %n %"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(FormatTest, TheArgumentDecidesHowItIsRead) {
  // A real under %d loses its fraction, so 2.9 gives 2, and a width smaller than the text never
  // shortens it, as <null> under %-4@ shows.
  const FormatCase cases[] = {
      {formatText("%d|%s|%@", "12", 7, 1.5), "12|7|1.5"},
      {formatText("%f|%d|%x", 2, 2.9, -1.0), "2.000000|2|ffffffff"},
      {formatText("%@ and %@", std::string("text"), Value(Array{Value(1), Value("a b")})),
       "text and (\n    1,\n    \"a b\"\n)"},
      {formatText("%@|%@|%@", nullptr, std::optional<int>(), std::optional<int>(4)), "(null)|(null)|4"},
      {formatText("%@", static_cast<const char*>(nullptr)), "(null)"},
      {formatText("%d %@ %s", 1), "1 (null) (null)"},
      {formatText("%@", "50% %d %@"), "50% %d %@"},  // Outside text in an argument is never read as a format.
      {formatText("%5@|%-4@|", true, Value::null()), "    1|<null>|"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(FormatTest, DescribesAddressesAndCollections) {
  int anything = 0;
  EXPECT_THAT(describeAddress(&anything), testing::StartsWith("0x"));
  EXPECT_EQ(formatText("%@", static_cast<const void*>(&anything)), describeAddress(&anything));
  // Names are listed one to a line with an indent, whereas describe puts a plain vector on a
  // single line.
  EXPECT_EQ(formatText("%@", Names{"a", "b"}), "(\n    a,\n    b\n)");
  EXPECT_EQ(describe(std::vector<int>{1, 2}), "(1, 2)");
}

}  // namespace
}  // namespace conduit
