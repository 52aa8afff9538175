// The floor on a PostgreSQL store read the best way libpq allows: pipeline
// mode, written against libpq itself rather than the store's own reading
// and writing, so that the runner has an independent program to be
// measured against. Each reader holds one REPEATABLE READ READ ONLY
// transaction; each claim costs one round trip: its MSP rows, its balances
// in one statement over arrays of its keys and its ledger rows in one
// statement joining its MSP range to LIB, in one pipeline with one sync.
// The writer commits a batch as BEGIN, one UPDATE over arrays of its
// rewrites and COMMIT in one pipeline.
#pragma once

#include <memory>
#include <string>

#include "bench/floor.h"

namespace zarvo::bench {

// A reader on its own connection to `url`, its snapshot taken and the
// settings read (once: the snapshot fixes them) before it returns.
std::unique_ptr<ClaimReader> pipelined_reader(const std::string& url);

// Commits each batch through one connection of its own to `url`; throws
// when a rewrite finds no row or the server does not commit.
CommitBatch pipelined_writer(const std::string& url);

}  // namespace zarvo::bench
