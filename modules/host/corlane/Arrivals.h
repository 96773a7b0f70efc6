#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/corlane/Corlane.h"
#include "host/corlane/Workspace.h"

namespace conduit::corlane {

class CorlaneSession;

// Room for the pushes of one session, taken from the heap in large blocks: a first sync holds a push for every
// record of a phone, and its parts, four in five, go while their masters stay. Made one at a time, what a part held
// lay between what its master and the conduit's own lists held, and once let go left pieces too small for the
// records and links the mingle makes meanwhile. So the pushes of parts and those of masters each take their own
// blocks, and a block goes back whole once nothing in it is held.
class PushRoom {
 public:
  PushRoom() = default;
  PushRoom(const PushRoom&) = delete;
  PushRoom& operator=(const PushRoom&) = delete;
  ~PushRoom();

  // Whether what is taken next is for a part's push.
  void takeForParts(bool parts) { _parts = parts; }
  void* take(std::size_t size);
  // Of the size it was taken with.
  void give(void* taken, std::size_t size);

 private:
  // A mebibyte: of the sizes tried, from 32 KiB up, the one that left a first sync the least room taken, for the
  // fewer the blocks, the fewer are kept by a push still held when the rest of what they hold has gone.
  static constexpr std::size_t BlockSize = std::size_t{1} << 20;
  static bool takenApart(std::size_t size);
  struct Block;
  Block* open(bool parts);

  bool _parts = false;
  Block* _open[2] = {nullptr, nullptr};  // Those still filled, of masters and of parts.
};

// Takes what the pushes' map makes from the session's room.
template <class T>
class PushAllocator {
 public:
  using value_type = T;
  // What goes with a container when it is moved or swapped: its room.
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  // From the heap, as for a push not yet handed to a session's mingle.
  PushAllocator() = default;
  explicit PushAllocator(PushRoom& room) : _room(&room) {}
  template <class U>
  PushAllocator(const PushAllocator<U>& other) : _room(other.room()) {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t count) {
    return _room ? static_cast<T*>(_room->take(count * sizeof(T))) : std::allocator<T>().allocate(count);
  }
  void deallocate(T* taken, std::size_t count) {
    if (_room)
      _room->give(taken, count * sizeof(T));
    else
      std::allocator<T>().deallocate(taken, count);
  }
  PushRoom* room() const { return _room; }
  friend bool operator==(const PushAllocator& left, const PushAllocator& right) { return left._room == right._room; }

 private:
  PushRoom* _room = nullptr;
};

// An archived push, in the room of the session that holds it.
using PushBytes = std::vector<std::uint8_t, PushAllocator<std::uint8_t>>;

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

  PushBytes archive;                          // Empty for a deletion.
  const EntityDescription* entity = nullptr;  // Null for a deletion, and for an entity the schema does not know.
  Names defaulted;
  std::optional<Arrival> arrival;  // Nothing until it is placed, and for a push that could not be.
  // The engine's identifier of the record it arrives at, in place: a first sync places every push of a phone, and
  // holds those of the masters while their parts are applied. Empty for a leftover.
  Identifier engineRecord;
};

// The pushes of a session by the client's names.
using Pushes = std::map<std::string, Push, std::less<>, PushAllocator<std::pair<const std::string, Push>>>;

// Which of the engine's records each record a client pushed is, and how it arrives there. Records that the client
// has never named are paired by hashed keys taken from each record as the client's formatter gives it, so that a
// slow sync or a wiped phone meets the computer's records instead of doubling them.
//
// Part of a session's mingle, which owns it and lets go of what it holds once the pushes are applied; the session
// outlives it. Used under the workspace's lock.
class Arrivals {
 public:
  // Of the session's pushes, which outlive it.
  Arrivals(CorlaneSession& session, Pushes& pushes);
  Arrivals(const Arrivals&) = delete;
  Arrivals& operator=(const Arrivals&) = delete;

  // A part new with a new master, just placed, with its record decoded. No other push is placed by what it holds or
  // what it makes, so it may be applied at once and let go: the arrivals do not look at it again.
  using NewPart = std::function<void(Pushes::value_type& pushed, Dictionary record)>;
  // Places every record pushed; new ones are created, empty, but for the parts handed to `placedNewPart`.
  void resolve(const NewPart& placedNewPart);
  // Null for a push that was not placed.
  static const Identifier* recordOf(const Push& push) { return push.arrival ? &push.engineRecord : nullptr; }
  // The records that pushes arrived at and that were there before; a record created for a push is in no list the
  // mingle looks at before the pushes are applied, nor held by the client.
  const UnorderedNameSet& formerRecords() const { return _formerRecords; }
  // Lets go of everything, once the pushes are applied.
  void release();

 private:
  // Pushes in the session's map, found once rather than by name again.
  using Pushed = Pushes::value_type;
  void matchMasters(const std::vector<Pushed*>& pushes);
  void matchSubRecords(const std::vector<Pushed*>& pushes, const NewPart& placedNewPart);
  std::optional<Dictionary> unheldForm(const std::string& part);
  // The master of a pushed part as the computer holds it; null when it holds none, or when the master is new too.
  const Dictionary* heldMasterOfPart(const std::string& masterName, const Push* masterPush);
  // Which of the master's parts of the entity the pushed part is, and how it arrives; nothing for a new part.
  std::optional<std::pair<std::string, Arrival>> formerPart(const Dictionary& pushed, const std::string& entity,
                                                            const Dictionary& master, const Push* masterPush);
  void arrive(const std::string& name, Push& push, const std::string& record, Arrival arrival);
  const Dictionary& pushedMaster(const Push& push);
  bool isLeftoverOccurrence(const Dictionary& single);
  const UnorderedNameMap<Names>& seriesBySummary();

  CorlaneSession& _session;
  // The session's, which outlive the arrivals.
  const std::shared_ptr<Workspace> _workspace;
  CorlaneManager& _manager;
  Pushes& _pushes;
  Names& _leftoverDeletions;

  UnorderedNameSet _formerRecords;
  std::optional<UnorderedNameMap<Names>> _seriesBySummary;  // Live events that recur, by summary.
  std::pair<const Push*, Dictionary> _pushedMaster;         // Decoded, of the part placed last.
};

}  // namespace conduit::corlane
