#include "backend/synchro/vobject/Charsets.h"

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

}  // namespace

std::string decodeCharset(ByteView bytes, Charset charset) {
  if (std::optional<std::string> text = decodeText(bytes, platformEncoding(charset))) return std::move(*text);
  if (isValidUTF8(asChars(bytes))) return std::string(asChars(bytes));
  return decodeText(bytes, Encoding::Latin1).value_or(std::string());
}

std::optional<Bytes> encodeCharset(std::string_view text, Charset charset) {
  return encodeText(text, platformEncoding(charset));
}

}  // namespace conduit::vobject
