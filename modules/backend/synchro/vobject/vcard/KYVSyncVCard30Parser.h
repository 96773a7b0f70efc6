#pragma once

#include "backend/synchro/vobject/vcard/VCardParser.h"

namespace conduit::vobject {

inline constexpr VCardVersion VCard30 = {"VERSION:3.0", true, true, true, true, true};

// vCard 3.0: the vCard 2.1 codec with backslash escaping of all text, line breaks as "\n", parameters always named and
// listed with commas, no CHARSET or ENCODING parameters on the way out, and UTF-8 where a value names no charset.
// The phone description cannot turn the escaping off, nor choose UTF-7. Used like its base.
class KYVSyncVCard30Parser : public VCardParser {
 public:
  KYVSyncVCard30Parser(context::PhoneDescription& phone, const Dictionary& context);

 protected:
  bool readsCommaSeparatedParameterValues() const override { return true; }
  TransferEncoding encodingFromParams(const Parameters& parameters) const override;
  Charset charsetFromParams(const Parameters& parameters) const override;
  bool writesBare(std::string_view, std::string_view) const override { return false; }
  Status genValue(const Value& value, Parameters& parameters, bool escape, Bytes& result) override;
  void escapeString(std::string& text, bool isValuePart) const override;
  void unescapeString(std::string& text, bool isValuePart) const override;
  Bytes photoBytes(const ContentLine& line) const override;
};

}  // namespace conduit::vobject
