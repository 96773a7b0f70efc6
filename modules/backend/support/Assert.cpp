#include "backend/support/Assert.h"

#include <cstdlib>

#include "backend/support/Log.h"

namespace conduit::inline support {

void failAssertion(std::string_view message) {
  QVL_LOG("%@", message);
  std::abort();
}

}  // namespace conduit::inline support
