// The Result of a pass-through statement on SQLite.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string_view>

#include "store/store.h"

namespace zarvo::store::sqlite {

// Compiles `sql` (one statement, as it stands) on `db` and runs it up to its
// first row, so a statement that writes has written, and a failure is in
// error_text() / driver_error(), by the time this returns. Never throws for
// a failing statement. Text holding a second statement is refused unrun.
//
// Later rows are stepped one by one as next() asks for them, never buffered.
// Until its last row has been read, the Result holds a read snapshot of the
// database open (a write through the same connection in the meantime fails
// with SQLITE_BUSY_SNAPSHOT if another connection wrote since); it lets go
// at the end of the rows, on a failure, or when destroyed. Several Results
// of one connection may be alive and read in turn. A Result belongs to the
// thread of its connection and should be destroyed before it; SQLite keeps
// the handle open until then if not (sqlite3_close_v2).
std::unique_ptr<Result> run_pass_through(sqlite3* db, std::string_view sql);

}  // namespace zarvo::store::sqlite
