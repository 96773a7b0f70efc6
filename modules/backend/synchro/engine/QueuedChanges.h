#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "api/SyncTransport.h"
#include "backend/synchro/engine/DataClassAcker.h"
#include "backend/synchro/engine/StorePart.h"
#include "platform/Error.h"
#include "platform/Value.h"

namespace conduit::engine {

class KYVSyncDataClassStore;
class KYVSyncTransportProxy;

// The engine's changes for the phone of one device data class: written as phone objects and kept until the next
// commit, then sent, and kept as what was sent until the phone answers each. It knows, for every change, who is to be
// told the answer, and what the file is to hold once the phone took it.
//
// Part of a record store, which owns it. Queuing and committing run on the sync thread; the answers, which take what
// it holds (PhoneAnswers), on the transport's thread while the sync thread waits for it. It takes no lock.
class QueuedChanges : StorePart {
 public:
  // The sync error of a change that the phone's dialect cannot express.
  static constexpr int ContentRefusalCode = 5000;

  // The store, its file and the driver outlive it.
  QueuedChanges(KYVSyncDataClassStore& store, RecordStoreFile& file, DeviceSideDriver& driver);

  // For the store's opening, closing and end.
  void beginConnection();
  void forgetDeleteAdds();
  void forgetUnanswered();
  void warnUnanswered() const;
  void invalidate();

  // Changes for the phone, as the store's calls of the same names say.
  void addRecordOnDevice(Dictionary record, std::string_view identifier, DataClassAcker& delegate);
  void modifyRecordOnDevice(const Dictionary& record, std::string_view key, DataClassAcker& delegate);
  void deleteRecordOnDeviceWithRecordIdentifier(std::string_view key, DataClassAcker& delegate);
  void deleteAddRecordOnDevice(const Dictionary& record, std::string_view key, DataClassAcker& delegate);
  void commitOnPhoneForTransport(KYVSyncTransportProxy& transport, Error& error);
  int _numberOfChangesToCommit() const;
  // Whether what is queued would fill a batch of its own: sent now, it leaves memory as the phone answers it.
  bool fillsABatch() const;
  bool hasSentChanges() const { return _toAdd + _toModify + _toDelete > 0; }
  bool allSentChangesAnswered() const { return _sendIDs.empty(); }

 private:
  friend class PhoneAnswers;

  // Where a change for the phone stands: queued for the next commit, or sent and awaiting its answer.
  enum class Queued { None, Addition, Modification, Irrelevant, Deletion, Sent };
  // The key and the delegate of a modification that travels as a delete-and-add.
  struct DeleteAdd {
    std::string key;
    DataClassAcker* delegate;
  };

  Queued queuedChange(std::string_view identifier) const;
  void dropQueued(std::string_view identifier);
  std::optional<Value> encode(const Dictionary& record);
  void refuseAtOnce(const Dictionary& record, std::string_view identifier, DataClassAcker& delegate);
  std::string queuedTemporaryFor(std::string_view key) const;
  void queueScheduledDeletions();
  void acknowledgeIrrelevantChanges();
  void countSent();
  void sendInBatches(KYVSyncTransportProxy& transport, Names deletions, PhoneObjects& modifications,
                     PhoneObjects& additions, Error& error);
  // What an answer takes of a change: its delegate, that it was sent, the delete-and-add it belongs to.
  DataClassAcker* takeDelegate(std::string_view identifier);
  bool takeSent(std::string_view identifier);
  std::optional<DeleteAdd> takeDeleteAdd(std::string_view temporary);
  NameMap<DataClassAcker*> _perRecordDelegate;
  PhoneObjects _added;
  PhoneObjects _modified;
  Names _irrelevantChanges;
  Names _deleted;
  NameSet _sendIDs;
  NameMap<Dictionary> _prestoreAddOrModified;
  NameSet _prestoreDeleted;
  std::int32_t _toAdd = 0, _toModify = 0, _toDelete = 0;
  std::size_t _queuedBytes = 0;  // Of the objects queued since the last commit, replaced ones included.
  NameMap<std::string> _deleteAddUIDMapping;
  NameMap<DataClassAcker*> _deleteAddDelegateMapping;
  NameSet _deleteAddOldKeys;  // Sent for deletion as the old half of a delete-and-add.
};

}  // namespace conduit::engine
