#include "backend/support/Errors.h"

#include "backend/support/ErrorDomains.h"
#include "backend/support/ErrorFactory.h"
#include "backend/support/Log.h"
#include "platform/Format.h"
#include "platform/Localization.h"
#include "platform/Text.h"

namespace conduit::inline support {
namespace {

// Some keys of the "Errors" table spell a typographic character as the six characters "\U2019", and a translation
// must use the same key. Where no translation exists, people are shown the character itself.
std::string withUnicodeEscapesDecoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "\\U" && i + 6 <= text.size()) {
      char32_t character = 0;
      bool isEscape = true;
      for (std::size_t digit = i + 2; digit < i + 6 && isEscape; ++digit) {
        const int value = hexDigitValue(text[digit]);
        isEscape = value >= 0;
        character = character * 16 + static_cast<char32_t>(value);
      }
      if (isEscape) {
        appendCharacter(decoded, character);
        i += 5;
        continue;
      }
    }
    decoded += text[i];
  }
  return decoded;
}

std::optional<std::string> textAt(const Error& error, std::string_view key) {
  const std::string* text = error.userInfo()[key].text();
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

template <class Default>
void storeMainText(Dictionary& userInfo, std::string_view key, std::string_view flagKey,
                   std::optional<std::string> text, Default makeDefault) {
  userInfo.set(flagKey, text.has_value());
  userInfo.set(key, text ? std::move(*text) : makeDefault());
}

// The text under `key` of the first error along the chain whose flag says it was written for people.
const Error* firstHumanReadable(const Error& error, std::string_view key, std::string_view flagKey) {
  for (const Error* link = &error; *link; link = &link->originalError()) {
    if (link->userInfo()[flagKey].boolValue() && link->userInfo()[key].text()) return link;
  }
  return nullptr;
}

}  // namespace

std::string localizedErrorText(std::string_view english) {
  std::string text = localizedString(english, ErrorsStringTable);
  return text == english ? withUnicodeEscapesDecoded(text) : text;
}

ErrorText ErrorText::verbatim(std::string text) {
  ErrorText verbatim(std::move(text));
  verbatim._isFormat = false;
  return verbatim;
}

std::string ErrorText::filledIn(const Value& additionalInfo) const {
  if (!_isFormat) return _text;
  if (additionalInfo.isAbsent()) return formatText(_text);
  if (const std::string* text = additionalInfo.text()) return formatText(_text, *text);
  return formatText(_text, additionalInfo);
}

Error errorWithDomain(std::string_view domain, int code, const Dictionary& userInfo, const Value& additionalInfo,
                      const ErrorTexts& texts, const Error& originalError) {
  const auto fill = [&](const std::optional<ErrorText>& text) {
    return text ? std::optional<std::string>(text->filledIn(additionalInfo)) : std::nullopt;
  };
  Dictionary info = userInfo;
  storeMainText(info, LocalizedDescriptionKey, KYVHasHumanReadableErrorDescriptionKey, fill(texts.errorDescription),
                [] { return localizedErrorText("Internal error."); });
  // The default is complete as it stands: filling it in again would read the domain as a format.
  storeMainText(info, KYVShortFailureDescription, KYVHasHumanReadableShortFailureDescriptionKey,
                fill(texts.shortFailureDescription),
                [&] { return formatText(localizedErrorText("Internal error (%@:%d)."), domain, code); });
  storeMainText(info, LocalizedFailureReasonKey, KYVHasHumanReadableFailureDescriptionKey,
                fill(texts.failureDescription), [] { return localizedErrorText("An unexpected error occurred."); });
  if (std::optional<std::string> suggestion = fill(texts.recoverySuggestion)) {
    info.set(LocalizedRecoverySuggestionKey, std::move(*suggestion));
  }
  if (std::optional<std::string> technical = fill(texts.technicalDescription)) {
    info.set(KYVTechnicalErrorDescription, std::move(*technical));
  }
  return Error(std::string(domain), code, std::move(info), originalError);
}

Error kyvErrorWithDomain(std::string_view domain, int code, const Value& additionalInfo, const Error& originalError,
                         const Dictionary& extraUserInfo) {
  const KYVErrorFactory* factory = factoryForDomain(domain);
  if (!factory) factory = factoryForDomain(KYVGenericErrorDomain);
  Error error = factory ? factory->kyvErrorWithDomain(domain, code, additionalInfo, originalError, extraUserInfo)
                        : errorWithDomain(domain, code, extraUserInfo, additionalInfo, {}, originalError);
  QVL_LOG("generating error %@", error.userInfo());
  return error;
}

Error abortErrorWithOriginalError(const Error& originalError) {
  return Error(AYErrorDomain, AYAbortErrorCode,
               Dictionary{{LocalizedDescriptionKey, localizedErrorText("Operation canceled.")}}, originalError);
}

bool isAbortError(const Error& error) {
  for (const Error* link = &error; *link; link = &link->originalError()) {
    if (link->code() == AYAbortErrorCode && link->domain() == AYErrorDomain) return true;
  }
  return false;
}

std::optional<std::string> errorDescription(const Error& error) { return textAt(error, LocalizedDescriptionKey); }
std::optional<std::string> shortFailureDescription(const Error& error) {
  return textAt(error, KYVShortFailureDescription);
}
std::optional<std::string> failureDescription(const Error& error) { return textAt(error, LocalizedFailureReasonKey); }
std::optional<std::string> recoverySuggestion(const Error& error) {
  return textAt(error, LocalizedRecoverySuggestionKey);
}
std::optional<std::string> technicalDescription(const Error& error) {
  return textAt(error, KYVTechnicalErrorDescription);
}
std::optional<std::string> originalServiceName(const Error& error) { return textAt(error, KYVOriginalServiceName); }

bool hasHumanReadableErrorDescription(const Error& error) {
  return error.userInfo()[KYVHasHumanReadableErrorDescriptionKey].boolValue();
}
bool hasHumanReadableShortFailureDescription(const Error& error) {
  return error.userInfo()[KYVHasHumanReadableShortFailureDescriptionKey].boolValue();
}
bool hasHumanReadableFailureDescription(const Error& error) {
  return error.userInfo()[KYVHasHumanReadableFailureDescriptionKey].boolValue();
}

std::optional<std::string> deepHumanUnderstandableErrorDescription(const Error& error) {
  const Error* found = firstHumanReadable(error, LocalizedDescriptionKey, KYVHasHumanReadableErrorDescriptionKey);
  return found ? errorDescription(*found) : std::nullopt;
}

std::optional<std::string> deepHumanUnderstandableShortFailureDescription(const Error& error) {
  const Error* found =
      firstHumanReadable(error, KYVShortFailureDescription, KYVHasHumanReadableShortFailureDescriptionKey);
  return found ? shortFailureDescription(*found) : std::nullopt;
}

std::optional<std::string> deepHumanUnderstandableFailureDescription(const Error& error) {
  const Error* found = firstHumanReadable(error, LocalizedFailureReasonKey, KYVHasHumanReadableFailureDescriptionKey);
  if (!found) return std::nullopt;
  const std::optional<std::string> suggestion = recoverySuggestion(*found);
  return suggestion ? formatText("%@\r%@", *failureDescription(*found), *suggestion) : failureDescription(*found);
}

Error errorWithOriginalServiceName(const Error& error, std::optional<std::string_view> serviceName) {
  if (!serviceName) return error;
  Dictionary userInfo = error.userInfo();
  userInfo.set(KYVOriginalServiceName, *serviceName);
  return Error(error.domain(), error.code(), std::move(userInfo), error.originalError());
}

}  // namespace conduit::inline support
