#include "backend/synchro/vobject/TransferCoding.h"

#include <algorithm>

#include "platform/Encoding.h"
#include "platform/Text.h"

namespace conduit::vobject {
namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";
constexpr std::uint8_t CR = 13, LF = 10;

// -1 for a byte outside the BASE64 alphabet.
int base64Digit(std::uint8_t byte) {
  if (byte >= 'A' && byte <= 'Z') return byte - 'A';
  if (byte >= 'a' && byte <= 'z') return byte - 'a' + 26;
  if (byte >= '0' && byte <= '9') return byte - '0' + 52;
  if (byte == '+') return 62;
  if (byte == '/') return 63;
  return -1;
}

bool isBlankOrLineEnd(std::uint8_t byte) { return byte == ' ' || byte == '\t' || byte == CR || byte == LF; }

}  // namespace

Bytes decodeQuotedPrintable(ByteView bytes) {
  Bytes decoded;
  decoded.reserve(bytes.size());
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    const std::uint8_t byte = bytes[index];
    const std::size_t left = bytes.size() - index - 1;
    // NOLINTNEXTLINE(bugprone-branch-clone): text, and an '=' that begins no escape, are both kept as they stand.
    if (byte != '=') {
      decoded.push_back(byte);
    } else if (left >= 1 && bytes[index + 1] == LF) {
      index += 1;
    } else if (left >= 2 && bytes[index + 1] == CR && bytes[index + 2] == LF) {
      index += 2;
    } else if (left >= 2 && hexDigitValue(static_cast<char>(bytes[index + 1])) >= 0 &&
               hexDigitValue(static_cast<char>(bytes[index + 2])) >= 0) {
      decoded.push_back(static_cast<std::uint8_t>(hexDigitValue(static_cast<char>(bytes[index + 1])) * 16 +
                                                  hexDigitValue(static_cast<char>(bytes[index + 2]))));
      index += 2;
    } else {
      decoded.push_back(byte);
    }
  }
  return decoded;
}

Bytes encodeQuotedPrintable(ByteView bytes) {
  Bytes encoded;
  encoded.reserve(bytes.size() * 3);
  for (const std::uint8_t byte : bytes) {
    if (byte >= '!' && byte <= '~' && byte != '=') {
      encoded.push_back(byte);
    } else {
      encoded.push_back('=');
      encoded.push_back(static_cast<std::uint8_t>(HexDigits[byte >> 4]));
      encoded.push_back(static_cast<std::uint8_t>(HexDigits[byte & 15]));
    }
  }
  return encoded;
}

Bytes decodeBase64Leniently(ByteView text) {
  Bytes decoded;
  decoded.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int digits = 0;
  for (const std::uint8_t byte : text) {
    if (isBlankOrLineEnd(byte)) continue;
    const int digit = base64Digit(byte);
    if (digit < 0) break;
    group = group << 6 | static_cast<std::uint32_t>(digit);
    if (++digits == 4) {
      decoded.push_back(static_cast<std::uint8_t>(group >> 16));
      decoded.push_back(static_cast<std::uint8_t>(group >> 8));
      decoded.push_back(static_cast<std::uint8_t>(group));
      group = 0;
      digits = 0;
    }
  }
  if (digits == 2) decoded.push_back(static_cast<std::uint8_t>(group >> 4));
  if (digits == 3) {
    decoded.push_back(static_cast<std::uint8_t>(group >> 10));
    decoded.push_back(static_cast<std::uint8_t>(group >> 2));
  }
  return decoded;
}

Bytes encodeBase64Value(ByteView bytes) {
  if (bytes.empty()) return {};
  return toBytes(encodeBase64(bytes));
}

Bytes foldBase64(ByteView value, std::size_t lineLength, std::size_t startLength) {
  constexpr std::string_view Fold = "\r\n ";
  const std::size_t charactersPerLine = lineLength - 2;  // Before the CR LF.
  if (startLength + value.size() <= charactersPerLine) return {value.begin(), value.end()};

  Bytes folded;
  folded.reserve(value.size() + value.size() / (charactersPerLine - 1) * Fold.size() + Fold.size());
  std::size_t taken = startLength < charactersPerLine ? charactersPerLine - startLength : 0;
  folded.insert(folded.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(taken));
  while (taken < value.size()) {
    const std::size_t count = std::min(charactersPerLine - 1, value.size() - taken);
    folded.insert(folded.end(), Fold.begin(), Fold.end());
    folded.insert(folded.end(), value.begin() + static_cast<std::ptrdiff_t>(taken),
                  value.begin() + static_cast<std::ptrdiff_t>(taken + count));
    taken += count;
  }
  return folded;
}

}  // namespace conduit::vobject
