#pragma once

#include <functional>
#include <string>
#include <vector>

#include "backend/synchro/vobject/CodecTables.h"
#include "platform/Value.h"

// What a phone description may say about the content lines of its dialect, and the table of context keys that set
// it. Used by the one thread that owns the codec.
namespace conduit::vobject {

struct CodecSettings {
  FoldingStyle foldingStyle = FoldingStyle::KeepQP;               // How continuation lines are unfolded when reading.
  TransferEncoding encoding = TransferEncoding::QuotedPrintable;  // For text values that must be encoded.
  NamedCharset charset = Charset::UTF8;                           // For text values that are not plain ASCII.
  Names ignoreProperties;  // Internal names that are dropped instead of kept raw.
  Names mainTypes;         // When a line carries one of these TYPE values, its other TYPE values are dropped.
  // A folded BASE64 value ends with an empty line, and a BASE64 value being read runs until an empty line.
  bool addCRLFAfterBase64Folding = false;
  bool escapeSemicolonInNotComponedValues = false;  // ";" is escaped in whole values too, not only in components.
  bool escapeBackslash = false;
  Names escapeStrings;  // Further strings that are escaped with a backslash.
};

// The context keys that a codec accepts, each with what it does to the codec's settings and tables. Nothing else of a
// codec can be set from a phone description: parse and generation state stay out of reach.
class SettingsTable {
 public:
  using Apply = std::function<void(const Value&)>;

  void add(std::string key, Apply apply);
  // Applies every key of the context, in key order; a key that names no setting is logged and ignored.
  void applyContext(const Dictionary& context) const;

 private:
  std::vector<std::pair<std::string, Apply>> _rows;
};

}  // namespace conduit::vobject
