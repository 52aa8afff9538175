// merge --db: the inputs held to the run journal before they are merged.
// Each input must be, byte for byte, the output of a completed run of the
// journal (its SHA-256 is that run's RUNS.OUTPUT_SHA256), and together
// they must be every shard of one period and payroll type, each once: the
// N shards of one count K/N, or one whole run.
#pragma once

#include <string>
#include <vector>

#include "store/run_data.h"

namespace zarvo::payroll {

// Throws zarvo::Error(Refused) naming the input that is not
// a run's output, or what is missing or given twice; store::StoreError
// when the store fails. Each input is read once, a piece at a time.
void check_against_journal(store::RunData& store, const std::vector<std::string>& inputs);

}  // namespace zarvo::payroll
