#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Error.h"
#include "platform/Export.h"
#include "platform/Value.h"

namespace conduit::inline api {

// Phone objects by phone index, or by our own identifier while the phone has not named them. An object is bytes, or a
// record where its device data class has no parser.
using PhoneObjects = NameMap<Value>;

// What the transport reports to the conduit. It may call from a thread of its own, while the sync thread waits for it.
class CONDUIT_EXPORT SyncTransportDelegate {
 public:
  enum class Unit { Bytes = 1, Records = 2 };

  virtual ~SyncTransportDelegate() = default;

  // A total of 0 means that it is not known.
  virtual void currentProgress(std::uint32_t current, std::uint32_t total, Unit unit) = 0;
  virtual void currentProgress(std::uint32_t current, std::uint32_t total, Unit unit,
                               std::string_view deviceDataClass) = 0;
  virtual void setTavoxStatus(std::string_view status) = 0;

  // The phone's answers: one for each change sent, under the key it was sent with.
  virtual void acceptAddition(std::string_view identifier, std::string_view newPhoneIndex,
                              std::string_view deviceDataClass) = 0;
  virtual void acceptModification(std::string_view phoneIndex, std::string_view deviceDataClass) = 0;
  virtual void acceptDeletion(std::string_view phoneIndex, std::string_view deviceDataClass) = 0;
  virtual void error(const Error& reason, std::string_view identifier, std::string_view deviceDataClass) = 0;

  virtual bool recordExistWithIdentifier(std::string_view phoneIndex, std::string_view deviceDataClass) = 0;
  // An array and a dictionary; both absent for a class without parser.
  virtual Value extraPropertiesCapabilitiesForDeviceDataClass(std::string_view deviceDataClass) = 0;
  virtual Value capabilitiesForDeviceDataClass(std::string_view deviceDataClass) = 0;
};

// The host's link to the phone. Called on the sync thread; each request does its work before it returns, but for
// the one send that says otherwise.
class CONDUIT_EXPORT SyncTransport {
 public:
  virtual ~SyncTransport() = default;

  virtual void setDelegate(SyncTransportDelegate* delegate) = 0;
  virtual SyncTransportDelegate* delegate() const = 0;

  virtual void openConnection(Error& error) = 0;
  // The classes the phone will sync; nothing, without an error, when the link went down before the phone could say.
  virtual std::optional<Names> deviceDataClassesToSync(Error& error) = 0;
  virtual void disableDeviceDataClass(std::string_view deviceDataClass) = 0;

  // Negotiation. Whether the phone will send all its records; whether it was reset, on request or on its own.
  virtual bool deviceWillSlowSyncForDeviceDataClass(std::string_view deviceDataClass, Error& error) = 0;
  virtual void forceDeviceToSlowSyncForDeviceDataClass(std::string_view deviceDataClass, Error& error) = 0;
  virtual bool resetDeviceForDeviceDataClass(std::string_view deviceDataClass, Error& error) = 0;
  virtual bool deviceHasBeenResetForDeviceDataClass(std::string_view deviceDataClass) = 0;

  // Everything on the phone, or what has changed there since the last sync.
  virtual PhoneObjects allRecordsForDeviceDataClass(std::string_view deviceDataClass, Error& error) = 0;
  virtual PhoneObjects addedForDeviceDataClass(std::string_view deviceDataClass, Error& error) = 0;
  virtual PhoneObjects modifiedForDeviceDataClass(std::string_view deviceDataClass, Error& error) = 0;
  virtual Names deletedForDeviceDataClass(std::string_view deviceDataClass, Error& error) = 0;

  // The phone's answers go to the delegate.
  virtual void sendAdditions(const PhoneObjects& additions, const PhoneObjects& modifications, const Names& deletions,
                             std::string_view deviceDataClass, Error& error) = 0;
  // A send that may return while the phone still stores what it was given, so that the conduit can prepare the next
  // one meanwhile. Its answers come, in order and on the calling thread, with the next request or with
  // answerSentChanges; should storing fail, that request fails with it, and a send then sends nothing. A phone is
  // only ever storing one send. A transport that cannot store on its own answers before it returns.
  virtual void sendAdditionsAnsweredLater(const PhoneObjects& additions, const PhoneObjects& modifications,
                                          const Names& deletions, std::string_view deviceDataClass, Error& error) {
    sendAdditions(additions, modifications, deletions, deviceDataClass, error);
  }
  // Waits for what the phone is storing, and gives every answer still owed before it returns.
  virtual void answerSentChanges(Error& /*error*/) {}
  virtual void endOfUpdate(Error& error) = 0;
  virtual void closeConnection(Error& error) = 0;

  // Requests that a transport may ignore. An error from the first one stops the sync.
  virtual Error willEnterMinglePhase() { return {}; }
  virtual void deviceWillBeAskedToResetDataClass(std::string_view /*deviceDataClass*/) {}
  virtual void deviceWillBeAskedToSlowSyncDataClass(std::string_view /*deviceDataClass*/) {}
  virtual void deviceWillBeAskedToSyncDataClass(std::string_view /*deviceDataClass*/) {}
  virtual void startTransportKeepAlive() {}
  virtual void endTransportKeepAlive() {}

  // Whether the transport is of the named host class, or derives from it. Some phones' date convention hangs on this.
  virtual bool isKindOfClass(std::string_view /*className*/) const { return false; }

  // A transport is also an operation (KYVAYOperation); these are the calls of it that the conduit needs.
  // The outcome of a sync is left in `error`.
  virtual Error error() const = 0;
  virtual void setError(const Error& error) = 0;
  virtual void notifyWithName(std::string_view name, const Dictionary& infos) = 0;
  virtual void removeInfoForKey(std::string_view key) = 0;
};

}  // namespace conduit::inline api
