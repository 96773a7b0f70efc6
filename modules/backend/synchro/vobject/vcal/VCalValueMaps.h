#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Names.h"
#include "platform/Value.h"

namespace conduit::context {
class PhoneDescription;
}
namespace conduit::records {
class KYVSyncMapping;
}

namespace conduit::vobject {

struct VCalSettings;

// The text entries of a dictionary, the others left out; and a table read the other way round.
NameMap<std::string> textTable(const Value& value);
NameMap<std::string> inverted(const NameMap<std::string>& table);

// STATUS, CLASS and PRIORITY values, both ways, for events and for to-dos: the phone description's value mapping where
// it gives one, else the built-in rules and status tables.
class VCalValueMaps {
 public:
  using Mapping = std::shared_ptr<const records::KYVSyncMapping>;
  // The mappings of each value, for events and for to-dos; none where the phone description gives none.
  struct Mappings {
    Mapping event, task;
  };

  // Status tables of the context ("StatusFromVCal", "StatusToVCal") serve only where the phone description maps no
  // status.
  VCalValueMaps(const context::PhoneDescription& phone, const Dictionary& context, const VCalSettings& settings);

  const Mappings& statusMappings() const { return _status; }
  const Mappings& classMappings() const { return _classification; }
  const Mappings& priorityMappings() const { return _priority; }

  // The built-in status tables, which a phone description may replace.
  NameMap<std::string>& eventStatusesRead() { return _vCalStatus2CorlaneEvent; }
  NameMap<std::string>& eventStatusesWritten() { return _corlaneEventStatus2vCal; }
  NameMap<std::string>& taskStatusesRead() { return _vCalStatus2CorlaneTask; }
  NameMap<std::string>& taskStatusesWritten() { return _corlaneTaskStatus2vCal; }

  std::optional<Value> readStatus(const std::string& text, bool isTodo) const;
  std::optional<Value> readClass(const std::string& text, bool isTodo) const;
  std::optional<Value> readPriority(const std::string& text, bool isTodo) const;
  std::optional<std::string> statusText(const Value& status, bool isTodo) const;
  std::optional<std::string> classText(const Value& classification, bool isTodo) const;
  std::optional<std::string> priorityText(const Value& priority, bool isTodo) const;

 private:
  const VCalSettings& _vcal;
  Mappings _status, _classification, _priority;
  NameMap<std::string> _vCalStatus2CorlaneEvent, _corlaneEventStatus2vCal, _vCalStatus2CorlaneTask,
      _corlaneTaskStatus2vCal;
};

}  // namespace conduit::vobject
