/*
 * Pairs the engine's contact types and record keys with vCard property names and value positions,
 * and gives the TYPE rules for numbers and addresses that work without a mapping. TYPE lists read
 * from a card go through those rules, or through `normalizeTypes` into one text that a mapping can
 * be searched for. The rest preserves TYPE values that the engine cannot carry: `keepOwnKind`
 * files them in the phone's copy of the contact, and `ownTypes` finds them again by comparing a
 * sub-record with what was filed. Both take the same `OwnKinds` descriptor, so they agree on the
 * key and on the fields compared.
 */
#include "backend/synchro/vobject/vcard/VCardTables.h"

#include <algorithm>

#include "api/ContactsSchema.h"
#include "backend/support/Log.h"
#include "platform/Text.h"
#include "platform/URL.h"

namespace conduit::vobject::vcard {

const std::array<TypedProperty, 2> DateProperties = {{
    {AnniversaryType, "X-ANNIVERSARY"},
    {TavoxEnumValue_Contacts_Date_Type_Other, "X-DATE"},
}};

// The order counts where a phone's mapping gives two types one name: `VCardTypes` assigns the
// entries in turn and the later one wins, so a name shared by father and other ends up as X-NAME.
const std::array<TypedProperty, 12> RelatedNameProperties = {{
    {TavoxEnumValue_Contacts_RelatedName_Type_Father, "X-FATHER"},
    {TavoxEnumValue_Contacts_RelatedName_Type_Mother, "X-MOTHER"},
    {TavoxEnumValue_Contacts_RelatedName_Type_Parent, "X-PARENT"},
    {TavoxEnumValue_Contacts_RelatedName_Type_Child, "X-CHILD"},
    {TavoxEnumValue_Contacts_RelatedName_Type_Brother, "X-BROTHER"},
    {TavoxEnumValue_Contacts_RelatedName_Type_Sister, "X-SISTER"},
    {TavoxEnumValue_Contacts_RelatedName_Type_Friend, "X-FRIEND"},
    {TavoxEnumValue_Contacts_RelatedName_Type_Spouse, "X-SPOUSE"},
    {TavoxEnumValue_Contacts_RelatedName_Type_Partner, "X-PARTNER"},
    {TavoxEnumValue_Contacts_RelatedName_Type_Assistant, "X-ASSISTANT"},
    {TavoxEnumValue_Contacts_RelatedName_Type_Manager, "X-MANAGER"},
    {TavoxEnumValue_Contacts_RelatedName_Type_Other, "X-NAME"},
}};

// The index is the position in the ADR value. `AddressCompared` below copies these entries by
// index, so a change of length must be made there too.
const std::array<std::string_view, 7> AddressParts = {
    PostOfficeKey,
    ExtendedAddressKey,
    TavoxAttribute_Contacts_StreetAddress_Street,
    TavoxAttribute_Contacts_StreetAddress_City,
    TavoxAttribute_Contacts_StreetAddress_State,
    TavoxAttribute_Contacts_StreetAddress_PostalCode,
    TavoxAttribute_Contacts_StreetAddress_Country,
};

// Differs from `AddressParts` in positions 1 and 2 alone: for ";Main Street 5;;Town" the second
// part is the street here, and the extended address there.
const std::array<std::string_view, 7> AddressPartsWithStreetInExtended = {
    PostOfficeKey,
    TavoxAttribute_Contacts_StreetAddress_Street,
    ExtendedAddressKey,
    TavoxAttribute_Contacts_StreetAddress_City,
    TavoxAttribute_Contacts_StreetAddress_State,
    TavoxAttribute_Contacts_StreetAddress_PostalCode,
    TavoxAttribute_Contacts_StreetAddress_Country,
};

// The index is the position in N: "Smith;Anna;;Dr;" holds last name, first name, no middle name,
// title and no suffix.
const std::array<std::string_view, 5> NameParts = {
    TavoxAttribute_Contacts_Contact_LastName, TavoxAttribute_Contacts_Contact_FirstName,
    TavoxAttribute_Contacts_Contact_MiddleName, TavoxAttribute_Contacts_Contact_Title,
    TavoxAttribute_Contacts_Contact_Suffix};

namespace {

// A null list means that the line had no TYPE, and answers false, so callers need no check of
// their own.
bool has(const Names* types, std::string_view type) { return types && contains(*types, type); }

// HOME first, then WORK, then the rest in plain order.
bool typeOrder(const std::string& left, const std::string& right) {
  const auto rank = [](const std::string& type) { return type == "HOME" ? 0 : type == "WORK" ? 1 : 2; };
  if (rank(left) != rank(right)) return rank(left) < rank(right);
  // Two HOMEs or two WORKs compare as equal, which sorting needs: neither may come before the
  // other.
  return rank(left) == 2 && left < right;
}

}  // namespace

Names telTypesFromEngineType(const Value& engineType) {
  // Views, not names: every number written passes here, and only the types of its own kind are made.
  static constexpr struct {
    std::string_view engineType;
    // A rule with one type leaves the second view empty, and the loop below drops it.
    std::array<std::string_view, 2> types;
  } rules[] = {
      {TavoxEnumValue_Contacts_PhoneNumber_Type_WorkFax, {"WORK", "FAX"}},
      {TavoxEnumValue_Contacts_PhoneNumber_Type_HomeFax, {"HOME", "FAX"}},
      {TavoxEnumValue_Contacts_PhoneNumber_Type_Mobile, {"CELL"}},
      {TavoxEnumValue_Contacts_PhoneNumber_Type_Pager, {"PAGER"}},
      {TavoxEnumValue_Contacts_PhoneNumber_Type_Work, {"WORK"}},
      {TavoxEnumValue_Contacts_PhoneNumber_Type_Home, {"HOME"}},
  };
  const std::string& type = engineType.textValue();
  for (const auto& rule : rules) {
    if (type != rule.engineType) continue;
    Names types;
    for (const std::string_view name : rule.types)
      if (!name.empty()) types.emplace_back(name);
    return types;
  }
  // A type without a rule gives an empty list, so the number is written without TYPE;
  // `engineTypeFromTelTypes` reads such a line as other.
  return {};
}

std::string engineTypeFromTelTypes(const Names* types) {
  // FAX is tested first because it comes together with a place: {WORK, FAX} would otherwise be
  // taken for a plain work number. FAX alone, or with both HOME and WORK, counts as a work fax.
  if (has(types, "FAX")) {
    return has(types, "HOME") && !has(types, "WORK") ? TavoxEnumValue_Contacts_PhoneNumber_Type_HomeFax
                                                     : TavoxEnumValue_Contacts_PhoneNumber_Type_WorkFax;
  }
  // The first match decides, so {WORK, CELL} is a mobile and {HOME, WORK} a work number. A list
  // with none of these, such as {VOICE}, falls through to other.
  if (has(types, "CELL")) return TavoxEnumValue_Contacts_PhoneNumber_Type_Mobile;
  if (has(types, "PAGER")) return TavoxEnumValue_Contacts_PhoneNumber_Type_Pager;
  if (has(types, "WORK")) return TavoxEnumValue_Contacts_PhoneNumber_Type_Work;
  if (has(types, "HOME")) return TavoxEnumValue_Contacts_PhoneNumber_Type_Home;
  return TavoxEnumValue_Contacts_PhoneNumber_Type_Other;
}

NameMap<std::string> addressTypesToEngine() {
  NameMap<std::string> table;
  // These say how mail is delivered, not whose address it is. `engineTypeFromAddressTypes` passes
  // over entries that give other, so {DOM, HOME} still reads as home.
  for (const char* type : {"DOM", "INTL", "POSTAL", "PARCEL"}) {
    table.emplace(type, TavoxEnumValue_Contacts_StreetAddress_Type_Other);
  }
  table.emplace("HOME", TavoxEnumValue_Contacts_StreetAddress_Type_Home);
  table.emplace("WORK", TavoxEnumValue_Contacts_StreetAddress_Type_Work);
  return table;
}

// Other has no entry, so `VCardTypes::addressTypes` finds nothing for it and the address goes out
// without TYPE.
NameMap<std::string> engineToAddressTypes() {
  return {{TavoxEnumValue_Contacts_StreetAddress_Type_Home, "HOME"},
          {TavoxEnumValue_Contacts_StreetAddress_Type_Work, "WORK"}};
}

std::string engineTypeFromAddressTypes(const Names* types, const NameMap<std::string>& table) {
  if (types) {
    // The phone's order decides between two known types: {WORK, HOME} gives work, {HOME, WORK}
    // gives home.
    for (const std::string& type : *types) {
      const std::string* engineType = lookUp(table, type);
      if (engineType && *engineType != TavoxEnumValue_Contacts_StreetAddress_Type_Other) return *engineType;
    }
  }
  return TavoxEnumValue_Contacts_StreetAddress_Type_Other;
}

std::optional<std::string> normalizeTypes(const Names* types, const Names& useful) {
  QVL_LOG("vCard types to normalize: %@ / usefull types: %@", types ? Value(*types) : Value(), Value(useful));
  if (!types) return std::nullopt;
  Names kept;
  for (const std::string& type : *types) {
    if (contains(useful, type)) kept.push_back(type);
  }
  // Nothing, rather than an empty text, lets the caller ask its mapping what a line without TYPE
  // means.
  if (kept.empty()) return std::nullopt;
  if (kept.size() == 1) return std::move(kept.front());
  // With FAX and WORK useful, {VOICE, FAX, WORK} loses VOICE and becomes "WORK;FAX", however the
  // phone ordered them.
  std::stable_sort(kept.begin(), kept.end(), typeOrder);
  return join(kept, ";");
}

namespace {

// `OwnKinds` holds a span over these arrays and no copy, so they must live as long as the program.
constexpr std::array<std::string_view, 2> NumberCompared = {TavoxAttribute_Contacts_PhoneNumber_Value,
                                                            TavoxAttribute_Contacts_PhoneNumber_Type};
constexpr std::array<std::string_view, 2> EmailCompared = {TavoxAttribute_Contacts_EmailAddress_Value,
                                                           TavoxAttribute_Contacts_EmailAddress_Type};
constexpr std::array<std::string_view, 2> URLCompared = {TavoxAttribute_Contacts_URL_Value,
                                                         TavoxAttribute_Contacts_URL_Type};
// Reads `AddressParts` while being initialized, so it has to stay below that definition in the
// same file.
const std::array<std::string_view, 8> AddressCompared = {
    AddressParts[0], AddressParts[1], AddressParts[2], AddressParts[3],
    AddressParts[4], AddressParts[5], AddressParts[6], TavoxAttribute_Contacts_StreetAddress_Type};

// A link is read as a URL, and may come back from the computer as its text.
bool sameAsRead(const Value& read, const Value& now) {
  if (read.url() || now.url()) {
    const auto text = [](const Value& value) {
      return value.url() ? value.url()->absoluteString() : value.textValue();
    };
    // The test for presence keeps a missing link from matching one whose text is empty.
    return read.isPresent() == now.isPresent() && text(read) == text(now);
  }
  return read == now;
}

}  // namespace

// `genPhoneNumbers` reads these entries straight from the record under the same key, which is why
// it is a shared constant.
const OwnKinds OwnNumberKinds{TavoxEntity_Contacts_PhoneNumber, OwnNumberKindsKey, NumberCompared};
const OwnKinds OwnEmailKinds{TavoxEntity_Contacts_EmailAddress, "EMAIL:own types", EmailCompared};
const OwnKinds OwnURLKinds{TavoxEntity_Contacts_URL, "URL:own types", URLCompared};
const OwnKinds OwnAddressKinds{TavoxEntity_Contacts_StreetAddress, "ADR:own types", AddressCompared};

const OwnKinds* ownKindsOf(std::string_view subEntity) {
  for (const OwnKinds* kinds : {&OwnNumberKinds, &OwnEmailKinds, &OwnURLKinds, &OwnAddressKinds})
    if (kinds->entity == subEntity) return kinds;
  return nullptr;
}

std::optional<Names> ownTypes(const OwnKinds& kinds, const Dictionary& phoneCopy, const Value& subRecord,
                              std::vector<bool>* taken) {
  const Array& held = phoneCopy[kinds.key].elements();
  // Resizing keeps the marks of earlier calls and adds unset ones, so a writer can start with an
  // empty vector and pass it on from one sub-record to the next.
  if (taken) taken->resize(held.size());
  for (std::size_t index = 0; index < held.size(); ++index) {
    const Value& kind = held[index];
    if (taken && (*taken)[index]) continue;
    // The type is among the compared fields: once the computer turns a home number into a work
    // number, the remembered TYPE values no longer apply.
    if (std::all_of(kinds.compared.begin(), kinds.compared.end(),
                    [&](std::string_view key) { return sameAsRead(kind[key], subRecord[key]); })) {
      if (taken) (*taken)[index] = true;
      // An empty list is an answer too: the phone wrote the entry without TYPE. No entry at all
      // gives nothing instead.
      return kind[OwnTypesKey].names();
    }
  }
  return std::nullopt;
}

void keepOwnKind(const OwnKinds& kinds, Dictionary& phoneCopy, const Dictionary& subRecord, const Names* types,
                 const std::optional<Names>& sent, std::initializer_list<std::string_view> implied) {
  // Dereferences `sent`, so it may run only after the test for it below.
  const auto said = [&](const std::string& type) {
    const auto same = [&](std::string_view other) { return equalsIgnoringASCIICase(type, other); };
    return std::any_of(sent->begin(), sent->end(), same) || std::any_of(implied.begin(), implied.end(), same);
  };
  // {HOME, VOICE} sent as {HOME} with VOICE implied loses nothing and is not kept; {CELL, X-GYM}
  // sent as {CELL} is kept with both values. Without `sent` the entry is kept in any case, even if
  // the phone wrote no TYPE.
  if (sent && (!types || std::all_of(types->begin(), types->end(), said))) return;  // Nothing the phone said is lost.
  Dictionary kind;
  for (std::string_view key : kinds.compared)
    if (const Value& value = subRecord[key]; value.isPresent()) kind.set(key, value);
  kind.set(OwnTypesKey, types ? *types : Names());
  // Kept in an order of their own rather than in the order of the lines: alike entries may take each other's TYPE
  // values when the card is written again (see `ownTypes`), and the copy read back from it must hold the same list.
  Value made(std::move(kind));
  // Taken before `made` is moved into the list below.
  const std::string order = made.description();
  Array& kept = phoneCopy.arrayAt(kinds.key);
  // The binary search relies on the list being sorted by description already, so entries must not
  // be appended in any other way.
  const auto place = std::upper_bound(kept.begin(), kept.end(), order, [](const std::string& left, const Value& right) {
    return left < right.description();
  });
  kept.insert(place, std::move(made));
}

}  // namespace conduit::vobject::vcard
