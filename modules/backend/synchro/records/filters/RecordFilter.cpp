/*
 * Supplies the defaults that concrete filters build on, and the strict readers for archived
 * fields. The logging helpers return the bool they are given, so a caller can log and answer in
 * one return statement.
 */
#include "backend/synchro/records/filters/RecordFilter.h"

#include "backend/support/Log.h"
#include "platform/Archive.h"

namespace conduit::records {

std::string RecordFilter::description() const { return formatText("<%@: %@>", className(), describeAddress(this)); }

bool RecordFilter::isEqual(const TavoxFiltering& other) const {
  // The other object may be a TavoxFiltering that is no RecordFilter; the cast then gives null and
  // the answer is false.
  const auto* filter = dynamic_cast<const RecordFilter*>(&other);
  return filter && filter->className() == className();
}

Value RecordFilter::toValue() const { return Dictionary{{ArchiveClassKey, className()}}; }

Value RecordFilter::withKeys(Value archive, std::initializer_list<std::pair<std::string_view, Value>> keys) {
  // The archive must already hold a dictionary, since the pointer is used unchecked.
  for (const auto& [key, value] : keys) archive.dictionary()->set(key, value);
  return archive;
}

bool RecordFilter::decided(bool keep, std::string_view identifier, const Dictionary& record) {
  QVL_LOG("%s on %@\n%@", keep ? "accept" : "refuse", identifier, record);
  return keep;
}

bool RecordFilter::answered(bool equal) {
  QVL_LOG("answer is %s", equal ? "YES" : "NO");
  return equal;
}

std::string RecordFilter::describeFilter(const TavoxFiltering& filter) {
  const auto* ours = dynamic_cast<const RecordFilter*>(&filter);
  return ours ? ours->description() : describeAddress(&filter);
}

std::optional<Names> namesIn(const Value& value) {
  const Array* array = value.array();
  if (!array) return std::nullopt;
  Names names;
  for (const Value& element : *array) {
    // One element that is not text rejects the whole list, whereas an empty array is valid and
    // gives an empty list.
    if (!element.text()) return std::nullopt;
    names.push_back(*element.text());
  }
  return names;
}

bool isTextOrAbsent(const Value& value) { return value.isAbsent() || value.text(); }

std::optional<std::string> optionalText(const Value& value) {
  if (const std::string* text = value.text()) return *text;
  return std::nullopt;
}

}  // namespace conduit::records
