#include "backend/support/DataAdditions.h"

#include <algorithm>

#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "backend/support/StringAdditions.h"
#include "platform/Encoding.h"
#include "platform/Exception.h"
#include "platform/Text.h"

namespace conduit::inline support {
namespace {

constexpr std::string_view FolderListingPattern = "<!DOCTYPE folder-listing SYSTEM\"";
constexpr std::size_t HexDumpLineLength = 16;
constexpr std::size_t HexDumpColumnsWidth = 50;
// Everything but letters, digits and "-._~" is escaped in a user name: "@", "/" or ":" there would move the host.
constexpr std::string_view UserNameCharactersToEscape = "!$&'()*+,/:;=?@#";

// The first match within the first `limit` bytes, where a zero byte also ends the search.
std::optional<std::size_t> findBeforeZero(ByteView bytes, std::string_view pattern, std::size_t limit) {
  const std::string_view text = asChars(bytes.first(std::min(limit, bytes.size())));
  const std::string_view searched = text.substr(0, text.find('\0'));
  const std::size_t found = searched.find(pattern);
  if (found == std::string_view::npos) return std::nullopt;
  return found;
}

std::string hexDumpLine(ByteView line, std::size_t offset) {
  std::string text = formatText("%08x  ", offset);
  std::string columns;
  for (std::size_t index = 0; index < line.size(); ++index) {
    columns += formatText("%02x ", line[index]);
    if (index == 7 || index == 15) columns += ' ';
  }
  columns.resize(HexDumpColumnsWidth, ' ');
  text += columns + "|";
  for (const std::uint8_t byte : line) text += byte >= 0x21 && byte <= 0x7e ? static_cast<char>(byte) : '.';
  return text + "|\n";
}

}  // namespace

std::optional<std::string> asUTF8String(ByteView data) { return decodeText(data, Encoding::UTF8); }

std::optional<Bytes> dataWithHexString(std::string_view hexadecimal) {
  if (hexadecimal.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  bytes.reserve(hexadecimal.size() / 2);
  for (std::size_t index = 0; index < hexadecimal.size(); index += 2) {
    const int high = hexDigitValue(hexadecimal[index]);
    const int low = hexDigitValue(hexadecimal[index + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::string hexStringRepresentation(ByteView data) {
  constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(data.size() * 2);
  for (const std::uint8_t byte : data) {
    text += Digits[byte >> 4];
    text += Digits[byte & 0xf];
  }
  return text;
}

std::string prettyPrintDescription(ByteView data) { return KYVHexDump(data); }

Bytes patchedXMLData(ByteView data) {
  if (data.empty()) return {};
  const bool endsWithZero = data.back() == 0;
  const ByteView content = endsWithZero ? data.first(data.size() - 1) : data;
  const std::optional<std::size_t> found = findBeforeZero(data, FolderListingPattern, data.size());
  if (!found) return Bytes(content.begin(), content.end());
  const std::size_t quote = *found + FolderListingPattern.size() - 1;
  Bytes patched(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(quote));
  patched.push_back(' ');
  patched.insert(patched.end(), content.begin() + static_cast<std::ptrdiff_t>(quote), content.end());
  return patched;
}

void appendUnsignedChar(Bytes& data, std::uint8_t byte) { data.push_back(byte); }

void appendUnsignedShort(Bytes& data, std::uint16_t value) {
  data.push_back(static_cast<std::uint8_t>(value >> 8));
  data.push_back(static_cast<std::uint8_t>(value & 0xff));
}

void appendASCIIZ(Bytes& data, const char* text) {
  KYV_ASSERT(text != nullptr);
  const std::string_view chars(text);
  data.insert(data.end(), chars.begin(), chars.end());
}

URL URLWithURL(const URL& url, std::string_view username) {
  if (username.empty()) return url;
  const std::optional<URL::Parts> parts = url.parts();
  if (!parts || !parts->user.empty() || parts->host.empty()) return url;
  const std::optional<std::string> escaped =
      kyv_stringByAddingPercentEscapesUsingEncoding(username, Encoding::UTF8, UserNameCharactersToEscape);
  if (!escaped) return url;
  return URL(formatText("%@://%@@%@%@", parts->scheme, *escaped, parts->host, parts->path));
}

std::optional<URL> kyv_truncationToMaxLength(const URL& url, std::int32_t maxLength, const Array&) {
  const std::string& text = url.absoluteString();
  if (text.empty()) return std::nullopt;
  if (maxLength < 0) return url;
  std::optional<std::string> cut = kyv_truncationToMaxLength(text, maxLength);
  if (!cut) return std::nullopt;
  return URL(std::move(*cut));
}

std::string resourceNameAttributes(const Value& entry, Value* attributes) {
  const std::string* name = entry.text();
  if (const Dictionary* dictionary = entry.dictionary()) name = (*dictionary)["Name"].text();
  if (!name) {
    QVL_LOG("cannot extract name from the object type: %@", nameOfKind(entry.kind()));
    raiseInvalidArgument("cannot extract name from the object type: %@", nameOfKind(entry.kind()));
  }
  if (attributes) *attributes = entry.dictionary() ? entry : Value();
  return *name;
}

std::string KYVHexDump(ByteView bytes) {
  if (bytes.empty()) return "(empty)";
  std::string text = "\n";
  for (std::size_t offset = 0; offset < bytes.size(); offset += HexDumpLineLength)
    text += hexDumpLine(bytes.subspan(offset, std::min(HexDumpLineLength, bytes.size() - offset)), offset);
  return text;
}

std::string KYVFormatBytes(ByteView bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) text += formatText("0x%02x ", byte);
  return text;
}

std::string KYVFormatFourCharCode(std::uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((code >> shift) & 0xff);
  return text;
}

std::string_view KYVFormatBool(bool flag) { return flag ? "YES" : "NO"; }

}  // namespace conduit::inline support
