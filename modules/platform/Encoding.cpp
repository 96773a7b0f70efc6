#include "platform/Encoding.h"

#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

#include "platform/Text.h"

namespace conduit::inline platform {
namespace {

struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

const char* converterName(Encoding encoding) {
  switch (encoding) {
    case Encoding::ASCII:
      return "US-ASCII";
    case Encoding::Latin1:
      return "ISO-8859-1";
    case Encoding::UTF7:
      return "UTF-7";
    case Encoding::UTF8:
      return "UTF-8";
    case Encoding::UTF16BigEndian:
      return "UTF-16BE";
  }
  return "US-ASCII";
}

// A converter that stops at the first character it cannot write or byte it cannot read, instead of substituting.
// Converters keep state, so each call opens its own; ICU shares the tables behind them.
Converter strictConverter(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(name, &status));
  if (U_FAILURE(status)) return nullptr;
  ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  return U_SUCCESS(status) ? std::move(converter) : nullptr;
}

// ICU counts in 32 bits; no phone value comes near this.
constexpr std::size_t MaximumLength = 1 << 28;

std::optional<Bytes> fromUnicode(const icu::UnicodeString& text, const char* charset) {
  const Converter converter = strictConverter(charset);
  if (!converter || std::size_t(text.length()) > MaximumLength) return std::nullopt;
  // Four bytes a UTF-16 unit is enough for nearly every charset; one with long shift sequences is told the size.
  Bytes bytes(static_cast<std::size_t>(text.length()) * 4 + 8);
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        ucnv_fromUChars(converter.get(), reinterpret_cast<char*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                        text.getBuffer(), text.length(), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && std::size_t(length) > bytes.size()) {
      bytes.resize(static_cast<std::size_t>(length));
      ucnv_reset(converter.get());
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(length));
    return bytes;
  }
}
std::optional<Bytes> fromUnicode(const icu::UnicodeString& text, Encoding encoding) {
  return fromUnicode(text, converterName(encoding));
}

std::optional<std::string> toUnicode(ByteView bytes, const char* charset) {
  const Converter converter = strictConverter(charset);
  if (!converter || bytes.size() > MaximumLength) return std::nullopt;
  // Every byte gives at most one UTF-16 unit, or two where it completes a character outside the BMP; a charset that
  // gives more is told the size.
  int32_t capacity = static_cast<int32_t>(bytes.size()) + 1;
  for (;;) {
    icu::UnicodeString text;
    UChar* buffer = text.getBuffer(capacity);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        ucnv_toUChars(converter.get(), buffer, text.getCapacity(), reinterpret_cast<const char*>(bytes.data()),
                      static_cast<int32_t>(bytes.size()), &status);
    text.releaseBuffer(U_SUCCESS(status) ? length : 0);
    if (status == U_BUFFER_OVERFLOW_ERROR && length > capacity) {
      capacity = length + 1;
      ucnv_reset(converter.get());
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    std::string result;
    return text.toUTF8String(result);
  }
}
std::optional<std::string> toUnicode(ByteView bytes, Encoding encoding) {
  return toUnicode(bytes, converterName(encoding));
}

bool canHold(Encoding encoding, UChar32 character) {
  switch (encoding) {
    case Encoding::ASCII:
      return character < 0x80;
    case Encoding::Latin1:
      return character < 0x100;
    default:
      return true;
  }
}

// The nearest ASCII form of Latin letters: "é" gives "e", "ß" gives "ss", "Ø" gives "O"; marks left over are dropped.
// Making it reads ICU's rules and takes tens of milliseconds, so it is made once; a mutex guards its use, since ICU
// does not promise that one transliterator may serve several threads at once.
class ASCIIFolder {
 public:
  static ASCIIFolder& shared() {
    static ASCIIFolder folder;
    return folder;
  }

  icu::UnicodeString fold(icu::UnicodeString text) {
    const std::lock_guard lock(_mutex);
    if (_transliterator) _transliterator->transliterate(text);
    return text;
  }

 private:
  ASCIIFolder() {
    UErrorCode status = U_ZERO_ERROR;
    _transliterator.reset(icu::Transliterator::createInstance("Latin-ASCII; NFD; [:Nonspacing Mark:] Remove; NFC",
                                                              UTRANS_FORWARD, status));
    if (U_FAILURE(status)) _transliterator.reset();
  }

  std::mutex _mutex;
  std::unique_ptr<icu::Transliterator> _transliterator;
};

// Keeps what the encoding holds; each run of other characters goes through the folder, and what still does not fit
// becomes "?".
icu::UnicodeString fitted(const icu::UnicodeString& text, Encoding encoding) {
  icu::UnicodeString result;
  for (int32_t index = 0; index < text.length();) {
    int32_t end = index;
    while (end < text.length() && !canHold(encoding, text.char32At(end))) end = text.moveIndex32(end, 1);
    if (end == index) {
      result.append(text.char32At(index));
      index = text.moveIndex32(index, 1);
      continue;
    }
    const icu::UnicodeString folded = ASCIIFolder::shared().fold(icu::UnicodeString(text, index, end - index));
    for (int32_t at = 0; at < folded.length(); at = folded.moveIndex32(at, 1))
      result.append(canHold(encoding, folded.char32At(at)) ? folded.char32At(at) : UChar32('?'));
    index = end;
  }
  return result;
}

// ICU makes its normaliser lazily behind its own locks; fetching it once, under the language's guard for statics,
// publishes it to every thread in a way that all tools can see.
const icu::Normalizer2* nfcNormalizer() {
  static const icu::Normalizer2* const shared = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? nfc : nullptr;
  }();
  return shared;
}

icu::UnicodeString composed(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  const icu::Normalizer2* nfc = nfcNormalizer();
  if (!nfc) return unicode;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString normalized = nfc->normalize(unicode, status);
  return U_SUCCESS(status) ? normalized : unicode;
}

constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (isASCIIDigit(c)) return c - '0' + 52;
  if (c == '+') return 62;
  return c == '/' ? 63 : -1;
}

bool isBase64Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::optional<Bytes> encodeText(std::string_view text, Encoding encoding) {
  // Bytes that are not UTF-8 stand for no characters, so no encoding can write them.
  if (!isValidUTF8(text)) return std::nullopt;
  if (encoding == Encoding::UTF8) return toBytes(text);
  return fromUnicode(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size()))), encoding);
}

std::optional<std::string> decodeText(ByteView bytes, Encoding encoding) {
  if (encoding == Encoding::UTF8) {
    if (!isValidUTF8(asChars(bytes))) return std::nullopt;
    return std::string(asChars(bytes));
  }
  return toUnicode(bytes, encoding);
}

std::optional<std::string> standardCharsetName(std::string_view name) {
  // An empty name would open the system's default converter.
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  const Converter converter = strictConverter(std::string(name).c_str());
  if (!converter) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const char* internal = ucnv_getName(converter.get(), &status);
  if (U_FAILURE(status) || !internal) return std::nullopt;
  // The name that mail uses where there is one ("ISO-8859-1", not "ISO_8859-1:1987"), else the registered one.
  for (const char* standard : {"MIME", "IANA"}) {
    status = U_ZERO_ERROR;
    const char* name = ucnv_getStandardName(internal, standard, &status);
    if (U_SUCCESS(status) && name) return std::string(name);
  }
  return std::string(internal);
}

std::optional<Bytes> encodeTextInCharset(std::string_view text, std::string_view charset) {
  if (!isValidUTF8(text)) return std::nullopt;
  return fromUnicode(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size()))),
                     std::string(charset).c_str());
}

std::optional<std::string> decodeTextInCharset(ByteView bytes, std::string_view charset) {
  return toUnicode(bytes, std::string(charset).c_str());
}

Bytes encodeTextLossily(std::string_view text, Encoding encoding) {
  std::optional<Bytes> bytes = encodeText(text, encoding);
  if (bytes) return std::move(*bytes);
  // Composing first lets "e" followed by a combining accent become the one Latin-1 letter.
  bytes = fromUnicode(fitted(composed(text), encoding), encoding);
  return bytes ? std::move(*bytes) : Bytes{};
}

std::string encodeBase64(ByteView bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t index = 0; index < bytes.size(); index += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - index);
    std::uint32_t group = std::uint32_t(bytes[index]) << 16;
    if (count > 1) group |= std::uint32_t(bytes[index + 1]) << 8;
    if (count > 2) group |= bytes[index + 2];
    for (std::size_t digit = 0; digit < 4; ++digit)
      text += digit <= count ? Base64Alphabet[(group >> (18 - 6 * digit)) & 0x3F] : '=';
  }
  return text;
}

std::optional<Bytes> decodeBase64(std::string_view text) {
  Bytes bytes;
  bytes.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t group = 0;
  std::size_t digits = 0;
  bool padded = false;
  for (const char c : text) {
    if (isBase64Blank(c)) continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    const int value = base64Value(c);
    if (value < 0 || padded) return std::nullopt;  // Nothing but padding may follow padding.
    group = (group << 6) | std::uint32_t(value);
    if (++digits % 4 == 0) {
      bytes.push_back(std::uint8_t(group >> 16));
      bytes.push_back(std::uint8_t(group >> 8));
      bytes.push_back(std::uint8_t(group));
      group = 0;
    }
  }
  // Two digits make one byte and three make two; a single digit is only half a byte.
  switch (digits % 4) {
    case 1:
      return std::nullopt;
    case 2:
      bytes.push_back(std::uint8_t(group >> 4));
      break;
    case 3:
      bytes.push_back(std::uint8_t(group >> 10));
      bytes.push_back(std::uint8_t(group >> 2));
      break;
  }
  return bytes;
}

}  // namespace conduit::inline platform
