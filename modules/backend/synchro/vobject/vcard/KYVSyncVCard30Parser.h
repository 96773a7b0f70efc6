#pragma once

#include "backend/synchro/vobject/vcard/VCardParser.h"

namespace conduit::vobject {

inline constexpr VCardVersion VCard30 = {"VERSION:3.0", true, true, true, true, true, FoldingStyle::LineEndAndOneBlank};

// vCard 3.0: the vCard 2.1 codec with backslash escaping of all text, line breaks as "\n", parameters always named and
// listed with commas, lines unfolded by removing a line end and one blank wherever they fall, no ENCODING parameter
// on the way out and a CHARSET only for a charset other than UTF-8, which is read where a value names none.
// The phone description cannot turn the escaping off, nor choose UTF-7. Used like its base.
class KYVSyncVCard30Parser : public VCardParser {
 public:
  KYVSyncVCard30Parser(context::PhoneDescription& phone, const Dictionary& context);

 protected:
  TransferEncoding encodingFromParams(const Parameters& parameters) const override;
  NamedCharset charsetFromParams(const Parameters& parameters) const override;
  bool writesBare(std::string_view, std::string_view) const override { return false; }
  Status genValue(const Value& value, Parameters& parameters, bool escape, Bytes& result) override;
  void escapeString(std::string& text, bool isValuePart) const override;
  void unescapeString(std::string& text, bool isValuePart) const override;
  Bytes photoBytes(const ContentLine& line) const override;
};

}  // namespace conduit::vobject
