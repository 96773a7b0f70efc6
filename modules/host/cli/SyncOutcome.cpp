/*
 * Turns a finished sync into what the command shows: counts each way, the causes of a failure, a
 * remedy, and the JSON or text that carries them. causesOf and remedyOf both walk an error down
 * its chain of original errors; the first gathers the distinct texts, the second stops at the
 * first failure that a person can mend. Numbers go before words: remedyOfCode judges file and
 * SQLite errors by code and leaves other domains to remedyOfText, which searches the message.
 * report only formats, so causes and remedy must be in the Outcome before it runs.
 */
#include "host/cli/SyncOutcome.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <ostream>
#include <system_error>

#include "api/CalendarsSchema.h"
#include "api/ContactsSchema.h"
#include "backend/support/Errors.h"
#include "backend/support/SQLDB.h"
#include "backend/support/SyncErrors.h"
#include "backend/synchro/engine/SyncNotification.h"
#include "host/corlane/Storage.h"
#include "platform/Names.h"

namespace conduit::cli {
namespace {

using json = nlohmann::ordered_json;

// The classes that the JSON report lists, in this order, since ordered_json keeps the order of
// insertion.
constexpr const char* StandardClasses[] = {TavoxDataClass_Contacts, TavoxDataClass_Calendars};

// A class without counts is written with three zeros, so a reader finds the same keys after every
// sync; a class outside StandardClasses is left out.
json countsToJson(const CountsByClass& counts) {
  json classes = json::object();
  for (const char* standard : StandardClasses) {
    const auto found = counts.find(standard);
    const Counts of = found == counts.end() ? Counts{} : found->second;
    classes[standard] = {{"added", of.added}, {"modified", of.modified}, {"deleted", of.deleted}};
  }
  return classes;
}

// What a person can do about the failures met most: the system's codes, those of SQLite that the key-value store
// passes on, then SQLite's own words where the engine passes on only those.
enum class Remedy { None, FreeSpace, AllowWriting, Replace };

// SQLite's primary result codes, which are part of its interface.
enum SQLiteCode { Permission = 3, ReadOnly = 8, Corrupt = 11, Full = 13, CannotOpen = 14, NotADatabase = 26 };

// The system's phrases are made from their codes at run time, so they match messages that the same
// C library worded. A text with none of the phrases, such as an empty one, gives None.
Remedy remedyOfText(std::string_view text) {
  const auto says = [&](const std::string& words) { return text.find(words) != std::string_view::npos; };
  const auto system = [](int code) { return std::generic_category().message(code); };
  if (says("database or disk is full") || says(system(ENOSPC)) || says(system(EDQUOT))) return Remedy::FreeSpace;
  if (says("readonly database") || says(system(EROFS)) || says(system(EACCES))) return Remedy::AllowWriting;
  return Remedy::None;
}

// In the file and SQLite domains the code alone decides: an unlisted code gives None, and the
// message is not searched.
Remedy remedyOfCode(const Error& error) {
  if (error.domain() == FileErrorDomain) {
    switch (error.code()) {
      case ENOSPC:
      case EDQUOT:
        return Remedy::FreeSpace;
      case EACCES:
      case EPERM:
      case EROFS:
        return Remedy::AllowWriting;
      default:
        return Remedy::None;
    }
  }
  if (error.domain() == KYVSQLDBErrorDomain) {
    // SQLite's extended codes keep the primary code in the low byte: 1544, a read-only directory,
    // is 0x608, and masking leaves 8, ReadOnly.
    switch (error.code() & 0xff) {
      case Full:
        return Remedy::FreeSpace;
      case ReadOnly:
      case Permission:
      case CannotOpen:
        return Remedy::AllowWriting;
      case Corrupt:
      case NotADatabase:
        return Remedy::Replace;
      default:
        return Remedy::None;
    }
  }
  return remedyOfText(error.localizedDescription());
}

std::optional<std::string> remedyText(Remedy remedy) {
  switch (remedy) {
    case Remedy::FreeSpace:
      return "the disk is full: free some space on it, then sync again";
    case Remedy::AllowWriting:
      return "the file or its folder cannot be written: give yourself the right to write it, then sync again";
    case Remedy::Replace:
      return "the file is damaged: sync again, and the conduit reads the phone afresh into a new one";
    case Remedy::None:
      break;
  }
  return std::nullopt;
}

// The text that an error of the chain adds to those above it.
std::string ownText(const Error& error) {
  if (std::optional<std::string> technical = technicalDescription(error)) return *technical;
  return error.localizedDescription();
}

}  // namespace

Names causesOf(const Error& error, const std::filesystem::path& engineFile) {
  Names causes;
  const std::string headline = error.localizedDescription();
  // Dropping empty texts here lets the loop below offer an exception's reason without asking first
  // whether there is an exception.
  const auto add = [&](std::string text) {
    if (!text.empty() && text != headline && !contains(causes, text)) causes.push_back(std::move(text));
  };
  for (const Error* cause = &error; *cause; cause = &cause->originalError()) {
    // An exception met on the way: its reason is the cause, and the engine's does not say which file it means.
    const Value& exception = cause->userInfo()[KYVSyncExceptionKey];
    // The outermost error's own description is the headline, so it can add only its technical
    // text, and that only when no exception is there to give the reason instead.
    if (cause != &error)
      add(ownText(*cause));
    else if (std::optional<std::string> technical = technicalDescription(error); technical && !exception.isPresent())
      add(std::move(*technical));
    const std::string& name = exception["name"].textValue();
    const bool engine = name == corlane::CorlaneStoreException || name == corlane::CorlaneDamagedStoreException;
    // The file goes in front before add compares texts, so the same reason with and without the
    // file counts as two causes.
    add((engine ? engineFile.string() + ": " : std::string()) + exception["reason"].textValue());
  }
  return causes;
}

// Outermost first, and in each error the code or message before the reason of its exception. A
// full disk deep in the chain is thus still found when the errors above it give None.
std::optional<std::string> remedyOf(const Error& error) {
  for (const Error* cause = &error; *cause; cause = &cause->originalError()) {
    if (const Remedy remedy = remedyOfCode(*cause); remedy != Remedy::None) return remedyText(remedy);
    if (const Remedy remedy = remedyOfText(cause->userInfo()[KYVSyncExceptionKey]["reason"].textValue());
        remedy != Remedy::None)
      return remedyText(remedy);
  }
  return std::nullopt;
}

// For an exception caught outside an error chain: there is no code to judge, only its words.
std::optional<std::string> remedyOf(std::string_view reason) { return remedyText(remedyOfText(reason)); }

// Without a status report the counts are empty, which report shows as zeros in JSON and as no
// lines at all in text.
CountsByClass acceptedByPhone(const std::optional<Dictionary>& report) {
  CountsByClass counts;
  if (!report) return counts;
  for (const auto& [standard, entry] : *report)
    counts[standard] = {entry[engine::KYVSyncStatusAdded].intValue(), entry[engine::KYVSyncStatusModified].intValue(),
                        entry[engine::KYVSyncStatusDeleted].intValue()};
  return counts;
}

// With asJson everything goes to `out`, the error included, so that one stream holds the whole
// document. As text, the error, its causes and its remedy go to `err`, and the counts, warnings
// and unreadable paths to `out`.
void report(const Outcome& outcome, bool asJson, std::ostream& out, std::ostream& err) {
  if (asJson) {
    json document;
    // Without an error the key stays, with null for its value; warnings below do the same.
    document["error"] = outcome.error ? json{{"code", outcome.error.code()},
                                             {"text", outcome.error.localizedDescription()},
                                             {"causes", outcome.causes},
                                             {"remedy", outcome.remedy ? json(*outcome.remedy) : json(nullptr)}}
                                      : json(nullptr);
    document["warnings"] = outcome.warnings ? json(*outcome.warnings) : json(nullptr);
    document["unreadable"] = json(Names(outcome.unreadable.begin(), outcome.unreadable.end()));
    document["toPhone"] = countsToJson(outcome.toPhone);
    document["toComputer"] = countsToJson(outcome.toComputer);
    // Paths come from outside and need not be UTF-8: such bytes are shown replaced rather than stop the report.
    out << document.dump(1, ' ', false, json::error_handler_t::replace) << "\n";
    return;
  }
  if (outcome.error) {
    err << "conduit sync: " << outcome.error.localizedDescription() << "\n";
    for (const std::string& cause : outcome.causes) err << "  " << cause << "\n";
    if (outcome.remedy) err << "  " << *outcome.remedy << "\n";
  }
  // The pairs hold the addresses of the outcome's maps, so no counts are copied. A class in which
  // nothing moved gets no line.
  for (const auto& [direction, counts] :
       {std::pair{"to the phone", &outcome.toPhone}, {"to the computer", &outcome.toComputer}})
    for (const auto& [standard, of] : *counts)
      if (of.added || of.modified || of.deleted)
        out << standard << " " << direction << ": " << of.added << " added, " << of.modified << " modified, "
            << of.deleted << " deleted\n";
  if (outcome.warnings) out << "Warnings:\n" << *outcome.warnings << "\n";
  for (const std::string& path : outcome.unreadable) out << "Could not read " << path << "\n";
}

}  // namespace conduit::cli
