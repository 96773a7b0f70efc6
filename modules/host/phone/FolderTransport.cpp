#include "host/phone/FolderTransport.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "backend/support/Log.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"
#include "platform/Text.h"

namespace conduit::phone {
namespace fs = std::filesystem;
namespace {

// A phone that lists ten objects or more and then none has been wiped, not emptied one by one.
constexpr std::size_t WipedPhoneThreshold = 10;

const NameMap<std::string>& extensions() {
  static const NameMap<std::string> table = {{"Contacts", "vcf"}, {"Calendars", "vcs"}, {"Tasks", "vcs"}};
  return table;
}

// Raw objects are written as they came; anything else as a property list.
Bytes objectBytes(const Value& object, Error& error) {
  if (const Bytes* raw = object.bytes()) return *raw;
  return toBytes(writePropertyList(object, error));
}

// A file name as a person can read it whatever its bytes: those that are not text, or are controls, as \xNN.
std::string printableName(std::string_view name) {
  if (isPlainText(name)) return std::string(name);
  std::string shown;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    shown += byte >= 0x20 && byte < 0x7F ? std::string(1, c) : formatText("\\x%02X", static_cast<int>(byte));
  }
  return shown;
}

// A full send reads every object of the class, each file waited for by itself: a slice of them at a time is read on
// a few threads. Nothing else is done on those threads, and each file goes to a place of its own.
constexpr std::size_t FilesPerSlice = 512;
constexpr unsigned MostReadingThreads = 4;

void readFiles(const std::vector<fs::path>& paths, std::vector<Bytes>& contents, std::vector<Error>& failures) {
  std::atomic<std::size_t> next = 0;
  const auto readSome = [&] {
    for (std::size_t i = next++; i < paths.size(); i = next++) contents[i] = readFile(paths[i], failures[i]);
  };
  constexpr std::size_t FilesPerThread = 64;  // Fewer are read sooner than a thread is started.
  const std::size_t threads =
      std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1U, MostReadingThreads),
                            (paths.size() + FilesPerThread - 1) / FilesPerThread);
  std::vector<std::jthread> helpers;
  for (std::size_t started = 1; started < threads; ++started) {
    try {
      helpers.emplace_back(readSome);
    } catch (const std::system_error&) {
      break;  // No thread to be had: this one reads the rest.
    }
  }
  readSome();
}

bool isLink(const fs::path& path) {
  std::error_code failure;
  return fs::is_symlink(fs::symlink_status(path, failure));
}

}  // namespace

Error FolderTransport::linkInPlaceOfFolder(const fs::path& folder, const PhoneDefinition& phone) {
  std::vector<fs::path> places{folder / ".changelog"};
  for (const std::string& deviceDataClass : phone.deviceDataClasses()) {
    places.push_back(folder / safePathComponent(deviceDataClass));
    places.push_back(folder / ".changelog" / (safePathComponent(deviceDataClass) + ".plist"));
  }
  for (const fs::path& place : places)
    if (isLink(place))
      return phoneError(ListingError, formatText("%@ is a link; the conduit reads and writes only inside the phone "
                                                 "folder: put the folder itself there",
                                                 place.string()));
  return {};
}

FolderTransport::FolderTransport(fs::path folder, PhoneDefinition phone)
    : _folder(std::move(folder)), _phone(std::move(phone)) {}

fs::path FolderTransport::classFolder(std::string_view deviceDataClass) const {
  return _folder / safePathComponent(deviceDataClass);
}

fs::path FolderTransport::logFile(std::string_view deviceDataClass) const {
  return _folder / ".changelog" / (safePathComponent(deviceDataClass) + ".plist");
}

FolderTransport::Stamp FolderTransport::stampFrom(const FileStatus& status) {
  // On the file system clock, as the change logs have always kept it.
  const std::chrono::sys_time<std::chrono::nanoseconds> modified(std::chrono::seconds(status.modified.tv_sec) +
                                                                 std::chrono::nanoseconds(status.modified.tv_nsec));
  return Stamp{status.size, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::file_clock::from_sys(modified).time_since_epoch())
                                .count()};
}

// One look at the file for all that its stamp needs: a listing takes it for every object of the class.
std::optional<FolderTransport::Stamp> FolderTransport::stampOf(const fs::path& file) const {
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return stampFrom(FileStatus{static_cast<std::int64_t>(status.st_size), status.st_mtim});
}

// Only plain files count: dot files, links and folders are not the phone's objects. The folder is looked at once for
// all the questions of one reading of the changes; what this transport writes or removes makes it look again.
const NameMap<FolderTransport::Stamp>* FolderTransport::listing(std::string_view deviceDataClass, ClassState& state,
                                                                Error& error) {
  if (state.listed) return &*state.listed;
  const fs::path folder = classFolder(deviceDataClass);
  std::error_code failure;
  fs::directory_iterator entries(folder, failure);
  NameMap<Stamp> files;
  for (; !failure && entries != fs::directory_iterator(); entries.increment(failure)) {
    const std::string name = entries->path().filename().string();
    const std::optional<Stamp> stamp = stampOf(entries->path());
    if (!stamp || name.starts_with(".")) continue;
    if (isPlainFileName(name))
      files[name] = *stamp;
    else  // A name the computer's side cannot keep: told, and left alone, so that the rest still syncs.
      _skipped.insert(printableName(deviceDataClass) + "/" + printableName(name));
  }
  if (failure) {
    error = fileError("list", folder, failure.value());
    return nullptr;
  }
  state.listed = std::move(files);
  return &*state.listed;
}

FolderTransport::ClassState* FolderTransport::state(std::string_view deviceDataClass, Error& error) {
  if (auto* known = lookUp(_states, deviceDataClass)) return known;
  if (!contains(_phone.deviceDataClasses(), deviceDataClass)) {
    error = phoneError(BadIndexError, formatText("the phone has no data class %@", deviceDataClass));
    return nullptr;
  }
  ClassState& state = _states[std::string(deviceDataClass)];
  Error readError;
  const Bytes bytes = readFile(logFile(deviceDataClass), readError);
  if (readError) {
    // Never synced, or wiped: everything is new, and this sync is told so. The phone starts its log at once, empty,
    // as a handset keeps its record of a sync partner from the first contact: should this sync never reach its end,
    // the next one meets a phone that still holds what it held, not a wiped one whose names mean nothing.
    std::error_code failure;
    if (fs::exists(fs::symlink_status(logFile(deviceDataClass), failure))) return &state;
    if (const Error startError = writeLog(deviceDataClass, ChangeLog{}))
      QVL_LOG("the change log of %@ cannot be started: %@", deviceDataClass, startError);
    return &state;
  }
  Error parseError;
  const Value root = readPropertyList(asChars(bytes), parseError);
  if (parseError || !root.dictionary()) {
    QVL_LOG("the change log of %@ cannot be read (%@): the class counts as reset", deviceDataClass, parseError);
    return &state;
  }
  ChangeLog log;
  for (const auto& [name, stamp] : root["Objects"].entries())
    log.objects[name] = Stamp{stamp.elements().empty() ? -1 : stamp.elements()[0].int64Value(),
                              stamp.elements().size() < 2 ? -1 : stamp.elements()[1].int64Value()};
  log.next = std::max<std::int64_t>(1, root["Next"].int64Value());
  state.next = log.next;
  state.log = std::move(log);
  return &state;
}

void FolderTransport::openConnection(Error& error) {
  settle(error);
  std::error_code failure;
  if (!fs::is_directory(_folder, failure)) {
    error = phoneError(ListingError, formatText("%@ is not a phone folder", _folder.string()));
    return;
  }
  if ((error = linkInPlaceOfFolder(_folder, _phone))) return;
  // A sync killed while it wrote leaves its half-written files behind, hidden; no later one would finish them.
  removeLeftTemporaries(_folder / ".changelog");
  for (const std::string& deviceDataClass : _phone.deviceDataClasses())
    if (const std::size_t removed = removeLeftTemporaries(classFolder(deviceDataClass)))
      QVL_LOG("removed %d files left half written in %@", static_cast<long long>(removed), deviceDataClass);
}

std::optional<Names> FolderTransport::deviceDataClassesToSync(Error& error) {
  settle(error);
  Names classes;
  for (const std::string& deviceDataClass : _phone.deviceDataClasses()) {
    std::error_code failure;
    if (_disabled.contains(deviceDataClass) || !fs::is_directory(classFolder(deviceDataClass), failure)) continue;
    classes.push_back(deviceDataClass);
  }
  return classes;
}

void FolderTransport::disableDeviceDataClass(std::string_view deviceDataClass) {
  settle();
  _disabled.insert(std::string(deviceDataClass));
}

bool FolderTransport::deviceWillSlowSyncForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  (void)deviceDataClass;
  (void)error;
  return false;  // A folder always knows what changed since its log.
}

void FolderTransport::forceDeviceToSlowSyncForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  (void)deviceDataClass;
  (void)error;  // Every object can be read at any time: nothing to prepare.
}

bool FolderTransport::deviceHasBeenResetForDeviceDataClass(std::string_view deviceDataClass) {
  settle();
  Error error;
  ClassState* classState = state(deviceDataClass, error);
  if (!classState) return false;
  if (!classState->log) return true;
  if (classState->log->objects.size() < WipedPhoneThreshold) return false;
  const NameMap<Stamp>* files = listing(deviceDataClass, *classState, error);
  return files && files->empty();
}

// Wipes the class on the phone, as the computer is to fill it again.
bool FolderTransport::resetDeviceForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  settle(error);
  ClassState* classState = state(deviceDataClass, error);
  if (classState) classState->listed.reset();  // What the folder holds now, not what an earlier question saw.
  const NameMap<Stamp>* listed = classState ? listing(deviceDataClass, *classState, error) : nullptr;
  if (!listed) return false;
  const NameMap<Stamp> files = *listed;
  classState->listed.reset();
  for (const auto& [name, stamp] : files) {
    std::error_code failure;
    fs::remove(classFolder(deviceDataClass) / name, failure);
    if (failure) {
      error = fileError("remove", classFolder(deviceDataClass) / name, failure.value());
      return false;
    }
    classState->written[name] = std::nullopt;
  }
  classState->touched = true;
  return true;
}

PhoneObjects FolderTransport::read(std::string_view deviceDataClass, const NameMap<Stamp>& files, ClassState& state,
                                   Error& error) {
  PhoneObjects objects;
  const auto total = static_cast<std::uint32_t>(files.size());
  const fs::path folder = classFolder(deviceDataClass);
  for (auto slice = files.begin(); slice != files.end();) {
    std::vector<NameMap<Stamp>::const_iterator> entries;
    std::vector<fs::path> paths;
    for (; slice != files.end() && entries.size() < FilesPerSlice; ++slice) {
      entries.push_back(slice);
      paths.push_back(folder / slice->first);
    }
    std::vector<Bytes> contents(paths.size());
    std::vector<Error> failures(paths.size());
    readFiles(paths, contents, failures);
    // Taken in on this thread, in the folder's order, as the delegate expects to hear of them.
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (_delegate)
        _delegate->currentProgress(static_cast<std::uint32_t>(objects.size()), total,
                                   SyncTransportDelegate::Unit::Records, deviceDataClass);
      if (failures[i]) {
        error = failures[i];
        continue;
      }
      const auto& [name, stamp] = *entries[i];
      objects.emplace_hint(objects.end(), name, Value(std::move(contents[i])));
      state.reported[name] = stamp;
    }
  }
  state.touched = true;
  return objects;
}

PhoneObjects FolderTransport::allRecordsForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  settle(error);
  ClassState* classState = state(deviceDataClass, error);
  const NameMap<Stamp>* files = classState ? listing(deviceDataClass, *classState, error) : nullptr;
  if (!files) return {};
  // What the log lists and the folder no longer holds is gone.
  if (classState->log)
    for (const auto& [name, stamp] : classState->log->objects)
      if (!files->contains(name)) classState->reportedDeleted.insert(name);
  return read(deviceDataClass, *files, *classState, error);
}

PhoneObjects FolderTransport::addedForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  settle(error);
  ClassState* classState = state(deviceDataClass, error);
  const NameMap<Stamp>* files = classState ? listing(deviceDataClass, *classState, error) : nullptr;
  if (!files) return {};
  NameMap<Stamp> added;
  for (const auto& [name, stamp] : *files)
    if (!classState->log || !classState->log->objects.contains(name)) added[name] = stamp;
  return read(deviceDataClass, added, *classState, error);
}

PhoneObjects FolderTransport::modifiedForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  settle(error);
  ClassState* classState = state(deviceDataClass, error);
  const NameMap<Stamp>* files = classState ? listing(deviceDataClass, *classState, error) : nullptr;
  if (!files || !classState->log) return {};
  NameMap<Stamp> modified;
  for (const auto& [name, stamp] : *files)
    if (const Stamp* logged = lookUp(classState->log->objects, name); logged && !(*logged == stamp))
      modified[name] = stamp;
  return read(deviceDataClass, modified, *classState, error);
}

Names FolderTransport::deletedForDeviceDataClass(std::string_view deviceDataClass, Error& error) {
  settle(error);
  ClassState* classState = state(deviceDataClass, error);
  const NameMap<Stamp>* files = classState ? listing(deviceDataClass, *classState, error) : nullptr;
  if (!files || !classState->log) return {};
  Names deleted;
  for (const auto& [name, stamp] : classState->log->objects)
    if (!files->contains(name)) {
      deleted.push_back(name);
      classState->reportedDeleted.insert(name);
    }
  classState->touched = true;
  return deleted;
}

std::string FolderTransport::newIndex(std::string_view deviceDataClass, const Value& object, ClassState& state) {
  const std::string* known = lookUp(extensions(), deviceDataClass);
  const std::string extension = object.dictionary() ? "plist" : known ? *known : "dat";
  std::error_code failure;
  for (;;) {
    std::string name = std::to_string(state.next++) + "." + extension;
    const bool used = (state.log && state.log->objects.contains(name)) || state.written.contains(name) ||
                      fs::exists(fs::symlink_status(classFolder(deviceDataClass) / name, failure));
    if (!used) return name;
  }
}

struct FolderTransport::Storing {
  Batch batch;
  std::jthread writer;
};

bool FolderTransport::Batch::failed() const {
  return std::any_of(files.begin(), files.end(), [](const FileWrite& file) { return bool(file.error); });
}

FolderTransport::~FolderTransport() = default;

// Deletions first, then changes, then additions, each answered once, in that order. The changes and additions are
// written as one batch, so that the disk is flushed once for all of them rather than for each.
void FolderTransport::sendAdditions(const PhoneObjects& additions, const PhoneObjects& modifications,
                                    const Names& deletions, std::string_view deviceDataClass, Error& error) {
  if (!settle(error)) return;
  ClassState* classState = state(deviceDataClass, error);
  if (!classState || !_delegate) return;
  Batch batch;
  prepare(batch, additions, modifications, deletions, deviceDataClass, *classState, error);
  writeFilesAtomically(batch.files);
  answerEarly(batch);
  answerWritten(batch, error);
}

// The batch before is answered only now, while this one is written: its answers keep the engine busy meanwhile. A
// batch that failed is answered and fails this send, which then sends nothing, as the phone would stop at it.
void FolderTransport::sendAdditionsAnsweredLater(const PhoneObjects& additions, const PhoneObjects& modifications,
                                                 const Names& deletions, std::string_view deviceDataClass,
                                                 Error& error) {
  const Batch previous = takeStored();
  if (previous.failed()) return answerWritten(previous, error);
  ClassState* classState = state(deviceDataClass, error);
  if (!classState || !_delegate) return answerWritten(previous, error);
  auto storing = std::make_unique<Storing>();
  prepare(storing->batch, additions, modifications, deletions, deviceDataClass, *classState, error);
  try {
    storing->writer = std::jthread([files = &storing->batch.files] { writeFilesAtomically(*files); });
  } catch (const std::system_error&) {
    writeFilesAtomically(storing->batch.files);  // No thread to be had: written now, answered all the same later.
  }
  _storing = std::move(storing);
  answerWritten(previous, error);
  answerEarly(_storing->batch);
}

void FolderTransport::answerSentChanges(Error& error) { settle(error); }

FolderTransport::Batch FolderTransport::takeStored() {
  if (!_storing) return {};
  const std::unique_ptr<Storing> stored = std::move(_storing);
  if (stored->writer.joinable()) stored->writer.join();
  return std::move(stored->batch);
}

bool FolderTransport::settle(Error& error) {
  if (!_storing) return true;
  const Batch stored = takeStored();
  answerWritten(stored, error);
  return !stored.failed();
}

void FolderTransport::settle() {
  Error error;
  settle(error);
  if (error) QVL_LOG("a batch stored for the phone failed: %@", error);
}

void FolderTransport::prepare(Batch& batch, const PhoneObjects& additions, const PhoneObjects& modifications,
                              const Names& deletions, std::string_view deviceDataClass, ClassState& state,
                              Error& error) {
  batch.deviceDataClass = deviceDataClass;
  state.touched = true;
  state.listed.reset();
  for (const std::string& name : deletions) deleteObject(batch, name, state);

  batch.files.reserve(modifications.size() + additions.size());  // A first sync writes thousands at once.
  batch.answers.reserve(modifications.size() + additions.size());
  const fs::path folder = classFolder(deviceDataClass);
  for (const auto& [name, object] : modifications) {
    std::error_code failure;
    if (!isPlainFileName(name) || !fs::is_regular_file(fs::symlink_status(folder / name, failure))) {
      batch.early.push_back({name, name, Kind::Modification,
                             phoneError(BadIndexError, formatText("the phone no longer holds %@", name))});
      continue;
    }
    queueWrite(batch, {name, name, Kind::Modification, {}}, object, error);
  }
  for (const auto& [identifier, object] : additions)
    queueWrite(batch, {identifier, newIndex(deviceDataClass, object, state), Kind::Addition, {}}, object, error);
}

void FolderTransport::deleteObject(Batch& batch, const std::string& name, ClassState& state) {
  const fs::path file = classFolder(batch.deviceDataClass) / name;
  if (!isPlainFileName(name)) {
    batch.early.push_back(
        {name, name, Kind::Deletion, phoneError(BadIndexError, formatText("%@ names no object", name))});
    return;
  }
  std::error_code failure;
  fs::remove(file, failure);  // An object already gone is deleted all the same.
  if (failure) {
    batch.early.push_back({name, name, Kind::Deletion, fileError("remove", file, failure.value())});
    return;
  }
  state.written[name] = std::nullopt;
  batch.early.push_back({name, name, Kind::Deletion, {}});
}

void FolderTransport::queueWrite(Batch& batch, Answer answer, const Value& object, Error& error) {
  Error plistError;
  Bytes bytes = objectBytes(object, plistError);
  if (plistError) {
    answer.error = plistError;
    batch.early.push_back(std::move(answer));
    error = plistError;
    return;
  }
  batch.files.push_back(FileWrite{classFolder(batch.deviceDataClass) / answer.name, std::move(bytes), {}});
  batch.answers.push_back(std::move(answer));
}

void FolderTransport::answerEarly(const Batch& batch) {
  for (const Answer& answer : batch.early) {
    if (answer.error)
      _delegate->error(answer.error, answer.identifier, batch.deviceDataClass);
    else
      _delegate->acceptDeletion(answer.name, batch.deviceDataClass);
  }
}

void FolderTransport::answerWritten(const Batch& batch, Error& error) {
  ClassState* state = lookUp(_states, batch.deviceDataClass);
  if (!state || !_delegate) return;
  for (std::size_t i = 0; i < batch.files.size(); ++i) {
    const Answer& answer = batch.answers[i];
    if (const Error& failed = batch.files[i].error) {
      _delegate->error(failed, answer.identifier, batch.deviceDataClass);
      error = failed;
      continue;
    }
    // As written: the rename into place changes neither its size nor its time, and a second look costs a lookup of
    // the path for every object.
    const std::optional<FileStatus>& written = batch.files[i].written;
    state->written[answer.name] = written ? std::optional(stampFrom(*written)) : stampOf(batch.files[i].path);
    if (answer.kind == Kind::Addition)
      _delegate->acceptAddition(answer.identifier, answer.name, batch.deviceDataClass);
    else
      _delegate->acceptModification(answer.name, batch.deviceDataClass);
  }
}

// The log moves on to what was reported and written, and to nothing else: a change the user made meanwhile is
// reported next time.
void FolderTransport::endOfUpdate(Error& error) {
  if (!settle(error)) return;  // The phone stopped at a batch it could not store: its update does not close.
  for (auto& [deviceDataClass, classState] : _states) {
    if (!classState.touched) continue;
    ChangeLog log = classState.log.value_or(ChangeLog{});
    for (const std::string& name : classState.reportedDeleted) log.objects.erase(name);
    for (const auto& [name, stamp] : classState.reported) log.objects[name] = stamp;
    for (const auto& [name, stamp] : classState.written) {
      if (stamp)
        log.objects[name] = *stamp;
      else
        log.objects.erase(name);
    }
    log.next = std::max(log.next, classState.next);
    // Nothing came or went when it is as it was: the log on the disk says it already.
    if (log != classState.log) {
      if (Error writeError = writeLog(deviceDataClass, log)) {
        error = writeError;
        return;
      }
    }
    // Moved in: the log names every object of the class, and a copy would hold them twice.
    const std::int64_t next = log.next;
    classState = ClassState{std::move(log), {}, {}, {}, next, false};
  }
}

// The log names every object of the class, so it is written as text as it goes, some objects at a time, rather than
// built as a document or a text first. It is the property list that any reader of one takes: "Next", and "Objects",
// name to size and time.
Error FolderTransport::writeLog(std::string_view deviceDataClass, const ChangeLog& log) const {
  constexpr std::size_t PieceSize = 64 * 1024;
  std::string piece;
  piece.reserve(PieceSize + 1024);
  auto object = log.objects.begin();
  bool begun = false, ended = false;
  const auto next = [&](Error& error) -> ByteView {
    piece.clear();
    if (!begun) {
      begun = true;
      piece = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n\t<dict>\n";
      piece.append("\t\t<key>Next</key>\n\t\t<integer>").append(std::to_string(log.next));
      piece.append("</integer>\n\t\t<key>Objects</key>\n");
      piece.append(log.objects.empty() ? "\t\t<dict />\n" : "\t\t<dict>\n");
    }
    for (; object != log.objects.end() && piece.size() < PieceSize; ++object) {
      const auto& [name, stamp] = *object;
      const std::optional<std::string> key = propertyListText(name);
      if (!key) {
        error = Error(PropertyListErrorDomain, PropertyListWriteError,
                      {{LocalizedDescriptionKey, formatText("the change log cannot name the object %@", name)}});
        return {};
      }
      piece.append("\t\t\t<key>").append(*key).append("</key>\n\t\t\t<array>\n\t\t\t\t<integer>");
      piece.append(std::to_string(stamp.size)).append("</integer>\n\t\t\t\t<integer>");
      piece.append(std::to_string(stamp.modified)).append("</integer>\n\t\t\t</array>\n");
    }
    if (object == log.objects.end() && !ended) {
      ended = true;
      if (!log.objects.empty()) piece.append("\t\t</dict>\n");
      piece.append("\t</dict>\n</plist>\n");
    }
    return asBytes(piece);
  };
  std::error_code failure;
  fs::create_directories(logFile(deviceDataClass).parent_path(), failure);
  Error error;
  writeFileAtomically(logFile(deviceDataClass), next, error);
  return error;
}

void FolderTransport::closeConnection(Error& error) {
  settle(error);
  _states.clear();
}

void FolderTransport::notifyWithName(std::string_view name, const Dictionary& infos) {
  _infos.addEntries(infos);
  if (_observer) _observer(name, _infos);
}

}  // namespace conduit::phone
