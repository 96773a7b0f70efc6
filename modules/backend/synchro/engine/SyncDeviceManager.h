#pragma once

#include <optional>
#include <string_view>

#include "platform/Error.h"
#include "platform/Names.h"

namespace conduit::engine {

// What the session driver and the negotiation ask of the device manager, which stands between the conduit and the
// host's transport and keeps one record store per device data class. Sync thread only.
class SyncDeviceManager {
 public:
  virtual ~SyncDeviceManager() = default;

  // The connection, with the record stores that open and close with it. A store that cannot be opened or read fails
  // the opening with a sync error of code 1000, and is left untouched.
  virtual void openConnection(Error& error) = 0;
  virtual void disableDeviceDataClass(std::string_view deviceDataClass) = 0;
  // Nothing, with or without an error, when the link went down.
  virtual std::optional<Names> deviceDataClassesToSync(Error& error) = 0;
  // When the session is cancelled and nothing reached the phone, the stores drop what this connection wrote:
  // otherwise the phone's changes of this sync would count as known and never reach the engine.
  virtual void closeConnection(Error& error, bool sessionCancelled) = 0;
  // After this, the transport's delegate answers nothing more.
  virtual void invalidate() = 0;

  // Negotiation, per device data class. The three announcements come before the connection opens.
  virtual void deviceWillBeAskedToResetDataClass(std::string_view deviceDataClass) = 0;
  virtual void deviceWillBeAskedToSlowSyncDataClass(std::string_view deviceDataClass) = 0;
  virtual void deviceWillBeAskedToSyncDataClass(std::string_view deviceDataClass) = 0;
  virtual bool resetDeviceForDeviceDataClass(std::string_view deviceDataClass, Error& error) = 0;
  virtual bool deviceHasBeenResetForDeviceDataClass(std::string_view deviceDataClass) = 0;
  virtual void forceDeviceToSlowSyncForDeviceDataClass(std::string_view deviceDataClass, Error& error) = 0;
  virtual bool deviceWillSlowSyncForDeviceDataClass(std::string_view deviceDataClass, Error& error) = 0;

  // Push and pull.
  virtual void endOfPushPhase() = 0;
  // An error ends the sync.
  virtual Error willEnterMinglePhase() = 0;
  // Every store sends its queued changes, stopping at the first error.
  virtual void commitOnPhone(Error& error) = 0;
  virtual void endOfUpdate(Error& error) = 0;

  // Whether any change was sent to the phone in this connection, and whether the phone answered every one of them.
  // The driver marks the computer clean for the next sync only when nothing is left unanswered.
  virtual bool didSendChanges() const = 0;
  virtual bool everySentChangeWasAnswered() const = 0;
  // The first failure to write or commit a record store in this connection, if any.
  virtual Error recordStoreError() const = 0;
};

}  // namespace conduit::engine
