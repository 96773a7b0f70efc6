#include "platform/Format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/Text.h"

namespace conduit::inline platform {
namespace {

// Far beyond any column a log lines up, and small enough that no format can ask for a huge text.
constexpr int MaxWidth = 4096;

// One "%..." of a format.
struct Conversion {
  bool leftAligned = false, plusSign = false, spaceSign = false, zeroPadded = false, alternate = false;
  int width = 0;
  std::optional<int> precision;
  std::string_view length;
  char type = 0;
};

// Hands out the arguments in order; nothing once they run out.
class ArgumentCursor {
 public:
  // The arguments outlive the cursor: both belong to one call of formatArguments.
  ArgumentCursor(const FormatArgument* first, const FormatArgument* end) : _next(first), _end(end) {}

  const FormatArgument* next() { return _next == _end ? nullptr : _next++; }

 private:
  const FormatArgument* _next;
  const FormatArgument* _end;
};

bool isConversionType(char c) { return std::string_view("diouxXcCsSpfFeEgGaA@%").find(c) != std::string_view::npos; }

int readNumber(std::string_view format, std::size_t& position) {
  int number = 0;
  while (position < format.size() && isASCIIDigit(format[position])) {
    number = std::min(number * 10 + (format[position] - '0'), MaxWidth);
    ++position;
  }
  return number;
}

// A "*" takes its number from the next argument, as printf does.
int readStar(ArgumentCursor& arguments) {
  const FormatArgument* argument = arguments.next();
  if (!argument) return 0;
  if (const auto* number = std::get_if<std::int64_t>(&argument->content())) {
    return static_cast<int>(std::clamp<std::int64_t>(*number, -MaxWidth, MaxWidth));
  }
  return 0;
}

void readFlags(std::string_view format, std::size_t& position, Conversion& conversion) {
  for (; position < format.size(); ++position) {
    switch (format[position]) {
      case '-':
        conversion.leftAligned = true;
        break;
      case '+':
        conversion.plusSign = true;
        break;
      case ' ':
        conversion.spaceSign = true;
        break;
      case '0':
        conversion.zeroPadded = true;
        break;
      case '#':
        conversion.alternate = true;
        break;
      case '\'':
        break;  // Grouping of thousands: logs do without.
      default:
        return;
    }
  }
}

void readWidth(std::string_view format, std::size_t& position, Conversion& conversion, ArgumentCursor& arguments) {
  if (position < format.size() && format[position] == '*') {
    ++position;
    const int width = readStar(arguments);
    if (width < 0) conversion.leftAligned = true;
    conversion.width = std::abs(width);
  } else {
    conversion.width = readNumber(format, position);
  }
}

void readPrecision(std::string_view format, std::size_t& position, Conversion& conversion, ArgumentCursor& arguments) {
  if (position >= format.size() || format[position] != '.') return;
  ++position;
  if (position < format.size() && format[position] == '*') {
    ++position;
    const int precision = readStar(arguments);
    if (precision >= 0) conversion.precision = precision;  // A negative one counts as none.
  } else {
    conversion.precision = readNumber(format, position);
  }
}

void readLength(std::string_view format, std::size_t& position, Conversion& conversion) {
  const std::size_t start = position;
  while (position < format.size() && std::string_view("hlqLzjt").find(format[position]) != std::string_view::npos) {
    ++position;
  }
  conversion.length = format.substr(start, position - start);
}

// Reads the conversion that starts after a "%"; false when it is none, and the text then stands as it is.
bool readConversion(std::string_view format, std::size_t& position, Conversion& conversion, ArgumentCursor& arguments) {
  readFlags(format, position, conversion);
  readWidth(format, position, conversion, arguments);
  readPrecision(format, position, conversion, arguments);
  readLength(format, position, conversion);
  if (position >= format.size() || !isConversionType(format[position])) return false;
  conversion.type = format[position++];
  return true;
}

std::size_t characterCount(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first `count` characters, cut before a character rather than inside one.
std::string_view firstCharacters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return text.substr(0, end);
}

std::string padded(std::string_view text, const Conversion& conversion) {
  const std::size_t count = characterCount(text);
  const auto width = static_cast<std::size_t>(conversion.width);
  if (count >= width) return std::string(text);
  const std::string padding(width - count, ' ');
  return conversion.leftAligned ? std::string(text) + padding : padding + std::string(text);
}

std::string formatString(std::string_view text, const Conversion& conversion) {
  return padded(conversion.precision ? firstCharacters(text, static_cast<std::size_t>(*conversion.precision)) : text,
                conversion);
}

// Sign, "0x" and digits, padded to the width with zeros between prefix and digits or with spaces outside.
std::string assembleNumber(std::string_view prefix, std::string digits, const Conversion& conversion) {
  const std::size_t length = prefix.size() + digits.size();
  const auto width = static_cast<std::size_t>(conversion.width);
  if (conversion.zeroPadded && !conversion.leftAligned && !conversion.precision && length < width) {
    digits.insert(0, width - length, '0');
  }
  return padded(std::string(prefix) + digits, conversion);
}

std::string_view signFor(bool negative, const Conversion& conversion) {
  if (negative) return "-";
  if (conversion.plusSign) return "+";
  return conversion.spaceSign ? " " : "";
}

// How many bits of a negative number an unsigned conversion shows, as the C argument of that length would hold.
std::uint64_t unsignedForm(std::int64_t number, std::string_view length) {
  if (length == "hh") return static_cast<std::uint8_t>(number);
  if (length == "h") return static_cast<std::uint16_t>(number);
  if (length.empty() && number < 0 && number >= std::numeric_limits<std::int32_t>::min()) {
    return static_cast<std::uint32_t>(number);
  }
  return static_cast<std::uint64_t>(number);
}

std::int64_t signedForm(std::int64_t number, std::string_view length) {
  if (length == "hh") return static_cast<std::int8_t>(number);
  if (length == "h") return static_cast<std::int16_t>(number);
  return number;
}

std::string digitsOf(std::uint64_t magnitude, char type) {
  switch (type) {
    case 'x':
      return fmt::format("{:x}", magnitude);
    case 'X':
      return fmt::format("{:X}", magnitude);
    case 'o':
      return fmt::format("{:o}", magnitude);
    default:
      return fmt::format("{}", magnitude);
  }
}

std::string formatCharacter(std::int64_t number, const Conversion& conversion) {
  std::string text;
  if (number != 0) {
    const bool valid = number > 0 && number <= 0x10FFFF && !(number >= 0xD800 && number <= 0xDFFF);
    appendCharacter(text, valid ? static_cast<char32_t>(number) : U'\uFFFD');
  }
  return padded(text, conversion);
}

std::string formatInteger(std::int64_t number, const Conversion& conversion) {
  if (conversion.type == 'c' || conversion.type == 'C') return formatCharacter(number, conversion);
  const bool isSigned = conversion.type == 'd' || conversion.type == 'i';
  const std::int64_t signedNumber = signedForm(number, conversion.length);
  const bool negative = isSigned && signedNumber < 0;
  const std::uint64_t magnitude =
      isSigned ? (negative ? 0 - static_cast<std::uint64_t>(signedNumber) : static_cast<std::uint64_t>(signedNumber))
               : unsignedForm(number, conversion.length);

  std::string digits = conversion.precision == 0 && magnitude == 0 ? "" : digitsOf(magnitude, conversion.type);
  if (conversion.precision && digits.size() < static_cast<std::size_t>(*conversion.precision)) {
    digits.insert(0, static_cast<std::size_t>(*conversion.precision) - digits.size(), '0');
  }
  std::string_view prefix = isSigned ? signFor(negative, conversion) : "";
  if (conversion.alternate && conversion.type == 'o' && !digits.starts_with('0')) digits.insert(0, "0");
  if (conversion.alternate && magnitude != 0 && conversion.type == 'x') prefix = "0x";
  if (conversion.alternate && magnitude != 0 && conversion.type == 'X') prefix = "0X";
  return assembleNumber(prefix, std::move(digits), conversion);
}

std::string formatReal(double number, const Conversion& conversion) {
  // Zeros pad only a finite number; anything else is aligned explicitly, since fmt would put infinity on the left.
  const bool zeroPadded = conversion.zeroPadded && !conversion.leftAligned && std::isfinite(number);
  std::string spec = "{:";
  if (!zeroPadded) spec += conversion.leftAligned ? '<' : '>';
  if (conversion.plusSign) {
    spec += '+';
  } else if (conversion.spaceSign) {
    spec += ' ';
  }
  if (conversion.alternate) spec += '#';
  if (zeroPadded) spec += '0';
  if (conversion.width > 0) spec += std::to_string(conversion.width);
  // Without a precision printf shows six digits, except in hexadecimal, where it shows all there are.
  const bool hexadecimal = conversion.type == 'a' || conversion.type == 'A';
  if (conversion.precision || !hexadecimal) spec += '.' + std::to_string(conversion.precision.value_or(6));
  spec += conversion.type;
  spec += '}';
  return fmt::format(fmt::runtime(spec), number);
}

// What "%@" and "%s" show of a number.
std::string numberText(const FormatArgument::Content& content) {
  if (const auto* integer = std::get_if<std::int64_t>(&content)) return fmt::format("{}", *integer);
  return fmt::format("{}", std::get<double>(content));
}

bool isIntegerConversion(char type) { return std::string_view("diouxXcCp").find(type) != std::string_view::npos; }
bool isRealConversion(char type) { return std::string_view("fFeEgGaA").find(type) != std::string_view::npos; }

std::int64_t integerOf(double number) {
  if (std::isnan(number)) return 0;
  if (number >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (number < -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(number);
}

std::string formatPointer(std::int64_t number, const Conversion& conversion) {
  return padded(fmt::format("0x{:x}", static_cast<std::uint64_t>(number)), conversion);
}

// The argument's own type decides how it is read; the conversion only says how to show it.
std::string convert(const Conversion& conversion, const FormatArgument* argument) {
  if (!argument) return padded("(null)", conversion);
  const auto& content = argument->content();
  if (const auto* text = std::get_if<std::string>(&content)) return formatString(*text, conversion);
  if (conversion.type == 'p') return formatPointer(std::get<std::int64_t>(content), conversion);
  if (isIntegerConversion(conversion.type)) {
    const auto* integer = std::get_if<std::int64_t>(&content);
    return formatInteger(integer ? *integer : integerOf(std::get<double>(content)), conversion);
  }
  if (isRealConversion(conversion.type)) {
    const auto* real = std::get_if<double>(&content);
    return formatReal(real ? *real : static_cast<double>(std::get<std::int64_t>(content)), conversion);
  }
  return formatString(numberText(content), conversion);
}

}  // namespace

std::string describeAddress(const void* address) { return fmt::format("{}", fmt::ptr(address)); }

std::string formatArguments(std::string_view format, std::initializer_list<FormatArgument> arguments) {
  ArgumentCursor cursor(arguments.begin(), arguments.end());
  std::string out;
  std::size_t position = 0;
  while (position < format.size()) {
    const std::size_t percent = format.find('%', position);
    out += format.substr(position, percent - position);
    if (percent == std::string_view::npos) break;
    position = percent + 1;
    Conversion conversion;
    if (!readConversion(format, position, conversion, cursor)) {
      out += format.substr(percent, position - percent);
    } else if (conversion.type == '%') {
      out += '%';
    } else {
      out += convert(conversion, cursor.next());
    }
  }
  return out;
}

}  // namespace conduit::inline platform
