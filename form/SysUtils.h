#pragma once

// The few conversions and exception classes of the class library that the
// window relies on, with its exact texts.

#include "Exception.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vandrel {

// Raised to end an operation silently: the exception display passes it over.
VANDREL_EXCEPTION_CLASS(EAbort, Exception);
VANDREL_EXCEPTION_CLASS(EConvertError, Exception);

// A whole number within the signed 32-bit range, or EConvertError with
// "'<text>' is not a valid integer value".
std::int32_t StrToInt(std::string_view text);

// Signed decimal, no grouping, no fill.
std::string IntToStr(std::int64_t value);

// General format, at most 15 significant digits, trailing zeros and a bare
// decimal separator dropped; decimalSeparator (UTF-8, one character or
// more) replaces the full stop. The C library's locale plays no part.
std::string FloatToStr(double value, std::string_view decimalSeparator = ".");

// The message the exception display shows: a full stop is appended when the
// text's last character sorts after ".".
std::string MessageForDisplay(const std::string& message);

// The application's title from its program file: no folder, nothing from
// the first full stop on, every letter after the first in lower case.
std::string TitleFromProgramFile(std::string_view path);

} // namespace vandrel
