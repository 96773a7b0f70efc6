#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "api/SyncTransport.h"
#include "host/phone/PhonePlist.h"
#include "platform/Files.h"

// A folder as a phone: one folder per device data class, one file per object, the file name being the phone index.
// What the phone has already reported is kept in `.changelog/`, which moves on only when an update ends, so an
// interrupted sync reports the same changes again. The log is started, empty, when a sync first meets the class, so
// only a phone never synced, or wiped, is without one. The conduit's own writes are never reported back.
// Called on the sync thread; each request does its work before it returns. A full send reads its files on a few
// threads of its own, which do nothing else and are done before the request returns.
namespace conduit::phone {

class FolderTransport : public SyncTransport {
 public:
  FolderTransport(std::filesystem::path folder, PhoneDefinition phone);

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
  static std::string logText(const ChangeLog& log, Error& error);
  Error writeLog(std::string_view deviceDataClass, const ChangeLog& log) const;
  // What a written change or addition is answered with.
  struct Answer {
    std::string identifier;
    std::string name;
    bool isAddition;
  };
  // The changes and additions of one request, each with the file it becomes, written together.
  struct Batch {
    std::vector<Answer> answers;
    std::vector<FileWrite> files;
  };
  static Stamp stampFrom(const FileStatus& status);
  std::optional<Stamp> stampOf(const std::filesystem::path& file) const;
  // Each answers the delegate, at once or once the batch is written; a failed write is also the request's error.
  void deleteObject(const std::string& name, std::string_view deviceDataClass, ClassState& state);
  void queueWrite(Batch& batch, Answer answer, const Value& object, std::string_view deviceDataClass, Error& error);
  void writeAndAnswer(Batch& batch, std::string_view deviceDataClass, ClassState& state, Error& error);

  std::filesystem::path _folder;
  PhoneDefinition _phone;
  SyncTransportDelegate* _delegate = nullptr;
  NameSet _disabled;
  NameMap<ClassState> _states;
  Error _error;
  Dictionary _infos;
  std::function<void(std::string_view, const Dictionary&)> _observer;
  NameSet _skipped;
};

}  // namespace conduit::phone
