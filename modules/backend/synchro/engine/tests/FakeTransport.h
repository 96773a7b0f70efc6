/*
 * Answers device queries at once with fixed, mostly empty results and leaves the Error arguments
 * untouched, while the operation's calls land in two public fields that a test reads afterwards.
 */
#pragma once

#include "api/SyncTransport.h"

namespace conduit::engine::testing {

// A transport for a driver whose device manager is a fake: only the operation's side is used, and it keeps the
// notifications and the outcome.
class FakeTransport : public SyncTransport {
 public:
  void setDelegate(SyncTransportDelegate*) override {}
  SyncTransportDelegate* delegate() const override { return nullptr; }
  void openConnection(Error&) override {}
  // The optional is engaged but holds no names, which a caller can tell apart from std::nullopt.
  std::optional<Names> deviceDataClassesToSync(Error&) override { return Names{}; }
  void disableDeviceDataClass(std::string_view) override {}
  bool deviceWillSlowSyncForDeviceDataClass(std::string_view, Error&) override { return false; }
  void forceDeviceToSlowSyncForDeviceDataClass(std::string_view, Error&) override {}
  // Reports success without recording it, so the query below still answers false after a reset.
  bool resetDeviceForDeviceDataClass(std::string_view, Error&) override { return true; }
  bool deviceHasBeenResetForDeviceDataClass(std::string_view) override { return false; }
  PhoneObjects allRecordsForDeviceDataClass(std::string_view, Error&) override { return {}; }
  PhoneObjects addedForDeviceDataClass(std::string_view, Error&) override { return {}; }
  PhoneObjects modifiedForDeviceDataClass(std::string_view, Error&) override { return {}; }
  Names deletedForDeviceDataClass(std::string_view, Error&) override { return {}; }
  void sendAdditions(const PhoneObjects&, const PhoneObjects&, const Names&, std::string_view, Error&) override {}
  void endOfUpdate(Error&) override {}
  void closeConnection(Error&) override {}

  Error error() const override { return outcome; }
  // The last call wins: a later error replaces an earlier one, and an empty Error clears it.
  void setError(const Error& error) override { outcome = error; }
  // The name is dropped, so a test can tell notifications apart by their infos and their order
  // alone.
  void notifyWithName(std::string_view, const Dictionary& infos) override { notifications.push_back(infos); }
  void removeInfoForKey(std::string_view) override {}

  Error outcome;
  std::vector<Dictionary> notifications;
};

}  // namespace conduit::engine::testing
