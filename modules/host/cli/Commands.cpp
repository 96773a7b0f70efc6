/*
 * Carries out `show` and `edit` on a home folder, and finds and locks that folder. Both commands
 * go through openHome, which takes the lock before it opens the engine and holds both until the
 * command returns. `show` turns the records it reads into JSON. `edit` reads the records, parses
 * the patch against them, checks the relationships the patch names, gathers the changes in a
 * workspace and hands them to storage in one write. Every refusal of the patch comes before that
 * write.
 */
#include "host/cli/Commands.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ostream>

#include "host/cli/Json.h"
#include "host/corlane/Corlane.h"
#include "host/corlane/Workspace.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/Text.h"

namespace conduit::cli {
namespace fs = std::filesystem;
namespace {

// An empty variable counts as unset, so CONDUIT_HOME="" lets homeFolder go on to its next choice.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? std::optional<std::string>(value) : std::nullopt;
}

// The home and its engine, or a status with the line that says why not.
struct OpenHome {
  // Must stay declared before the engine: members are destroyed in reverse order, so the engine
  // closes while the lock is still held.
  std::optional<HomeLock> lock;
  std::unique_ptr<corlane::CorlaneManager> engine;
};

std::optional<OpenHome> openHome(const fs::path& home, std::ostream& err) {
  Error error;
  std::optional<HomeLock> lock = HomeLock::acquire(home, error);
  if (!lock) {
    err << "conduit: " << error.localizedDescription() << "\n";
    return std::nullopt;
  }
  // The warning does not stop the command, and it goes to `err` so that what `show` prints on
  // `out` stays plain JSON.
  if (lock->warning()) err << "conduit: warning: " << *lock->warning() << "\n";
  auto engine = corlane::CorlaneManager::open(engineFile(home), error);
  if (!engine) {
    err << "conduit: " << error.localizedDescription() << "\n";
    return std::nullopt;
  }
  return OpenHome{std::move(lock), std::move(engine)};
}

// Keeps the bodies alone, by identifier: the shape that recordsToJson prints and that readPatch
// and checkTargets compare a patch with.
Records liveRecords(corlane::CorlaneManager& engine) {
  Records records;
  for (auto& [identifier, record] : engine.storage().allRecords()) records[identifier] = std::move(record.body);
  return records;
}

// Every relationship that the patch names must lead to records of the right entity that remain.
bool checkTargets(const Records& current, const Patch& patch, std::string& problem) {
  // The patch is asked before the stored records, so a record created in the same patch is a valid
  // target and one deleted in it is not. With {"a": null, "b": {...}} where b names a, the answer
  // for a is empty and the patch is refused.
  const auto entityOf = [&](const std::string& identifier) -> std::string {
    if (const RecordPatch* patched = lookUp(patch, identifier))
      return patched->record ? entityNameOf(*patched->record) : std::string();
    const Dictionary* record = lookUp(current, identifier);
    return record ? entityNameOf(*record) : std::string();
  };
  for (const auto& [identifier, patched] : patch) {
    if (!patched.record) continue;
    // Not null here: patchRecord lets no record through whose entity the schema does not know.
    const auto* entity = corlane::entityNamed(entityNameOf(*patched.record));
    for (const std::string& key : patched.changed) {
      const auto* relationship = entity->relationship(key);
      if (!relationship) continue;
      for (const std::string& target : corlane::targetsOf((*patched.record)[key])) {
        const std::string targetEntity = entityOf(target);
        if (targetEntity.empty()) {
          problem = formatText("%@.%@: there is no record %@", identifier, key, target);
          return false;
        }
        if (!contains(relationship->targets, targetEntity)) {
          problem = formatText("%@.%@: %@ is a %@, not a %@", identifier, key, target, targetEntity,
                               join(relationship->targets, " or "));
          return false;
        }
      }
    }
  }
  return true;
}

// New records first, so that relationships can reach them; deletions last.
void applyPatch(corlane::Workspace& workspace, const Patch& patch) {
  for (const auto& [identifier, patched] : patch)
    if (patched.isNew && patched.record) workspace.createRecord(entityNameOf(*patched.record), identifier);
  // `changed` also holds the keys that a null removed, so their removal reaches the workspace too.
  for (const auto& [identifier, patched] : patch) {
    if (!patched.record) continue;
    const auto* entity = corlane::entityNamed(entityNameOf(*patched.record));
    for (const std::string& key : patched.changed)
      if (entity->attribute(key)) workspace.setAttribute(identifier, key, (*patched.record)[key]);
  }
  // A pass of its own, since the map's order says nothing of who names whom: when a and b are both
  // new and a names b, b must exist before a is linked.
  for (const auto& [identifier, patched] : patch) {
    if (!patched.record) continue;
    const auto* entity = corlane::entityNamed(entityNameOf(*patched.record));
    for (const std::string& key : patched.changed)
      if (entity->relationship(key))
        workspace.setRelationship(identifier, key, corlane::targetsOf((*patched.record)[key]));
  }
  for (const auto& [identifier, patched] : patch)
    if (!patched.record) workspace.deleteRecord(identifier);
}

}  // namespace

// The first choice that is set wins. With only XDG_DATA_HOME=/data the home is /data/conduit; with
// only HOME=/home/me it is /home/me/.local/share/conduit; with none of them it lies under the
// current directory.
fs::path homeFolder(const std::optional<fs::path>& option) {
  if (option) return *option;
  if (const auto home = environment("CONDUIT_HOME")) return *home;
  if (const auto data = environment("XDG_DATA_HOME")) return fs::path(*data) / "conduit";
  return fs::path(environment("HOME").value_or(".")) / ".local" / "share" / "conduit";
}

fs::path engineFile(const fs::path& home) { return home / "engine.db"; }

namespace {

// A home made by the user keeps the mode the user gave it; one that others can enter is said at every command.
std::optional<std::string> exposureOf(const fs::path& home) {
  // The mask 0077 picks the group's and others' bits: 0750 leaves 0050 and is reported, 0700
  // leaves nothing. A folder whose status cannot be read gives no warning.
  struct stat status {};
  if (::stat(home.c_str(), &status) != 0 || (status.st_mode & 0077) == 0) return std::nullopt;
  return formatText(
      "others can read %@ (its mode is %04o), which holds your address book and diary; "
      "chmod 700 it to keep them yours",
      home.string(), static_cast<int>(status.st_mode & 07777));
}

}  // namespace

std::optional<HomeLock> HomeLock::acquire(const fs::path& home, Error& error) {
  std::error_code failure;
  // True only when the folder was made by this call; one already there gives false without an
  // error, and so keeps its mode.
  const bool made = fs::create_directories(home, failure);
  // A new folder gets its first mode from the umask, so it is narrowed here. The same `failure`
  // serves both calls, and the check below covers either.
  if (made) fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace, failure);
  if (failure) {
    error = fileError("create", home, failure.value());
    return std::nullopt;
  }
  const fs::path lockFile = home / "lock";
  // The file's presence means nothing, only the lock on it does, so one left by an earlier command
  // blocks nobody. O_CLOEXEC keeps a program started from here from inheriting the descriptor and
  // the lock with it.
  const int descriptor = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    error = fileError("open", lockFile, errno);
    return std::nullopt;
  }
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    const int reason = errno;
    ::close(descriptor);
    error = reason == EWOULDBLOCK
                ? Error(FileErrorDomain, reason,
                        {{LocalizedDescriptionKey,
                          formatText("another conduit command is using %@; nothing was changed: try again once it "
                                     "has ended",
                                     home.string())}})
                : fileError("lock", lockFile, reason);
    return std::nullopt;
  }
  return HomeLock(descriptor, made ? std::nullopt : exposureOf(home));
}

// Closing the descriptor releases the lock. A moved-from HomeLock holds -1 and closes nothing, so
// the lock survives the moves out of acquire and into OpenHome.
HomeLock::~HomeLock() {
  if (_descriptor >= 0) ::close(_descriptor);
}

// The names are checked before the home is opened, so a mistyped entity creates no folder and
// takes no lock.
int show(const fs::path& home, const Names& entities, std::ostream& out, std::ostream& err) {
  for (const std::string& entity : entities)
    if (!corlane::entityNamed(entity)) {
      err << "conduit show: there is no entity " << entity << "\n";
      return BadInput;
    }
  std::optional<OpenHome> opened = openHome(home, err);
  if (!opened) return Failed;
  Records records = liveRecords(*opened->engine);
  if (!entities.empty())
    std::erase_if(records, [&](const auto& entry) { return !contains(entities, entityNameOf(entry.second)); });
  out << recordsToJson(records);
  return Done;
}

int edit(const fs::path& home, std::string_view patchText, std::ostream& err) {
  // Held to the end of the function, so no other command can change the records between the
  // reading and the write.
  std::optional<OpenHome> opened = openHome(home, err);
  if (!opened) return Failed;
  corlane::Storage& storage = opened->engine->storage();
  const Records current = liveRecords(*opened->engine);
  std::string problem;
  const std::optional<Patch> patch = readPatch(current, patchText, problem);
  // Either step leaves its reason in `problem`, and checkTargets runs only on a patch that could
  // be read.
  if (!patch || !checkTargets(current, *patch, problem)) {
    err << "conduit edit: " << problem << "; nothing was changed\n";
    return BadInput;
  }
  corlane::Workspace workspace(storage, "");
  applyPatch(workspace, *patch);
  Error error;
  storage.write(workspace.changes(), error);
  if (error) {
    err << "conduit edit: " << error.localizedDescription() << "; nothing was changed\n";
    return Failed;
  }
  return Done;
}

}  // namespace conduit::cli
