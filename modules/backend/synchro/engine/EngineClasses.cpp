#include "backend/synchro/engine/EngineClasses.h"

#include "backend/synchro/engine/PhoneClasses.h"
#include "backend/synchro/vobject/vcal/VCalParser.h"
#include "backend/synchro/vobject/vcard/KYVSyncVCard30Parser.h"
#include "backend/synchro/vobject/vcard/VCardParser.h"

namespace conduit::engine {
namespace {

template <class Parser>
PhoneClasses::ParserMaker parserMaker() {
  return [](context::PhoneDescription& phone, const Dictionary& context) -> std::unique_ptr<PhoneObjectParser> {
    return std::make_unique<Parser>(phone, context);
  };
}

}  // namespace

void enterCodecParsers() {
  PhoneClasses& classes = PhoneClasses::shared();
  classes.addParser("VCardParser", parserMaker<vobject::VCardParser>());
  classes.addParser("KYVSyncVCard30Parser", parserMaker<vobject::KYVSyncVCard30Parser>());
  classes.addParser("VCalParser", parserMaker<vobject::VCalParser>());
}

}  // namespace conduit::engine
