// zarvo explain: one loan run step by step, with the values each step used
// and why it decided as it did, for payroll staff asked "why was this
// deducted". The store is read, never written.
#pragma once

#include <cstdio>
#include <string>

#include "zarvo/api.h"

namespace zarvo::payroll {

// Explains `loan` in `period` on `payroll_type`, writing to `out`. Returns
// the exit status (as zarvo run would for that loan).
ZARVO_ENGINE_API int explain_command(const std::string& db, const std::string& period,
                                     const std::string& payroll_type, const std::string& loan,
                                     std::FILE* out);

}  // namespace zarvo::payroll
