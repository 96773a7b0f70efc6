#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "api/KYVLocalCopyDatastore.h"
#include "api/SyncTransport.h"
#include "api/TavoxClient.h"
#include "backend/synchro/context/SyncContext.h"
#include "backend/synchro/engine/JxPhone.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace conduit::engine {

class KYVSyncSkippedChangesBag;
class SyncCalendarList;

// What the data-class managers, their transformers and assemblers, and the calendar list ask of the session driver
// that runs them: the engine's session and client, the phone, the settings in use, and the reports that the user
// reads at the end. The driver implements it; the data classes know no more of it than this.
// Sync thread only.
class DataClassDriver : public context::SyncContext {
 public:
  JxPhone& phone() override = 0;
  virtual TavoxClient& syncClient() const = 0;
  virtual SyncTransport& syncTransport() const = 0;
  virtual Dictionary& syncSettings() = 0;
  // The phone's property names for an engine entity; null when the phone holds none of its records. Read while the
  // phone's description lives.
  virtual const Names* allKeysForEntity(std::string_view entity) const = 0;
  // Asserted: only a sync of calendars has one.
  virtual SyncCalendarList& calendarsList() const = 0;
  virtual KYVLocalCopyDatastore& localCopyStore() const = 0;
  // Postponed engine changes, shared by every manager of this sync; the change enumeration makes it on first use.
  virtual std::shared_ptr<KYVSyncSkippedChangesBag>& skippedChangesBag() = 0;
  // Whether the conduit runs in the phone plug-in authoring tool, on descriptions still being written.
  virtual bool isInVesprane() const = 0;

  // The first warning of each code is kept; refusals and reverted read-only records are listed by type.
  virtual void reportWarning(const Error& warning) = 0;
  virtual void reportRefusal(std::string_view title, std::string_view type) = 0;
  virtual void reportACLViolation(std::string_view title, std::string_view reason) = 0;
};

}  // namespace conduit::engine
