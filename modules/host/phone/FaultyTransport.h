#pragma once

#include <functional>
#include <vector>

#include "api/SyncTransport.h"

// For tests: stands in front of a transport and misbehaves on request, as real phones and cables do. It can fail the
// n-th request, drop the link after the n-th stored object, refuse chosen objects, report a full memory, and give
// the phone's answers from a thread of its own (while the request waits for them). Called on the sync thread.
namespace conduit::phone {

class FaultyTransport : public SyncTransport, private SyncTransportDelegate {
 public:
  explicit FaultyTransport(SyncTransport& inner);
  ~FaultyTransport() override;

  // Counted from 1, over the requests that can fail.
  void failRequest(int number) { _failingRequest = number; }
  // The objects after the n-th are never stored, and every later request fails; with `loseLastAnswer` the n-th one
  // is stored but its answer goes down with the link.
  void dropLinkAfterStoredObjects(int count, bool loseLastAnswer = false) {
    _storedBeforeDrop = count;
    _loseLastAnswer = loseLastAnswer;
  }
  // The objects after the n-th are never stored; `cancel` runs before the phone's answers arrive, as when the user
  // stops the sync while the phone is storing. The link itself stays up.
  void cancelAfterStoredObjects(int count, std::function<void()> cancel) {
    _storedBeforeDrop = count;
    _cancel = std::move(cancel);
  }
  // The link goes down as the phone is asked which classes it syncs: no list comes, and no error with it.
  void dropLinkWhenAskedForClasses() { _dropAtClassList = true; }
  // By the identifier they are sent under: the engine's for an addition, the phone index for a change.
  void refuseObjects(NameSet identifiers) { _refused = std::move(identifiers); }
  // The number of additions the phone still has room for.
  void setFreeMemory(int objects) { _freeMemory = objects; }
  void answerFromAnotherThread(bool enabled) { _threaded = enabled; }

  int requestCount() const { return _requests; }
  // Whether objects were held back, by a dropped link or a cancel.
  bool cut() const { return _cut; }

  void setDelegate(SyncTransportDelegate* delegate) override { _delegate = delegate; }
  SyncTransportDelegate* delegate() const override { return _delegate; }

  void openConnection(Error& error) override;
  std::optional<Names> deviceDataClassesToSync(Error& error) override;
  void disableDeviceDataClass(std::string_view deviceDataClass) override;
  bool deviceWillSlowSyncForDeviceDataClass(std::string_view deviceDataClass, Error& error) override;
  void forceDeviceToSlowSyncForDeviceDataClass(std::string_view deviceDataClass, Error& error) override;
  bool resetDeviceForDeviceDataClass(std::string_view deviceDataClass, Error& error) override;
  bool deviceHasBeenResetForDeviceDataClass(std::string_view deviceDataClass) override;
  PhoneObjects allRecordsForDeviceDataClass(std::string_view deviceDataClass, Error& error) override;
  PhoneObjects addedForDeviceDataClass(std::string_view deviceDataClass, Error& error) override;
  PhoneObjects modifiedForDeviceDataClass(std::string_view deviceDataClass, Error& error) override;
  Names deletedForDeviceDataClass(std::string_view deviceDataClass, Error& error) override;
  void sendAdditions(const PhoneObjects& additions, const PhoneObjects& modifications, const Names& deletions,
                     std::string_view deviceDataClass, Error& error) override;
  void endOfUpdate(Error& error) override;
  void closeConnection(Error& error) override;

  Error willEnterMinglePhase() override { return _inner.willEnterMinglePhase(); }
  bool isKindOfClass(std::string_view className) const override { return _inner.isKindOfClass(className); }
  Error error() const override { return _inner.error(); }
  void setError(const Error& error) override { _inner.setError(error); }
  void notifyWithName(std::string_view name, const Dictionary& infos) override { _inner.notifyWithName(name, infos); }
  void removeInfoForKey(std::string_view key) override { _inner.removeInfoForKey(key); }

 private:
  // Whether the request may go on; otherwise `error` says why not.
  bool admit(Error& error);

  void currentProgress(std::uint32_t current, std::uint32_t total, Unit unit) override;
  void currentProgress(std::uint32_t current, std::uint32_t total, Unit unit,
                       std::string_view deviceDataClass) override;
  void setTavoxStatus(std::string_view status) override;
  void acceptAddition(std::string_view identifier, std::string_view newPhoneIndex,
                      std::string_view deviceDataClass) override;
  void acceptModification(std::string_view phoneIndex, std::string_view deviceDataClass) override;
  void acceptDeletion(std::string_view phoneIndex, std::string_view deviceDataClass) override;
  void error(const Error& reason, std::string_view identifier, std::string_view deviceDataClass) override;
  bool recordExistWithIdentifier(std::string_view phoneIndex, std::string_view deviceDataClass) override;
  Value extraPropertiesCapabilitiesForDeviceDataClass(std::string_view deviceDataClass) override;
  Value capabilitiesForDeviceDataClass(std::string_view deviceDataClass) override;

  void answer(std::function<void(SyncTransportDelegate&)> answer);
  void deliverAnswers();

  SyncTransport& _inner;
  SyncTransportDelegate* _delegate = nullptr;
  int _requests = 0;
  int _failingRequest = 0;
  int _storedBeforeDrop = -1;
  int _stored = 0;
  int _freeMemory = -1;
  bool _dropped = false;
  bool _dropAtClassList = false;
  bool _cut = false;
  bool _loseLastAnswer = false;
  bool _threaded = false;
  NameSet _refused;
  std::function<void()> _cancel;
  std::vector<std::function<void(SyncTransportDelegate&)>> _answers;
};

}  // namespace conduit::phone
