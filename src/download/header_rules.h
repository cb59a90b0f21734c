// The one scanner of a response's header block, whichever transport read
// it: the header lines by name, and the one thing the driver asks of a 407
// answer (whether a challenge offers Basic). The Winsock response reader,
// the driver's redirect rule and its 407 rule all read the block through
// it. Pure functions on bytes; nothing is ever raised.
#pragma once

#include "download/vocabulary.h"

#include <cstddef>
#include <string_view>

// The value of the next complete line (one that ends in "\r\n") whose name
// is exactly name, compared without regard to case, after the first line of
// headerText; searched from the line that starts at position (0: the whole
// header). The value runs from after the ':' to the line end, blanks kept.
// The block ends at the first empty line, where the response reader ends
// the header: what follows is body, never a header line. Returns false when
// there is none; position then moves past the line found.
bool NextHeaderValue(std::string_view headerText, std::string_view name, std::size_t& position,
                     std::string_view& value);

// 1 when some complete Proxy-Authenticate line offers a challenge whose
// scheme is Basic, without regard to case; 2 otherwise. A line may list
// several challenges ("NTLM, Basic realm=x"): a scheme is a token at the
// start of the value or after a comma that is not followed by '=' (that
// makes it a parameter), and nothing inside a quoted string counts.
AuthMode ChooseProxyAuthMode(std::string_view responseHeaders);
