/*
 * Converts numbers to and from text and shapes the shell's messages and title, each function
 * working on its arguments alone.
 */
#include "SysUtils.h"

#include "IntegerText.h"

#include <charconv>
#include <limits>

namespace vandrel {

std::int32_t StrToInt(std::string_view text) {
    const auto value = ParseIntegerText(text);
    // The range is checked on the wider value, before the cast below could change it.
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return static_cast<std::int32_t>(*value);
}

std::string IntToStr(std::int64_t value) {
    return std::to_string(value);
}

std::string FloatToStr(double value, std::string_view decimalSeparator) {
    char text[64];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15).ptr;
    std::string out;
    for (const char* p = text; p != end; ++p) {
        // to_chars writes "." and "e" in every locale, so 1e20 comes as "1e+20" and leaves as
        // "1E+20".
        if (*p == '.')
            out += decimalSeparator;
        else
            out += static_cast<char>(*p == 'e' ? 'E' : *p);
    }
    return out;
}

std::string MessageForDisplay(const std::string& message) {
    // Unsigned, so that a last byte of a multi-byte UTF-8 character counts as above "."; "Done!"
    // stays as it is, since "!" sorts lower.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

std::string TitleFromProgramFile(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    if (slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    // Searched after the folder is gone, so a dot in a folder's name cuts nothing:
    // "/opt/v1.2/PING.exe" gives "Ping".
    const auto dot = path.find('.');
    std::string title(path.substr(0, dot));
    for (std::size_t i = 1; i < title.size(); ++i) {
        if (title[i] >= 'A' && title[i] <= 'Z')
            title[i] = static_cast<char>(title[i] - 'A' + 'a');
    }
    return title;
}

} // namespace vandrel
