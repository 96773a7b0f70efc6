#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "api/ContactsSchema.h"
#include "platform/Value.h"

// What vCard dialects know without a phone description: the TYPE values of the vCard 2.1 grammar, the property names
// of dates and related names, the order of the parts of ADR and N, the order of the output, and the built-in rules
// for the TYPE of phone numbers and addresses. Constant; any thread.
namespace conduit::vobject::vcard {

// The values that vCard 2.1 lets stand without "TYPE=".
inline constexpr std::array<std::string_view, 50> WellKnownTypes = {
    "DOM",  "INTL",   "POSTAL",   "PARCEL",  "HOME",    "WORK",       "PREF",    "VOICE", "FAX",       "MSG",
    "CELL", "PAGER",  "BBS",      "MODEM",   "CAR",     "ISDN",       "VIDEO",   "AOL",   "APPLELINK", "ATTMAIL",
    "CIS",  "EWORLD", "INTERNET", "IBMMAIL", "MCIMAIL", "POWERSHARE", "PRODIGY", "TLX",   "X400",      "GIF",
    "CGM",  "WMF",    "BMP",      "MET",     "PMB",     "DIB",        "PICT",    "TIFF",  "PDF",       "PS",
    "JPEG", "QTIME",  "MPEG",     "MPEG2",   "AVI",     "WAVE",       "AIFF",    "PCM",   "X509",      "PGP"};

// Engine type to the internal property name that carries it.
struct TypedProperty {
  std::string_view engineType;
  std::string_view property;
};

// "anniversary" is the codec's own literal: the engine has no constant for it.
inline constexpr std::string_view AnniversaryType = "anniversary";
extern const std::array<TypedProperty, 2> DateProperties;
extern const std::array<TypedProperty, 12> RelatedNameProperties;

// Record keys of the ADR parts, in value order. The two extension keys name the parts that the engine has no
// attribute for; they travel in the street-address sub-record like any other key.
inline constexpr const char* PostOfficeKey = StreetAddressPostOfficeKey;
inline constexpr const char* ExtendedAddressKey = StreetAddressExtendedAddressKey;
extern const std::array<std::string_view, 7> AddressParts;
// Some phones keep the street in the extended-address part.
extern const std::array<std::string_view, 7> AddressPartsWithStreetInExtended;
extern const std::array<std::string_view, 5> NameParts;
// What follows the parts of N and ORG that the engine has fields for, as the phone wrote it. The engine has no place
// for it, so it stays with the phone's copy and is written back after the known parts.
inline constexpr char NameTailKey[] = "N:more parts";
inline constexpr char OrganizationTailKey[] = "ORG:more parts";
// A number, e-mail address, link or address whose TYPE values name a kind that the phone's mapping lacks is read as
// the kind the mapping gives for it (most often the default, other), which that mapping may be unable to write back;
// one whose TYPE values say more than the engine's type carries (a label of the phone's own, X-GYM, a kind that the
// mapping reads as another, a phone without e-mail types that wrote HOME) would go back without what they said.
// The engine has no place for the kind the phone wrote, so it stays with the phone's copy of the contact, under the
// property's key: one entry a sub-record, with what it was read as (its value, or an address's parts, and its type)
// and, under "TYPE", the TYPE values written. The phone gets the sub-record back as it wrote it for as long as the
// computer keeps it as it was read.
struct OwnKinds {
  std::string_view entity;                     // Of the sub-record.
  const char* key;                             // In the phone's copy.
  std::span<const std::string_view> compared;  // What must be as it was read.
};
inline constexpr char OwnNumberKindsKey[] = "TEL:own types";
inline constexpr char OwnTypesKey[] = "TYPE";
extern const OwnKinds OwnNumberKinds;
extern const OwnKinds OwnEmailKinds;
extern const OwnKinds OwnURLKinds;
extern const OwnKinds OwnAddressKinds;
// Null for a sub-entity that the phone writes without TYPE.
const OwnKinds* ownKindsOf(std::string_view subEntity);
// The TYPE values that the phone wrote for the sub-record, when its copy of the contact holds it as it stands. A writer
// gives each remembered entry to one sub-record only, marking it in `taken`: of two alike sub-records the phone may
// have written only one with words of its own, and both going back with them would change the other.
std::optional<Names> ownTypes(const OwnKinds& kinds, const Dictionary& phoneCopy, const Value& subRecord,
                              std::vector<bool>* taken = nullptr);
// Remembers in the phone's copy how the phone wrote the sub-record, where the TYPE values it would be sent (none
// where its type cannot be written) lack one that it was read with. `implied` are those that every line of the
// property means without saying (VOICE of a number, INTERNET of an e-mail address): leaving them out loses nothing.
void keepOwnKind(const OwnKinds& kinds, Dictionary& phoneCopy, const Dictionary& subRecord, const Names* types,
                 const std::optional<Names>& sent, std::initializer_list<std::string_view> implied = {});

// Properties in the order in which they are written; dates, related names and raw properties follow.
inline constexpr std::array<std::string_view, 11> OutputOrder = {"ADR",  "ORG", "N",    "TITLE",      "TEL",  "EMAIL",
                                                                 "NOTE", "URL", "BDAY", "X-NICKNAME", "PHOTO"};

// Without a phone-number mapping.
Names telTypesFromEngineType(const Value& engineType);
std::string engineTypeFromTelTypes(const Names* types);
// Without an address mapping: the TYPE values of ADR to the engine's address types, and back.
NameMap<std::string> addressTypesToEngine();
NameMap<std::string> engineToAddressTypes();
// The first TYPE that the table gives as anything but other, else other.
std::string engineTypeFromAddressTypes(const Names* types, const NameMap<std::string>& table);

// The phone value of a TYPE list: the useful values in the order phone descriptions spell them (HOME, then WORK,
// then the others in plain order), joined with ";". Nothing when none is useful.
std::optional<std::string> normalizeTypes(const Names* types, const Names& useful);

}  // namespace conduit::vobject::vcard
