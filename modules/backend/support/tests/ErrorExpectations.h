/*
 * Compares the texts that an error carries with those a test expects. The three texts that have a
 * default go through expectMainText, with the default built from the error's own domain and code;
 * the technical text and the recovery suggestion have none and are compared directly.
 */
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "backend/support/Errors.h"
#include "platform/Format.h"

namespace conduit::testing {

// The texts an error should carry. A missing description, short failure or failure text means the default with its
// flag NO; a missing technical text or recovery suggestion means none.
struct ExpectedTexts {
  const char* description = nullptr;
  const char* technical = nullptr;
  const char* shortFailure = nullptr;
  const char* failure = nullptr;
  const char* recovery = nullptr;
};

// A std::string cannot be made from a null pointer, so null has to become an empty optional first.
inline std::optional<std::string> optionalText(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

inline void expectMainText(const std::optional<std::string>& text, bool isHumanReadable, const char* expected,
                           const std::string& byDefault) {
  EXPECT_EQ(text, expected ? std::string(expected) : byDefault);
  // Checked apart from the text, so a default text that claims to be written for people fails as
  // well.
  EXPECT_EQ(isHumanReadable, expected != nullptr);
}

inline void expectTexts(const Error& error, const ExpectedTexts& expected) {
  // Added to the failures below, since one caller may check many errors in a loop.
  SCOPED_TRACE(formatText("%@ %d", error.domain(), error.code()));
  expectMainText(errorDescription(error), hasHumanReadableErrorDescription(error), expected.description,
                 "Internal error.");
  expectMainText(shortFailureDescription(error), hasHumanReadableShortFailureDescription(error), expected.shortFailure,
                 formatText("Internal error (%@:%d).", error.domain(), error.code()));
  expectMainText(failureDescription(error), hasHumanReadableFailureDescription(error), expected.failure,
                 "An unexpected error occurred.");
  EXPECT_EQ(technicalDescription(error), optionalText(expected.technical));
  EXPECT_EQ(recoverySuggestion(error), optionalText(expected.recovery));
}

}  // namespace conduit::testing
