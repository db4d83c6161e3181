// The keys of a configuration file of zelvo_lab (--config FILE) and the options they stand for:
// the long options without their dashes. The table is data (config_keys.cpp).
//
// Thread safety: any thread; the table is constant.
#pragma once

#include "support/config_file.hpp"

namespace zelvo::lab {

/// Every key a configuration file of the lab view may set, and those of the options that name a
/// configuration file, which it may not.
support::ConfigSyntax config_syntax();

}  // namespace zelvo::lab
