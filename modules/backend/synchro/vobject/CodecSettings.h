#pragma once

#include <functional>
#include <optional>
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

  // The names of the transfer encodings, charsets and folding styles, by index, and the bare parameter values that
  // are read as ENCODING values. A phone description may give its own spelling of each.
  Names encodingNames{EncodingNames.begin(), EncodingNames.end()};
  Names charsetNames{CharsetNames.begin(), CharsetNames.end()};
  Names foldingStyleNames{FoldingStyleNames.begin(), FoldingStyleNames.end()};
  Names wellKnownEncodings{WellKnownEncodings.begin(), WellKnownEncodings.end()};
};

// The index of a name in a name table: exactly, as a phone description spells it, or `lenient`ly, as phones write
// parameters (without regard to case or trailing blanks).
std::optional<std::size_t> indexOfName(const Names& names, std::string_view name, bool lenient);

// The context keys that a codec accepts, each with what it does to the codec's settings and tables. Nothing else of a
// codec can be set from a phone description: parse and generation state stay out of reach.
class SettingsTable {
 public:
  using Apply = std::function<void(const Value&)>;

  void add(std::string key, Apply apply);
  // A built-in table that the phone description may replace under the table's own name. `replace` answers whether
  // the value has the table's shape; one that has not is logged and the built-in table stays.
  using Replace = std::function<bool(const Value&)>;
  void addTable(const std::string& key, Replace replace);
  // Applies every key of the context, in key order; a key that names no setting is logged and ignored.
  void applyContext(const Dictionary& context) const;

 private:
  std::vector<std::pair<std::string, Apply>> _rows;
};

// The shapes of tables. None where the value has another: an array of texts, a dictionary of texts.
std::optional<Names> namesTable(const Value& value);
std::optional<NameMap<std::string>> textsTable(const Value& value);
// A table replaced by what `read` makes of the value, where it makes anything: `read` is one of the shapes above.
template <class Table, class Read>
SettingsTable::Replace replacing(Table& table, Read read) {
  return [&table, read](const Value& value) {
    auto replacement = read(value);
    if (!replacement) return false;
    table = std::move(*replacement);
    return true;
  };
}

// Whether each name is one of `allowed`, and none comes twice.
bool distinctNamesOf(const Names& names, const Names& allowed);

}  // namespace conduit::vobject
