/*
 * Converts between text and dates by walking a pattern one character at a time. For reading,
 * readText moves a FormatReader along the text as each literal or directive matches and gathers
 * the fields in a ParsedText; the first mismatch ends the walk with nothing. CalendarFormat::read
 * then decides which zone or offset those fields belong to. Writing walks the pattern in the same
 * way but appends each field to a string.
 */
#include "platform/CalendarFormat.h"

namespace conduit::inline platform {

namespace {

// The sign does not count towards the width, so -5 at width 4 gives "-0005". A number longer than
// the width is written whole.
void appendNumber(std::string& out, std::int64_t value, int width) {
  if (value < 0) out += '-';
  const std::string digits = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

// "+0100": offsets are written in hours and minutes, as phones and file formats read them.
void appendOffset(std::string& out, int offset) {
  out += offset < 0 ? '-' : '+';
  // The sign is written separately because dividing would lose it below one hour: -1800 seconds
  // gives "-0030". 19800 gives 5 hours and 330 % 60 = 30 minutes, so "+0530"; leftover seconds are
  // dropped.
  const int magnitude = offset < 0 ? -offset : offset;
  appendNumber(out, magnitude / SecondsPerHour, 2);
  appendNumber(out, magnitude / 60 % 60, 2);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isZoneNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || isDigit(c) || c == '/' || c == '_' || c == '-' || c == '+';
}

// Reads a text against a calendar format, field by field. Every failure leaves `failed` set.
class FormatReader {
 public:
  explicit FormatReader(std::string_view text) : _text(text) {}

  bool atEnd() const { return _at == _text.size(); }

  // Between `fewest` and `most` digits, as many as there are.
  std::optional<int> number(std::size_t fewest, std::size_t most) {
    std::size_t length = 0;
    int value = 0;
    // Stops at `most` even when more digits follow, which lets "%H%M" split "0930" into 9 and 30.
    // Callers ask for four digits at most, so the value cannot overflow an int.
    while (length < most && _at + length < _text.size() && isDigit(_text[_at + length])) {
      value = value * 10 + (_text[_at + length] - '0');
      ++length;
    }
    if (length < fewest) return std::nullopt;
    _at += length;
    return value;
  }

  // Moves on only when the character matches, so a failed call also serves as a test for an
  // optional character, as in offset().
  bool literal(char c) {
    if (_at == _text.size() || _text[_at] != c) return false;
    ++_at;
    return true;
  }

  // "Z", "+0100" or "+01:00".
  std::optional<int> offset() {
    if (literal('Z')) return 0;
    const int sign = literal('-') ? -1 : literal('+') ? 1 : 0;
    if (!sign) return std::nullopt;
    const auto hours = number(2, 2);
    // The result is ignored because the colon is optional: "+01:30" and "+0130" both give 3600 +
    // 1800 = 5400.
    literal(':');
    const auto minutes = number(2, 2);
    if (!hours || !minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    return sign * (*hours * SecondsPerHour + *minutes * 60);
  }

  std::optional<TimeZone> zone() {
    std::size_t length = 0;
    while (_at + length < _text.size() && isZoneNameCharacter(_text[_at + length])) ++length;
    // The longest run of zone characters is taken as the name, so a '-' or a digit that follows %Z
    // directly is read as part of it.
    const auto zone = TimeZone::named(_text.substr(_at, length));
    if (zone) _at += length;
    return zone;
  }

 private:
  std::string_view _text;
  std::size_t _at = 0;
};

// A field without a directive in the pattern keeps the value CivilTime starts with; a repeated
// directive overwrites the earlier one.
struct ParsedText {
  CivilTime time;
  std::optional<int> offset;
  std::optional<TimeZone> zone;
};

// One directive of the format into `parsed`; false when the text does not fit it.
bool readDirective(char directive, FormatReader& reader, ParsedText& parsed) {
  const auto into = [](int& field, std::optional<int> value) { return value ? (field = *value, true) : false; };
  switch (directive) {
    case 'Y':
      return into(parsed.time.year, reader.number(4, 4));
    case 'm':
      return into(parsed.time.month, reader.number(1, 2));
    case 'd':
      return into(parsed.time.day, reader.number(1, 2));
    case 'H':
      return into(parsed.time.hour, reader.number(1, 2));
    case 'M':
      return into(parsed.time.minute, reader.number(1, 2));
    case 'S':
      return into(parsed.time.second, reader.number(1, 2));
    case 'z':
      return (parsed.offset = reader.offset()).has_value();
    case 'Z':
      return (parsed.zone = reader.zone()).has_value();
    case '%':
      return reader.literal('%');
    default:
      return false;
  }
}

std::optional<ParsedText> readText(std::string_view text, std::string_view format) {
  FormatReader reader(text);
  ParsedText parsed;
  for (std::size_t at = 0; at < format.size(); ++at) {
    // The increment here steps onto the directive letter, and the loop then steps past it. A lone
    // percent sign at the end of the pattern is matched as a literal.
    const bool fits = format[at] == '%' && at + 1 < format.size() ? readDirective(format[++at], reader, parsed)
                                                                  : reader.literal(format[at]);
    if (!fits) return std::nullopt;
  }
  // Validity waits until every field is in, since directives may come in any order and a day can
  // only be judged with its month and year.
  if (!reader.atEnd() || !parsed.time.isValid()) return std::nullopt;
  return parsed;
}

}  // namespace

std::optional<CalendarDate> CalendarFormat::read(std::string_view text, TimeZone zone) const {
  const std::optional<ParsedText> parsed = readText(text, _pattern);
  if (!parsed) return std::nullopt;
  // A zone named in the text takes precedence over the caller's.
  if (!parsed->offset) return CalendarDate(parsed->time, parsed->zone.value_or(zone));
  // A written offset fixes the instant; without a zone name the date is shown at that offset.
  const CalendarDate date(parsed->time, TimeZone::fixed(*parsed->offset));
  // With both, the offset fixes the instant and the zone only shows it: 12:00 +0200 on 1 July with
  // America/New_York is 10:00 GMT, shown as 06:00.
  return parsed->zone ? date.inTimeZone(*parsed->zone) : date;
}

std::string CalendarFormat::write(const CalendarDate& date) const {
  const std::string_view format = _pattern;
  const CivilTime time = date.local();
  std::string out;
  for (std::size_t at = 0; at < format.size(); ++at) {
    if (format[at] != '%' || at + 1 == format.size()) {
      out += format[at];
      continue;
    }
    switch (const char directive = format[++at]) {
      case 'Y':
        appendNumber(out, time.year, 4);
        break;
      case 'm':
        appendNumber(out, time.month, 2);
        break;
      case 'd':
        appendNumber(out, time.day, 2);
        break;
      case 'H':
        appendNumber(out, time.hour, 2);
        break;
      case 'M':
        appendNumber(out, time.minute, 2);
        break;
      case 'S':
        appendNumber(out, time.second, 2);
        break;
      case 'z':
        appendOffset(out, date.offsetFromGMT());
        break;
      case 'Z':
        out += date.timeZone().name();
        break;
      case '%':
        out += '%';
        break;
      default:
        // An unknown directive is written back with its percent sign, whereas reading refuses it.
        out += '%', out += directive;
    }
  }
  return out;
}

}  // namespace conduit::inline platform
