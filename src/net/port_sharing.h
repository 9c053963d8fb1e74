// Whether this process shares its port with others, from the REUSE_PORT environment
// variable's text.
#pragma once

#include <optional>
#include <string_view>

namespace ruelle::net {

// nullopt (the variable is unset) and "0" give false: a port in use stops start-up. "1"
// gives true: the listener is bound with SO_REUSEPORT, so several processes (of the same
// user) may listen on one address and port and the kernel spreads new connections over
// them. Spaces and tabs at either end are ignored. Throws std::invalid_argument
// "Invalid REUSE_PORT value \"<text>\": must be 0 or 1" otherwise.
bool parse_port_sharing(std::optional<std::string_view> text);

}  // namespace ruelle::net
