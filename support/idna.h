// International domain names, the one place that talks to the IDNA library.
#pragma once
#include <string>
#include <string_view>

#include "support/result.h"

namespace till::support {

// A domain (UTF-8, already percent-decoded) in its ASCII form as URLs carry it: UTS #46 mapping
// and "xn--" labels ("café.com" gives "xn--caf-dma.com"). Fails on a domain the rules refuse.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace till::support
