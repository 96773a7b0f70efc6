#pragma once

namespace conduit::engine {

// Enters the codecs' parsers under the class names that phone descriptions use. Call once before the first sync;
// calling again changes nothing.
void enterCodecParsers();

}  // namespace conduit::engine
