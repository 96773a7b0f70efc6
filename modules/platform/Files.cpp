#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <set>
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

// Zero, or the errno of the first step that failed; `action` then names it.
int fillAndClose(Descriptor& file, ByteView bytes, Flush flush, std::string_view& action) {
  action = "write";
  if (const int failure = writeAll(file.get(), bytes)) return failure;
  action = "sync";
  if (flush == Flush::Now && ::fsync(file.get()) != 0) return errno;
  action = "write";  // A close can report what the writes could not.
  return file.close();
}

int writeTemporary(const std::filesystem::path& temporary, ByteView bytes, Flush flush, std::string_view& action) {
  action = "create";
  Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file.isOpen()) return errno;
  const int failure = fillAndClose(file, bytes, flush, action);
  if (failure) ::unlink(temporary.c_str());
  return failure;
}

// In the same folder, since a rename cannot cross file systems.
std::filesystem::path folderOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

constexpr std::string_view TemporarySuffix = ".tmp";
constexpr std::size_t UUIDLength = 36;  // 8-4-4-4-12 hexadecimal digits.

std::filesystem::path temporaryFor(const std::filesystem::path& path) {
  return folderOf(path) / ("." + path.filename().string() + "." + newUUID() + std::string(TemporarySuffix));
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

int flushFile(const std::filesystem::path& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.isOpen()) return errno;
  return ::fsync(file.get()) == 0 ? 0 : errno;
}

// Zero once every file written in the folder's file system is on the disk.
int flushFileSystemOf(const std::filesystem::path& folder) {
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.isOpen()) return errno;
  return ::syncfs(directory.get()) == 0 ? 0 : errno;
}

// Makes the rename itself last: without it a crash could bring back the old file, or no file at all.
int syncFolder(const std::filesystem::path& folder) {
  Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.isOpen()) return errno;
  if (::fsync(directory.get()) == 0) return 0;
  // Some file systems cannot sync a folder; the new file is in place all the same.
  return errno == EINVAL || errno == ENOTSUP ? 0 : errno;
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

void writeFileAtomically(const std::filesystem::path& path, ByteView bytes, Error& error) {
  const std::filesystem::path folder = folderOf(path);
  const std::filesystem::path temporary = temporaryFor(path);
  std::string_view action;
  if (const int failure = writeTemporary(temporary, bytes, Flush::Now, action)) {
    error = fileError(action, path, failure);
    return;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int failure = errno;
    ::unlink(temporary.c_str());
    error = fileError("replace", path, failure);
    return;
  }
  if (const int failure = syncFolder(folder)) error = fileError("sync the folder of", path, failure);
}

namespace {

// Every temporary is written before any is flushed, so that the disk sees one flush for all of them. A file system
// that cannot be flushed as a whole has each file flushed by itself.
void writeTemporaries(std::vector<FileWrite>& files, const std::vector<std::filesystem::path>& temporaries) {
  std::set<std::filesystem::path> folders;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string_view action;
    if (const int failure = writeTemporary(temporaries[i], files[i].bytes, Flush::Later, action))
      files[i].error = fileError(action, files[i].path, failure);
    else
      folders.insert(folderOf(files[i].path));
  }
  bool flushed = true;
  for (const std::filesystem::path& folder : folders) flushed = flushFileSystemOf(folder) == 0 && flushed;
  if (flushed) return;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!files[i].error)
      if (const int failure = flushFile(temporaries[i])) files[i].error = fileError("sync", files[i].path, failure);
}

}  // namespace

void writeFilesAtomically(std::vector<FileWrite>& files) {
  std::vector<std::filesystem::path> temporaries;
  temporaries.reserve(files.size());
  for (const FileWrite& file : files) temporaries.push_back(temporaryFor(file.path));
  writeTemporaries(files, temporaries);
  std::set<std::filesystem::path> folders;
  for (std::size_t i = 0; i < files.size(); ++i) {
    FileWrite& file = files[i];
    if (file.error) {
      ::unlink(temporaries[i].c_str());
      continue;
    }
    if (::rename(temporaries[i].c_str(), file.path.c_str()) != 0) {
      file.error = fileError("replace", file.path, errno);
      ::unlink(temporaries[i].c_str());
      continue;
    }
    folders.insert(folderOf(file.path));
  }
  for (const std::filesystem::path& folder : folders)
    if (const int failure = syncFolder(folder))
      for (FileWrite& file : files)
        if (!file.error && folderOf(file.path) == folder)
          file.error = fileError("sync the folder of", file.path, failure);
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
