#include "backend/Nardle2/async/PerformPool.h"
#include "backend/services/KYVActiveService.h"
#include "backend/support/Assert.h"
#include "backend/support/Crash.h"
#include "backend/support/Log.h"
#include "platform/RunLoop.h"

namespace conduit::services {
namespace {

constexpr char DeactivateSelector[] = "_deactivateFunctionalState";

}  // namespace

void KYVActiveService::checkMainThread(const char* method) const {
  if (RunLoop::isMainThread()) return;
  QVL_LOG("%s (for <%@ %@>) called in a non main thread. Stack trace:\n%@", method, serviceClass(),
          describeAddress(this), kyvSymbolsForCurrentThreadStack());
}

Names KYVActiveService::functionalStateDependencies() {
  checkMainThread("functionalStateDependencies");
  if (!_dependencyNames) _dependencyNames = dependencies();
  return *_dependencyNames;
}

void KYVActiveService::retainFunctionalState() {
  checkMainThread("retainFunctionalState");
  setFunctionalRetainCount(_functionalRetainCount + 1);
}

void KYVActiveService::releaseFunctionalState() {
  checkMainThread("releaseFunctionalState");
  KYV_ASSERT_MESSAGE(_functionalRetainCount > 0, "Service %@ released too much", nameForMessages());
  setFunctionalRetainCount(_functionalRetainCount - 1);
}

// The first user activates the service; the last one lets it go at the end of the current unit of work, so that a
// user that comes straight back finds it still active.
void KYVActiveService::setFunctionalRetainCount(std::uint32_t count) {
  checkMainThread("setFunctionalRetainCount:");
  const std::uint32_t current = _functionalRetainCount;
  if (count == current) return;
  KYV_ASSERT_MESSAGE(count == current + 1 || count + 1 == current,
                     "Service %@ tries to change its functional retain count from %u to %u", nameForMessages(), current,
                     count);
  if (count != 0 && current != 0) {
    _functionalRetainCount = count;
    return;
  }
  if (count == 0) {
    _functionalRetainCount = 0;
    _hasToCleanFunctionalState = true;
    async::performSelectorDelayed(this, DeactivateSelector, [this] { _deactivateFunctionalState(); });
    for (const std::string& name : functionalStateDependencies())
      if (KYVActiveService* dependency = serviceNamed(name)) dependency->releaseFunctionalState();
    return;
  }
  async::cancelDelayedPerformWithTarget(this, DeactivateSelector);
  _functionalRetainCount = 1;
  if (_hasToCleanFunctionalState)
    _hasToCleanFunctionalState = false;
  else
    activateFunctionalState();
  for (const std::string& name : functionalStateDependencies())
    if (KYVActiveService* dependency = serviceNamed(name)) dependency->retainFunctionalState();
}

void KYVActiveService::_deactivateFunctionalState() {
  if (!_hasToCleanFunctionalState) return;
  async::cancelDelayedPerformWithTarget(this, DeactivateSelector);
  _hasToCleanFunctionalState = false;
  deactivateFunctionalState();
}

void KYVActiveService::setIsUpdating(bool updating) {
  if (updating == _isUpdating) return;
  serviceWillChangeValueForKey("isUpdating");
  _isUpdating = updating;
  serviceDidChangeValueForKey("isUpdating");
  if (updating)
    retainFunctionalState();
  else
    releaseFunctionalState();
}

Error KYVActiveService::lockFunctionalStateForService(KYVActiveService& requester) {
  if (_lockRequestRunning) {
    QVL_LOG("Trying to acquire lock re-entrance error");
    return Error(LockRequestErrorDomain, 1);
  }
  _lockRequestRunning = true;
  Error result;
  if (_lockHolder == &requester) {
    QVL_LOG("Increasing locking count for %@", requester.nameForMessages());
    ++_lockCount;
  } else {
    if (_lockHolder) {
      if ((result = _lockHolder->serviceClaimsLock(*this))) {
        QVL_LOG("Can't give lock to %@ because %@ retains the lock. Error:\n%@", requester.nameForMessages(),
                _lockHolder->nameForMessages(), result);
      } else {
        QVL_LOG("Automatic unlocking for %@", _lockHolder->nameForMessages());
      }
    }
    if (!result) {
      QVL_LOG("Locking for %@", requester.nameForMessages());
      _lockCount = 1;
      _lockHolder = &requester;
    }
  }
  // Also after a refusal: a refused request must not leave the service refusing every later one.
  _lockRequestRunning = false;
  return result;
}

Error KYVActiveService::serviceClaimsLock(KYVActiveService& /*requester*/) {
  if (_functionalRetainCount == 0) {
    _deactivateFunctionalState();
    return {};
  }
  QVL_LOG("Claiming automatic unlock while we are still retaining our functional count");
  return Error(LockErrorDomain, 1);
}

void KYVActiveService::unlockFunctionalStateForService(KYVActiveService& requester) {
  KYV_ASSERT_MESSAGE(_lockHolder == &requester, "Trying to unlock %@ for %@ while it was locked by %@",
                     nameForMessages(), requester.nameForMessages(),
                     _lockHolder ? _lockHolder->nameForMessages() : "(null)");
  KYV_ASSERT_MESSAGE(_lockCount >= 1, "Trying to unlock %@ for %@ too many times", nameForMessages(),
                     requester.nameForMessages());
  QVL_LOG("Unlocking service for %@ (lockCount: %i)", requester.nameForMessages(), _lockCount);
  if (--_lockCount > 0) return;
  _lockHolder = nullptr;
  if (_lockRequestRunning) return;
  QVL_LOG("Finalizing unlocking");
  finalizeUnlocking();
}

}  // namespace conduit::services
