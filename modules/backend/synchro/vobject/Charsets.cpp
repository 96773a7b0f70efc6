/*
 * Turns bytes into UTF-8 text and back for the charset that a value names. A name is first
 * resolved to a table entry or a converter name; decoding then falls from the named charset to
 * more tolerant readings, while encoding gives nothing rather than guess. The functions share no
 * state.
 */
#include "backend/synchro/vobject/Charsets.h"

#include "backend/synchro/vobject/CodecSettings.h"
#include "platform/Encoding.h"
#include "platform/Text.h"

namespace conduit::vobject {
namespace {

Encoding platformEncoding(Charset charset) {
  switch (charset) {
    case Charset::UTF7:
      return Encoding::UTF7;
    case Charset::UTF8:
      return Encoding::UTF8;
    case Charset::Latin1:
      return Encoding::Latin1;
    case Charset::Unnamed:
    case Charset::ASCII:
      break;
  }
  return Encoding::ASCII;
}

// Every byte is the code point of its value.
std::string latin1ToUTF8(ByteView bytes) {
  // Two bytes hold any result: values from 128 up take two in UTF-8, so E9 becomes C3 A9.
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) appendCharacter(text, byte);
  return text;
}

}  // namespace

std::optional<NamedCharset> charsetNamedAnyhow(std::string_view name, const Names& charsetNames) {
  // The cast relies on the name table keeping the order of `Charset`: index 2 is UTF8 however the
  // phone spells it.
  const auto entry = [](std::size_t index) { return NamedCharset(static_cast<Charset>(index)); };
  if (const std::optional<std::size_t> index = indexOfName(charsetNames, name, true)) return entry(*index);
  const std::optional<std::string> standard = standardCharsetName(name);
  if (!standard) return std::nullopt;
  if (const std::optional<std::size_t> index = indexOfName(charsetNames, *standard, true)) return entry(*index);
  // Keeps the name as given, not the standard one, since it is also what gets written back in
  // CHARSET.
  return NamedCharset(std::string(name));
}

// Nearly every value is ASCII or UTF-8 and is taken as it stands; only UTF-7 and charsets outside the table need a
// converter.
std::string decodeCharset(ByteView bytes, const NamedCharset& named) {
  const std::string_view chars = asChars(bytes);
  if (!named.other.empty()) {
    // On failure `entry` is Unnamed, so the bytes go on to the ASCII, UTF-8 and Latin-1 readings
    // below.
    if (std::optional<std::string> text = decodeTextInCharset(bytes, named.other)) return std::move(*text);
  }
  const Charset charset = named.entry;
  // UTF-7 is itself made of ASCII bytes, with "+" opening an encoded run, so an ASCII check would
  // pass its escapes through undecoded.
  if (charset != Charset::UTF7 && charset != Charset::Latin1 && isASCII(chars)) return std::string(chars);
  if (charset == Charset::UTF7) {
    if (std::optional<std::string> text = decodeText(bytes, Encoding::UTF7)) return std::move(*text);
  }
  // Latin-1 must not be tested as UTF-8: C3 A9 is valid there as one character but means two in
  // Latin-1.
  if (charset != Charset::Latin1 && isValidUTF8(chars)) return std::string(chars);
  return latin1ToUTF8(bytes);
}

bool readsWithoutFallback(ByteView bytes, const NamedCharset& named) {
  if (!named.other.empty()) return decodeTextInCharset(bytes, named.other).has_value();
  switch (named.entry) {
    case Charset::Latin1:
      return true;
    case Charset::UTF8:
      return isValidUTF8(asChars(bytes));
    case Charset::UTF7:
      return decodeText(bytes, Encoding::UTF7).has_value();
    case Charset::Unnamed:
    case Charset::ASCII:
      break;
  }
  return isASCII(asChars(bytes));
}

std::optional<Bytes> encodeCharset(std::string_view text, const NamedCharset& named) {
  if (!named.other.empty()) return encodeTextInCharset(text, named.other);
  const Charset charset = named.entry;
  if (charset == Charset::UTF8) return toBytes(text);
  if (charset != Charset::UTF7 && isASCII(text)) return toBytes(text);  // In UTF-7 "+" is no ASCII.
  // Text that is not ASCII reaches this with an unnamed charset too, which maps to ASCII.
  return encodeText(text, platformEncoding(charset));
}

std::string_view trimmedWhitespace(std::string_view text) {
  constexpr std::string_view ASCIISpace = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(ASCIISpace);
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(ASCIISpace) - first + 1);
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 128; };
  // A byte of 128 or more at an end may belong to a Unicode space, which only the platform's
  // trimming can tell.
  return ascii(text.front()) && ascii(text.back()) ? text : trimmed(text);
}

}  // namespace conduit::vobject
