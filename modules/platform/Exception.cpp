#include "platform/Exception.h"

namespace conduit::inline platform {

Exception::Exception(std::string name, std::string reason, Dictionary userInfo)
    : _name(std::move(name)), _reason(std::move(reason)), _userInfo(std::move(userInfo)) {}

}  // namespace conduit::inline platform
