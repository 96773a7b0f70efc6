#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Error.h"
#include "platform/Export.h"
#include "platform/Value.h"

// The conduit's error model on top of the platform's Error. An error carries its texts for people in its user info:
// a description, a short failure text and a failure text, which are always there (each with a flag that tells
// whether it was written for this failure or is a default), and, when there is one, a recovery suggestion and a
// technical text. Errors are asked for by domain and code through kyvErrorWithDomain; each domain's factory
// (ErrorFactory.h) knows the texts of its codes. The error that caused one is its originalError().
// Errors are immutable: any thread may make, read and pass them on.
namespace conduit::inline support {

inline constexpr char KYVHasHumanReadableErrorDescriptionKey[] = "KYVHasHumanReadableErrorDescriptionKey";
inline constexpr char KYVShortFailureDescription[] = "KYVShortFailureDescription";
inline constexpr char KYVHasHumanReadableShortFailureDescriptionKey[] = "KYVHasHumanReadableShortFailureDescriptionKey";
inline constexpr char KYVHasHumanReadableFailureDescriptionKey[] = "KYVHasHumanReadableFailureDescriptionKey";
inline constexpr char KYVTechnicalErrorDescription[] = "KYVTechnicalErrorDescription";
inline constexpr char KYVOriginalServiceName[] = "KYVOriginalServiceName";

// Operations end with this error when they are aborted.
inline constexpr char AYErrorDomain[] = "AYErrorDomain";
inline constexpr int AYAbortErrorCode = 1;

// Texts for people come from the string table "Errors", the English text being the key.
inline constexpr char ErrorsStringTable[] = "Errors";
CONDUIT_EXPORT std::string localizedErrorText(std::string_view english);

// A text of an error. A text of our own tables is a format, whose first placeholder shows the caller's additional
// info and whose further placeholders show "(null)". Text from outside, such as another error's description, is
// kept as it stands: it is never a format.
class CONDUIT_EXPORT ErrorText {
 public:
  ErrorText(std::string format) : _text(std::move(format)) {}
  ErrorText(const char* format) : _text(format) {}
  static ErrorText verbatim(std::string text);

  std::string filledIn(const Value& additionalInfo) const;

 private:
  std::string _text;
  bool _isFormat = true;
};

// What a factory wrote for one code; the constructor gives defaults for the first three.
struct CONDUIT_EXPORT ErrorTexts {
  std::optional<ErrorText> errorDescription;
  std::optional<ErrorText> shortFailureDescription;
  std::optional<ErrorText> failureDescription;
  std::optional<ErrorText> recoverySuggestion;
  std::optional<ErrorText> technicalDescription;
};

// The rich constructor, for factories. The user info starts as a copy of `userInfo`; the texts then overwrite it.
CONDUIT_EXPORT Error errorWithDomain(std::string_view domain, int code, const Dictionary& userInfo,
                                     const Value& additionalInfo, const ErrorTexts& texts,
                                     const Error& originalError = {});

// The front door: the error of that domain and code, with the texts of the domain's factory. A domain without a
// factory gets the default texts.
CONDUIT_EXPORT Error kyvErrorWithDomain(std::string_view domain, int code, const Value& additionalInfo = {},
                                        const Error& originalError = {}, const Dictionary& extraUserInfo = {});

CONDUIT_EXPORT Error abortErrorWithOriginalError(const Error& originalError = {});
// Also for an error caused, at any depth, by an abort.
CONDUIT_EXPORT bool isAbortError(const Error& error);

CONDUIT_EXPORT std::optional<std::string> errorDescription(const Error& error);
CONDUIT_EXPORT std::optional<std::string> shortFailureDescription(const Error& error);
CONDUIT_EXPORT std::optional<std::string> failureDescription(const Error& error);
CONDUIT_EXPORT std::optional<std::string> recoverySuggestion(const Error& error);
CONDUIT_EXPORT std::optional<std::string> technicalDescription(const Error& error);
CONDUIT_EXPORT std::optional<std::string> originalServiceName(const Error& error);
CONDUIT_EXPORT bool hasHumanReadableErrorDescription(const Error& error);
CONDUIT_EXPORT bool hasHumanReadableShortFailureDescription(const Error& error);
CONDUIT_EXPORT bool hasHumanReadableFailureDescription(const Error& error);

// The first text along the chain of original errors that was written for people.
CONDUIT_EXPORT std::optional<std::string> deepHumanUnderstandableErrorDescription(const Error& error);
CONDUIT_EXPORT std::optional<std::string> deepHumanUnderstandableShortFailureDescription(const Error& error);
// With the recovery suggestion of the same error after a carriage return, when it has one.
CONDUIT_EXPORT std::optional<std::string> deepHumanUnderstandableFailureDescription(const Error& error);

// A copy that names the service that met the failure; without a name, the error itself.
CONDUIT_EXPORT Error errorWithOriginalServiceName(const Error& error, std::optional<std::string_view> serviceName);

}  // namespace conduit::inline support
