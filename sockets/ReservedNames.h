#pragma once

#include <string_view>

namespace vandrel {

// Host names that no resolver can know, answered "host not found" (11001)
// by every backend before any query: names under the reserved "invalid"
// domain (RFC 6761, 6.4), whose query would otherwise go to whatever DNS
// server the machine has, and names with a NUL in them, which a resolver
// would read as the name before the NUL.
bool IsNeverFound(std::string_view name);

} // namespace vandrel
