#pragma once

#include <optional>
#include <string>

#include "kit/Fixtures.h"
#include "phones/ContactPhone.h"
#include "platform/Bytes.h"

namespace conduit::vobject::test {

using conduit::testing::ContactPhone;

// What was written, as text, and says so when nothing was.
inline std::string text(const std::optional<Bytes>& bytes) {
  return bytes ? std::string(asChars(*bytes)) : std::string("(nothing)");
}

}  // namespace conduit::vobject::test
