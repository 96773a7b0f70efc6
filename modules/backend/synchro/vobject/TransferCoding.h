#pragma once

#include <cstddef>

#include "platform/Bytes.h"

// The transfer encodings of vObject values, and the folding of long BASE64 lines. Pure functions; any thread.
namespace conduit::vobject {

// Soft line breaks ("=" before LF or CR LF) vanish and "=" with two hexadecimal digits gives that byte. Every other
// byte, and an "=" without two digits after it, is copied: phones write lone equal signs in plain text.
Bytes decodeQuotedPrintable(ByteView bytes);
// Printable ASCII but "=" stays; everything else, blanks included, becomes "=XX". No line breaks.
Bytes encodeQuotedPrintable(ByteView bytes);

// Blanks and line ends inside the text are skipped, since phones fold BASE64 in every way; decoding ends at "=" or at
// any other byte outside the alphabet. A last group of one character gives nothing.
Bytes decodeBase64Leniently(ByteView text);
// Padded, on one line. Nothing for no bytes.
Bytes encodeBase64Value(ByteView bytes);

// Folds a BASE64 value so that every line, the one that starts with the property's name, its parameters and the ":"
// (`startLength` bytes) included, holds `lineLength` - 2 characters before its CR LF; each continuation begins with
// one space. A header that already fills the first line gets a line of its own.
Bytes foldBase64(ByteView value, std::size_t lineLength, std::size_t startLength);

}  // namespace conduit::vobject
