#include "phones/RoundTrip.h"

namespace conduit::testing {
namespace {

std::string report(std::string_view what, const Dictionary& record, const Bytes& written,
                   const std::optional<Dictionary>& again) {
  return std::string(what) + "\nread:\n" + Value(record).description() + "\nwritten:\n" +
         std::string(asChars(written)) + "\nread again:\n" + (again ? Value(*again).description() : "(nothing)");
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
  if (wholeRecord && *again != *record) return report("the record changed", *record, written, again);
  const std::optional<Bytes> rewritten = codec.dumpDataFromObject(*again);
  if (rewritten != written) return report("the bytes changed", *record, written, again);
  return {};
}

}  // namespace conduit::testing
