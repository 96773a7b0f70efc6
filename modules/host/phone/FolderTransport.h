#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "api/SyncTransport.h"
#include "host/phone/PhonePlist.h"
#include "platform/Files.h"

// A folder as a phone: one folder per device data class, one file per object, the file name being the phone index.
// What the phone has already reported is kept in `.changelog/`, which moves on only when an update ends, so an
// interrupted sync reports the same changes again. The log is started, empty, when a sync first meets the class, so
// only a phone never synced, or wiped, is without one. The conduit's own writes are never reported back.
// Called on the sync thread; each request does its work before it returns, but for a send answered later: that one
// stores its files on a thread of its own, as a phone does while the computer prepares what comes next, and answers
// once they are all on the disk, with the next request. A full send reads its files on a few threads of its own,
// which do nothing else and are done before the request returns.
namespace conduit::phone {

class FolderTransport : public SyncTransport {
 public:
  FolderTransport(std::filesystem::path folder, PhoneDefinition phone);
  FolderTransport(const FolderTransport&) = delete;
  FolderTransport& operator=(const FolderTransport&) = delete;
  // Waits for the files it is storing; their answers are lost with it, as with a link that goes down.
  ~FolderTransport() override;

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
  void sendAdditionsAnsweredLater(const PhoneObjects& additions, const PhoneObjects& modifications,
                                  const Names& deletions, std::string_view deviceDataClass, Error& error) override;
  void answerSentChanges(Error& error) override;
  void endOfUpdate(Error& error) override;
  void closeConnection(Error& error) override;

  Error error() const override { return _error; }
  void setError(const Error& error) override { _error = error; }
  void notifyWithName(std::string_view name, const Dictionary& infos) override;
  void removeInfoForKey(std::string_view key) override { _infos.remove(key); }

  // Sees every notification, with all the infos posted so far.
  void setNotificationObserver(std::function<void(std::string_view name, const Dictionary& infos)> observer) {
    _observer = std::move(observer);
  }
  const std::filesystem::path& folder() const { return _folder; }

  // A class folder or change log that is a link would have the phone read, write and delete elsewhere: an error
  // that names it, or none.
  static Error linkInPlaceOfFolder(const std::filesystem::path& folder, const PhoneDefinition& phone);
  // The files of the class folders that were not taken as objects because their names cannot be a phone's index,
  // as "Contacts/name", with the bytes that are no text shown as \xNN.
  const NameSet& skippedFiles() const { return _skipped; }

 private:
  struct Stamp {
    std::int64_t size = 0;
    std::int64_t modified = 0;  // Nanoseconds.
    bool operator==(const Stamp&) const = default;
  };
  struct ChangeLog {
    NameMap<Stamp> objects;
    std::int64_t next = 1;  // Names of new objects are never used twice.
    bool operator==(const ChangeLog&) const = default;
  };
  // What one class has done during this connection.
  struct ClassState {
    std::optional<ChangeLog> log;  // As the last update left it; none when it is missing.
    NameMap<Stamp> reported;
    NameSet reportedDeleted;
    NameMap<std::optional<Stamp>> written;
    std::int64_t next = 1;
    bool touched = false;
    std::optional<NameMap<Stamp>> listed;  // The folder as it was last looked at, until this transport changes it.
  };

  std::filesystem::path classFolder(std::string_view deviceDataClass) const;
  std::filesystem::path logFile(std::string_view deviceDataClass) const;
  ClassState* state(std::string_view deviceDataClass, Error& error);
  const NameMap<Stamp>* listing(std::string_view deviceDataClass, ClassState& state, Error& error);
  PhoneObjects read(std::string_view deviceDataClass, const NameMap<Stamp>& files, ClassState& state, Error& error);
  std::string newIndex(std::string_view deviceDataClass, const Value& object, ClassState& state);
  Error writeLog(std::string_view deviceDataClass, const ChangeLog& log) const;
  // What a change is answered with: `error` when it failed before anything was written.
  enum class Kind { Addition, Modification, Deletion };
  struct Answer {
    std::string identifier;
    std::string name;
    Kind kind;
    Error error;
  };
  // One send: the answers known before anything is written (deletions, refusals), then the changes and additions,
  // each with the file it becomes, written together.
  struct Batch {
    std::string deviceDataClass;
    std::vector<Answer> early;
    std::vector<Answer> answers;
    std::vector<FileWrite> files;
    bool failed() const;
  };
  // A batch being written on a thread of its own; nothing else touches its files until the thread is joined.
  struct Storing;
  static Stamp stampFrom(const FileStatus& status);
  std::optional<Stamp> stampOf(const std::filesystem::path& file) const;
  // Deletes what the batch deletes and queues its files, noting every answer; a refused object is also the
  // request's error.
  void prepare(Batch& batch, const PhoneObjects& additions, const PhoneObjects& modifications, const Names& deletions,
               std::string_view deviceDataClass, ClassState& state, Error& error);
  void deleteObject(Batch& batch, const std::string& name, ClassState& state);
  void queueWrite(Batch& batch, Answer answer, const Value& object, Error& error);
  // The batch stored last, once its files are written, and no longer this transport's.
  Batch takeStored();
  // Gives the answers, in the order the changes came; a failed write is also the request's error.
  void answerEarly(const Batch& batch);
  void answerWritten(const Batch& batch, Error& error);
  // Answers what is still being stored before a request of another kind: false, with the error, if it failed.
  bool settle(Error& error);
  void settle();

  std::filesystem::path _folder;
  PhoneDefinition _phone;
  SyncTransportDelegate* _delegate = nullptr;
  NameSet _disabled;
  NameMap<ClassState> _states;
  Error _error;
  Dictionary _infos;
  std::function<void(std::string_view, const Dictionary&)> _observer;
  NameSet _skipped;
  std::unique_ptr<Storing> _storing;
};

}  // namespace conduit::phone
