#pragma once

#include <exception>
#include <string>

#include "platform/Export.h"
#include "platform/Format.h"
#include "platform/Value.h"

namespace conduit::inline platform {

inline constexpr char InvalidArgumentException[] = "InvalidArgumentException";
inline constexpr char InternalInconsistencyException[] = "InternalInconsistencyException";

// What the conduit and Corlane throw: for a bad phone description, an incompatible store, a cancelled session.
// Kinds of exception are told apart by name.
class CONDUIT_EXPORT Exception : public std::exception {
 public:
  Exception(std::string name, std::string reason, Dictionary userInfo = {});

  const std::string& name() const { return _name; }
  const std::string& reason() const { return _reason; }
  const Dictionary& userInfo() const { return _userInfo; }
  const char* what() const noexcept override { return _reason.c_str(); }

 private:
  std::string _name;
  std::string _reason;
  Dictionary _userInfo;
};

template <class... Arguments>
[[noreturn]] void raiseInvalidArgument(std::string_view format, const Arguments&... arguments) {
  throw Exception(InvalidArgumentException, formatText(format, arguments...));
}

}  // namespace conduit::inline platform
