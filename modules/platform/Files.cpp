#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <memory>
#include <system_error>

#include "platform/Format.h"
#include "platform/UUID.h"

namespace conduit::inline platform {
namespace {

// Closes the descriptor it holds when it goes, for the paths that fail half way.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) : _descriptor(descriptor) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (_descriptor >= 0) ::close(_descriptor);
  }

  int get() const { return _descriptor; }
  bool isOpen() const { return _descriptor >= 0; }
  // Answers the errno of a failed close, which can be the first word of a failed write.
  int close() {
    const int result = ::close(_descriptor);
    _descriptor = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int _descriptor;
};

int writeAll(int descriptor, ByteView bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return 0;
}

enum class Flush { Now, Later };

// Zero, or the errno of the first step that failed; `action` then names it. `written`, when given, gets the file's
// status once its bytes are in, if it can be had.
int fillAndClose(Descriptor& file, ByteView bytes, Flush flush, std::string_view& action,
                 std::optional<FileStatus>* written) {
  action = "write";
  if (const int failure = writeAll(file.get(), bytes)) return failure;
  action = "sync";
  if (flush == Flush::Now && ::fsync(file.get()) != 0) return errno;
  if (struct stat status{}; written && ::fstat(file.get(), &status) == 0)
    *written = FileStatus{static_cast<std::int64_t>(status.st_size), status.st_mtim};
  action = "write";  // A close can report what the writes could not.
  return file.close();
}

// `name` is looked up from the folder open as `folder`, or from the working folder for AT_FDCWD.
int writeTemporary(int folder, const char* name, ByteView bytes, Flush flush, std::string_view& action,
                   std::optional<FileStatus>* written = nullptr) {
  action = "create";
  Descriptor file(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file.isOpen()) return errno;
  const int failure = fillAndClose(file, bytes, flush, action, written);
  if (failure) ::unlinkat(folder, name, 0);
  return failure;
}

// In the same folder, since a rename cannot cross file systems.
std::filesystem::path folderOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

constexpr std::string_view TemporarySuffix = ".tmp";
constexpr std::size_t UUIDLength = 36;  // 8-4-4-4-12 hexadecimal digits.

// The name of a temporary for the file, in the same folder.
std::string temporaryNameFor(const std::filesystem::path& path) {
  return "." + path.filename().string() + "." + newUUID() + std::string(TemporarySuffix);
}

std::filesystem::path temporaryFor(const std::filesystem::path& path) {
  return folderOf(path) / temporaryNameFor(path);
}

bool isUUIDText(std::string_view text) {
  if (text.size() != UUIDLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

int flushFile(int folder, const char* name) {
  Descriptor file(::openat(folder, name, O_RDONLY | O_CLOEXEC));
  if (!file.isOpen()) return errno;
  return ::fsync(file.get()) == 0 ? 0 : errno;
}

// Makes a rename itself last: without it a crash could bring back the old file, or no file at all.
int syncOpenFolder(int directory) {
  if (::fsync(directory) == 0) return 0;
  // Some file systems cannot sync a folder; the new file is in place all the same.
  return errno == EINVAL || errno == ENOTSUP ? 0 : errno;
}

int syncFolder(const std::filesystem::path& folder) {
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.isOpen()) return errno;
  return syncOpenFolder(directory.get());
}

}  // namespace

Error fileError(std::string_view action, const std::filesystem::path& path, int errorNumber) {
  const std::string reason = std::generic_category().message(errorNumber);
  return Error(FileErrorDomain, errorNumber,
               Dictionary{{LocalizedDescriptionKey, formatText("cannot %@ %@: %@", action, path.string(), reason)}});
}

Bytes readFile(const std::filesystem::path& path, Error& error) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.isOpen()) {
    error = fileError("open", path, errno);
    return {};
  }
  Bytes bytes;
  struct stat status {};
  if (::fstat(file.get(), &status) == 0 && status.st_size > 0) bytes.reserve(static_cast<std::size_t>(status.st_size));
  std::uint8_t buffer[65536];
  while (true) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count == 0) return bytes;
    if (count < 0) {
      if (errno == EINTR) continue;
      error = fileError("read", path, errno);
      return {};
    }
    bytes.insert(bytes.end(), buffer, buffer + count);
  }
}

namespace {

// Puts the temporary in place of the file, which it names, once it is whole on the disk.
void replaceBy(const std::filesystem::path& temporary, const std::filesystem::path& path, Error& error) {
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int failure = errno;
    ::unlink(temporary.c_str());
    error = fileError("replace", path, failure);
    return;
  }
  if (const int failure = syncFolder(folderOf(path))) error = fileError("sync the folder of", path, failure);
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, ByteView bytes, Error& error) {
  const std::filesystem::path temporary = temporaryFor(path);
  std::string_view action;
  if (const int failure = writeTemporary(AT_FDCWD, temporary.c_str(), bytes, Flush::Now, action)) {
    error = fileError(action, path, failure);
    return;
  }
  replaceBy(temporary, path, error);
}

void writeFileAtomically(const std::filesystem::path& path, const std::function<ByteView(Error&)>& next, Error& error) {
  const std::filesystem::path temporary = temporaryFor(path);
  Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file.isOpen()) {
    error = fileError("create", path, errno);
    return;
  }
  std::string_view action;
  int failure = 0;
  Error made;
  for (ByteView piece = next(made); !made && !piece.empty() && !failure; piece = next(made)) {
    action = "write";
    failure = writeAll(file.get(), piece);
  }
  if (!made && !failure) failure = fillAndClose(file, {}, Flush::Now, action, nullptr);
  if (made || failure) {
    if (file.isOpen()) file.close();
    ::unlink(temporary.c_str());
    error = made ? made : fileError(action, path, failure);
    return;
  }
  replaceBy(temporary, path, error);
}

namespace {

// A folder that a batch writes into, opened once for all its files, whose names are then looked up from it rather
// than from the root each time. A folder that cannot be opened so is reached by the whole paths, as a single write
// reaches it, and fails or not as that would.
class BatchFolder {
 public:
  explicit BatchFolder(std::filesystem::path path)
      : _path(std::move(path)), _directory(::open(_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

  const std::filesystem::path& path() const { return _path; }
  int descriptor() const { return _directory.isOpen() ? _directory.get() : AT_FDCWD; }
  // The name of a file of this folder, to give with descriptor().
  std::string nameOf(const std::string& fileName) const {
    return _directory.isOpen() ? fileName : (_path / fileName).string();
  }

  // Zero once every file written in the folder's file system is on the disk.
  int flushFileSystem() const {
    if (!_directory.isOpen()) return ENOENT;
    return ::syncfs(_directory.get()) == 0 ? 0 : errno;
  }
  int sync() const { return _directory.isOpen() ? syncOpenFolder(_directory.get()) : syncFolder(_path); }

 private:
  std::filesystem::path _path;
  Descriptor _directory;
};

// Where one file of a batch goes: its folder, its own name and its temporary's, both as the folder takes them.
struct Placement {
  std::size_t folder = 0;
  std::string name;
  std::string temporary;
};

// The files' folders, each once, and where each file goes.
std::vector<Placement> place(const std::vector<FileWrite>& files, std::vector<std::unique_ptr<BatchFolder>>& folders) {
  std::vector<Placement> places;
  places.reserve(files.size());
  for (const FileWrite& file : files) {
    const std::filesystem::path folder = folderOf(file.path);
    // A batch goes to one folder or a few, so a look along them is all it takes.
    std::size_t index = 0;
    while (index < folders.size() && folders[index]->path() != folder) ++index;
    if (index == folders.size()) folders.push_back(std::make_unique<BatchFolder>(folder));
    const BatchFolder& batchFolder = *folders[index];
    places.push_back(
        {index, batchFolder.nameOf(file.path.filename().string()), batchFolder.nameOf(temporaryNameFor(file.path))});
  }
  return places;
}

// Every temporary is written before any is flushed, so that the disk sees one flush for all of them. A file system
// that cannot be flushed as a whole has each file flushed by itself.
void writeTemporaries(std::vector<FileWrite>& files, const std::vector<Placement>& places,
                      const std::vector<std::unique_ptr<BatchFolder>>& folders) {
  std::vector<bool> written(folders.size(), false);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const int folder = folders[places[i].folder]->descriptor();
    std::string_view action;
    if (const int failure = writeTemporary(folder, places[i].temporary.c_str(), files[i].bytes, Flush::Later, action,
                                           &files[i].written))
      files[i].error = fileError(action, files[i].path, failure);
    else
      written[places[i].folder] = true;
  }
  bool flushed = true;
  for (std::size_t folder = 0; folder < folders.size(); ++folder)
    if (written[folder]) flushed = folders[folder]->flushFileSystem() == 0 && flushed;
  if (flushed) return;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!files[i].error)
      if (const int failure = flushFile(folders[places[i].folder]->descriptor(), places[i].temporary.c_str())) {
        files[i].error = fileError("sync", files[i].path, failure);
        files[i].written.reset();
      }
}

}  // namespace

void writeFilesAtomically(std::vector<FileWrite>& files) {
  std::vector<std::unique_ptr<BatchFolder>> folders;
  const std::vector<Placement> places = place(files, folders);
  writeTemporaries(files, places, folders);
  std::vector<bool> renamed(folders.size(), false);
  for (std::size_t i = 0; i < files.size(); ++i) {
    FileWrite& file = files[i];
    const Placement& where = places[i];
    const int folder = folders[where.folder]->descriptor();
    if (file.error) {
      ::unlinkat(folder, where.temporary.c_str(), 0);
      continue;
    }
    if (::renameat(folder, where.temporary.c_str(), folder, where.name.c_str()) != 0) {
      file.error = fileError("replace", file.path, errno);
      file.written.reset();
      ::unlinkat(folder, where.temporary.c_str(), 0);
      continue;
    }
    renamed[where.folder] = true;
  }
  for (std::size_t folder = 0; folder < folders.size(); ++folder) {
    if (!renamed[folder]) continue;
    if (const int failure = folders[folder]->sync())
      for (std::size_t i = 0; i < files.size(); ++i)
        if (!files[i].error && places[i].folder == folder) {
          files[i].error = fileError("sync the folder of", files[i].path, failure);
          files[i].written.reset();
        }
  }
}

bool isTemporaryFileName(std::string_view name) {
  // ".<file>.<uuid>.tmp", with a file name of at least one character.
  constexpr std::size_t Least = 1 + 1 + 1 + UUIDLength + TemporarySuffix.size();
  if (name.size() < Least || name.front() != '.' || !name.ends_with(TemporarySuffix)) return false;
  const std::string_view withoutSuffix = name.substr(0, name.size() - TemporarySuffix.size());
  const std::string_view uuid = withoutSuffix.substr(withoutSuffix.size() - UUIDLength);
  return withoutSuffix[withoutSuffix.size() - UUIDLength - 1] == '.' && isUUIDText(uuid);
}

std::size_t removeLeftTemporaries(const std::filesystem::path& folder) {
  std::size_t removed = 0;
  std::error_code failure;
  for (std::filesystem::directory_iterator entries(folder, failure), end; !failure && entries != end;
       entries.increment(failure)) {
    const std::filesystem::path& path = entries->path();
    if (!isTemporaryFileName(path.filename().string())) continue;
    std::error_code ignored;  // One that cannot go stays hidden, as it always was.
    if (std::filesystem::is_regular_file(entries->symlink_status(ignored)) && std::filesystem::remove(path, ignored))
      ++removed;
  }
  return removed;
}

}  // namespace conduit::inline platform
