#pragma once

#include <string>
#include <string_view>

#include "host/corlane/Storage.h"

// What one sync did to the computer's records, counted as a person would: master records (contacts, groups, events,
// tasks) added, modified or deleted, where a change to a number or an alarm modifies its master. It is told of each
// of the engine's writes, so that it costs what the sync changed rather than a reading of every record.
// Used by the thread that writes to the engine.
namespace conduit::cli {

struct Counts {
  int added = 0, modified = 0, deleted = 0;
};
using CountsByClass = NameMap<Counts>;

// Contacts or Calendars for a master record's entity; nothing for any other.
std::optional<std::string> standardClassOfEntity(std::string_view entity);

class ComputerChanges {
 public:
  void add(const corlane::Changes& changes);
  CountsByClass counts() const;

 private:
  struct Change {
    std::string standardClass;
    bool wasLive = false;  // Before the first write of the sync.
    bool isLive = false;   // After the last.
  };
  NameMap<Change> _masters;  // The records a person counts.
  // A part counts only through its masters, so only they are kept of it, each with its class.
  NameMap<std::string> _mastersOfChangedParts;
};

}  // namespace conduit::cli
