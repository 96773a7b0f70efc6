#pragma once

#include <string>
#include <string_view>

#include "platform/Value.h"

// How the formatting steps tidy the texts of a record. Any thread may call these.
namespace conduit::records {

// Line breaks unified to "\n", white space and line breaks trimmed at both ends.
std::string cleanedText(std::string_view text);
// Cleans a text attribute in place; a text that cleans to nothing removes the attribute. Other values stay.
void cleanTextField(Dictionary& record, std::string_view key);
// Whether the attribute holds a text of one character or more.
bool hasText(const Dictionary& record, std::string_view key);

}  // namespace conduit::records
