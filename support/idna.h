// International domain names, the one place that talks to the IDNA library.
#pragma once
#include <string>
#include <string_view>

#include "support/result.h"

namespace till::support {

// A domain (UTF-8, already percent-decoded) in its ASCII form as URLs carry it ("café.com" gives
// "xn--caf-dma.com"): UTS #46 processing, not transitional, with the joiner and right-to-left
// checks but without the hyphen, STD3 and DNS length rules. Fails on a domain the rules refuse.
Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace till::support
