#include "backend/synchro/engine/EngineClasses.h"

#include "backend/synchro/engine/PhoneClasses.h"
#include "backend/synchro/vobject/Codecs.h"

namespace conduit::engine {

void enterCodecParsers() {
  PhoneClasses& classes = PhoneClasses::shared();
  for (const std::string& name : vobject::codecClassNames())
    classes.addParser(
        name,
        [name](context::PhoneDescription& phone, const Dictionary& context) -> std::unique_ptr<PhoneObjectParser> {
          return vobject::makeCodec(name, phone, context);
        });
}

}  // namespace conduit::engine
