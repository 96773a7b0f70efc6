#pragma once

#include <memory>
#include <string_view>

#include "backend/synchro/vobject/CommonParser.h"

// The codecs that a phone description may name as the "Parser" of a device data class. Any thread.
namespace conduit::vobject {

// The class names, for entering them among the phone's classes.
Names codecClassNames();

// A new codec of that class for the phone, its settings taken from the context; null for a name that names none.
std::unique_ptr<CommonParser> makeCodec(std::string_view className, context::PhoneDescription& phone,
                                        const Dictionary& context);

}  // namespace conduit::vobject
