#include "backend/synchro/vobject/vcard/KYVSyncVCard30Parser.h"

#include <algorithm>

#include "backend/synchro/vobject/TransferCoding.h"
#include "platform/Text.h"

namespace conduit::vobject {

KYVSyncVCard30Parser::KYVSyncVCard30Parser(context::PhoneDescription& phone, const Dictionary& context)
    : VCardParser(phone, context, VCard30) {
  CodecSettings& settings = mutableSettings();
  settings.escapeBackslash = true;
  settings.escapeSemicolonInNotComponedValues = true;
  settings.encoding = TransferEncoding::None;
  // A 3.0 value names no charset, and UTF-7 read as the UTF-8 that 3.0 assumes would keep its spelling, and would
  // spell the backslashes of escapes as "+AFw-".
  if (settings.charset == Charset::UTF7) settings.charset = Charset::UTF8;
}

// 3.0 names BASE64 "b".
TransferEncoding KYVSyncVCard30Parser::encodingFromParams(const Parameters& parameters) const {
  const Names* values = lookUp(parameters, "ENCODING");
  if (values && !values->empty() && values->front() == "B") return TransferEncoding::Base64;
  return VCardParser::encodingFromParams(parameters);
}

NamedCharset KYVSyncVCard30Parser::charsetFromParams(const Parameters& parameters) const {
  NamedCharset charset = VCardParser::charsetFromParams(parameters);
  return charset.named() ? charset : Charset::UTF8;
}

Status KYVSyncVCard30Parser::genValue(const Value& value, Parameters& parameters, bool escape, Bytes& result) {
  const Status status = VCardParser::genValue(value, parameters, escape, result);
  // 3.0 reads a value that names no charset as UTF-8; one in any other says so, or it would change at each sync.
  if (settings().charset == Charset::UTF8) parameters.erase("CHARSET");
  parameters.erase("ENCODING");
  return status;
}

// Every line break is one "\n", whichever of CR LF, LF CR, LF or CR it was.
void KYVSyncVCard30Parser::escapeString(std::string& text, bool) const {
  // Most values, a number or a plain name, have nothing to escape: they stay as they are, without a copy.
  if (text.find_first_of("\\,;\n\r") == std::string::npos) return;
  std::string result;
  result.reserve(text.size() + text.size() / 8);
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    if (c == '\\' || c == ',' || c == ';') {
      result += '\\';
      result += c;
    } else if (c == '\n' || c == '\r') {
      const char partner = c == '\n' ? '\r' : '\n';
      if (index + 1 < text.size() && text[index + 1] == partner) ++index;
      result += "\\n";
    } else {
      result += c;
    }
  }
  text = std::move(result);
}

// A line break that came unescaped reads as one line feed, as the writer would have escaped it.
void KYVSyncVCard30Parser::unescapeString(std::string& text, bool) const {
  // One pass over the text: a search for either of two characters calls out once for every character.
  if (std::none_of(text.begin(), text.end(), [](char c) { return c == '\\' || c == '\r'; })) return;
  std::string result;
  result.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    if (c == '\r') {
      if (index + 1 < text.size() && text[index + 1] == '\n') ++index;
      result += '\n';
    } else if (c != '\\' || index + 1 == text.size()) {
      result += c;
    } else if (text[index + 1] == '\r' || text[index + 1] == '\n') {
      continue;  // An escaped line break is a line break, read at the next turn.
    } else {
      const char next = text[++index];
      result += next == 'n' || next == 'N' ? '\n' : next;
    }
  }
  text = std::move(result);
}

// Photos come as BASE64 text, named "b" or, as this codec writes them, not named at all.
Bytes KYVSyncVCard30Parser::photoBytes(const ContentLine& line) const {
  return line.decoded ? line.value : decodeBase64Leniently(line.value);
}

}  // namespace conduit::vobject
