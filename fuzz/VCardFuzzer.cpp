// Any bytes given to the vCard reader give a contact or nothing; a contact that it read is written, and what is
// written reads again to the same bytes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "api/Schema.h"
#include "backend/synchro/context/PhoneDescription.h"
#include "backend/synchro/vobject/vcard/KYVSyncVCard30Parser.h"
#include "backend/synchro/vobject/vcard/VCardParser.h"
#include "host/corlane/Corlane.h"

namespace conduit::vobject {
namespace {

Dictionary mapping(std::string_view attribute,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  Array list;
  for (const auto& [engine, phone] : pairs)
    list.push_back(Value(Dictionary{{"originalValue", engine}, {"mappedValue", phone}}));
  return {{attribute, Dictionary{{"mappings", Value(std::move(list))}}}};
}

// A phone that holds every contact property, with mappings for the types, the dates and the related names.
class FuzzedPhone : public context::PhoneDescription {
 public:
  explicit FuzzedPhone(TavoxClient& client) : PhoneDescription(description(), 2) { setUpFromClient(client); }

  static Dictionary description() {
    return {{context::FormattingKey,
             Dictionary{
                 {TavoxEntity_Contacts_PhoneNumber,
                  mapping("type", {{"home", "HOME"}, {"work fax", "WORK;FAX"}, {"mobile", "cell"}, {"other", ""}})},
                 {TavoxEntity_Contacts_Date, mapping("type", {{"anniversary", "X-WEDDING"}, {"other", "X-DATE"}})},
                 {TavoxEntity_Contacts_RelatedName, mapping("type", {{"spouse", "X-SPOUSE"}, {"child", "X-CHILD"}})}}}};
  }
};

struct Harness {
  Harness() {
    folder = std::filesystem::temp_directory_path() / ("vcard-fuzzer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    Error error;
    engine = corlane::CorlaneManager::open(folder / "engine.db", error);
    const Names keys = {TavoxAttribute_Contacts_Contact_FirstName,
                        TavoxAttribute_Contacts_Contact_LastName,
                        TavoxAttribute_Contacts_Contact_Birthday,
                        TavoxAttribute_Contacts_Contact_Image,
                        TavoxAttribute_Contacts_Contact_Notes,
                        TavoxRelationship_Contacts_Contact_PhoneNumbers,
                        TavoxRelationship_Contacts_Contact_StreetAddresses,
                        TavoxRelationship_Contacts_Contact_Dates,
                        TavoxRelationship_Contacts_Contact_RelatedNames};
    const Dictionary entities{{TavoxEntity_Contacts_Contact, Value(keys)}};
    corlane::CorlaneClient* client = engine->registerClient("phone", "Fuzzed", entities, error);
    client->setObject(Value(entities), context::ArchivedEntitiesKey);
    phone = std::make_unique<FuzzedPhone>(*client);
    const Dictionary contexts[] = {
        {},
        {{"foldingStyle", "FoldingNG"}, {"addCRLFAfterBase64Folding", true}, {"encoding", "8BIT"}},
        {{"foldingStyle", "FoldingOld"},
         {"escapeBackslash", true},
         {"escapeStrings", Names{",", ":"}},
         {"charset", "ISO-8859-1"},
         {"clearADRWithSpace", true},
         {"ignoreSubTypesForThisMainTypes", Names{"PREF"}}},
        {{"foldingStyle", "FoldingNGQP"},
         {"encoding", "NONE"},
         {"charset", "UTF-7"},
         {"t60xWithAliasAndEmail", true},
         {"useExtendedAddrFieldInsteadOfStreetField", true},
         {"escapeSemicolonInNotComponedValues", true}},
        {{"useLABELStreetAddr", true}, {"clearBDAYWithSpace", true}},
    };
    for (const Dictionary& context : contexts) {
      parsers.push_back(std::make_unique<VCardParser>(*phone, context));
      parsers.push_back(std::make_unique<KYVSyncVCard30Parser>(*phone, context));
    }
  }
  ~Harness() { std::filesystem::remove_all(folder); }

  // Two e-mail addresses at most, or addresses as labels, lose what does not fit.
  bool keepsEverything(const VCardParser& parser) const {
    for (std::size_t index = 0; index < parsers.size(); ++index) {
      if (parsers[index].get() == &parser) return index < 6;
    }
    return false;
  }

  std::filesystem::path folder;
  std::unique_ptr<corlane::CorlaneManager> engine;
  std::unique_ptr<FuzzedPhone> phone;
  std::vector<std::unique_ptr<VCardParser>> parsers;
};

[[noreturn]] void fail(const char* what, const Dictionary& record, const Bytes& written,
                       const std::optional<Dictionary>& again) {
  std::fprintf(stderr, "%s\nread:\n%s\nwritten:\n%.*s\nread again:\n%s\n", what, Value(record).description().c_str(),
               static_cast<int>(written.size()), reinterpret_cast<const char*>(written.data()),
               again ? Value(*again).description().c_str() : "(nothing)");
  std::abort();
}

}  // namespace
}  // namespace conduit::vobject

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace conduit;
  static vobject::Harness harness;
  if (size == 0) return 0;
  vobject::VCardParser& parser = *harness.parsers[data[0] % harness.parsers.size()];
  const std::optional<Dictionary> record = parser.parseData(ByteView(data + 1, size - 1));
  if (!record) return 0;
  const std::optional<Bytes> written = parser.dumpDataFromObject(*record);
  if (!written) return 0;  // A text that the phone's charset cannot hold.
  const Bytes first = *written;
  const std::optional<Dictionary> again = parser.parseData(first);
  if (!again) vobject::fail("what it wrote does not read", *record, first, {});
  // Where the phone's options hold all that was read, the contact comes back whole.
  if (harness.keepsEverything(parser) && *again != *record) vobject::fail("the contact changed", *record, first, again);
  const std::optional<Bytes> rewritten = parser.dumpDataFromObject(*again);
  if (!rewritten || *rewritten != first) vobject::fail("the bytes changed", *record, first, again);
  return 0;
}
