#pragma once

#include <optional>
#include <string>

#include "backend/synchro/vobject/CodecTables.h"
#include "platform/Bytes.h"
#include "platform/Names.h"

// Text of vObject values in the charsets that phones name. Any thread.
namespace conduit::vobject {

// The charset of that name: the entry of the charset table (the codec's, however the phone description spells it),
// without regard to case or trailing blanks, else any charset that the converter knows, by any of its names. Another
// name of the converter for a name of the table ("latin1") gives the table's entry. Nothing for a name that neither
// knows.
std::optional<NamedCharset> charsetNamedAnyhow(std::string_view name, const Names& charsetNames);

// Reads the bytes in the charset named; bytes that it cannot read are read as UTF-7 when so labelled, else as UTF-8
// when they are valid UTF-8, else as Latin-1, which reads anything: a phone that mislabels a value still keeps it.
// An unnamed charset, like US-ASCII, is ASCII.
std::string decodeCharset(ByteView bytes, const NamedCharset& named);

// Whether the charset named reads the bytes by itself, without the fallbacks of `decodeCharset`.
bool readsWithoutFallback(ByteView bytes, const NamedCharset& named);

// Nothing when the charset cannot hold the text. An unnamed charset is ASCII.
std::optional<Bytes> encodeCharset(std::string_view text, const NamedCharset& named);

// Without white space and line breaks at either end, as the platform trims, but quick where both ends are ASCII.
std::string_view trimmedWhitespace(std::string_view text);

}  // namespace conduit::vobject
