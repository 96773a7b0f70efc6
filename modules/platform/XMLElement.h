#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Error.h"
#include "platform/Export.h"
#include "platform/Names.h"

namespace conduit::inline platform {

// One element of an XML document, with what it holds, read whole into memory. Phones answer some requests (folder
// listings, for one) with small XML documents, which are walked with this.
// Immutable once read; any thread may read it.
struct CONDUIT_EXPORT XMLElement {
  std::string name;
  NameMap<std::string> attributes;
  // The text directly inside the element, its character data joined.
  std::string text;
  std::vector<XMLElement> children;
};

// The document's root element, or nothing with an error that names the line. A DOCTYPE is skipped, never fetched, and
// nesting deeper than a document of ours could need is refused.
CONDUIT_EXPORT std::optional<XMLElement> readXMLDocument(ByteView document, Error& error);

}  // namespace conduit::inline platform
