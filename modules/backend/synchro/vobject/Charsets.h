#pragma once

#include <optional>
#include <string>

#include "backend/synchro/vobject/CodecTables.h"
#include "platform/Bytes.h"

// Text of vObject values in the charsets that phones name. Any thread.
namespace conduit::vobject {

// Reads the bytes in the charset named; bytes that it cannot read are read as UTF-7 when so labelled, else as UTF-8
// when they are valid UTF-8, else as Latin-1, which reads anything: a phone that mislabels a value still keeps it.
// An unnamed charset, like US-ASCII, is ASCII.
std::string decodeCharset(ByteView bytes, Charset charset);

// Whether the charset named reads the bytes by itself, without the fallbacks of `decodeCharset`.
bool readsWithoutFallback(ByteView bytes, Charset charset);

// Nothing when the charset cannot hold the text. An unnamed charset is ASCII.
std::optional<Bytes> encodeCharset(std::string_view text, Charset charset);

// Without white space and line breaks at either end, as the platform trims, but quick where both ends are ASCII.
std::string_view trimmedWhitespace(std::string_view text);

}  // namespace conduit::vobject
