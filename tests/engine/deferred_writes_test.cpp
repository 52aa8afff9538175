// A worker's deferred writes: what a loan writes is kept in order and made
// only by the writer; what it registered, and what its snapshot read once,
// it reads back the same.
#include "engine/run/deferred_writes.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"
#include "tests/support/fixture_store.h"
#include "tests/support/memory_loan_data.h"

namespace zarvo::payroll {
namespace {

using store::Row;
using store::Table;
using testing::FixtureStore;
using testing::StoreRows;

class DeferredWritesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_unique<FixtureStore>(StoreRows()
                                                .add(Table::MSP, {msp_row("L1", 0.0)})
                                                .add(Table::VSV, {{"KEPT", "1", "", ""}})
                                                .add(Table::CPTVAR, {{"CUO", "Msp:VerificaPag", "S"}}));
    writer_ = &store_->connection();
    reader_ = store_->connect();
  }

  static Row msp_row(const std::string& loan, double cuota) {
    return {loan,
            "E1",
            "T1",
            std::string("2021-01-01"),
            100.0,
            std::int64_t{10},
            std::int64_t{1},
            "A",
            1.0,
            std::int64_t{30},
            std::int64_t{0},
            std::string(),
            std::string(),
            cuota,
            0.0,
            ""};
  }

  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    auto result = writer_->pass_through(sql);
    EXPECT_EQ(result->error_text(), "") << result->driver_error();
    while (result->next()) {
      const store::Value value = result->value(0);
      out.push_back(std::holds_alternative<std::string>(value) ? std::get<std::string>(value)
                                                               : std::to_string(std::get<double>(value)));
    }
    return out;
  }

  std::unique_ptr<FixtureStore> store_;
  store::Connection* writer_ = nullptr;
  std::unique_ptr<store::Connection> reader_;
};

TEST_F(DeferredWritesTest, WritesAreKeptInOrderAndMadeOnlyByTheWriter) {
  DeferredWrites deferred(*reader_, false);
  EXPECT_TRUE(deferred.append_trace("first"));
  EXPECT_TRUE(deferred.rewrite_loan("L1", 12.5));
  deferred.register_setting("NEW  ", "N", "method", "S");
  EXPECT_TRUE(deferred.append_trace("second"));
  EXPECT_EQ(column("SELECT TEXTO FROM RRU"), std::vector<std::string>{}) << "written before the writer";
  EXPECT_EQ(column("SELECT CUOTA FROM MSP"), std::vector<std::string>{std::to_string(0.0)});

  const std::vector<PendingWrite> writes = deferred.take_writes();
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_TRUE(deferred.take_writes().empty());
  writer_->write_batch(writes);
  EXPECT_EQ(column("SELECT TEXTO FROM RRU ORDER BY ID"), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(column("SELECT CUOTA FROM MSP"), std::vector<std::string>{std::to_string(12.5)});
  EXPECT_EQ(column("SELECT VALOR FROM VSV WHERE NOMBRE = 'NEW  '"), std::vector<std::string>{"N"});
}

// A setting the worker registered reads back as registered, and is
// registered once however many loans ask for it, whether the worker holds
// a snapshot or not.
TEST_F(DeferredWritesTest, ARegisteredSettingReadsBackAndIsRegisteredOnce) {
  for (bool snapshot : {false, true}) {
    DeferredWrites deferred(*reader_, snapshot);
    for (int loan = 0; loan < 3; ++loan) {
      if (!deferred.setting("NEW").has_value()) deferred.register_setting("NEW", "N", "method", "S");
      EXPECT_EQ(deferred.setting("NEW "), std::optional<std::string>("N")) << "snapshot " << snapshot;
    }
    EXPECT_EQ(deferred.take_writes().size(), 1u) << "snapshot " << snapshot;
  }
}

// Inside one snapshot a setting cannot change, so it is read once: a change
// committed meanwhile is not seen, as the snapshot would not see it either.
// Without a snapshot every read goes to the store.
TEST_F(DeferredWritesTest, SettingsAreReadOncePerSnapshot) {
  struct Case {
    bool snapshot;
    std::optional<std::string> setting, concept_setting;
  };
  const Case cases[] = {
      {true, "1", "S"},
      {false, "2", "N"},
  };
  for (const Case& c : cases) {
    writer_->pass_through("UPDATE VSV SET VALOR = '1'");
    writer_->pass_through("UPDATE CPTVAR SET VALOR = 'S'");
    if (c.snapshot) reader_->begin_snapshot();
    DeferredWrites deferred(*reader_, c.snapshot);
    EXPECT_EQ(deferred.setting("KEPT"), std::optional<std::string>("1"));
    EXPECT_EQ(deferred.concept_setting("CUO", "Msp:VerificaPag"), std::optional<std::string>("S"));
    writer_->pass_through("UPDATE VSV SET VALOR = '2'");
    writer_->pass_through("UPDATE CPTVAR SET VALOR = 'N'");
    EXPECT_EQ(deferred.setting("KEPT "), c.setting) << "snapshot " << c.snapshot;
    EXPECT_EQ(deferred.concept_setting("CUO ", "Msp:VerificaPag"), c.concept_setting)
        << "snapshot " << c.snapshot;
    reader_->end_snapshot();
  }
}

// A balance asked again for the same loan and concept (trailing blanks
// aside) is answered from the last read while a snapshot fixes it; another
// key is read, and a failed read keeps nothing. Without a snapshot every
// call reads.
TEST_F(DeferredWritesTest, ABalanceAskedAgainIsReadOncePerSnapshot) {
  struct Case {
    bool snapshot;
    std::optional<double> asked_again;
  };
  for (const Case& c : {Case{true, 10.0}, Case{false, 20.0}}) {
    testing::MemoryLoanData store;
    store.balances[{"L1", "CUO"}] = 10.0;
    store.balances[{"L2", "CUO"}] = 30.0;
    DeferredWrites deferred(store, c.snapshot);
    EXPECT_EQ(deferred.balance("L1", "CUO"), std::optional<double>(10.0));
    store.balances[{"L1", "CUO"}] = 20.0;
    EXPECT_EQ(deferred.balance("L1 ", "CUO  "), c.asked_again) << "snapshot " << c.snapshot;
    EXPECT_EQ(deferred.balance("L2", "CUO"), std::optional<double>(30.0)) << "another loan is read";
    EXPECT_EQ(deferred.balance("L1", "CUO"), std::optional<double>(20.0)) << "only the last is kept";
    EXPECT_EQ(deferred.balance("L1", "INT"), std::nullopt) << "another concept is read";
    store.failing["balance"] = "the store went away";
    EXPECT_THROW(deferred.balance("L2", "CUO"), store::StoreError);
    store.failing.clear();
    store.balances[{"L2", "CUO"}] = 40.0;
    EXPECT_EQ(deferred.balance("L2", "CUO"), std::optional<double>(40.0)) << "a failed read keeps nothing";
  }
}

// A loan's row that another program removed during the run cannot take
// its installment: the writer says so instead of losing the write.
TEST_F(DeferredWritesTest, ARewriteOfALoanThatIsGoneFails) {
  EXPECT_THROW(writer_->write_batch({RewriteLoan{"GONE", 1.0}}), store::StoreError);
}

}  // namespace
}  // namespace zarvo::payroll
