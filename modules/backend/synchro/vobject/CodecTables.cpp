/*
 * Looks names up in the constant built-in tables, exactly for a phone description's choice and
 * leniently for a parameter on a line. The index found becomes the enum value, so each table must
 * keep its enum's order.
 */
#include "backend/synchro/vobject/CodecTables.h"

#include "platform/Text.h"

namespace conduit::vobject {
namespace {

template <class Index, std::size_t Size>
std::optional<Index> find(const std::array<std::string_view, Size>& names, std::string_view name, bool lenient) {
  if (lenient) name = name.substr(0, name.find_last_not_of(" \t") + 1);
  for (std::size_t index = 0; index < Size; ++index) {
    if (lenient ? equalsIgnoringASCIICase(names[index], name) : names[index] == name) return Index(index);
  }
  return std::nullopt;
}

}  // namespace

std::optional<TransferEncoding> encodingNamed(std::string_view name) {
  return find<TransferEncoding>(EncodingNames, name, false);
}
std::optional<Charset> charsetNamed(std::string_view name) { return find<Charset>(CharsetNames, name, false); }
// An empty name finds Unnamed, not nothing; LineEndAndOneBlank has no entry in the table, so no
// name gives it.
std::optional<FoldingStyle> foldingStyleNamed(std::string_view name) {
  return find<FoldingStyle>(FoldingStyleNames, name, false);
}

std::optional<TransferEncoding> encodingInParameter(std::string_view value) {
  return find<TransferEncoding>(EncodingNames, value, true);
}
std::optional<Charset> charsetInParameter(std::string_view value) { return find<Charset>(CharsetNames, value, true); }

}  // namespace conduit::vobject
