#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Bytes.h"
#include "platform/URL.h"
#include "platform/Value.h"

// What the conduit adds to bytes, links and resource entries, and the formatters that show raw values in logs.
// Any thread may call these.
namespace conduit::inline support {

// Nothing when the bytes are not UTF-8; the codec decides what to do then.
std::optional<std::string> asUTF8String(ByteView data);
// Pairs of hexadecimal digits, in either case; nothing for an odd count or any other character.
std::optional<Bytes> dataWithHexString(std::string_view hexadecimal);
// Two lower-case digits a byte.
std::string hexStringRepresentation(ByteView data);
std::string prettyPrintDescription(ByteView data);

// Folder listings from some phones write no space between SYSTEM and the quoted document name, which XML readers
// refuse: puts it in. A zero byte at the end, which those phones also send, goes.
Bytes patchedXMLData(ByteView data);

void appendUnsignedChar(Bytes& data, std::uint8_t byte);
// High byte first.
void appendUnsignedShort(Bytes& data, std::uint16_t value);
// Without the terminating zero. The text must not be null.
void appendASCIIZ(Bytes& data, const char* text);

// The link with the user name put in front of its host, escaped so that the name can only ever be a name. Port, query
// and fragment are not carried over. A link that names a user already or has no host, or an empty name, leaves the link
// as it is.
URL URLWithURL(const URL& url, std::string_view username);
// The link cut to a phone's field limit; the modifiers of text truncation do not apply to links. Nothing for an empty
// link, or one that the limit cuts away whole; a negative limit cuts nothing.
std::optional<URL> kyv_truncationToMaxLength(const URL& url, std::int32_t maxLength, const Array& modifiers = {});

// The name of a phone description's resource entry: the text itself, or the "Name" of a dictionary, which is then also
// the entry's attributes (else the attributes are absent). Any other entry is an invalid phone description.
std::string resourceNameAttributes(const Value& entry, Value* attributes = nullptr);

// Offset, sixteen bytes in hexadecimal and the printable ones between bars, a line each; "(empty)" for no bytes.
std::string KYVHexDump(ByteView bytes);
// "0x41 0x42 " for "AB".
std::string KYVFormatBytes(ByteView bytes);
// The four characters of a code such as 'TEXT', highest byte first.
std::string KYVFormatFourCharCode(std::uint32_t code);
std::string_view KYVFormatBool(bool flag);

}  // namespace conduit::inline support
