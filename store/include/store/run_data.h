// The store as the engine loads and checks a run from it: rows of the keyed
// tables by key or page by page, whole scans, the ledger check's suspect
// rows, counts, and the read snapshot a run's workers read in (with what
// they will ask read ahead). Reads only. Used by one thread at a time; not
// safe to share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/number_rules.h"
#include "store/schema.h"
#include "store/value.h"

namespace zarvo::store {

// The limits the LIB record holds a ledger row to: the most bytes
// REFERENCIA may hold and the magnitude VALOR and ABONADO must stay below.
// A store keeps an index of the rows beyond them (see
// RunData::ledger_suspect_parts()).
struct LedgerLimits {
  std::size_t max_reference_bytes;
  double real_limit;
  bool operator==(const LedgerLimits&) const = default;
};
inline constexpr LedgerLimits kLedgerLimits{
    schema_of(Table::LIB).columns[column_index(Table::LIB, "REFERENCIA")].max_bytes, kRealLimit};

class RunData {
 public:
  virtual ~RunData() = default;

  // Every call throws StoreError when the store fails, but for prefetch().

  // The row of a keyed table (TNM, CPR, CMP, MSP) whose first key column,
  // trailing blanks removed, equals `key` trailing blanks removed.
  virtual std::optional<Row> find(Table table, std::string_view key) = 0;
  // Up to `limit` rows of a keyed table whose key sorts after `after` (byte
  // order), in key order; none starts at the first row (a row keyed ""
  // included). Only keys that are texts within the key column's limit are
  // paged (see scan_unpageable_keys()), so paging on from the last key of
  // each page visits every such row once and ends.
  virtual std::vector<Row> rows_after(Table table, std::optional<std::string_view> after,
                                      std::size_t limit) = 0;
  // Whether paging the keys alone and reading the rows by key range on the
  // connections that use them beats paging whole rows on one: true where
  // the store runs in the process, so reads on many connections run at
  // once; false on a server, where each read is another round trip.
  virtual bool reads_rows_where_used() const { return false; }
  // The keys alone of what rows_after() gives for the same arguments (each
  // a text), for a caller that reads the rows later with rows_between().
  virtual std::vector<std::string> keys_after(Table table, std::optional<std::string_view> after,
                                              std::size_t limit) = 0;
  // Keys of a keyed table near `key` (trailing blanks removed), to name in
  // the message for an unknown key: up to `limit` equal to it but for
  // letter case and up to `limit` on either side of it in key order, each
  // once, in no particular order.
  virtual std::vector<std::string> keys_near(Table table, std::string_view key, std::size_t limit) = 0;
  // The rows of a keyed table whose key is one rows_after() pages and sorts
  // from `first` to `last` (byte order, both included), in key order.
  virtual std::vector<Row> rows_between(Table table, std::string_view first, std::string_view last) = 0;
  // Every row of `table`, in no particular order.
  virtual void scan(Table table, const std::function<void(const Row&)>& each) = 0;
  // scan(), also saying which values of each row are BLOBs (bit i for
  // column i), which a Row cannot: a BLOB reads as a text of its bytes.
  // None by default, for a backend whose columns hold their declared
  // types alone.
  virtual void scan_marking_blobs(Table table,
                                  const std::function<void(const Row&, std::uint64_t blobs)>& each) {
    scan(table, [&](const Row& row) { each(row, 0); });
  }
  // The rows of a keyed table that rows_after() passes over because their
  // key is no text (a BLOB, a number, NULL) or is longer than the key
  // column's limit, so that the caller can report them: each key shown for
  // a message (a text cut after kShownKeyBytes, a BLOB as x'..', NULL) with
  // why it cannot be paged and, for a text shown cut, its whole length in
  // bytes (else 0). In no particular order.
  virtual void scan_unpageable_keys(Table table,
                                    const std::function<void(const std::string& key, const std::string& why,
                                                             std::size_t whole_bytes)>& each) = 0;
  // The keys of a keyed table that rows_after() pages and that equal
  // another such key once trailing blanks are removed ('L1' and 'L1 '):
  // every lookup takes them for one key. Each is handed over with its
  // clipped form, in no particular order; a store without such keys hands
  // over nothing, at the cost of one pass over its trimmed-key index.
  virtual void scan_twin_keys(
      Table table, const std::function<void(const std::string& key, const std::string& clipped)>& each) = 0;
  // The (loan, concept) keys, trailing blanks removed, that more than one
  // SALDO row answers to: a balance lookup cannot tell which is meant. In
  // no particular order; one pass over SALDO's trimmed-key index.
  virtual void scan_twin_balances(
      const std::function<void(const std::string& loan, const std::string& concept_code)>& each) = 0;
  // The LIB rows that may not fit the LIB record: a REFERENCIA longer than
  // `max_reference_bytes`, or a VALOR or ABONADO that is not a number or
  // not below `real_limit` in magnitude. Every such row is handed over; other
  // rows may be too (the caller checks each), so the plain scan is a correct
  // default that a backend replaces with a query that skips sound rows.
  virtual void scan_ledger_suspects(std::size_t max_reference_bytes, double real_limit,
                                    const std::function<void(const Row&)>& each) {
    (void)max_reference_bytes;
    (void)real_limit;
    scan(Table::LIB, each);
  }
  // Piece `part` of `parts` of scan_ledger_suspects(), so that the pieces
  // can run at once on as many connections; together they hand over what
  // the whole scan does, each piece in the whole scan's order. A backend
  // that cannot split hands everything to piece 0.
  virtual void scan_ledger_suspects_part(std::size_t part, std::size_t parts, std::size_t max_reference_bytes,
                                         double real_limit, const std::function<void(const Row&)>& each) {
    (void)parts;
    if (part == 0) scan_ledger_suspects(max_reference_bytes, real_limit, each);
  }
  // How many pieces scan_ledger_suspects_part() is worth running in, at
  // most `most`: 1 where the store reads the suspect rows alone for these
  // limits (an index holds them), so that the whole check costs what they
  // cost; else `most`. Whatever it answers, every split hands over the
  // same rows.
  virtual std::size_t ledger_suspect_parts(std::size_t most, std::size_t max_reference_bytes,
                                           double real_limit) {
    (void)max_reference_bytes;
    (void)real_limit;
    return most;
  }
  // The number of rows of `table`.
  virtual std::size_t count(Table table) = 0;

  // Holds one read snapshot over the reads that follow, until
  // end_snapshot(): they all see the store as it was when this was called,
  // and none starts a transaction of its own. Nothing may be written on the
  // connection meanwhile (another connection writes). True when the
  // backend holds one; the default holds none (every read sees the latest
  // committed state), and then end_snapshot() does nothing. Throws
  // StoreError.
  virtual bool begin_snapshot() { return false; }
  virtual void end_snapshot() {}

  // What later reads of the loan role (LoanData) will ask, to be read
  // ahead (see prefetch()): the balance of each (loan, concept) pair and
  // the rows of each pass-through statement, as the later calls will give
  // them.
  struct ReadAhead {
    std::vector<std::pair<std::string, std::string>> balances;
    std::vector<std::string> statements;
    // What the ledger statement of the same place in `statements` reads:
    // the LIB rows of one employee and loan, with the two values exactly as
    // the statement's literals hold them, for the loan whose MSP.N_PRESTAMO
    // is `loan` as stored. A backend that reads a claim's ledger rows in one
    // statement answers a statement from them only where the loan's stored
    // row holds exactly those values. Empty, or shorter than `statements`:
    // the statements past its end are read as they are.
    struct Ledger {
      std::string loan;
      std::string empleado;
      std::string n_prestamo;
    };
    std::vector<Ledger> ledgers{};
  };
  // Inside a read snapshot, reads `ahead` in as few round trips as the
  // backend allows. A balance answers every later balance() of the same
  // keys (the snapshot fixes it); a statement's rows go, once, to the first
  // later pass_through() of exactly that text. Any other call runs as it
  // would. The next prefetch() or end_snapshot() drops the answers. Never
  // throws: what could not be read ahead is read when asked. False when
  // this backend never reads ahead (so there is no need to ask again); the
  // default reads nothing ahead.
  virtual bool prefetch(const ReadAhead& ahead) {
    (void)ahead;
    return false;
  }
};

}  // namespace zarvo::store
