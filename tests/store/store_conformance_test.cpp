// What every store backend does alike, run against each factory of
// store_factories(). Checks of one backend's own machinery (its files, its
// error texts, its query plans) live in that backend's test file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <exception>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "module/platform_interface.h"
#include "store/store.h"
#include "tests/store/store_factories.h"
#include "tests/store/store_test_values.h"

namespace zarvo::store {
namespace {

using test_support::show;
using test_support::StoreFactory;
using test_support::TestStore;

// ---- sample rows, one per keyed table, with every kind of value --------------

Row tnm_row(std::string key) { return {std::move(key), 30.0, 1.5, 360.0}; }
Row cpr_row(std::string key) { return {std::move(key), "2024-01-01", "2024-01-31"}; }
Row cmp_row(std::string key) { return {std::move(key), "C001", "C002", 0.0, std::monostate{}, 12.5}; }
Row msp_row(std::string key, std::int64_t plazo = 12, double valor = 1500.75) {
  // N_PRESTAMO, EMPLEADO, TIPO, F_INICIO, VALOR, PLAZO, AMORTIZACION, MODALIDAD, TASA, PER_I,
  // PLAZO_REBAJA, F_ULT_DSCTO, F_ULT_INT, CUOTA, PORCENTAJE, BASE_DIAS
  return {std::move(key),
          "E-1",
          "C7",
          "2023-05-10",
          valor,
          plazo,
          std::int64_t{1},
          "M",
          0.18,
          std::int64_t{30},
          std::int64_t{0},
          std::monostate{},
          "2024-01-15",
          125.06,
          0.0,
          "J"};
}

Row sample_row(Table table, std::string key) {
  switch (table) {
    case Table::TNM:
      return tnm_row(std::move(key));
    case Table::CPR:
      return cpr_row(std::move(key));
    case Table::CMP:
      return cmp_row(std::move(key));
    case Table::MSP:
      return msp_row(std::move(key));
    default:
      break;
  }
  ADD_FAILURE() << "no sample row for " << schema_of(table).name;
  return {};
}

std::string key_of(const Row& row) { return std::get<std::string>(row.at(0)); }

std::vector<Row> scan_all(Connection& db, Table table) {
  std::vector<Row> rows;
  db.scan(table, [&](const Row& row) { rows.push_back(row); });
  return rows;
}

// Rows of `table` in key order (scan() gives no order of its own).
std::map<std::string, Row> rows_by_key(Connection& db, Table table) {
  std::map<std::string, Row> out;
  for (Row& row : scan_all(db, table)) out.emplace(key_of(row), std::move(row));
  return out;
}

// RRU texts in ID order.
std::vector<std::string> traces(Connection& db) {
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (const Row& row : scan_all(db, Table::RRU))
    rows.emplace_back(std::get<std::int64_t>(row.at(0)), std::get<std::string>(row.at(1)));
  std::sort(rows.begin(), rows.end());
  std::vector<std::string> out;
  for (auto& [id, text] : rows) out.push_back(std::move(text));
  return out;
}

class StoreConformance : public ::testing::TestWithParam<StoreFactory> {
 protected:
  void SetUp() override {
    if (const std::string why = GetParam().unavailable(); !why.empty()) GTEST_SKIP() << why;
    store_ = GetParam().make();
    db_ = store_->connect();
    db_->create_schema();
  }
  void TearDown() override {
    db_.reset();
    store_.reset();
  }

  std::unique_ptr<TestStore> store_;
  std::unique_ptr<Connection> db_;
};

// ---- schema ---------------------------------------------------------------------

TEST_P(StoreConformance, SchemaIsThereOnlyWithEveryTable) {
  auto store = GetParam().make();
  auto db = store->connect();
  EXPECT_FALSE(db->has_schema()) << "a fresh store";
  db->create_schema();
  EXPECT_TRUE(db->has_schema());
  db->insert(Table::TNM, tnm_row("Q1"));
  db->create_schema();  // again: adds what is missing, keeps what is there
  EXPECT_TRUE(db->has_schema());
  EXPECT_TRUE(db->find(Table::TNM, "Q1").has_value()) << "create_schema() kept the rows";

  for (const TableSchema& missing : kTables) {
    auto other_store = GetParam().make();
    auto other = other_store->connect();
    other->create_schema();
    auto drop = other->pass_through("DROP TABLE " + std::string(missing.name));
    ASSERT_EQ(drop->error_text(), "") << "dropping " << missing.name << ": " << drop->driver_error();
    EXPECT_FALSE(other->has_schema()) << "without " << missing.name;
  }
}

// A store whose tables were made by hand may lack what the run needs; each
// gap is named, and a complete schema has none.
TEST_P(StoreConformance, SchemaProblemsNameWhatIsMissing) {
  EXPECT_EQ(db_->schema_problems(), std::vector<std::string>{}) << "a complete schema";
  struct Case {
    std::string what;
    std::vector<std::string> sql;  // run on a complete schema
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a column dropped", {"ALTER TABLE MSP DROP COLUMN TIPO"}, {"table MSP has no column TIPO"}},
      {"two columns dropped",
       // SQLite drops no column that an index names: the index goes first.
       {"DROP INDEX LIB_SUSPECT", "ALTER TABLE LIB DROP COLUMN REFERENCIA",
        "ALTER TABLE CMP DROP COLUMN VALOR_MINIMO"},
       {"table CMP has no column VALOR_MINIMO", "table LIB has no column REFERENCIA"}},
      {"a table dropped", {"DROP TABLE SALDO"}, {"no table SALDO"}},
      {"a key typed as a number",
       {"DROP TABLE CPR", "CREATE TABLE CPR (CODIGO INTEGER PRIMARY KEY, F_INI DATE, F_FIN DATE)"},
       {"CPR.CODIGO is not declared as a text"}},
      {"columns in other letter case",
       {"DROP TABLE TNM",
        "CREATE TABLE TNM (codigo TEXT PRIMARY KEY, Dias_Periodo REAL, factor REAL, DIVISOR REAL)"},
       {}},
  };
  for (const Case& c : cases) {
    auto store = GetParam().make();
    auto db = store->connect();
    db->create_schema();
    for (const std::string& sql : c.sql) {
      auto result = db->pass_through(sql);
      ASSERT_EQ(result->error_text(), "") << c.what << ": " << sql << ": " << result->driver_error();
    }
    auto got = db->schema_problems();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.expected) << c.what;
  }
  auto empty_store = GetParam().make();
  EXPECT_EQ(empty_store->connect()->schema_problems().size(), kTables.size()) << "no table at all";
}

// ---- loading: find, rows_after, insert, scan// ---- loading: find, rows_after, insert, scan
// --------------------------------------

TEST_P(StoreConformance, FindComparesKeysWithoutTrailingBlanks) {
  struct Case {
    Table table;
    std::string stored;
    std::string looked_up;
    bool found;
  };
  const Case cases[] = {
      // trailing blanks on either side, or both
      {Table::TNM, "Q1", "Q1   ", true},
      {Table::CPR, "2024-01   ", "2024-01", true},
      {Table::CMP, "C7 ", "C7 ", true},
      {Table::MSP, "L-001  ", "L-001 ", true},
      {Table::CMP, "", "   ", true},
      // anything else still counts
      {Table::MSP, "L-001", " L-001", false},
      {Table::MSP, "L-001", "l-001", false},
      {Table::TNM, "Q1\t", "Q1", false},
      {Table::CPR, "2024-01", "2024-0", false},
  };
  for (const Case& c : cases) {
    auto store = GetParam().make();
    auto db = store->connect();
    db->create_schema();
    const Row stored = sample_row(c.table, c.stored);
    db->insert(c.table, stored);
    db->insert(c.table, sample_row(c.table, "OTHER"));
    const auto got = db->find(c.table, c.looked_up);
    const std::optional<Row> expected = c.found ? std::optional<Row>(stored) : std::nullopt;
    EXPECT_EQ(got, expected) << schema_of(c.table).name << ": stored '" << c.stored << "', looked up '"
                             << c.looked_up << "'\n expected " << show(expected) << "\n got      "
                             << show(got);
  }
}

// The keys an unknown key's message chooses from: those equal to it but for
// letter case, and a few on either side of it, however large the table.
TEST_P(StoreConformance, KeysNearAKeyAreItsCaseVariantsAndAFewAroundIt) {
  for (const char* key : {"A1", "A2", "A3", "A4", "b", "b ", "B1", "C1", "C2", "C3", "C4"})
    db_->insert(Table::CPR, cpr_row(key));
  struct Case {
    std::string key;
    std::size_t limit;
    std::set<std::string> expected;
  };
  // In byte order: A1 A2 A3 A4 B1 C1 C2 C3 C4 b "b ".
  const Case cases[] = {
      // "b" and "b " are one key once trailing blanks are removed
      {"B", 2, {"b", "b ", "A3", "A4", "B1", "C1"}},
      {"B   ", 2, {"b", "b ", "A3", "A4", "B1", "C1"}},
      {"B1", 1, {"B1", "A4", "C1"}},
      // at either end, and a limit that holds each part
      {"A0", 3, {"A1", "A2", "A3"}},
      {"Z", 2, {"C3", "C4", "b", "b "}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> got = db_->keys_near(Table::CPR, c.key, c.limit);
    const std::set<std::string> got_set(got.begin(), got.end());
    EXPECT_EQ(got.size(), got_set.size()) << "each once, near '" << c.key << "'";
    EXPECT_EQ(got_set, c.expected) << "near '" << c.key << "', limit " << c.limit;
  }
}

TEST_P(StoreConformance, RowsAfterPagesInByteOrder) {
  // Inserted out of order; byte order puts digits before capitals before
  // small letters before UTF-8, and a key before the same key with more.
  // No key starts at the first row, which may itself be keyed "".
  const std::vector<std::string> keys = {"B", "A", "C", "A ", "a", "AB", "10", "9", "\xc3\x81", ""};
  for (const std::string& key : keys) db_->insert(Table::TNM, tnm_row(key));

  struct Case {
    std::optional<std::string> after;
    std::size_t limit;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, 3, {"", "10", "9"}},
      {"", 3, {"10", "9", "A"}},
      {"A", 2, {"A ", "AB"}},
      {"A ", 100, {"AB", "B", "C", "a", "\xc3\x81"}},
      {"Z", 10, {"a", "\xc3\x81"}},
      {"\xc3\x81", 5, {}},
      {std::nullopt, 0, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    const auto after = c.after ? std::optional<std::string_view>(*c.after) : std::nullopt;
    for (const Row& row : db_->rows_after(Table::TNM, after, c.limit)) {
      EXPECT_EQ(row, tnm_row(key_of(row))) << "whole rows come back";
      got.push_back(key_of(row));
    }
    EXPECT_EQ(got, c.expected) << "after '" << c.after.value_or("(none)") << "', limit " << c.limit;
  }

  // Paging from the start by the last key seen visits every row once, in order.
  std::vector<std::string> walked;
  for (std::optional<std::string> after;;) {
    const auto page = db_->rows_after(Table::TNM, after, 2);
    if (page.empty()) break;
    EXPECT_LE(page.size(), 2u);
    for (const Row& row : page) walked.push_back(key_of(row));
    after = walked.back();
  }
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(walked, sorted);
}

// Keys of every kind a store can hold, at every page boundary: a page holds
// only texts within the key's limit, and every other key is reported by
// scan_unpageable_keys(), once. (A number written to a text column is kept
// as its digits, so it pages as a text.)
// Keys equal but for trailing blanks, which every lookup takes for one:
// each pageable MSP key that has such a twin, with its clipped form, and
// each SALDO (loan, concept) that more than one row answers to. A tab is
// no blank, and a key too long to page is not among them.
TEST_P(StoreConformance, TwinKeysAreThoseEqualButForTrailingBlanks) {
  for (const std::string key : {"L1", "L1 ", "L1   ", "L2", "L2\t", "L3 ", "", "  "})
    db_->insert(Table::MSP, msp_row(key));
  db_->insert(Table::MSP, msp_row("L3" + std::string(60, ' ')));  // too long to page
  std::set<std::pair<std::string, std::string>> twins;
  db_->scan_twin_keys(Table::MSP, [&](const std::string& key, const std::string& clipped) {
    EXPECT_TRUE(twins.emplace(key, clipped).second) << "twice: " << show(Value(key));
  });
  const std::set<std::pair<std::string, std::string>> expected_twins{
      {"L1", "L1"}, {"L1 ", "L1"}, {"L1   ", "L1"}, {"", ""}, {"  ", ""}};
  EXPECT_EQ(twins, expected_twins);

  for (const auto& [loan, concept_code] : std::vector<std::pair<std::string, std::string>>{{"P1", "CUO"},
                                                                                           {"P1 ", "CUO"},
                                                                                           {"P1", "INT"},
                                                                                           {"P1", "INT "},
                                                                                           {"P1", "PCT"},
                                                                                           {"P2", "CUO"},
                                                                                           {"P3", "CUO"},
                                                                                           {"P3\t", "CUO"}})
    db_->insert(Table::SALDO, {loan, concept_code, 10.0});
  std::set<std::pair<std::string, std::string>> balances;
  db_->scan_twin_balances([&](const std::string& loan, const std::string& concept_code) {
    EXPECT_TRUE(balances.emplace(loan, concept_code).second) << "twice: " << loan << "/" << concept_code;
  });
  const std::set<std::pair<std::string, std::string>> expected_balances{{"P1", "CUO"}, {"P1", "INT"}};
  EXPECT_EQ(balances, expected_balances);
}

TEST_P(StoreConformance, RowsAfterPagesOnlyTextKeysAndTheOthersAreReported) {
  const std::string longest(40, 'K');
  const std::string too_long = std::string(41, 'K');
  const std::string huge(100000, 'H');
  for (const std::string& key :
       {std::string(), std::string("A"), longest, too_long, std::string("Z"), huge, std::string("\xc3\x81")})
    db_->insert(Table::MSP, msp_row(key));
  db_->insert(Table::MSP, msp_row("7"));
  std::vector<std::string> unpageable = {"longer than 40 bytes (41)", "longer than 40 bytes (100000)"};
  if (db_->backend() == "sqlite") {
    for (const char* sql : {"UPDATE MSP SET N_PRESTAMO = x'41' WHERE N_PRESTAMO = 'A'",
                            "INSERT INTO MSP (N_PRESTAMO, TIPO) VALUES (x'ff00', 'C7')",
                            "INSERT INTO MSP (N_PRESTAMO, TIPO) VALUES (2.5, 'C7')"}) {
      auto result = db_->pass_through(sql);
      ASSERT_EQ(result->error_text(), "") << sql << ": " << result->driver_error();
    }
    unpageable.push_back("not a text (a BLOB)");
    unpageable.push_back("not a text (a BLOB)");
  }
  std::vector<std::string> pageable = {"", "7", longest, "Z", "\xc3\x81"};
  if (db_->backend() == "sqlite")
    pageable.push_back("2.5");
  else
    pageable.push_back("A");
  std::sort(pageable.begin(), pageable.end());

  for (std::size_t limit : {1, 2, 3, 100}) {
    std::vector<std::string> walked;
    std::optional<std::string> after;
    for (std::size_t pages = 0; pages <= pageable.size() + 1; ++pages) {
      const auto page = db_->rows_after(Table::MSP, after, limit);
      std::vector<std::string> keys;
      for (const Row& row : page) {
        ASSERT_TRUE(std::holds_alternative<std::string>(row.at(0))) << show(row.at(0));
        const std::string& key = std::get<std::string>(row.at(0));
        EXPECT_LE(key.size(), 40u) << "limit " << limit;
        EXPECT_TRUE(!after || key > *after) << "a page goes on after its start, limit " << limit;
        walked.push_back(key);
        keys.push_back(key);
      }
      EXPECT_EQ(db_->keys_after(Table::MSP, after, limit), keys) << "the keys alone, limit " << limit;
      if (page.size() < limit) break;
      after = walked.back();
    }
    EXPECT_EQ(walked, pageable) << "limit " << limit;
  }
  // Read back by key range, as a worker reads the loans it claimed: the
  // same rows as the paging's, ends included, and only pageable keys.
  const std::vector<Row> all = db_->rows_after(Table::MSP, std::nullopt, 100);
  EXPECT_EQ(db_->rows_between(Table::MSP, pageable.front(), pageable.back()), all);
  std::vector<Row> middle;
  for (const Row& row : all)
    if (std::get<std::string>(row.at(0)) >= "7" && std::get<std::string>(row.at(0)) <= "Z")
      middle.push_back(row);
  EXPECT_EQ(db_->rows_between(Table::MSP, "7", "Z"), middle);
  EXPECT_EQ(db_->rows_between(Table::MSP, "Z", "7"), std::vector<Row>{}) << "an empty range";

  std::vector<std::string> reported;
  std::vector<std::size_t> whole_lengths;
  db_->scan_unpageable_keys(Table::MSP,
                            [&](const std::string& key, const std::string& why, std::size_t whole) {
                              EXPECT_LE(key.size(), 83u) << "the key shown is cut";
                              reported.push_back(why.substr(why.find(": ") + 2));
                              if (whole != 0) whole_lengths.push_back(whole);
                            });
  EXPECT_EQ(whole_lengths, std::vector<std::size_t>{huge.size()}) << "only the key shown cut has its length";
  std::sort(reported.begin(), reported.end());
  std::sort(unpageable.begin(), unpageable.end());
  EXPECT_EQ(reported, unpageable);
}

// Keys the shard rule must place as the engine does: blanks (leading ones
// count, trailing ones do not), twins that differ in trailing blanks
// alone, letters beyond ASCII, quotes, the longest key a page holds, and
// plain loan numbers enough to fill every shard.
std::vector<std::string> shard_keys() {
  std::vector<std::string> keys = {"",
                                   " ",
                                   "   ",
                                   "A",
                                   "A ",
                                   "A   ",
                                   "  A",
                                   "a b",
                                   "\xc3\xb1"
                                   "and\xc3\xba",
                                   "\xc3\xb1"
                                   "and\xc3\xba ",
                                   "\xe2\x82\xac\xf0\x9f\x92\xb0",
                                   "O'Brien",
                                   "P,\"Q",
                                   "\x7f",
                                   std::string(40, 'K'),
                                   std::string(39, 'K') + " "};
  std::string wide;  // forty bytes of two-byte letters
  for (int i = 0; i < 20; ++i) wide += "\xc3\xbf";
  keys.push_back(wide);
  for (int i = 0; i < 300; ++i) keys.push_back(std::string("P").append(std::to_string(100000 + i * 7919)));
  return keys;
}

TEST_P(StoreConformance, PagingByShardHandsOverTheKeysOfTheShardByTheRuleAlone) {
  const std::vector<std::string> keys = shard_keys();
  for (const std::string& key : keys) db_->insert(Table::MSP, msp_row(key));
  db_->insert(Table::MSP, msp_row(std::string(41, 'K')));  // too long: paged in no shard
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());

  struct Case {
    const char* how;
    bool readied;      // prepare_shard_paging() first
    bool in_snapshot;  // the paging inside a read snapshot
  };
  const Case cases[] = {
      {"outside a snapshot", false, false},
      {"readied, then in a snapshot", true, true},
      {"in a snapshot not readied for it", false, true},
  };
  for (const Case& c : cases) {
    auto reader = store_->connect();
    if (c.readied) reader->prepare_shard_paging();
    if (c.in_snapshot) reader->begin_snapshot();
    for (const std::uint32_t count : {2u, 3u, 7u, 1024u}) {
      const std::vector<std::size_t> limits =
          count == 1024 ? std::vector<std::size_t>{1000} : std::vector<std::size_t>{1, 7, 1000};
      std::size_t paged = 0;
      for (std::uint32_t index = 1; index <= count; ++index) {
        std::vector<std::string> expected;
        for (const std::string& key : sorted)
          if (shard_of(key, count) == index) expected.push_back(key);
        for (const std::size_t limit : limits) {
          const KeyShard shard{index, count};
          std::vector<std::string> walked, walked_rows;
          std::optional<std::string> after;
          for (std::size_t pages = 0; pages <= sorted.size() + 1; ++pages) {
            const std::vector<std::string> page = reader->shard_keys_after(Table::MSP, after, limit, shard);
            const std::vector<Row> rows = reader->shard_rows_after(Table::MSP, after, limit, shard);
            ASSERT_LE(page.size(), limit);
            walked.insert(walked.end(), page.begin(), page.end());
            for (const Row& row : rows) walked_rows.push_back(std::get<std::string>(row.at(0)));
            if (page.size() < limit) break;
            after = page.back();
          }
          EXPECT_EQ(walked, expected)
              << c.how << ": keys of shard " << index << "/" << count << ", limit " << limit;
          EXPECT_EQ(walked_rows, expected)
              << c.how << ": rows of shard " << index << "/" << count << ", limit " << limit;
          if (limit == limits.front()) paged += walked.size();
        }
      }
      EXPECT_EQ(paged, sorted.size()) << c.how << ": every key in one shard of " << count;
    }
    if (c.in_snapshot) reader->end_snapshot();
  }
}

// The function the store filters its pages with, asked directly whether
// each key is in its shard by the rule, and in the next: the rule's answer
// for every count.
TEST_P(StoreConformance, TheStoresShardFunctionGivesTheRulesShard) {
  db_->prepare_shard_paging();
  const std::string function = db_->backend() == "sqlite" ? "zarvo_in_shard" : "pg_temp.zarvo_in_shard";
  for (const std::string& key : shard_keys()) {
    std::string quoted;
    for (const char c : key) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    for (const std::uint32_t count : {1u, 2u, 3u, 7u, 1000u, 1024u}) {
      const std::uint32_t own = shard_of(key, count);
      for (const std::uint32_t shard : {own, own % count + 1}) {
        const bool expected = shard == own;
        // Answered as an integer on either backend.
        const std::string sql = "SELECT CASE WHEN " + function + "('" + quoted + "', " +
                                std::to_string(shard) + ", " + std::to_string(count) + ") THEN 1 ELSE 0 END";
        auto result = db_->pass_through(sql);
        ASSERT_EQ(result->error_text(), "") << sql << ": " << result->driver_error();
        ASSERT_TRUE(result->next()) << sql;
        EXPECT_EQ(result->value(0), Value(std::int64_t{expected ? 1 : 0}))
            << "key '" << key << "' in shard " << shard << " of " << count << ": expected " << expected
            << ", got " << show(result->value(0));
      }
    }
  }
}

// A text longer than its field is read only one byte past the field's
// limit, whatever its size; texts without a limit are read whole.
TEST_P(StoreConformance, ReadsCutTextsOneBytePastTheirLimit) {
  const std::string huge(1 << 20, 'T');
  Row loan = msp_row("L1");
  loan[column_index(Table::MSP, "TIPO")] = huge;
  loan[column_index(Table::MSP, "EMPLEADO")] = std::string(40, 'E');  // fits: whole
  loan[column_index(Table::MSP, "MODALIDAD")] = std::string(500, 'M');
  db_->insert(Table::MSP, loan);
  db_->insert(Table::LIB, {"E1", "L1", "2021-01-05", huge, 1.0, 0.0});
  db_->insert(Table::RRU, {std::monostate{}, huge, std::monostate{}});

  Row expected = loan;
  expected[column_index(Table::MSP, "TIPO")] = std::string(41, 'T');
  expected[column_index(Table::MSP, "MODALIDAD")] = "MM";
  EXPECT_EQ(db_->find(Table::MSP, "L1"), std::optional<Row>(expected)) << "find";
  EXPECT_EQ(db_->rows_after(Table::MSP, std::nullopt, 10), std::vector<Row>{expected}) << "rows_after";
  EXPECT_EQ(db_->rows_between(Table::MSP, "L1", "L1"), std::vector<Row>{expected}) << "rows_between";
  EXPECT_EQ(scan_all(*db_, Table::MSP), std::vector<Row>{expected}) << "scan";

  std::vector<Row> suspects;
  db_->scan_ledger_suspects(60, 1e15, [&](const Row& row) { suspects.push_back(row); });
  ASSERT_EQ(suspects.size(), 1u);
  EXPECT_EQ(suspects[0].at(3), Value(std::string(61, 'T'))) << "ledger suspects";
  EXPECT_EQ(traces(*db_), std::vector<std::string>{huge}) << "a trace has no limit";
}

TEST_P(StoreConformance, WriteFailuresThrowNamingTheTable) {
  db_->insert(Table::TNM, tnm_row("Q1"));
  struct Case {
    std::string what;
    std::function<void(Connection&)> write;
    std::string table;
  };
  const Case cases[] = {
      {"a key that is there", [](Connection& db) { db.insert(Table::TNM, tnm_row("Q1")); }, "TNM"},
      {"a NULL key",
       [](Connection& db) {
         Row row = msp_row("");
         row[0] = std::monostate{};
         db.insert(Table::MSP, row);
       },
       "MSP"},
  };
  for (const Case& c : cases) {
    try {
      c.write(*db_);
      ADD_FAILURE() << c.what << ": no StoreError";
    } catch (const StoreError& error) {
      EXPECT_NE(std::string(error.what()).find(c.table), std::string::npos) << c.what << ": " << error.what();
    }
  }
  EXPECT_EQ(rows_by_key(*db_, Table::TNM).size(), 1u);
  EXPECT_TRUE(scan_all(*db_, Table::MSP).empty());
}

TEST_P(StoreConformance, TransactionShowsItsWritesOnlyOnCommit) {
  auto reader = store_->connect();
  db_->begin();
  for (int i = 0; i < 50; ++i)
    db_->insert(Table::TNM, tnm_row(std::string("T").append(std::to_string(100 + i))));
  EXPECT_FALSE(reader->find(Table::TNM, "T100").has_value()) << "seen before commit";
  EXPECT_EQ(db_->rows_after(Table::TNM, "", 100).size(), 50u) << "the writer sees its own rows";
  db_->commit();
  EXPECT_TRUE(reader->find(Table::TNM, "T149").has_value());
  EXPECT_EQ(reader->rows_after(Table::TNM, "", 100).size(), 50u);
}

// A snapshot holds every read of the connection at the state it began
// with, whatever another connection commits meanwhile, until it ends; a
// pass-through statement that fails inside it leaves it reading on.
TEST_P(StoreConformance, ASnapshotSeesTheStoreAsItWasWhenItBegan) {
  db_->insert(Table::VSV, {"S", "before", "", ""});
  auto reader = store_->connect();
  ASSERT_TRUE(reader->begin_snapshot());
  EXPECT_EQ(reader->setting("S"), std::optional<std::string>("before"));
  EXPECT_TRUE(db_->change_setting("S", "after"));
  db_->insert(Table::TNM, tnm_row("Q1"));
  db_->insert(Table::SALDO, {"P1", "CUO", 5.0});
  EXPECT_EQ(reader->setting("S"), std::optional<std::string>("before"));
  EXPECT_NE(reader->pass_through("SELECT NO_SUCH_COLUMN FROM TNM")->error_text(), "");
  EXPECT_EQ(reader->find(Table::TNM, "Q1"), std::nullopt);
  EXPECT_EQ(reader->count(Table::TNM), 0u);
  EXPECT_EQ(reader->balance("P1", "CUO"), std::nullopt);
  auto ledger = reader->pass_through("SELECT CODIGO FROM TNM");
  EXPECT_EQ(ledger->error_text(), "");
  EXPECT_FALSE(ledger->next()) << "a pass-through statement reads the snapshot too";
  reader->end_snapshot();
  EXPECT_EQ(reader->setting("S"), std::optional<std::string>("after"));
  EXPECT_EQ(reader->count(Table::TNM), 1u);
  reader->end_snapshot();  // none held: nothing to end
}

// A statement that fails inside a transaction is reported and leaves the
// transaction as it was: the writes around it are committed together.
TEST_P(StoreConformance, FailedStatementInsideATransactionKeepsIt) {
  db_->begin();
  db_->insert(Table::TNM, tnm_row("ANTES"));
  auto failed = db_->pass_through("SELECT NO_SUCH_COLUMN FROM TNM");
  EXPECT_NE(failed->error_text(), "");
  db_->insert(Table::TNM, tnm_row("DESPUES"));
  db_->commit();
  EXPECT_EQ(rows_by_key(*db_, Table::TNM).size(), 2u);

  EXPECT_THROW(db_->commit(), StoreError) << "no transaction is open";
  db_->begin();
  EXPECT_THROW(db_->begin(), StoreError) << "one is open already";
  db_->commit();
}

// ---- function library -------------------------------------------------------------

TEST_P(StoreConformance, SettingsAreRegisteredOnceByTrimmedName) {
  db_->register_setting("TASA", "1.5", "Tasa anual", "N");
  db_->register_setting("TASA", "9.9", "otra", "S");  // kept: the first
  db_->register_setting("MONEDA   ", "USD", "Moneda", "S");
  db_->register_setting("MONEDA", "EUR", "otra", "S");  // same name, trimmed
  db_->register_setting("VACIO", "", "", "");

  struct Case {
    std::string name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"TASA", "1.5"},        {"TASA  ", "1.5"},       {"MONEDA", "USD"},       {"VACIO", ""},
      {"tasa", std::nullopt}, {"FALTA", std::nullopt}, {" TASA", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = db_->setting(c.name);
    EXPECT_EQ(got, c.expected) << "setting '" << c.name << "': expected " << show(c.expected) << ", got "
                               << show(got);
  }

  auto rows = scan_all(*db_, Table::VSV);
  std::sort(rows.begin(), rows.end());
  const std::vector<Row> expected = {
      {"MONEDA   ", "USD", "Moneda", "S"},
      {"TASA", "1.5", "Tasa anual", "N"},
      {"VACIO", "", "", ""},
  };
  EXPECT_EQ(rows, expected) << "every column as first registered";
}

TEST_P(StoreConformance, ConceptSettingNeedsBothParts) {
  db_->insert(Table::CPTVAR, {"C1", "DIAS", "30"});
  db_->insert(Table::CPTVAR, {"C2", "TOPE", "500"});
  db_->insert(Table::CPTVAR, {"C1  ", "TOPE ", "100"});
  db_->insert(Table::CPTVAR, {"C3", "NADA", std::monostate{}});

  struct Case {
    std::string concept_code;
    std::string name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"C1", "DIAS", "30"},         {"C1 ", "DIAS   ", "30"},     {"C1", "TOPE", "100"},
      {"C2", "TOPE", "500"},        {"C3", "NADA", ""},  // a row with a NULL value is there, and empty
      {"C2", "DIAS", std::nullopt}, {"C4", "TOPE", std::nullopt}, {"C1", "dias", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = db_->concept_setting(c.concept_code, c.name);
    EXPECT_EQ(got, c.expected) << "('" << c.concept_code << "', '" << c.name << "'): expected "
                               << show(c.expected) << ", got " << show(got);
  }
}

TEST_P(StoreConformance, BalanceOfLoanAndConcept) {
  db_->insert(Table::SALDO, {"L1", "CAP", 1250.5});
  db_->insert(Table::SALDO, {"L1", "INT", std::int64_t{7}});
  db_->insert(Table::SALDO, {"L2  ", "CAP ", -3.25});
  db_->insert(Table::SALDO, {"L3", "CAP", std::monostate{}});

  struct Case {
    std::string loan;
    std::string concept_code;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"L1", "CAP", 1250.5},        {"L1 ", "INT", 7.0},  // stored as an integer
      {"L2", "CAP", -3.25},         {"L3", "CAP", 0.0},   // NULL: nothing owed
      {"L1", "MORA", std::nullopt}, {"L2", "INT", std::nullopt}, {"L4", "CAP", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = db_->balance(c.loan, c.concept_code);
    EXPECT_EQ(got, c.expected) << "('" << c.loan << "', '" << c.concept_code << "'): expected "
                               << show(c.expected) << ", got " << show(got);
  }
}

// ---- data library -------------------------------------------------------------------

TEST_P(StoreConformance, RewriteLoanReplacesTheRowOfThatExactKey) {
  db_->insert(Table::MSP, msp_row("L1"));
  db_->insert(Table::MSP, msp_row("L2", 24, 900.0));

  Row changed = msp_row("L1", 11, 1374.5);
  changed[column_index(Table::MSP, "F_ULT_DSCTO")] = "2024-02-15";
  changed[column_index(Table::MSP, "F_ULT_INT")] = std::monostate{};
  changed[column_index(Table::MSP, "MODALIDAD")] = "O'Brien";
  changed[column_index(Table::MSP, "CUOTA")] = 98.75;
  Row unknown = msp_row("L9");
  Row padded = msp_row("L1 ", 99);

  struct Case {
    std::string what;
    Row row;
    bool written;
  };
  const Case cases[] = {
      {"every column of a stored loan", changed, true},
      {"a loan not stored", unknown, false},
      {"the key with a trailing blank", padded, false},  // exact key: no row
  };
  constexpr auto kCuota = column_index(Table::MSP, "CUOTA");
  for (const Case& c : cases) {
    auto expected = rows_by_key(*db_, Table::MSP);
    if (c.written) expected[key_of(c.row)][kCuota] = c.row[kCuota];  // the installment only
    EXPECT_EQ(db_->rewrite_loan(std::get<std::string>(c.row[0]), std::get<double>(c.row[kCuota])), c.written)
        << c.what;
    const auto got = rows_by_key(*db_, Table::MSP);
    EXPECT_EQ(got, expected) << c.what << ": the rows afterwards";
  }
}

TEST_P(StoreConformance, RewriteLoanKeepsWhatAnotherProgramChangedMeanwhile) {
  db_->insert(Table::MSP, msp_row("L1"));
  const Row read_at_page_time = *db_->find(Table::MSP, "L1");

  // Another program changes the loan while the run works on it.
  auto other = store_->connect();
  auto change = other->pass_through(
      "UPDATE MSP SET TIPO = 'C8', VALOR = 2000.5, PLAZO = 36, F_ULT_DSCTO = '2024-03-31', "
      "BASE_DIAS = 'J' WHERE N_PRESTAMO = 'L1'");
  ASSERT_EQ(change->error_text(), "") << change->driver_error();
  change.reset();
  const Row changed = *other->find(Table::MSP, "L1");

  Row run_result = read_at_page_time;
  constexpr auto kCuota = column_index(Table::MSP, "CUOTA");
  run_result[kCuota] = 77.25;
  ASSERT_TRUE(db_->rewrite_loan("L1", std::get<double>(run_result[kCuota])));

  Row expected = changed;
  expected[kCuota] = 77.25;
  const Row got = *other->find(Table::MSP, "L1");
  EXPECT_EQ(got, expected) << "expected " << show(expected) << ", got " << show(got);
}

TEST_P(StoreConformance, TracesKeepTheirOrder) {
  const std::vector<std::string> texts = {"uno", "", "dos  ", "tres'); DROP TABLE RRU; --",
                                          "\xc3\xb1"
                                          "and\xc3\xba"};
  for (const std::string& text : texts) EXPECT_TRUE(db_->append_trace(text)) << text;
  db_->insert(Table::RRU, {std::monostate{}, "por insert", std::monostate{}});  // a NULL ID numbers it too
  db_->insert(Table::RRU, {std::int64_t{1000}, "con ID", std::monostate{}});    // later appends come after it
  EXPECT_TRUE(db_->append_trace("fin"));

  std::vector<std::string> expected = texts;
  expected.push_back("por insert");
  expected.push_back("con ID");
  expected.push_back("fin");
  EXPECT_EQ(traces(*db_), expected);
}

// ---- a run's writes, a batch at a time -------------------------------------------------

// What a batch of a run's writes may change: MSP and VSV by key, and RRU's
// texts and RUN_IDs in ID order (an ID that a rolled-back write took from
// a sequence is not handed out again, so IDs themselves are not compared).
struct RunWritten {
  std::map<std::string, Row> msp, vsv;
  std::vector<std::pair<std::string, Value>> rru;
  bool operator==(const RunWritten&) const = default;
};

RunWritten run_written(Connection& db) {
  RunWritten out{rows_by_key(db, Table::MSP), {}, {}};
  for (Row& row : scan_all(db, Table::VSV)) out.vsv.emplace(key_of(row), std::move(row));
  std::vector<std::pair<std::int64_t, std::pair<std::string, Value>>> rru;
  for (const Row& row : scan_all(db, Table::RRU))
    rru.push_back({std::get<std::int64_t>(row.at(0)), {std::get<std::string>(row.at(1)), row.at(2)}});
  std::sort(rru.begin(), rru.end());
  for (auto& [id, line] : rru) out.rru.push_back(std::move(line));
  return out;
}

// The store refuses the installment of L2 (a trigger raising an error) and
// drops the trace line "dropped" without a word (a trigger skipping its row).
void refuse_l2_and_drop_a_trace(Connection& db) {
  const std::vector<std::string> statements =
      db.backend() == "postgres"
          ? std::vector<std::string>{
                "CREATE FUNCTION zarvo_refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused'; END $$ "
                "LANGUAGE plpgsql",
                "CREATE TRIGGER refuse BEFORE UPDATE ON MSP FOR EACH ROW WHEN (NEW.N_PRESTAMO = 'L2') "
                "EXECUTE FUNCTION zarvo_refuse()",
                "CREATE FUNCTION zarvo_skip() RETURNS trigger AS $$ BEGIN RETURN NULL; END $$ LANGUAGE plpgsql",
                "CREATE TRIGGER drop_trace BEFORE INSERT ON RRU FOR EACH ROW WHEN (NEW.TEXTO = 'dropped') "
                "EXECUTE FUNCTION zarvo_skip()"}
          : std::vector<std::string>{
                "CREATE TRIGGER refuse BEFORE UPDATE ON MSP WHEN NEW.N_PRESTAMO = 'L2' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                "CREATE TRIGGER drop_trace BEFORE INSERT ON RRU WHEN NEW.TEXTO = 'dropped' "
                "BEGIN SELECT RAISE(IGNORE); END"};
  for (const std::string& sql : statements) {
    auto result = db.pass_through(sql);
    ASSERT_EQ(result->error_text(), "") << sql << ": " << result->driver_error();
  }
}

// A batch is made in order as one transaction. When one of its writes
// fails - the store refuses it, the loan's row is gone, the store drops a
// trace line without a word - nothing of the batch is kept, the failure
// names that write with the text the single write's failure has, and the
// connection goes on to make the next batch whole.
TEST_P(StoreConformance, WriteBatchKeepsAllOrNothingAndNamesTheWriteThatFailed) {
  db_->insert(Table::MSP, msp_row("L1"));
  db_->insert(Table::MSP, msp_row("L2"));
  db_->insert(Table::VSV, {"KEPT", "1", "kept", "N"});
  refuse_l2_and_drop_a_trace(*db_);
  if (HasFatalFailure()) return;
  db_->set_trace_run(std::int64_t{41});
  const std::string store = db_->display_name();
  const RegisterSetting setting{"NEW ", "N", "method", "S"};

  struct Case {
    std::string what;
    std::vector<RunWrite> writes;
    std::size_t failed;
    std::string message;    // what() begins with it
    std::string also = "";  // and holds it
  };
  const Case cases[] = {
      {"a loan whose row is gone",
       {AppendTrace{"uno"}, RewriteLoan{"L1", 77.25}, setting, RewriteLoan{"GONE", 1.0}, AppendTrace{"dos"}},
       3,
       loan_row_gone_message(store, "GONE")},
      {"a key with a trailing blank",
       {RewriteLoan{"L1", 77.25}, RewriteLoan{"L1 ", 1.0}},
       1,
       loan_row_gone_message(store, "L1 ")},
      {"a write the store refuses",
       {AppendTrace{"uno"}, setting, RewriteLoan{"L1", 77.25}, RewriteLoan{"L2", 5.0}, AppendTrace{"dos"}},
       3,
       store + ": rewriting MSP: ",
       "refused"},
      {"a trace line the store drops",
       {RewriteLoan{"L1", 77.25}, AppendTrace{"dropped"}, AppendTrace{"dos"}, setting},
       1,
       trace_not_added_message(store)},
      {"the first write",
       {RewriteLoan{"L2", 5.0}, AppendTrace{"uno"}},
       0,
       store + ": rewriting MSP: ",
       "refused"},
  };
  const RunWritten before = run_written(*db_);
  for (const Case& c : cases) {
    try {
      db_->write_batch(c.writes);
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const WriteBatchError& error) {
      EXPECT_EQ(error.failed_write(), std::optional<std::size_t>(c.failed)) << c.what << ": " << error.what();
      EXPECT_EQ(std::string(error.what()).substr(0, c.message.size()), c.message) << c.what;
      EXPECT_NE(std::string(error.what()).find(c.also), std::string::npos) << c.what << ": " << error.what();
    }
    EXPECT_TRUE(run_written(*db_) == before) << c.what << ": something of the batch was kept";
  }

  db_->write_batch({});  // nothing to make: no transaction either
  db_->write_batch({AppendTrace{"uno"}, RewriteLoan{"L1", 77.25}, setting,
                    RegisterSetting{"NEW", "X", "other", "N"}, AppendTrace{"dos"}, RewriteLoan{"L1", 78.5}});
  RunWritten expected = before;
  expected.msp["L1"][column_index(Table::MSP, "CUOTA")] = 78.5;
  expected.vsv["NEW "] = Row{"NEW ", "N", "method", "S"};
  expected.rru = {{"uno", Value(std::int64_t{41})}, {"dos", Value(std::int64_t{41})}};
  const RunWritten got = run_written(*db_);
  EXPECT_EQ(got.msp, expected.msp);
  EXPECT_EQ(got.vsv, expected.vsv);
  EXPECT_EQ(got.rru, expected.rru);
}

// A batch is a transaction of its own: with the caller's open it fails
// before writing anything, naming no write, and leaves the caller's as it was.
TEST_P(StoreConformance, WriteBatchNeedsNoTransactionOpen) {
  db_->insert(Table::MSP, msp_row("L1"));
  db_->begin();
  db_->insert(Table::TNM, tnm_row("Q1"));
  try {
    db_->write_batch({RewriteLoan{"L1", 77.25}});
    ADD_FAILURE() << "no failure";
  } catch (const WriteBatchError& error) {
    EXPECT_EQ(error.failed_write(), std::nullopt) << error.what();
  }
  db_->commit();
  EXPECT_EQ(rows_by_key(*db_, Table::TNM).size(), 1u) << "the caller's transaction";
  EXPECT_EQ(db_->find(Table::MSP, "L1")->at(column_index(Table::MSP, "CUOTA")), Value(125.06));
}

// ---- pass-through ---------------------------------------------------------------------

TEST_P(StoreConformance, PassThroughGivesRowsInTheirOrder) {
  std::vector<Row> loans = {msp_row("L2", 24, 900.0), msp_row("L3", 6, 10.25), msp_row("L1", 12, 1500.75)};
  loans[1][column_index(Table::MSP, "F_ULT_DSCTO")] = "2024-03-01";
  for (const Row& row : loans) db_->insert(Table::MSP, row);

  auto result = db_->pass_through(
      "SELECT N_PRESTAMO AS loan, PLAZO AS plazo, VALOR AS valor, F_ULT_DSCTO AS last_paid "
      "FROM MSP ORDER BY N_PRESTAMO DESC");
  ASSERT_EQ(result->error_text(), "") << result->driver_error();
  EXPECT_EQ(result->driver_error(), "");
  const std::vector<std::string> names = {"loan", "plazo", "valor", "last_paid"};
  ASSERT_EQ(result->column_count(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(result->column_name(i), names[i]);

  std::sort(loans.begin(), loans.end(), [](const Row& a, const Row& b) { return a[0] > b[0]; });
  for (const Row& loan : loans) {
    ASSERT_TRUE(result->next()) << "missing " << show(loan[0]);
    const Row expected = {loan[0], loan[column_index(Table::MSP, "PLAZO")],
                          loan[column_index(Table::MSP, "VALOR")],
                          loan[column_index(Table::MSP, "F_ULT_DSCTO")]};
    Row got;
    for (std::size_t i = 0; i < names.size(); ++i) got.push_back(result->value(i));
    EXPECT_EQ(got, expected) << "expected " << show(expected) << ", got " << show(got);
  }
  EXPECT_FALSE(result->next());
  EXPECT_FALSE(result->next()) << "stays at the end";
}

TEST_P(StoreConformance, PassThroughWriteIsDoneOnReturn) {
  db_->insert(Table::MSP, msp_row("L2", 24));
  auto update = db_->pass_through("UPDATE MSP SET PLAZO = 99 WHERE N_PRESTAMO = 'L2'");
  ASSERT_EQ(update->error_text(), "") << update->driver_error();
  // No next(): the statement ran when pass_through() returned.
  const auto loan = db_->find(Table::MSP, "L2");
  ASSERT_TRUE(loan.has_value());
  EXPECT_EQ(loan->at(column_index(Table::MSP, "PLAZO")), Value(std::int64_t{99}));
  EXPECT_FALSE(update->next());
}

TEST_P(StoreConformance, FailingStatementReportsAndTheConnectionGoesOn) {
  struct Case {
    std::string what;
    std::string setup;  // run first, must work; "" for none
    std::string sql;
  };
  const Case cases[] = {
      {"a syntax error", "", "SELEC 1"},
      {"a table that is gone", "DROP TABLE LIB", "SELECT EMPLEADO FROM LIB"},
      {"a column that is not there", "", "SELECT NO_SUCH_COLUMN FROM MSP"},
      {"a key that is there", "INSERT INTO TNM (CODIGO) VALUES ('Q1')",
       "INSERT INTO TNM (CODIGO) VALUES ('Q1')"},
  };
  for (const Case& c : cases) {
    auto store = GetParam().make();
    auto db = store->connect();
    db->create_schema();
    if (!c.setup.empty()) {
      auto setup = db->pass_through(c.setup);
      ASSERT_EQ(setup->error_text(), "") << c.what << ": " << setup->driver_error();
    }
    auto result = db->pass_through(c.sql);
    EXPECT_NE(result->error_text().find_first_not_of(' '), std::string::npos) << c.what;
    EXPECT_NE(result->driver_error().find_first_not_of(' '), std::string::npos) << c.what;
    EXPECT_FALSE(result->next()) << c.what;
    EXPECT_EQ(result->value(0), Value()) << c.what;
    result.reset();

    // The connection still works, for pass-through and for the rest.
    auto after = db->pass_through("SELECT count(*) AS n FROM MSP");
    EXPECT_EQ(after->error_text(), "") << c.what << ": " << after->driver_error();
    db->insert(Table::CMP, cmp_row("C1"));
    EXPECT_TRUE(db->find(Table::CMP, "C1").has_value()) << c.what;
  }
}

// ---- values stay data --------------------------------------------------------------------

TEST_P(StoreConformance, HostileTextIsStoredAsItIs) {
  const std::vector<std::string> texts = {
      "'",
      "''; DROP TABLE TNM; --",
      "' OR '1'='1",
      "\" OR \"\"=\"",
      "Robert'); DELETE FROM VSV WHERE ('1'='1",
      "%_*",
      "\\'",
      "?1 $1 :name @x",
      "/* not a comment */ -- nor this",
      "l\xc3\xadnea\nnueva\r\n\t\xe2\x82\xac",
  };
  for (const std::string& text : texts) {
    db_->insert(Table::TNM, tnm_row(text));
    db_->register_setting(text, text, text, text);
    EXPECT_TRUE(db_->append_trace(text));
  }
  for (const std::string& text : texts) {
    EXPECT_EQ(db_->find(Table::TNM, text), std::optional<Row>(tnm_row(text))) << text;
    EXPECT_EQ(db_->setting(text), std::optional<std::string>(text)) << text;
    EXPECT_EQ(db_->concept_setting(text, text), std::nullopt) << text;
    EXPECT_EQ(db_->balance(text, text), std::nullopt) << text;
  }
  EXPECT_EQ(db_->find(Table::TNM, "x' OR '1'='1"), std::nullopt);
  EXPECT_TRUE(db_->has_schema());
  EXPECT_EQ(rows_by_key(*db_, Table::TNM).size(), texts.size());
  EXPECT_EQ(scan_all(*db_, Table::VSV).size(), texts.size());
  EXPECT_EQ(traces(*db_), texts);
}

// More rows than any backend hands over at once; `each` may read through
// the same connection while the scan goes on.
TEST_P(StoreConformance, ScanVisitsEveryRowOnceAndTheConnectionStaysUsable) {
  constexpr int kRows = 5003;
  db_->insert(Table::TNM, tnm_row("Q1"));
  db_->begin();
  for (int i = 0; i < kRows; ++i)
    db_->insert(Table::LIB,
                {std::string("E").append(std::to_string(i % 7)), std::string("L").append(std::to_string(i)),
                 "2021-01-05", "R", static_cast<double>(i), 0.0});
  db_->commit();
  std::vector<int> seen(kRows, 0);
  int lookups_failed = 0;
  db_->scan(Table::LIB, [&](const Row& row) {
    ++seen.at(std::stoi(std::get<std::string>(row.at(1)).substr(1)));
    if (std::get<double>(row.at(4)) == 4000.0 && !db_->find(Table::TNM, "Q1")) ++lookups_failed;
  });
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kRows) << "every row exactly once";
  EXPECT_EQ(lookups_failed, 0);
  EXPECT_EQ(db_->count(Table::LIB), static_cast<std::size_t>(kRows));
  db_->insert(Table::TNM, tnm_row("Q2"));  // and the connection writes afterwards
  EXPECT_EQ(db_->count(Table::TNM), 2u);
}

// Every ledger row that may not fit the LIB record is handed over, each
// once; sound rows may be too, so only the suspects are counted.
TEST_P(StoreConformance, LedgerSuspectsIncludeEveryRowThatDoesNotFit) {
  std::string wide_fits, wide_too_long;  // two-byte characters: 40 and 62 bytes
  for (int i = 0; i < 20; ++i) wide_fits += "\xc3\xb1";
  for (int i = 0; i < 31; ++i) wide_too_long += "\xc3\xb1";
  struct Case {
    std::string referencia;
    Value valor;
    Value abonado;
    bool suspect;
  };
  const Case cases[] = {
      {std::string(60, 'R'), 1.0, 0.0, false},
      {std::string(61, 'R'), 1.0, 0.0, true},
      {wide_fits, 1.0, 0.0, false},
      {wide_too_long, 1.0, 0.0, true},  // fewer characters than bytes allowed
      {"R", 999999999999999.9, -999999999999999.9, false},
      {"R", 1e15, 0.0, true},
      {"R", 0.0, -1e15, true},
      {"R", HUGE_VAL, 0.0, true},
      {"R", 0.0, -HUGE_VAL, true},
      {"R", Value{}, Value{}, false},
      {"", 0.0, 0.0, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    db_->insert(Table::LIB, {"E1", std::string("L").append(std::to_string(i)), "2021-01-05",
                             cases[i].referencia, cases[i].valor, cases[i].abonado});
  // The whole scan, and the same scan in pieces (as the runner runs it, one
  // piece per worker): together the pieces hand over the same rows.
  for (std::size_t parts : {0, 1, 2, 3, 16}) {
    std::map<std::string, int> handed;
    auto count = [&](const Row& row) { ++handed[key_of({row.at(1)})]; };
    if (parts == 0) db_->scan_ledger_suspects(60, 1e15, count);
    for (std::size_t part = 0; part < parts; ++part)
      db_->scan_ledger_suspects_part(part, parts, 60, 1e15, count);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const std::string loan = std::string("L").append(std::to_string(i));
      if (cases[i].suspect)
        EXPECT_EQ(handed[loan], 1) << show(cases[i].valor) << " " << show(cases[i].abonado) << " "
                                   << cases[i].referencia.size() << " bytes, in " << parts << " pieces";
      else
        EXPECT_LE(handed[loan], 1) << loan << ", in " << parts << " pieces";
    }
  }
}

// The module's ledger statement, its literals made by FNSQLFMT: whatever a
// value holds, it is matched as exactly that text, and the statement stays
// the one statement it was written as. Backslashes are the trap on
// PostgreSQL, where a session with standard_conforming_strings off would
// read a backslash before a quote as escaping it; one backslash and two
// are both stored, so a literal read with escapes would find the wrong one.
TEST_P(StoreConformance, LedgerStatementMatchesHostileValuesExactly) {
  const std::vector<std::string> values = {
      "O'Brien",
      "''",
      "'; DROP TABLE LIB; --",
      "x' OR '1'='1",
      "\\",
      "\\\\",
      "C:\\nomina\\",
      "ends in a backslash\\",
      "\\'; DROP TABLE LIB; --",
      "\\''",
      "E'\\x41'",
      "$$ $1 ?1 :x",
      "Mu\xc3\xb1"
      "oz Pe\xc3\xb1"
      "a \xe2\x82\xac",
  };
  // Two rows a value, the later date first, so ORDER BY has work to do.
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string& v = values[i];
    db_->insert(Table::LIB, {v, v, "2021-02-01", "second " + std::to_string(i), 2.0, 0.0});
    db_->insert(Table::LIB, {v, v, "2021-01-01", "first " + std::to_string(i), 1.0, 0.0});
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string& v = values[i];
    const std::string sql = "Select * from LIB  WHERE  LIB.EMPLEADO = " + FNSQLFMT(v) +
                            " AND  LIB.N_PRESTAMO = " + FNSQLFMT(v) + " ORDER BY LIB.FECHA";
    auto result = db_->pass_through(sql);
    ASSERT_EQ(result->error_text(), "") << sql << ": " << result->driver_error();
    std::size_t referencia = result->column_count();
    for (std::size_t c = 0; c < result->column_count(); ++c) {
      std::string name(result->column_name(c));
      for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (name == "REFERENCIA") referencia = c;
    }
    ASSERT_LT(referencia, result->column_count()) << sql;
    std::vector<Value> got;
    while (result->next()) got.push_back(result->value(referencia));
    const std::vector<Value> expected = {"first " + std::to_string(i), "second " + std::to_string(i)};
    EXPECT_EQ(got, expected) << sql;
  }
  EXPECT_TRUE(db_->has_schema());
  EXPECT_EQ(db_->count(Table::LIB), 2 * values.size());
}

// A loan's ledger rows are those whose employee and loan number are the
// loan's exactly, as the module's statement compares them: no trailing
// blanks removed, letter case kept, quotes and backslashes as any byte.
TEST_P(StoreConformance, LedgerRowsAreTheLoansExactly) {
  const std::vector<Row> stored = {
      {"E-1", "P-1", "2021-01-01", "a", 1.0, 0.0},
      {"E-1", "P-1", "2021-02-01", "b", 2.0, std::monostate{}},
      {"E-1", "P-1 ", "2021-01-01", "trailing blank", 3.0, 0.0},
      {"e-1", "P-1", "2021-01-01", "other case", 4.0, 0.0},
      {"E-2", "P-1", "2021-01-01", "other employee", 5.0, 0.0},
      {"O'Brien", "x' OR '1'='1", "2021-01-01", "quoted", 6.0, 0.0},
      {"C:\\nomina\\", "$1 ?1", "2021-03-01", "backslashes", 7.0, 1.0},
  };
  for (const Row& row : stored) db_->insert(Table::LIB, row);
  struct Case {
    std::string employee, loan;
    std::vector<std::string> references;  // REFERENCIA of the rows expected, sorted
  };
  const std::vector<Case> cases = {
      {"E-1", "P-1", {"a", "b"}},
      {"E-1", "P-1 ", {"trailing blank"}},
      {"e-1", "P-1", {"other case"}},
      {"E-2", "P-1", {"other employee"}},
      {"O'Brien", "x' OR '1'='1", {"quoted"}},
      {"C:\\nomina\\", "$1 ?1", {"backslashes"}},
      {"E-1", "P-2", {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const Row& row : db_->ledger_rows(c.employee, c.loan)) {
      ASSERT_EQ(row.size(), schema_of(Table::LIB).columns.size());
      got.push_back(std::get<std::string>(row.at(3)));
      const auto same =
          std::find_if(stored.begin(), stored.end(), [&](const Row& s) { return s.at(3) == row.at(3); });
      ASSERT_NE(same, stored.end());
      EXPECT_EQ(row, *same) << "every column as stored, for " << show(c.employee) << " " << show(c.loan);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.references) << "employee " << show(c.employee) << ", loan " << show(c.loan);
  }
}

// rollback() ends a transaction of begin() or begin_close() keeping none of
// its writes, and with none open does nothing, throwing nothing.
TEST_P(StoreConformance, RollbackKeepsNothingOfTheTransaction) {
  struct Case {
    const char* how;
    void (*begin)(Connection&);
  };
  const Case cases[] = {{"begin()", [](Connection& db) { db.begin(); }},
                        {"begin_close()", [](Connection& db) { db.begin_close(); }}};
  for (const Case& c : cases) {
    c.begin(*db_);
    db_->insert(Table::TNM, tnm_row("GONE"));
    db_->rollback();
    EXPECT_EQ(db_->find(Table::TNM, "GONE"), std::nullopt) << "after " << c.how;
    EXPECT_NO_THROW(db_->rollback()) << "none open, after " << c.how;
    db_->begin();  // the connection can begin again
    db_->commit();
  }
}

// ---- a claim's reads -------------------------------------------------------------------------

// The ledger statement of one employee and loan, worded as the module
// words it.
std::string ledger_statement(const std::string& empleado, const std::string& n_prestamo) {
  return "Select * from LIB  WHERE  LIB.EMPLEADO = " + FNSQLFMT(empleado) +
         " AND  LIB.N_PRESTAMO = " + FNSQLFMT(n_prestamo) + " ORDER BY LIB.FECHA";
}

// What one pass-through statement answered: its columns' names, its rows
// in order, or its failure.
struct Answered {
  std::string error;
  std::vector<std::string> names;
  std::vector<Row> rows;
  bool operator==(const Answered&) const = default;
};

Answered answered(Result& result) {
  Answered out{result.error_text() + result.driver_error(), {}, {}};
  for (std::size_t c = 0; c < result.column_count(); ++c) out.names.emplace_back(result.column_name(c));
  while (result.next()) {
    Row row;
    for (std::size_t c = 0; c < result.column_count(); ++c) row.push_back(result.value(c));
    out.rows.push_back(std::move(row));
  }
  return out;
}

std::string show(const Answered& a) {
  std::string out = a.error.empty() ? "" : "failed: " + a.error + "\n";
  for (const std::string& name : a.names) out += name + " ";
  out += "\n";
  for (const Row& row : a.rows) out += show(row) + "\n";
  return out;
}

void PrintTo(const Answered& a, std::ostream* out) { *out << show(a); }

// A balance lookup's answer, or the text of what it threw.
std::string balance_answer(LoanData& db, const std::string& loan, const std::string& concept_code) {
  try {
    const std::optional<double> balance = db.balance(loan, concept_code);
    return balance ? show(Value(*balance)) : "none";
  } catch (const std::exception& e) {
    return std::string("threw: ") + e.what();
  }
}

// Inserts a LIB row under `rowid` where the backend numbers its rows so
// (SQLite), so that rows can be stored out of the order of their rowids;
// elsewhere in insertion order, then moved by an update (a new row
// version, further on in the table).
void insert_ledger_row(Connection& db, std::int64_t rowid, const Row& row, bool move_after) {
  if (db.backend() == "sqlite") {
    std::string values = std::to_string(rowid);
    for (const Value& value : row)
      values += ", " + (std::holds_alternative<std::string>(value) ? FNSQLFMT(std::get<std::string>(value))
                        : std::holds_alternative<double>(value)    ? std::to_string(std::get<double>(value))
                                                                   : std::string("NULL"));
    auto inserted = db.pass_through(
        "INSERT INTO LIB (rowid, EMPLEADO, N_PRESTAMO, FECHA, REFERENCIA, VALOR, "
        "ABONADO) VALUES (" +
        values + ")");
    ASSERT_EQ(inserted->error_text(), "") << inserted->driver_error();
    return;
  }
  db.insert(Table::LIB, row);
  if (!move_after) return;
  auto moved = db.pass_through("UPDATE LIB SET ABONADO = ABONADO WHERE REFERENCIA = " +
                               FNSQLFMT(std::get<std::string>(row.at(3))));
  ASSERT_EQ(moved->error_text(), "") << moved->driver_error();
}

// Inside a snapshot, a claim read ahead answers every balance lookup and
// ledger statement of its loans as each would be answered on its own: the
// same columns, the same rows in the same order (rows tied on FECHA
// included, stored out of the order of their rowids), the same failures,
// whatever the claim predicted about each loan's statement.
TEST_P(StoreConformance, AClaimReadAheadAnswersAsEachReadOnItsOwn) {
  struct Loan {
    std::string key;        // MSP.N_PRESTAMO as stored
    std::string empleado;   // MSP.EMPLEADO as stored
    std::string predicted;  // the employee the claim's statement names
  };
  const std::vector<Loan> loans = {
      {"L1", "E1", "E1"},  {"L2", "O'Brien", "O'Brien"},
      {"L3", "E3", "E3"},  {"L4", "E4", "someone"},  // the statement is not of the stored row
      {"L5 ", "E5", "E5"}, {"L6", "E6", "E6"},       // L6 has no ledger rows
  };
  for (const Loan& loan : loans) {
    Row row = msp_row(loan.key);
    row[1] = loan.empleado;
    db_->insert(Table::MSP, row);
  }
  // Ties on FECHA, each loan's rows stored under rowids that run against
  // the order of insertion; a row of another employee of L1 that the
  // statement must not see; a row of the employee L4's claim names.
  std::int64_t rowid = 1000;
  const std::vector<std::pair<std::string, std::string>> owners = {
      {"E1", "L1"},      {"O'Brien", "L2"}, {"E3", "L3"}, {"E4", "L4"},
      {"someone", "L4"}, {"E5", "L5 "},     {"E9", "L1"}};
  for (const auto& [empleado, loan] : owners) {
    for (int i = 0; i < 4; ++i) {
      const std::string fecha = i < 3 ? "2024-01-10" : "2024-01-05";
      insert_ledger_row(
          *db_, rowid - 7 * i,
          {empleado, loan, fecha, empleado + "/" + loan + "/" + std::to_string(i), 1.0 + i, 0.5}, i % 2 == 0);
    }
    rowid += 100;
  }
  db_->insert(Table::SALDO, {"L1", "CUO", 10.0});
  db_->insert(Table::SALDO, {"L2", "CUO", 20.0});
  db_->insert(Table::SALDO, {"L2", "CUO ", 21.0});  // twins: the lookup picks one
  // A text where the column takes one (SQLite): the lookup refuses it.
  db_->insert(Table::SALDO, {"L3", "CUO", db_->backend() == "sqlite" ? Value("not a number") : Value(30.0)});
  db_->insert(Table::SALDO, {"L5", "CUO", 50.0});
  db_->insert(Table::SALDO, {"L5", "OTRO", 51.0});

  RunData::ReadAhead ahead;
  for (const Loan& loan : loans) {
    ahead.balances.emplace_back(loan.key, "CUO");
    ahead.statements.push_back(ledger_statement(loan.predicted, loan.key));
    ahead.ledgers.push_back({loan.key, loan.predicted, loan.key});
  }
  ahead.balances.emplace_back("L6", "CUO");    // no row
  ahead.balances.emplace_back("L5 ", "OTRO");  // trailing blanks are not the key's

  // Each on its own, on a connection that reads nothing ahead.
  auto plain = store_->connect();
  std::vector<Answered> expected_rows;
  std::vector<std::string> expected_balances;
  for (const std::string& sql : ahead.statements)
    expected_rows.push_back(answered(*plain->pass_through(sql)));
  for (const auto& [loan, concept_code] : ahead.balances)
    expected_balances.push_back(balance_answer(*plain, loan, concept_code));
  ASSERT_EQ(expected_rows[0].rows.size(), 4u) << show(expected_rows[0]);

  // Asked in the module's order, once before and once after another claim.
  for (const bool asked_again : {false, true}) {
    auto reader = store_->connect();
    ASSERT_TRUE(reader->begin_snapshot());
    reader->prefetch(ahead);
    if (asked_again) reader->prefetch(ahead);
    for (std::size_t i = 0; i < ahead.statements.size(); ++i) {
      EXPECT_EQ(balance_answer(*reader, ahead.balances[i].first, ahead.balances[i].second),
                expected_balances[i])
          << ahead.balances[i].first;
      const Answered got = answered(*reader->pass_through(ahead.statements[i]));
      EXPECT_EQ(got, expected_rows[i]) << ahead.statements[i] << "\nexpected:\n"
                                       << show(expected_rows[i]) << "got:\n"
                                       << show(got);
      const Answered again = answered(*reader->pass_through(ahead.statements[i]));
      EXPECT_EQ(again, expected_rows[i]) << "asked a second time: " << ahead.statements[i];
    }
    for (std::size_t i = ahead.statements.size(); i < ahead.balances.size(); ++i)
      EXPECT_EQ(balance_answer(*reader, ahead.balances[i].first, ahead.balances[i].second),
                expected_balances[i])
          << ahead.balances[i].first << "/" << ahead.balances[i].second;
    reader->end_snapshot();
  }
}

// ---- threads ---------------------------------------------------------------------------------

// Each thread has a connection of its own and writes its own loan and its
// own traces, all at once: no write may fail or go missing.
TEST_P(StoreConformance, ThreadsWritingAtOnceLoseNothing) {
  constexpr int kThreads = 2;
  constexpr int kWrites = 2000;
  for (int t = 0; t < kThreads; ++t) db_->insert(Table::MSP, msp_row("T" + std::to_string(t)));

  std::vector<std::string> failures(kThreads);
  std::vector<int> unwritten(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      try {
        auto db = store_->connect();
        const std::string loan = "T" + std::to_string(t);
        for (int i = 1; i <= kWrites; ++i) {
          if (!db->rewrite_loan(loan, i * 1.5)) ++unwritten[t];
          if (!db->append_trace(loan + " " + std::to_string(i))) ++unwritten[t];
        }
      } catch (const std::exception& error) {
        failures[t] = error.what();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], "") << "thread " << t;
    EXPECT_EQ(unwritten[t], 0) << "thread " << t;
    const std::string loan = "T" + std::to_string(t);
    Row expected = msp_row(loan);
    expected[column_index(Table::MSP, "CUOTA")] = kWrites * 1.5;
    EXPECT_EQ(db_->find(Table::MSP, loan), std::optional<Row>(expected));
  }
  // Every trace is there, and each thread's in the order it wrote them.
  std::vector<std::vector<std::string>> by_thread(kThreads);
  const auto all = traces(*db_);
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kWrites));
  for (const std::string& text : all) by_thread.at(std::stoi(text.substr(1))).push_back(text);
  for (int t = 0; t < kThreads; ++t) {
    std::vector<std::string> expected;
    for (int i = 1; i <= kWrites; ++i)
      expected.push_back(std::string("T").append(std::to_string(t)).append(" ").append(std::to_string(i)));
    EXPECT_EQ(by_thread[t], expected) << "thread " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreConformance, ::testing::ValuesIn(test_support::store_factories()),
                         [](const ::testing::TestParamInfo<StoreFactory>& info) { return info.param.name; });

}  // namespace
}  // namespace zarvo::store
