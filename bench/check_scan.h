// The reference `zarvo check` is measured against on a SQLite store: one
// SQL scan of every loan with its loan type and its installment balance,
// each loan's row put through the same field checks a check makes (the
// loan's record, the balance's limits), written against SQLite itself.
#pragma once

#include <cstddef>
#include <string>

namespace zarvo::bench {

struct CheckScanResult {
  std::size_t loans = 0;
  std::size_t problems = 0;  // loans whose row or balance does not fit
  double seconds = 0;
};

// Scans the SQLite file `path`; throws store::StoreError when it cannot.
CheckScanResult check_scan(const std::string& path);

}  // namespace zarvo::bench
