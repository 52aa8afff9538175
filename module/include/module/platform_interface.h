// What the deduction module needs from the platform it runs on: the data
// library, the function library and the runtime. The module only declares
// these; the platform's shared libraries (datalib, funclib, runtime) define
// them, so the module depends on nothing but this header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "records/records.h"

#define ZARVO_PLATFORM_API __attribute__((visibility("default")))

namespace zarvo {

// ---- data library ---------------------------------------------------------

// The calling thread's MSP file, positioned on the loan being run.
class MspFile {
 public:
  virtual ~MspFile() = default;
  // Rewrites the current record with `record`; false when the write failed.
  virtual bool rewrite(const MSP& record) = 0;
};

// The calling thread's trace file.
class RruFile {
 public:
  virtual ~RruFile() = default;
  // Appends `record` as a new line; false when the write failed.
  virtual bool append(const RRU& record) = 0;
};

// The calling thread's LIB file: its SQL pass-through statement.
class LibFile {
 public:
  virtual ~LibFile() = default;
  // Runs `sql` on the database behind LIB; its rows are then read through
  // LibAccess::next(). A failure leaves runtime_error_text() non-blank and
  // driver_error() holding the driver's own text.
  virtual void set_statement(std::string_view sql) = 0;
  virtual std::string driver_error() const = 0;
};

// Access:LIB: the row fetch of the pass-through statement.
class LibAccess {
 public:
  virtual ~LibAccess() = default;
  // 0 when the next row was placed in the thread's LIB buffer; any other
  // value when no row was placed (end of rows, or no statement result).
  virtual std::uint8_t next() = 0;
};

// The calling thread's record buffers and files. Each thread gets its own
// instances on first use; nothing here is shared between threads, so no
// lock is taken. GLO:TAB_N is the one exception: see TabN::post().
struct ThreadFiles {
  MSP msp;
  CMP cmp;
  CPR cpr;
  TNM tnm;
  LIB lib;
  RRU rru;
  MspFile* msp_file = nullptr;
  LibFile* lib_file = nullptr;
  LibAccess* access_lib = nullptr;
  RruFile* rru_file = nullptr;
};
ZARVO_PLATFORM_API ThreadFiles& thread_files();

// GLO:TAB_N, one queue for the whole process.
class TabN {
 public:
  virtual ~TabN() = default;
  // Sets TAB_N.Concepto (first 4 characters) and TAB_N.Valor in the entry
  // buffer and appends it, as one step that no other thread's posting can
  // interleave with. Safe from any thread.
  virtual void post(std::string_view concepto, double valor) = 0;
};
ZARVO_PLATFORM_API TabN& glo_tab_n();

// ---- function library -----------------------------------------------------

// `value` as one complete SQL text literal: single quotes around it and
// every quote inside doubled, so that no value can change a statement.
ZARVO_PLATFORM_API std::string FNSQLFMT(std::string_view value);

// The value of a system setting; a missing one is registered with its
// description, type and default, and the default is returned.
ZARVO_PLATFORM_API std::string LEERVSV(std::string_view name, std::uint8_t option,
                                       std::string_view description, std::string_view type,
                                       std::string_view default_value, std::string_view extra1 = {},
                                       std::string_view extra2 = {});

// The value of a setting of a concept; the empty text when it has none.
ZARVO_PLATFORM_API std::string VARCPTGEN(std::string_view concept_code, std::string_view no1,
                                         std::string_view no2, std::string_view name, std::uint8_t option);

// The loan's outstanding balance for a concept; 0 when none is stored.
ZARVO_PLATFORM_API double O_SLDMSP(std::string_view loan, std::string_view concept_code, std::uint8_t option1,
                                   std::uint8_t option2, std::uint8_t option3 = 0);

// ---- runtime --------------------------------------------------------------

// Error text of the calling thread's last file operation; blank when it
// succeeded.
ZARVO_PLATFORM_API std::string runtime_error_text();

// Shows `text` and lets the user end the program or go on: true to go on.
// False means the program is ending and the caller must stop its work.
ZARVO_PLATFORM_API bool stop_message(std::string_view text);

// Puts `text` on the clipboard.
ZARVO_PLATFORM_API void set_clipboard(std::string_view text);

// Records that the calling thread's run could not be completed (no memory,
// a lost store connection); the host then treats the loan as not run.
ZARVO_PLATFORM_API void report_run_failure(std::string_view what);
// The same for a failure at a named step of the run ("rewrite of MSP",
// "posting", "reading SALDO.SALDO"): `reason` is what went wrong at it and
// `what` the whole message. A failure without a step is at "deduction run".
ZARVO_PLATFORM_API void report_run_failure(std::string_view step, std::string_view reason,
                                           std::string_view what);

// True while the host explains the calling thread's run step by step; the
// run then describes its values and decisions through explain().
ZARVO_PLATFORM_API bool explaining();
ZARVO_PLATFORM_API void explain(std::string_view step, std::string_view detail);

}  // namespace zarvo
