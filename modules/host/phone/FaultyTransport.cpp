/*
 * Passes each request on to an inner transport and relays what that transport reports back,
 * bending both on the way. Requests that take an Error first go through admit, which counts them
 * and turns them down once the link is dropped. The object is also the inner transport's delegate:
 * answers about objects are queued and reach the real delegate at the end of sendAdditions, while
 * progress, status and queries go straight through. The count of stored objects runs on from one
 * send to the next.
 */
#include "host/phone/FaultyTransport.h"

#include <thread>
#include <utility>

#include "host/phone/PhonePlist.h"
#include "platform/Format.h"

namespace conduit::phone {

// The inner transport is held by reference and must outlive this object, whose destructor still
// calls it.
FaultyTransport::FaultyTransport(SyncTransport& inner) : _inner(inner) { _inner.setDelegate(this); }

FaultyTransport::~FaultyTransport() { _inner.setDelegate(nullptr); }

bool FaultyTransport::admit(Error& error) {
  // Counted before either check, so requests turned down after a drop still add to requestCount.
  ++_requests;
  if (_dropped) {
    error = phoneError(LinkDroppedError, "the link to the phone was lost");
    return false;
  }
  // Matches once: with 3 set, the third request fails and the fourth goes through. The default 0
  // never matches, as the count is already 1 here.
  if (_requests == _failingRequest) {
    error = phoneError(InjectedError, formatText("request %d failed", _requests));
    return false;
  }
  return true;
}

void FaultyTransport::openConnection(Error& error) {
  if (admit(error)) _inner.openConnection(error);
}

std::optional<Names> FaultyTransport::deviceDataClassesToSync(Error& error) {
  if (!admit(error)) return std::nullopt;
  if (!_dropAtClassList) return _inner.deviceDataClassesToSync(error);
  // The error stays untouched, so an empty optional is the only sign here; the next request that
  // asks admit gets LinkDroppedError.
  _dropped = true;
  return std::nullopt;
}

// With no Error to report through, this is neither counted nor stopped by a dropped link.
void FaultyTransport::disableDeviceDataClass(std::string_view deviceDataClass) {
  _inner.disableDeviceDataClass(deviceDataClass);
}

bool FaultyTransport::deviceWillSlowSyncForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  return admit(error) && _inner.deviceWillSlowSyncForDeviceDataClass(deviceDataClass, error);
}

void FaultyTransport::forceDeviceToSlowSyncForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  if (admit(error)) _inner.forceDeviceToSlowSyncForDeviceDataClass(deviceDataClass, error);
}

bool FaultyTransport::resetDeviceForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  return admit(error) && _inner.resetDeviceForDeviceDataClass(deviceDataClass, error);
}

bool FaultyTransport::deviceHasBeenResetForDeviceDataClass(std::string_view deviceDataClass) {
  return _inner.deviceHasBeenResetForDeviceDataClass(deviceDataClass);
}

// A request turned down gives an empty result, which only the error tells apart from a class
// without objects.
PhoneObjects FaultyTransport::allRecordsForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  return admit(error) ? _inner.allRecordsForDeviceDataClass(deviceDataClass, error) : PhoneObjects{};
}

PhoneObjects FaultyTransport::addedForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  return admit(error) ? _inner.addedForDeviceDataClass(deviceDataClass, error) : PhoneObjects{};
}

PhoneObjects FaultyTransport::modifiedForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  return admit(error) ? _inner.modifiedForDeviceDataClass(deviceDataClass, error) : PhoneObjects{};
}

Names FaultyTransport::deletedForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  return admit(error) ? _inner.deletedForDeviceDataClass(deviceDataClass, error) : Names{};
}

void FaultyTransport::sendAdditions(const PhoneObjects& additions, const PhoneObjects& modifications,
                                    const Names& deletions, std::string_view deviceDataClass, Error& error) {
  if (!admit(error)) return;
  const std::string dataClass(deviceDataClass);
  PhoneObjects passedAdditions, passedModifications;
  bool cut = false;
  // Changes are stored before additions, so the link drops among them in that order.
  const auto pass = [&](const PhoneObjects& objects, PhoneObjects& passed, bool isAddition) {
    for (const auto& [identifier, object] : objects) {
      // Tested before the memory and the link limit, so a refused object uses up neither and is
      // answered even after the cut.
      if (_refused.contains(identifier)) {
        answer([=, identifier = identifier](SyncTransportDelegate& delegate) {
          delegate.error(phoneError(RefusedError, "the phone refused the object"), identifier, dataClass);
        });
        continue;
      }
      // Only additions need room. With 1 free, the first addition takes it to 0 and the second is
      // answered with MemoryFullError; the default -1 never gets to 0 and means no limit.
      if (isAddition && _freeMemory == 0) {
        answer([=, identifier = identifier](SyncTransportDelegate& delegate) {
          delegate.error(phoneError(MemoryFullError, "the phone's memory is full"), identifier, dataClass);
        });
        continue;
      }
      if (_storedBeforeDrop >= 0 && _stored >= _storedBeforeDrop) {
        cut = true;  // Never stored, never answered.
        continue;
      }
      if (isAddition && _freeMemory > 0) --_freeMemory;
      ++_stored;
      passed[identifier] = object;
      // Cuts at the n-th object even when none follows it. With a limit of 2, two changes and one
      // addition, both changes pass, the second sets the cut, and the addition is held back.
      if (_stored == _storedBeforeDrop) cut = true;
    }
  };
  pass(modifications, passedModifications, false);
  pass(additions, passedAdditions, true);
  // Deletions go down whole, whatever the cut. Answers the inner transport gives during this call
  // are queued behind the refusals above.
  _inner.sendAdditions(passedAdditions, passedModifications, deletions, deviceDataClass, error);
  if (cut) {
    _cut = true;
    if (_cancel) {
      // Emptied before it is called, so it runs once; the limit is then lifted and later sends
      // store everything.
      std::exchange(_cancel, nullptr)();
      _storedBeforeDrop = -1;
    } else {
      _dropped = true;
      // Must come after the inner send, which queues the answers for stored objects last, and
      // before delivery.
      if (_loseLastAnswer && !_answers.empty()) _answers.pop_back();
      // An error the inner transport has already set is kept.
      if (!error) error = phoneError(LinkDroppedError, "the link to the phone was lost");
    }
  }
  deliverAnswers();
}

void FaultyTransport::endOfUpdate(Error& error) {
  if (admit(error)) _inner.endOfUpdate(error);
}

void FaultyTransport::closeConnection(Error& error) {
  if (admit(error)) _inner.closeConnection(error);
}

void FaultyTransport::answer(std::function<void(SyncTransportDelegate&)> answer) {
  _answers.push_back(std::move(answer));
}

// All before the send returns, as a phone's answers are; from another thread when asked.
void FaultyTransport::deliverAnswers() {
  std::vector<std::function<void(SyncTransportDelegate&)>> answers;
  // Taken out first, so an answer queued during delivery does not disturb the loop; without a
  // delegate they are discarded.
  answers.swap(_answers);
  if (!_delegate) return;
  const auto deliver = [&] {
    for (const auto& answer : answers) answer(*_delegate);
  };
  if (!_threaded) return deliver();
  std::thread other(deliver);
  // The delegate is called off the sync thread, but never while that thread is running on.
  other.join();
}

void FaultyTransport::currentProgress(std::uint32_t current, std::uint32_t total, Unit unit) {
  if (_delegate) _delegate->currentProgress(current, total, unit);
}

void FaultyTransport::currentProgress(std::uint32_t current, std::uint32_t total, Unit unit,
                                      std::string_view deviceDataClass) {
  if (_delegate) _delegate->currentProgress(current, total, unit, deviceDataClass);
}

void FaultyTransport::setTavoxStatus(std::string_view status) {
  if (_delegate) _delegate->setTavoxStatus(status);
}

void FaultyTransport::acceptAddition(std::string_view identifier, std::string_view newPhoneIndex,
                                     std::string_view deviceDataClass) {
  // The views may not outlast this call, so the queued answer owns copies of the strings.
  answer([identifier = std::string(identifier), index = std::string(newPhoneIndex),
          dataClass = std::string(deviceDataClass)](SyncTransportDelegate& delegate) {
    delegate.acceptAddition(identifier, index, dataClass);
  });
}

void FaultyTransport::acceptModification(std::string_view phoneIndex, std::string_view deviceDataClass) {
  answer([index = std::string(phoneIndex), dataClass = std::string(deviceDataClass)](SyncTransportDelegate& delegate) {
    delegate.acceptModification(index, dataClass);
  });
}

void FaultyTransport::acceptDeletion(std::string_view phoneIndex, std::string_view deviceDataClass) {
  answer([index = std::string(phoneIndex), dataClass = std::string(deviceDataClass)](SyncTransportDelegate& delegate) {
    delegate.acceptDeletion(index, dataClass);
  });
}

void FaultyTransport::error(const Error& reason, std::string_view identifier, std::string_view deviceDataClass) {
  answer([reason, identifier = std::string(identifier), dataClass = std::string(deviceDataClass)](
             SyncTransportDelegate& delegate) { delegate.error(reason, identifier, dataClass); });
}

// Needs a result at once, so it cannot be queued; without a delegate no record exists.
bool FaultyTransport::recordExistWithIdentifier(std::string_view phoneIndex, std::string_view deviceDataClass) {
  return _delegate && _delegate->recordExistWithIdentifier(phoneIndex, deviceDataClass);
}

Value FaultyTransport::extraPropertiesCapabilitiesForDeviceDataClass(std::string_view deviceDataClass) {
  return _delegate ? _delegate->extraPropertiesCapabilitiesForDeviceDataClass(deviceDataClass) : Value();
}

Value FaultyTransport::capabilitiesForDeviceDataClass(std::string_view deviceDataClass) {
  return _delegate ? _delegate->capabilitiesForDeviceDataClass(deviceDataClass) : Value();
}

}  // namespace conduit::phone
