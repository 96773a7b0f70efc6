// Any bytes given to the vCard reader give a contact or nothing; a contact that it read is written, and what is
// written reads again to the same bytes.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "api/Schema.h"
#include "backend/synchro/vobject/vcard/KYVSyncVCard30Parser.h"
#include "backend/synchro/vobject/vcard/VCardParser.h"
#include "phones/ContactPhone.h"
#include "phones/RoundTrip.h"

namespace conduit::vobject {
namespace {

Dictionary formatting() {
  const auto mapping = testing::ContactPhone::mapping;
  Dictionary all = mapping(TavoxEntity_Contacts_PhoneNumber, "type",
                           {{"home", "HOME"}, {"work fax", "WORK;FAX"}, {"mobile", "cell"}, {"other", ""}});
  all.addEntries(mapping(TavoxEntity_Contacts_Date, "type", {{"anniversary", "X-WEDDING"}, {"other", "X-DATE"}}));
  all.addEntries(mapping(TavoxEntity_Contacts_RelatedName, "type", {{"spouse", "X-SPOUSE"}, {"child", "X-CHILD"}}));
  return all;
}

struct Harness {
  Harness() {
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
        {{"useLABELStreetAddr", true}, {"clearBDAYWithSpace", true}, {"escapeBackslash", true}},
        {{"charset", "WINDOWS-1251"}, {"encoding", "8BIT"}},
    };
    for (const Dictionary& context : contexts) {
      parsers.push_back(std::make_unique<VCardParser>(*phone, context));
      parsers.push_back(std::make_unique<KYVSyncVCard30Parser>(*phone, context));
    }
  }

  // Two e-mail addresses at most, or addresses as labels, lose what does not fit.
  bool keepsEverything(const VCardParser& parser) const {
    for (std::size_t index = 0; index < parsers.size(); ++index) {
      if (parsers[index].get() == &parser) return index < 6;
    }
    return false;
  }

  testing::ContactPhone phone{testing::ContactPhone::allContactKeys(), formatting()};
  std::vector<std::unique_ptr<VCardParser>> parsers;
};

}  // namespace
}  // namespace conduit::vobject

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace conduit;
  static vobject::Harness harness;
  if (size == 0) return 0;
  vobject::VCardParser& parser = *harness.parsers[data[0] % harness.parsers.size()];
  // Where the phone's options hold all that was read, the contact comes back whole.
  const std::string fault =
      testing::roundTripFault(parser, ByteView(data + 1, size - 1), harness.keepsEverything(parser));
  if (fault.empty()) return 0;
  std::fprintf(stderr, "%s\n", fault.c_str());
  std::abort();
}
