#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Error.h"
#include "platform/Export.h"

namespace conduit::inline platform {

// Any thread may call these; two that write one file at once leave one of the two versions, whole.

// An error of FileErrorDomain that reads "cannot <action> <path>: <the system's reason>".
CONDUIT_EXPORT Error fileError(std::string_view action, const std::filesystem::path& path, int errorNumber);

CONDUIT_EXPORT Bytes readFile(const std::filesystem::path& path, Error& error);

// Replaces the file in one step, readable by its owner only, and returns once it is on the disk.
// After a failure or a crash the file is either the old one or the new one, whole.
CONDUIT_EXPORT void writeFileAtomically(const std::filesystem::path& path, ByteView bytes, Error& error);
// The same for contents made as they are written, which need not be held whole: `next` hands out one piece after
// the other, and an empty piece ends them. A piece stays valid until `next` is asked again. When `next` sets its
// error, nothing is replaced and that error is the write's.
CONDUIT_EXPORT void writeFileAtomically(const std::filesystem::path& path, const std::function<ByteView(Error&)>& next,
                                        Error& error);

// What a look at a file tells of its version: its size and the time its contents last changed.
struct CONDUIT_EXPORT FileStatus {
  std::int64_t size = 0;
  std::timespec modified{};
};

// One file of a batch: where it goes, what it holds, and how its writing went. A file written has its status as it
// was written, which its renaming into place does not change.
struct CONDUIT_EXPORT FileWrite {
  std::filesystem::path path;
  Bytes bytes;
  Error error;
  std::optional<FileStatus> written;
};

// Writes each file as writeFileAtomically does, with one flush to the disk for the whole batch instead of two for
// each file, and each folder opened once for all its files. A file that fails keeps its old version and gets its
// error; the others are written all the same.
CONDUIT_EXPORT void writeFilesAtomically(std::vector<FileWrite>& files);

// Whether a file name is one of the temporaries that the writes above make beside their file, and that a process
// killed while writing leaves behind it.
CONDUIT_EXPORT bool isTemporaryFileName(std::string_view name);

// Removes from the folder the temporaries that an earlier process left there. Answers how many it removed.
CONDUIT_EXPORT std::size_t removeLeftTemporaries(const std::filesystem::path& folder);

}  // namespace conduit::inline platform
