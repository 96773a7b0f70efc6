#include "backend/support/Assert.h"

#include <cstdlib>

#include "backend/support/Crash.h"
#include "backend/support/Log.h"

namespace conduit::inline support {

void failAssertion(std::string_view message) {
  QVL_LOG("%@", message);
  _KYVCrash();
  std::abort();
}

}  // namespace conduit::inline support
