#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend/synchro/vobject/CommonParser.h"
#include "backend/synchro/vobject/vcard/VCardTypes.h"

namespace conduit::vobject {

// What tells vCard 2.1 and 3.0 apart in this codec, beside escaping and charsets.
struct VCardVersion {
  std::string_view versionLine;
  bool escapeGenTEL, escapeParseTEL;
  bool escapeGenEMAIL, escapeParseEMAIL;  // EMAIL, and ALIAS where it carries the second address.
  bool writesNames;      // N and FN in every object, as 3.0 requires: strict readers refuse a card without them.
  FoldingStyle folding;  // Unless the phone description names another.
};

// E-mail addresses, like labels, are escaped as they are unescaped: the escaping settings would otherwise eat a
// backslash of them at every sync. With no such setting, as on most phones, escaping changes nothing.
inline constexpr VCardVersion VCard21 = {"VERSION:2.1", false, false, true, true, false, FoldingStyle::KeepQP};

// One contact per phone object, in vCard 2.1. The phone description decides which of its value mappings give the
// TYPE parameters of TEL, ADR, EMAIL and URL and the property names of dates and related names; without them, the
// built-in rules of the vCard grammar apply. Everything is fixed at creation.
// One parser serves one device data class for one sync, on the sync thread.
class VCardParser : public CommonParser {
 public:
  VCardParser(context::PhoneDescription& phone, const Dictionary& context);
  ~VCardParser() override;

  std::optional<Dictionary> parseData(ByteView object) override;
  std::optional<Bytes> dumpDataFromObject(const Dictionary& record) override;

 protected:
  VCardParser(context::PhoneDescription& phone, const Dictionary& context, const VCardVersion& version);

  std::optional<Dictionary> initCapabilities() override;
  std::optional<std::string_view> parameterNameForBareValue(std::string_view value, bool beNice) const override;
  // Phones list TYPE values with commas in 2.1 too, and group the lines of one item (item1.EMAIL, item1.X-LABEL).
  bool readsCommaSeparatedParameterValues() const override { return true; }
  bool readsPropertyGroups() const override { return true; }
  // The image in a PHOTO line that is no link.
  virtual Bytes photoBytes(const ContentLine& line) const { return line.value; }

 private:
  using Mapping = VCardTypes::Mapping;

  void findCandidatePhoneNames();
  void addDialectSettings();
  void addReaders();
  void addWriters();
  void extendPhoneNames();
  void addTables();
  // The record key of each ADR part, in value order.
  const Names& addressPartKeys() const;

  // Reading.
  Status parseVCard();
  Status readText(const ContentLine& line, bool unescape, std::string& text) const;
  Status appendSubRecord(std::string_view relationship, Dictionary subRecord);
  Status appendRepeatedText(std::string_view attribute, const std::string& text);
  Status readAddress(ContentLine& line);
  Status readLabel(ContentLine& line);
  Status settleLabels();
  Status readOrganization(ContentLine& line);
  Status readName(ContentLine& line);
  Status readPhoneNumber(ContentLine& line);
  Status readEmail(ContentLine& line);
  Status readURL(ContentLine& line);
  Status readBirthday(ContentLine& line);
  Status readPhoto(ContentLine& line);
  Status readDate(ContentLine& line, std::string_view engineType);
  Status readRelatedName(ContentLine& line, std::string_view engineType);
  std::optional<Dictionary> addressParts(std::string_view text, Value type) const;
  void keepTail(std::string_view key, std::string_view text, std::size_t index);

  // Writing.
  Status genVCard();
  Status genAddresses();
  Status genOrganization();
  Status genName();
  Status genPhoneNumbers();
  Status genEmails();
  Status genURLs();
  Status genBirthday();
  Status genPhoto();
  Status genDates();
  Status genRelatedNames();
  void appendTail(std::string_view key, std::string& value);
  std::string formattedName();
  Status genTypedItem(std::string_view name, const Names& types, const Value& value, bool escape);

  const VCardVersion& _version;
  VCardTypes _types;
  // The built-in tables, which a phone description may replace (see `addTables`).
  NameSet _wellKnownTypes;  // The values of the vCard 2.1 grammar, which may stand without "TYPE=".
  std::optional<Names> _vCardAdrValueParts2CorlaneKeys;  // Else by the extended-address option.
  Names _vCardNValueParts2CorlaneKeys, _vCardPropGenerated;
  NameMap<std::string> _candidatePhoneNames;
  bool _hasADR = false, _hasBDAY = false;
  // Dates and related names are read only where the phone holds them and has names for them; elsewhere they stay
  // raw, since the writer could not give them back. So does one whose type the phone has no name for.
  bool _readsDates = false, _readsRelatedNames = false;
  bool _clearADRWithSpace = false, _clearBDAYWithSpace = false, _t60xWithAliasAndEmail = false;
  bool _useLABELStreetAddr = false, _useExtendedAddrFieldInsteadOfStreetField = false;
  std::vector<ContentLine> _labels;  // Of the object being read.
};

}  // namespace conduit::vobject
