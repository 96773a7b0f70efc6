#pragma once

#include <functional>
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
// is kept with the push rather than in maps beside it: a first sync places every record of a phone. For the same
// reason the record waits archived, in one allocation rather than one for each key and value, with its entity beside
// it, which is all the mingle asks of most pushes before it applies them; it is decoded where it is looked into.
struct Push {
  Push() = default;
  // The record names its entity, which the schema may not know.
  Push(const Dictionary& record, Names defaultedProperties);
  static Push deletion() { return {}; }

  bool isDeletion() const { return archive.empty(); }
  // A fresh copy of the record each time; empty for a deletion.
  Dictionary record() const;

  Bytes archive;                              // Empty for a deletion.
  const EntityDescription* entity = nullptr;  // Null for a deletion, and for an entity the schema does not know.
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

  // A part new with a new master, just placed, with its record decoded. No other push is placed by what it holds or
  // what it makes, so it may be applied at once and let go: the arrivals do not look at it again.
  using NewPart = std::function<void(NameMap<Push>::value_type& pushed, Dictionary record)>;
  // Places every record pushed; new ones are created, empty, but for the parts handed to `placedNewPart`.
  void resolve(const NewPart& placedNewPart);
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
  void matchSubRecords(const std::vector<Pushed*>& pushes, const NewPart& placedNewPart);
  std::optional<Dictionary> unheldForm(const std::string& part);
  // The master of a pushed part as the computer holds it; null when it holds none, or when the master is new too.
  const Dictionary* heldMasterOfPart(const std::string& masterName, const Push* masterPush);
  // Which of the master's parts of the entity the pushed part is, and how it arrives; nothing for a new part.
  std::optional<std::pair<std::string, Arrival>> formerPart(const Dictionary& pushed, const std::string& entity,
                                                            const Dictionary& master, const Push* masterPush);
  void arrive(const std::string& name, Push& push, std::string record, Arrival arrival);
  const Dictionary& pushedMaster(const Push& push);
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
  std::pair<const Push*, Dictionary> _pushedMaster;         // Decoded, of the part placed last.
};

}  // namespace conduit::corlane
