#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"
#include "platform/Export.h"

namespace conduit::inline platform {

// Any thread may call these.
enum class Encoding { ASCII, Latin1, UTF7, UTF8, UTF16BigEndian };

// Strict: nothing when a character cannot be written, or the bytes are not of that encoding.
CONDUIT_EXPORT std::optional<Bytes> encodeText(std::string_view text, Encoding encoding);
CONDUIT_EXPORT std::optional<std::string> decodeText(ByteView bytes, Encoding encoding);

// Any charset that the converter knows, by any of its names ("WINDOWS-1251", "KOI8-R", "Shift_JIS"); as strict as
// the two above. A name that it does not know converts nothing. The standard name is the one that mail uses, else the
// registered one, where there is one ("utf8" and "latin1" are "UTF-8" and "ISO-8859-1"); nothing for a name that the
// converter does not know.
CONDUIT_EXPORT std::optional<std::string> standardCharsetName(std::string_view name);
CONDUIT_EXPORT std::optional<Bytes> encodeTextInCharset(std::string_view text, std::string_view charset);
CONDUIT_EXPORT std::optional<std::string> decodeTextInCharset(ByteView bytes, std::string_view charset);

// A character that the encoding lacks becomes its nearest ASCII form ("é" gives "e", "ß" gives "ss"), else "?".
CONDUIT_EXPORT Bytes encodeTextLossily(std::string_view text, Encoding encoding);

// One unbroken line, padded.
CONDUIT_EXPORT std::string encodeBase64(ByteView bytes);
// Skips blanks and line ends and does not insist on the padding; nothing for any other foreign character.
CONDUIT_EXPORT std::optional<Bytes> decodeBase64(std::string_view text);

}  // namespace conduit::inline platform
