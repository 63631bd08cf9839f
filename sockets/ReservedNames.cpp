/*
 * Recognises such names by text alone: a NUL decides at once, otherwise trailing dots are dropped
 * and the ending is compared without regard to ASCII case.
 */
#include "ReservedNames.h"

namespace vandrel {

namespace {

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size())
        return false;
    text.remove_prefix(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

} // namespace

bool IsNeverFound(std::string_view name) {
    if (name.find('\0') != std::string_view::npos)
        return true;
    while (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    // Seven characters can only match as the bare word; longer names need the dot, so "notinvalid"
    // is not caught.
    return name.size() == 7 ? EndsWithNoCase(name, "invalid") : EndsWithNoCase(name, ".invalid");
}

} // namespace vandrel
