#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Value.h"

namespace conduit::engine {

// What the host learns of a sync once it ran: how much of what each standard data class sent the phone accepted, the
// warnings met on the way, the records the phone refused and the read-only records it changed, and the text that
// tells the user of them. The session driver holds one for its sync and answers for it.
// Sync thread, and the transport's thread for phoneAcceptedAdditions while the sync thread waits for it.
class SyncReport {
 public:
  // The counts are what one device data class's store has had accepted so far and has sent; answers the part of its
  // standard class's sent changes that the phone accepted, in percent.
  float phoneAcceptedAdditions(std::int32_t additions, std::int32_t sentAdditions, std::int32_t modifications,
                               std::int32_t sentModifications, std::int32_t deletions, std::int32_t sentDeletions,
                               std::string_view standardDataClass, std::string_view deviceDataClass);
  // A standard class reports the sums of its device data classes; nothing when no store reported.
  std::optional<Dictionary> statusReport() const;
  // One warning a code; the first one met is kept.
  void reportWarning(const Error& warning);
  void reportRefusal(std::string_view title, std::string_view type);
  void reportACLViolation(std::string_view title, std::string_view reason);
  const NameMap<Names>& refusals() const { return _refusals; }
  const NameMap<Names>& ACLViolations() const { return _aclViolation; }
  std::optional<std::string> localizedWarnings() const;

 private:
  std::string displayListOfTitles(const Names& titles, bool* tooBig) const;

  std::map<int, Error> _warnings;
  NameMap<Names> _refusals;
  NameMap<Names> _aclViolation;
  NameMap<NameMap<std::array<std::int32_t, 6>>> _acceptedCounts;  // standard class, device class: counts
};

}  // namespace conduit::engine
