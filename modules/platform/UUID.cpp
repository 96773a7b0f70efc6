#include "platform/UUID.h"

#include <uuid/uuid.h>

namespace conduit::inline platform {

std::string newUUID() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_upper(uuid, text);
  return text;
}

}  // namespace conduit::inline platform
