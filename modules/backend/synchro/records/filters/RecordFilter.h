#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/TavoxFiltering.h"
#include "backend/support/Log.h"
#include "platform/Export.h"
#include "platform/Value.h"

// What every engine record filter of the conduit shares: a class name, by which Corlane archives the filter and makes
// it again; a description for the logs; the log line of each decision; and equality, which starts with the class.
// A filter is made once and then only asked; it keeps no state but what a subclass says.
namespace conduit::records {

class CONDUIT_EXPORT RecordFilter : public TavoxFiltering {
 public:
  // The archived class name, spelt as stored archives spell it.
  virtual std::string_view className() const = 0;
  // "<class: address>", as the plainest filters describe themselves.
  virtual std::string description() const;

  // Of exactly the same class; subclasses add their own fields.
  bool isEqual(const TavoxFiltering& other) const override;

  // The class name alone; subclasses add their keys.
  Value toValue() const override;

 protected:
  // Logs "accept" or "refuse" with the identifier and the record, and answers the decision.
  static bool decided(bool keep, std::string_view identifier, const Dictionary& record);
  // Logs "answer is YES" or "NO", and answers it.
  static bool answered(bool equal);
  // The other filter's description, for the log line before a comparison.
  static std::string describeFilter(const TavoxFiltering& filter);
  // The other filter as this class, or null when it is of another class.
  template <class Filter>
  static const Filter* sameClass(const Filter& self, const TavoxFiltering& other);

  // The lines with which the classes tell that they were made again from an archive.
  static constexpr std::string_view WeAreDecoded = "we are decoded:\n%@";
  static constexpr std::string_view Decode = "Decode %@";
  // A filter made again from its archive, told in the log with its class's line.
  template <class Filter, class... Arguments>
  static std::shared_ptr<Filter> decoded(std::string_view logLine, Arguments&&... arguments);
  // A base class's archive with the keys of the class added; an absent value leaves its key out.
  static Value withKeys(Value archive, std::initializer_list<std::pair<std::string_view, Value>> keys);
};

// Readings of an archive that refuse a value of the wrong kind: nothing then.
CONDUIT_EXPORT std::optional<Names> namesIn(const Value& value);
// Absent stays absent; a value of another kind than text is no archive of ours.
CONDUIT_EXPORT bool isTextOrAbsent(const Value& value);
// The text, or nothing for any other value.
CONDUIT_EXPORT std::optional<std::string> optionalText(const Value& value);

template <class Filter>
const Filter* RecordFilter::sameClass(const Filter& self, const TavoxFiltering& other) {
  const auto* filter = dynamic_cast<const RecordFilter*>(&other);
  if (!filter || filter->className() != self.className()) return nullptr;
  return static_cast<const Filter*>(filter);
}

template <class Filter, class... Arguments>
std::shared_ptr<Filter> RecordFilter::decoded(std::string_view logLine, Arguments&&... arguments) {
  auto filter = std::make_shared<Filter>(std::forward<Arguments>(arguments)...);
  QVL_LOG(logLine, filter->description());
  return filter;
}

}  // namespace conduit::records
