/*
 * Builds the description of the vCard properties that the codec handles for a phone, as a
 * Dictionary with the MIME type, the version and the property list. The phone's keys for the
 * contact entity decide which properties are listed, while the mappings in VCardTypes supply TYPE
 * values and property names. Everything is gathered in one CapabilityList, whose contents are
 * moved into the result at the end, so additions must come before that.
 */
#include "backend/synchro/vobject/vcard/VCardCapabilities.h"

#include "api/ContactsSchema.h"
#include "backend/synchro/context/PhoneDescription.h"
#include "backend/synchro/records/KYVSyncMapping.h"
#include "backend/synchro/vobject/CapabilityList.h"
#include "backend/synchro/vobject/vcard/VCardTypes.h"

namespace conduit::vobject {
namespace {

// The TYPE values a mapping can send, each once; nothing without them.
Value typeParameter(const std::shared_ptr<const records::KYVSyncMapping>& mapping, const Names& extra = {}) {
  // The absent Value returned here lists the property without any parameter.
  if (!mapping) return {};
  Names values = mapping->allTransportValues().empty() ? Names() : Value(mapping->allTransportValues()).names();
  // Leaves before the extra values are looked at, so these only add to a mapping's values and are
  // never sent alone.
  if (values.empty()) return {};
  for (const std::string& value : extra) {
    if (!contains(values, value)) values.push_back(value);
  }
  return Array{Value(Dictionary{{"ParamName", "TYPE"}, {"ParamValues", Value(values)}})};
}

}  // namespace

std::optional<Dictionary> vcardCapabilities(const CommonParser& codec, context::PhoneDescription& phone,
                                            const VCardTypes& types, bool withLabels) {
  // A phone that gives no keys is no error: the list then holds just BEGIN, END and VERSION.
  const Names keys = phone.allKeysForEntity(TavoxEntity_Contacts_Contact).value_or(Names());
  // One of the names is enough, so ORG is listed for a phone that knows a department but no
  // company.
  const auto holdsAny = [&](std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return contains(keys, name); });
  };
  CapabilityList properties(codec);
  const auto add = [&](std::string_view name, Value values, bool once, Value parameters = {}) {
    properties.add(name, std::move(values), once, std::move(parameters));
  };
  // Here the values of the mapping are property names themselves, not TYPE values. A missing
  // mapping adds nothing, and values that are not text are skipped.
  const auto addPhoneNames = [&](const VCardTypes::Mapping& mapping) {
    if (!mapping) return;
    for (const Value& name : mapping->allTransportValues())
      if (name.text()) properties.addPhoneName(name);
  };

  add("BEGIN", Names{"VCARD"}, true);
  add("END", Names{"VCARD"}, true);
  add("VERSION", Names{"2.1"}, true);
  if (holdsAny({TavoxAttribute_Contacts_Contact_FirstName, TavoxAttribute_Contacts_Contact_LastName,
                TavoxAttribute_Contacts_Contact_MiddleName, TavoxAttribute_Contacts_Contact_Suffix,
                TavoxAttribute_Contacts_Contact_Title})) {
    add("N", {}, true);
  }
  const struct {
    std::string_view property;
    std::initializer_list<std::string_view> attributes;
  } single[] = {
      {"X-NICKNAME", {TavoxAttribute_Contacts_Contact_Nickname}},
      {"ORG", {TavoxAttribute_Contacts_Contact_CompanyName, TavoxAttribute_Contacts_Contact_Department}},
      {"TITLE", {TavoxAttribute_Contacts_Contact_JobTitle}},
      {"BDAY", {TavoxAttribute_Contacts_Contact_Birthday}},
      {"PHOTO", {TavoxAttribute_Contacts_Contact_Image}},
      {"NOTE", {TavoxAttribute_Contacts_Contact_Notes}},
  };
  for (const auto& [property, attributes] : single) {
    if (holdsAny(attributes)) add(property, {}, true);
  }
  if (holdsAny({TavoxRelationship_Contacts_Contact_PhoneNumbers})) {
    // PREF, VOICE and VIDEO join the values of the mapping; one that is already among them is not
    // repeated.
    add("TEL", {}, false, typeParameter(types.telMapping(), {"PREF", "VOICE", "VIDEO"}));
  }
  if (holdsAny({TavoxRelationship_Contacts_Contact_StreetAddresses})) {
    add("ADR", {}, false, typeParameter(types.addressMapping()));
    // A label belongs to an address, so it takes the same types and is listed only where addresses
    // are.
    if (withLabels) add("LABEL", {}, false, typeParameter(types.addressMapping()));
  }
  if (holdsAny({TavoxRelationship_Contacts_Contact_EmailAddresses})) {
    add("EMAIL", {}, false, typeParameter(types.emailMapping()));
  }
  if (holdsAny({TavoxRelationship_Contacts_Contact_URLs})) add("URL", {}, false, typeParameter(types.urlMapping()));
  // Dates and related names have no fixed property here: the phone's own names for them are listed
  // instead.
  if (holdsAny({TavoxRelationship_Contacts_Contact_Dates})) addPhoneNames(types.dateMapping());
  if (holdsAny({TavoxRelationship_Contacts_Contact_RelatedNames})) addPhoneNames(types.relatedNameMapping());

  return Dictionary{{"MimeType", context::VCardMimeType},
                    {"Version", "2.1"},
                    {"DisplayName", "Ferralis"},
                    {"Properties", Value(std::move(properties).properties())}};
}

}  // namespace conduit::vobject
