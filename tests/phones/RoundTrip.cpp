#include "phones/RoundTrip.h"

#include <algorithm>

namespace conduit::testing {
namespace {

std::string report(std::string_view what, const Dictionary& record, const Bytes& written,
                   const std::optional<Dictionary>& again) {
  return std::string(what) + "\nread:\n" + Value(record).description() + "\nwritten:\n" +
         std::string(asChars(written)) + "\nread again:\n" + (again ? Value(*again).description() : "(nothing)");
}

// A grouped property goes back into its group only with the very bytes it was read with; one that the writer spells
// otherwise leaves its group, which loses nothing of the contact. So the groups read again are some of those read
// first, and the rest of the record is the same.
bool sameButGroups(Dictionary record, Dictionary again) {
  const Value groups = record.remove(vobject::PropertyGroupsKey);
  const Value groupsAgain = again.remove(vobject::PropertyGroupsKey);
  const Array& first = groups.elements();
  for (const Value& group : groupsAgain.elements())
    if (std::find(first.begin(), first.end(), group) == first.end()) return false;
  return record == again;
}

}  // namespace

std::string roundTripFault(vobject::CommonParser& codec, ByteView object, bool wholeRecord) {
  const std::optional<Dictionary> record = codec.parseData(object);
  if (!record) return {};
  const std::optional<Bytes> first = codec.dumpDataFromObject(*record);
  if (!first) return {};  // A text that the phone's charset cannot hold.
  const Bytes& written = *first;
  const std::optional<Dictionary> again = codec.parseData(written);
  if (!again) return report("what it wrote does not read", *record, written, again);
  if (wholeRecord && !sameButGroups(*record, *again)) return report("the record changed", *record, written, again);
  const std::optional<Bytes> rewritten = codec.dumpDataFromObject(*again);
  if (rewritten != written) return report("the bytes changed", *record, written, again);
  return {};
}

}  // namespace conduit::testing
