// The floor on a SQLite store read by claim, written against SQLite itself
// rather than the store's own reading, so that the runner has an
// independent program to be measured against. Each reader holds one read
// transaction; each claim costs three statements, each one range of an
// index walked in order: the claim's MSP rows, their balances on SALDO's
// trimmed-key index, and every ledger row of the claim's loans from MSP
// joined to LIB on employee and loan (ordered by loan, FECHA and rowid,
// one index seek per loan and no sort).
#pragma once

#include <memory>
#include <string>

#include "bench/floor.h"

namespace zarvo::bench {

// A reader on its own connection to the file `path`, its snapshot taken
// before it returns; with `loans_only`, it reads the claims' MSP rows and
// nothing else.
std::unique_ptr<ClaimReader> sqlite_claim_reader(const std::string& path, bool loans_only = false);

}  // namespace zarvo::bench
