/*
 * Maps the class name in a phone description to a function that constructs that codec. Both public
 * functions read the one table, so a new row makes a codec known by name and constructible
 * together.
 */
#include "backend/synchro/vobject/Codecs.h"

#include "backend/synchro/vobject/vcal/VCalParser.h"
#include "backend/synchro/vobject/vcard/KYVSyncVCard30Parser.h"
#include "backend/synchro/vobject/vcard/VCardParser.h"

namespace conduit::vobject {
namespace {

// Returning the base pointer gives each instantiation the same signature, which lets the table
// hold them as plain function pointers.
template <class Codec>
std::unique_ptr<CommonParser> make(context::PhoneDescription& phone, const Dictionary& context) {
  return std::make_unique<Codec>(phone, context);
}

struct CodecClass {
  std::string_view name;
  std::unique_ptr<CommonParser> (*make)(context::PhoneDescription&, const Dictionary&);
};

// Phone descriptions name these classes; the names are theirs.
constexpr CodecClass CodecClasses[] = {
    {"VCardParser", make<VCardParser>},
    {"KYVSyncVCard30Parser", make<KYVSyncVCard30Parser>},
    {"VCalParser", make<VCalParser>},
};

}  // namespace

Names codecClassNames() {
  Names names;
  for (const CodecClass& codec : CodecClasses) names.emplace_back(codec.name);
  return names;
}

std::unique_ptr<CommonParser> makeCodec(std::string_view className, context::PhoneDescription& phone,
                                        const Dictionary& context) {
  for (const CodecClass& codec : CodecClasses) {
    // Names are compared exactly, case included; the caller owns the codec returned.
    if (codec.name == className) return codec.make(phone, context);
  }
  return nullptr;
}

}  // namespace conduit::vobject
