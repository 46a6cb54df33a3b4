#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::webdav {

// The decoded path an href of an answer names, resolved against the path that was asked
// (`requestPath`, a decoded collection path ending in "/"). Empty when the href names another
// origin than `secure`/`host`/`port`, is a network-path reference ("//host/..."), or its
// decoded path holds a "." or ".." segment, NUL, CR or LF. Runs of "/" are collapsed.
std::optional<std::string> ResolveHref(std::string_view href, bool secure, std::string_view host, int port,
                                       std::string_view requestPath);

} // namespace velmora::webdav
