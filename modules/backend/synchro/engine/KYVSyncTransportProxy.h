#pragma once

#include <cstddef>
#include <string_view>

#include "api/KYVSyncHistoryLogger.h"
#include "api/SyncTransport.h"
#include "platform/Error.h"

namespace conduit::engine {

class KYVSyncDeviceManager;

// Stands in front of the host's transport. It forwards every request of the conduit, tells the history logger about
// connections and sync modes, keeps the phone's link alive while the conduit waits on the engine, and reads the
// phone's changes of a device data class into that class's record store.
//
// The keep-alive runs from the opened connection to the next request, and from the start of the mingle (while the
// engine works) to the first commit, the end of the update or the close, so that a slow engine does not let the
// phone hang up.
//
// Called on the sync thread.
class KYVSyncTransportProxy {
 public:
  // Neither is owned; both outlive the proxy.
  KYVSyncTransportProxy(SyncTransport& transport, KYVSyncDeviceManager& manager);
  KYVSyncTransportProxy(const KYVSyncTransportProxy&) = delete;
  KYVSyncTransportProxy& operator=(const KYVSyncTransportProxy&) = delete;

  void setDelegate(SyncTransportDelegate* delegate) { _transport.setDelegate(delegate); }
  SyncTransportDelegate* delegate() const { return _transport.delegate(); }

  void openConnection(Error& error);
  std::optional<Names> deviceDataClassesToSync(Error& error);
  void disableDeviceDataClass(std::string_view deviceDataClass);

  bool deviceWillSlowSyncForDeviceDataClass(std::string_view deviceDataClass, Error& error);
  void forceDeviceToSlowSyncForDeviceDataClass(std::string_view deviceDataClass, Error& error);
  bool resetDeviceForDeviceDataClass(std::string_view deviceDataClass, Error& error);
  bool deviceHasBeenResetForDeviceDataClass(std::string_view deviceDataClass);
  void deviceWillBeAskedToResetDataClass(std::string_view deviceDataClass);
  void deviceWillBeAskedToSlowSyncDataClass(std::string_view deviceDataClass);
  void deviceWillBeAskedToSyncDataClass(std::string_view deviceDataClass);

  PhoneObjects allRecordsForDeviceDataClass(std::string_view deviceDataClass, Error& error);
  PhoneObjects addedForDeviceDataClass(std::string_view deviceDataClass, Error& error);
  PhoneObjects modifiedForDeviceDataClass(std::string_view deviceDataClass, Error& error);
  Names deletedForDeviceDataClass(std::string_view deviceDataClass, Error& error);
  // Fetches the phone's objects of the class, all of them or what changed, and hands them to its store. Whatever a
  // fetch returned reaches the store, also when that fetch failed; the error is the last fetch's.
  void getChangesForDeviceDataClass(std::string_view deviceDataClass, Error& error);

  // An error when the sync must stop.
  Error willEnterMinglePhase();
  // Ends the keep-alive before the phone is written to.
  void willStartCommit() { endKeepAlive(); }
  // A send whose answers may come with the next one, or with answerSentChanges, as SyncTransport says.
  void sendAdditionsAnsweredLater(const PhoneObjects& additions, const PhoneObjects& modifications,
                                  const Names& deletions, std::string_view deviceDataClass, Error& error);
  void answerSentChanges(Error& error) { _transport.answerSentChanges(error); }
  void endOfUpdate(Error& error);
  void closeConnection(Error& error);

 private:
  void startKeepAlive();
  void endKeepAlive();
  KYVSyncHistoryLogger* historyLogger() const;
  void countRead(std::size_t objects);

  SyncTransport& _transport;
  KYVSyncDeviceManager& _manager;
  bool _keepAliveEnabled = false;
};

}  // namespace conduit::engine
