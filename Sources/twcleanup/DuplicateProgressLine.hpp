// The text of one duplicate-search progress report:
//   collecting  "collecting candidates…"
//   prefixHash  "prefix hash <completed>/<total>"
//   fullHash    "full hash <completed>/<total> (<done MiB>/<total MiB> MiB)"
// with whole MiB rounded down. The command writes it after a carriage
// return and with ten trailing spaces, so that on a terminal each report
// overwrites the one before it, tail included.
#pragma once

#include <string>

#include "TarnwickCore/Duplicates/DuplicateModel.hpp"

namespace tw::cli {

std::string duplicateProgressText(const DuplicateScanProgress& progress);

}  // namespace tw::cli
