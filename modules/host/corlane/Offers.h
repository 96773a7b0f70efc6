#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/TavoxFiltering.h"
#include "api/TavoxSession.h"
#include "host/corlane/Corlane.h"
#include "host/corlane/Workspace.h"

namespace conduit::corlane {

class CorlaneSession;

// What the change enumerators hand out. The record itself is cut from the engine's when it is handed out: nothing
// changes records after the mingle.
//
// A first sync offers every record of a phone, so an offer names its entity by its place among the session's
// entities (`Offers::entityOf`) rather than by a copy of the name.
struct Offer {
  TavoxChange::Type type;
  std::uint16_t entity;
  bool answered = false;  // The client took it, refused it or lost it in this session.
  bool handedOut = false;
};

// The changes that one session offers its client, by record: made once, after the pushes are applied, from the
// changes pending for the client and, outside fast mode, every live record of an entity; then narrowed by the
// client's filters and widened to the masters of changed parts.
//
// Part of a session, which owns it and outlives it. Making the offers takes the workspace's lock, and lets go of it
// while the filters are asked.
class Offers {
 public:
  explicit Offers(CorlaneSession& session);
  Offers(const Offers&) = delete;
  Offers& operator=(const Offers&) = delete;

  // Makes the offers; once made, they stay as they are, but for the answers noted on them.
  void prepare();
  bool made() const { return _offered; }
  // In record order. A first sync offers every record the engine holds, so they are kept in one array, searched by
  // halves, rather than a node each, and each holds its record's identifier in place rather than in a text of its own.
  using Entries = std::vector<std::pair<Identifier, Offer>>;
  const Entries& all() const { return _made; }
  Entries& all() { return _made; }
  const Offer* find(std::string_view record) const;
  Offer* find(std::string_view record);
  const std::string& entityOf(const Offer& offer) const { return _entities[offer.entity]; }

  // Hands out the offers of the entities asked for, and the deletions of leftover occurrences.
  class Enumerator : public TavoxChangeEnumerator {
   public:
    // Leftover occurrences come as client names, everything else by its place among the offers, which stay where
    // they are once made: a list of every record's identifier would copy them all.
    struct Item {
      std::size_t place;  // In `all()`, or in the client names.
      bool isClientName;
    };

    Enumerator(CorlaneSession& session, std::vector<Item> items, Names clientNames)
        : _session(session), _items(std::move(items)), _clientNames(std::move(clientNames)) {}

    std::optional<TavoxChange> nextChange() override;

   private:
    CorlaneSession& _session;
    std::vector<Item> _items;
    Names _clientNames;
    std::size_t _next = 0;
  };

 private:
  // Of one entity: its live records when it is looked at whole, and those with pending changes, both sorted.
  void offerEntity(const std::string& entity, Names live, Names withChanges, std::vector<std::string>& asked);
  void applyFilters(const std::vector<std::string>& asked);
  bool keptByFilters(const std::string& record);
  void dropPartsOfFilteredMasters();
  void offerMasters();
  void offerAsPartOfChange(const std::string& master, NameMap<Offer>& added);
  // Its place among the session's entities, which every offer is of.
  std::uint16_t placeOf(std::string_view entity) const;
  // Puts the offers from `start` on among those before, which are in record order, as they are themselves.
  void mergeFrom(std::size_t start);

  CorlaneSession& _session;
  // The session's, which outlive the offers.
  const std::shared_ptr<Workspace> _workspace;
  CorlaneClient& _client;
  const Names& _entities;
  const NameMap<Pending>& _pending;
  const std::shared_ptr<NameSet> _hidden;

  Entries _making;                   // While they are made: in record order but where an entity's are being added.
  Entries _made;                     // The same once made.
  NameMap<std::size_t> _liveCounts;  // Of each entity looked at whole for the offers: its live records.
  bool _offered = false;
  std::vector<std::shared_ptr<TavoxFiltering>> _filters;
  NameSet _filteredOut;  // The records the filters refused in this session.
};

}  // namespace conduit::corlane
