// What the host's user interface learns of a sync once it ran: the status report and the warnings text.

#include "backend/synchro/engine/SyncReport.h"

#include "backend/support/Errors.h"
#include "backend/support/Log.h"
#include "backend/support/SyncErrors.h"
#include "backend/synchro/engine/SyncNotification.h"
#include "platform/Localization.h"

namespace conduit::engine {
namespace {

constexpr char Bullet[] = "\u2022";
constexpr char SynchroTable[] = "Synchro";
constexpr char KYVRecordListTooBig[] = "KYVRecordListTooBig";
// A list of more titles than this names the first ones and counts the rest.
constexpr std::size_t ListedTitles = 5;

void startLine(std::optional<std::string>& text) {
  if (text)
    *text += "\n";
  else
    text.emplace();
}

// A section of titles begins with a blank line, also at the very start of the text.
void startSection(std::optional<std::string>& text) {
  if (!text) text.emplace();
  *text += "\n\n";
}

}  // namespace

float SyncReport::phoneAcceptedAdditions(std::int32_t additions, std::int32_t sentAdditions, std::int32_t modifications,
                                         std::int32_t sentModifications, std::int32_t deletions,
                                         std::int32_t sentDeletions, std::string_view standardDataClass,
                                         std::string_view deviceDataClass) {
  auto& perDeviceClass = _acceptedCounts[std::string(standardDataClass)];
  perDeviceClass.insert_or_assign(
      std::string(deviceDataClass),
      std::array{additions, sentAdditions, modifications, sentModifications, deletions, sentDeletions});
  // Two device data classes of one standard class report their own counts; the host sees the class's total.
  std::array<std::int32_t, 6> sums{};
  for (const auto& [name, counts] : perDeviceClass)
    for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += counts[i];
  const std::int32_t accepted = sums[0] + sums[2] + sums[4];
  const std::int32_t sent = sums[1] + sums[3] + sums[5];
  return sent > 0 ? static_cast<float>(accepted) / static_cast<float>(sent) * 100.0F : 100.0F;
}

std::optional<Dictionary> SyncReport::statusReport() const {
  if (_acceptedCounts.empty()) return std::nullopt;
  Dictionary report;
  for (const auto& [standardDataClass, perDeviceClass] : _acceptedCounts) {
    std::array<std::int32_t, 6> sums{};
    for (const auto& [name, counts] : perDeviceClass)
      for (std::size_t i = 0; i < sums.size(); ++i) sums[i] += counts[i];
    report.set(
        standardDataClass,
        Dictionary{{KYVSyncStatusAdded, sums[0]}, {KYVSyncStatusModified, sums[2]}, {KYVSyncStatusDeleted, sums[4]}});
  }
  QVL_LOG("report = %@", report);
  return report;
}

void SyncReport::reportWarning(const Error& warning) {
  if (!warning) {
    QVL_LOG("ho, no warning");
    return;
  }
  _warnings.try_emplace(warning.code(), warning);
}

// A contact refused in part and then as a whole, or in two parts, is listed once.
void SyncReport::reportRefusal(std::string_view title, std::string_view type) {
  Names& titles = _refusals[std::string(type)];
  if (!contains(titles, title)) titles.emplace_back(title);
}

void SyncReport::reportACLViolation(std::string_view title, std::string_view reason) {
  _aclViolation[std::string(reason)].emplace_back(title);
}

std::string SyncReport::displayListOfTitles(const Names& titles, bool* tooBig) const {
  const bool cut = titles.size() > ListedTitles;
  const std::size_t listed = cut ? ListedTitles : titles.size();
  std::string text;
  for (std::size_t i = 0; i < listed; ++i) text += (i ? ", " : "") + titles[i];
  if (cut)
    text += formatText(localizedString(", and %d more.", SynchroTable), static_cast<int>(titles.size() - listed));
  if (tooBig) *tooBig = cut;
  return text;
}

std::optional<std::string> SyncReport::localizedWarnings() const {
  std::optional<std::string> text;
  for (const auto& [code, warning] : _warnings) {
    std::optional<std::string> line = deepHumanUnderstandableFailureDescription(warning);
    if (!line || line->empty()) {
      line = failureDescription(warning);
      QVL_LOG("still bad");
    }
    // A host's error may say what happened without a failure text of its own (a phone that is full); that still
    // tells the user more than silence.
    if (!line || line->empty()) line = errorDescription(warning);
    if (!line || line->empty()) {
      QVL_LOG("error has incorrect description: %@", warning.description());
      continue;
    }
    startLine(text);
    *text += *line;
  }
  if (!_refusals.empty()) {
    startSection(text);
    for (const auto& [type, titles] : _refusals) {
      bool tooBig = false;
      const std::string list = displayListOfTitles(titles, &tooBig);
      const Error refusal = kyvErrorWithDomain(KYVSyncErrorDomain, 5000, {}, {},
                                               {{KYVDataClassErrorInfoKey, type}, {KYVRecordListTooBig, tooBig}});
      *text += formatText("%@ %@ %@\n", Bullet, failureDescription(refusal).value_or(""), list);
    }
  }
  if (!_aclViolation.empty()) {
    startSection(text);
    for (const auto& [reason, titles] : _aclViolation) {
      const Error violation = kyvErrorWithDomain(KYVSyncErrorDomain, 9500, reason);
      *text += formatText("%@ %@ %@\n", Bullet, failureDescription(violation).value_or(""),
                          displayListOfTitles(titles, nullptr));
    }
  }
  return text;
}

}  // namespace conduit::engine
