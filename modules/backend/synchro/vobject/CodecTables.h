#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

// The vocabulary that every vObject dialect shares: the status of each reading and writing step, and the names of
// the transfer encodings, charsets and folding styles that a phone description may choose. Constant; any thread.
namespace conduit::vobject {

// Every reading and writing step answers one. A step that fails passes the first failure up unchanged; only the
// dialects' entry points turn it into "no result".
enum class Status {
  Success = 0,
  NoMatch = 1,            // The expected byte or word is not here; for a property writer, nothing to write.
  UnknownProperty = 2,    // No writer for a name of the output order; also a group prefix.
  EndOfData = 3,          // Also a malformed value: no line end, a bad fold.
  TextConversion = 4,     // A value that no charset reads, or a name that is not ASCII.
  CharsetConversion = 5,  // A text that the output charset cannot hold.
  StructuredValue = 6,    // ADR or N that cannot be split.
  EncodingFailed = 7,     // The transfer encoding of a value failed.
  NoUsableEncoding = 9,   // A value must be encoded but the setting names "" or "7BIT".
  BadArgument = 10,       // An item reader or value that is not there, a raw value of the wrong kind.
  UnknownEntity = 11,     // vCalendar: an object that is neither an event nor a to-do.
  BadAlarm = 12,
  BadRecurrenceRule = 13,
  RecurrenceRuleNotWritten = 14,
};

constexpr bool failed(Status status) { return status != Status::Success; }

// Indices of the name tables below, which the codec's settings hold (a phone description may spell them its own way).
// Index 0, the empty name, means that the phone description gave none.
enum class TransferEncoding { Unnamed, SevenBit, EightBit, QuotedPrintable, Base64, None };
enum class Charset { Unnamed, UTF7, UTF8, Latin1, ASCII };
// The last has no name: it is vCard 3.0's own, where a line end followed by one blank is removed wherever it falls,
// inside a name, an encoded byte or a character, and a phone description chooses it by choosing no other.
enum class FoldingStyle { Unnamed, Old, KeepQP, NG, NGQP, LineEndAndOneBlank };

inline constexpr std::array<std::string_view, 6> EncodingNames = {"",       "7BIT", "8BIT", "QUOTED-PRINTABLE",
                                                                  "BASE64", "NONE"};
inline constexpr std::array<std::string_view, 5> CharsetNames = {"", "UTF-7", "UTF-8", "ISO-8859-1", "US-ASCII"};
inline constexpr std::array<std::string_view, 5> FoldingStyleNames = {"", "FoldingOld", "FoldingKeepQP", "FoldingNG",
                                                                      "FoldingNGQP"};

// The bare parameter values that the dialects read as ENCODING values.
inline constexpr std::array<std::string_view, 4> WellKnownEncodings = {"7BIT", "8BIT", "QUOTED-PRINTABLE", "BASE64"};

// A charset as a value or a phone description names it: an entry of the charset table, or any other that the
// converter knows, under the name that was given, which is the name written back.
struct NamedCharset {
  NamedCharset(Charset tableEntry = Charset::Unnamed) : entry(tableEntry) {}  // NOLINT(google-explicit-constructor)
  explicit NamedCharset(std::string converterName) : other(std::move(converterName)) {}
  bool operator==(const NamedCharset&) const = default;
  // Whether a name was given at all: the table's empty entry, like no CHARSET, says nothing.
  bool named() const { return entry != Charset::Unnamed || !other.empty(); }

  Charset entry = Charset::Unnamed;
  std::string other;  // Only where `entry` is Unnamed.
};

}  // namespace conduit::vobject
