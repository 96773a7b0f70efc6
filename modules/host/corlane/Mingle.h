#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "host/corlane/Arrivals.h"
#include "host/corlane/Corlane.h"
#include "host/corlane/Workspace.h"

namespace conduit::corlane {

class CorlaneSession;

// What one session's client pushed, and what it does to the engine's records: held until the mingle, then placed by
// the arrivals, merged into the records property by property against the client's baseline, and let go. Settles
// conflicts with the computer's changes, which it records as changes pending for the client, and deletes what a
// client that pushed everything no longer holds.
//
// Part of a session, which owns it and outlives it. Used under the workspace's lock.
class Mingle {
 public:
  explicit Mingle(CorlaneSession& session);
  Mingle(const Mingle&) = delete;
  Mingle& operator=(const Mingle&) = delete;

  // The last push of a name wins. Pushes mostly come in the order of their names, so each is tried at the end first.
  void add(std::string_view name, Push push) {
    _room.takeForParts(push.entity && push.entity->isSubRecord());
    push.archive = PushBytes(push.archive.begin(), push.archive.end(), PushAllocator<std::uint8_t>(_room));
    _pushes.insert_or_assign(_pushes.end(), std::string(name), std::move(push));
  }
  // The pushes follow a rename of the client's names.
  void renamePushes(const NameMap<std::string>& oldToNew);
  // Applies every push, once.
  void apply();
  bool applied() const { return _applied; }

 private:
  void releasePushes();
  // The push placed, with its record decoded; answers the push that follows.
  Pushes::iterator applyAndRelease(Pushes::iterator pushed, Dictionary clientRecord);
  // The record as the client pushed it, decoded for this once.
  void applyArrival(const std::string& name, const std::string& record, const Push& push, Dictionary clientRecord);
  void setBaseline(const std::string& record, const Dictionary& engineRecord);
  void applyKnown(const std::string& name, const std::string& record, const Names& defaulted,
                  const Dictionary& clientRecord);
  // A property as the computer holds it now, as the client last had it, and as the client pushed it.
  struct Versions {
    const Value& current;
    const Value& baseline;
    const Value& pushed;
  };
  // Whether a record deleted on the computer comes back, because the client edited it since.
  bool reviveForEdit(const std::string& name, const std::string& record, const Dictionary& pushed,
                     const Dictionary& baseline, const Names& properties);
  // Takes the client's change of one property, merged with the computer's; whether the client must hear the result.
  bool mergeProperty(const EntityDescription& entity, const std::string& record, const std::string& property,
                     const Versions& versions, bool changedOnComputer);
  bool mergeTargets(const EntityDescription& entity, const RelationshipDescription& relationship,
                    const std::string& record, const Versions& versions);
  void applyMatch(const std::string& name, const std::string& record, const Dictionary& clientRecord);
  // The client will hear of the record when what it holds differs from the computer's record as its formatter gives it.
  void offerWhereClientHoldsOtherwise(const std::string& name, const std::string& record,
                                      const EntityDescription& entity, const Dictionary& clientRecord);
  void applyCreated(const std::string& record, Dictionary clientRecord);
  void applyDeletion(const std::string& name);
  void forgetForClient(const std::string& record);
  void deleteForClient(const std::string& record);
  void settleLinkToSeries(const std::string& name, const Push& push);
  void standAlone(const std::string& record, const std::string& series);
  void rejoinOccurrencesThatStoodAlone(const std::string& series);
  void omitUnpushed(const std::string& entity);

  CorlaneSession& _session;
  // The session's, which outlive the mingle.
  const std::shared_ptr<Workspace> _workspace;
  CorlaneClient& _client;
  CorlaneManager& _manager;
  const Names& _entities;
  NameMap<Pending>& _pending;

  PushRoom _room;                                            // Of the pushes, which go before it.
  Pushes _pushes{PushAllocator<Pushes::value_type>(_room)};  // Until they are applied.
  Arrivals _arrivals{_session, _pushes};
  NameSet _revived;  // Records deleted on the computer that an edit in this push brought back.
  bool _applied = false;
};

}  // namespace conduit::corlane
