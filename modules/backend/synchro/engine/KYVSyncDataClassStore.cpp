#include "backend/synchro/engine/KYVSyncDataClassStore.h"

#include "backend/support/Assert.h"
#include "backend/support/Log.h"
#include "platform/Exception.h"

namespace conduit::engine {

namespace {

// The name becomes a file name: it may not leave the persistence folder, nor hide as a dot file.
bool isPlainFileName(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find_first_of(std::string_view("/\\\0", 3)) == name.npos;
}

}  // namespace

KYVSyncDataClassStore::KYVSyncDataClassStore(std::string name, DeviceSideDriver& driver)
    : _file(std::move(name), driver),
      _changes(*this, _file, driver),
      _queue(*this, _file, driver),
      _answers(*this, _file, _queue, driver) {
  if (!isPlainFileName(dataClassName()))
    raiseInvalidArgument("fix the phone description: the data class \"%@\" cannot name a file", dataClassName());
}

KYVSyncDataClassStore::~KYVSyncDataClassStore() {
  // A store left open belongs to a sync that was torn down by an exception: it keeps the file as it found it.
  if (isOpen()) {
    QVL_LOG("unsetup was not called before deallocation of %@", dataClassName());
    rollbackInClient();
  }
}

RecordStoreManager& KYVSyncDataClassStore::dataClassManager() const {
  KYV_ASSERT_MESSAGE(_manager, "_manager");
  return *_manager;
}

std::string KYVSyncDataClassStore::standardDataClassName() const { return dataClassManager().standardDataClassName(); }

// What one connection saw, sent and was answered starts afresh; the file keeps the rest.
bool KYVSyncDataClassStore::loadFromClient(Error& error) {
  KYV_ASSERT_MESSAGE(!isOpen(), "the store of %@ is already open", dataClassName());
  _queue.forgetUnanswered();
  _changes.beginConnection();
  if (!_file.loadFromClient(error)) return false;
  _queue.beginConnection();
  return true;
}

bool KYVSyncDataClassStore::saveInClient(Error& error) {
  _queue.forgetDeleteAdds();
  if (_file.isOpen()) {
    _queue.warnUnanswered();
    _queue.forgetUnanswered();
  }
  return _file.saveInClient(error);
}

void KYVSyncDataClassStore::rollbackInClient() {
  _queue.forgetDeleteAdds();
  _queue.forgetUnanswered();
  _file.rollbackInClient();
}

void KYVSyncDataClassStore::invalidate() {
  _queue.invalidate();
  _parser.reset();
  _manager = nullptr;
}

}  // namespace conduit::engine
