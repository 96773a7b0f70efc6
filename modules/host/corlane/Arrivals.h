#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/corlane/Corlane.h"
#include "host/corlane/Workspace.h"

namespace conduit::corlane {

class CorlaneSession;

// How a pushed record meets the engine's.
enum class Arrival { Known, Matched, Renamed, Created, Leftover };

// A record as the client pushed it, or its deletion, and once the mingle has placed it, where it arrives. The place
// is kept with the push rather than in maps beside it: a first sync places every record of a phone.
struct Push {
  std::optional<Dictionary> record;  // Nothing for a deletion.
  Names defaulted;
  std::optional<Arrival> arrival;  // Nothing until it is placed, and for a push that could not be.
  std::string engineRecord;        // The engine's identifier of the record it arrives at; empty for a leftover.
};

// Which of the engine's records each record a client pushed is, and how it arrives there. Records that the client
// has never named are paired by hashed keys taken from each record as the client's formatter gives it, so that a
// slow sync or a wiped phone meets the computer's records instead of doubling them.
//
// Part of a session's mingle, which owns it and lets go of what it holds once the pushes are applied; the session
// outlives it. Used under the workspace's lock.
class Arrivals {
 public:
  // Of the session's pushes, which outlive it.
  Arrivals(CorlaneSession& session, NameMap<Push>& pushes);
  Arrivals(const Arrivals&) = delete;
  Arrivals& operator=(const Arrivals&) = delete;

  // Places every record pushed; new ones are created, empty.
  void resolve();
  // Null for a push that was not placed.
  static const std::string* recordOf(const Push& push) { return push.arrival ? &push.engineRecord : nullptr; }
  // The records that pushes arrived at and that were there before; a record created for a push is in no list the
  // mingle looks at before the pushes are applied, nor held by the client.
  const UnorderedNameSet& formerRecords() const { return _formerRecords; }
  // Lets go of everything, once the pushes are applied.
  void release();

 private:
  // Pushes in the session's map, found once rather than by name again.
  using Pushed = NameMap<Push>::value_type;
  void matchMasters(const std::vector<Pushed*>& pushes);
  void matchSubRecords(const std::vector<Pushed*>& pushes);
  // The master of a pushed part as the computer holds it; null when it holds none, or when the master is new too.
  const Dictionary* heldMasterOfPart(const std::string& masterName, const Push* masterPush);
  // Which of the master's parts of the entity the pushed part is, and how it arrives; nothing for a new part.
  std::optional<std::pair<std::string, Arrival>> formerPart(const Dictionary& pushed, const std::string& entity,
                                                            const Dictionary& master, const Push* masterPush);
  void arrive(const std::string& name, Push& push, std::string record, Arrival arrival);
  bool isLeftoverOccurrence(const Dictionary& single);
  const UnorderedNameMap<Names>& seriesBySummary();

  CorlaneSession& _session;
  // The session's, which outlive the arrivals.
  const std::shared_ptr<Workspace> _workspace;
  CorlaneManager& _manager;
  NameMap<Push>& _pushes;
  Names& _leftoverDeletions;

  UnorderedNameSet _formerRecords;
  std::optional<UnorderedNameMap<Names>> _seriesBySummary;  // Live events that recur, by summary.
};

}  // namespace conduit::corlane
