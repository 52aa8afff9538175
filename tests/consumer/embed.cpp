// Runs a payroll period on a zarvo store and prints its entries as CSV.
#include <cstdio>
#include <zarvo/zarvo.h>

// Opens the store named by the first argument, runs the given period and payroll type, and prints
// each entry as a CSV line from the callback passed to run_period, while loans that did not run
// and the totals go to stderr.
int main(int argc, char** argv) {
  if (argc != 4) return std::fprintf(stderr, "usage: %s STORE PERIOD PAYROLL_TYPE\n", argv[0]), 1;
  try {
    zarvo::Store store = zarvo::Store::open(argv[1], zarvo::Access::ReadWrite);
    zarvo::RunRequest request;
    request.period = argv[2];
    request.payroll_type = argv[3];
    std::puts("empleado,n_prestamo,concepto,valor");
    const zarvo::RunSummary summary = store.run_period(request, [](const zarvo::LoanResult& loan) {
      for (const zarvo::Entry& e : loan.entries)
        std::printf("%s,%s,%s,%s\n", e.employee.c_str(), e.loan.c_str(), e.concept_code.c_str(),
                    zarvo::amount_text(e.amount).c_str());
      if (loan.status != zarvo::LoanStatus::Ran)
        std::fprintf(stderr, "loan %s: %s: %s\n", loan.loan.c_str(), loan.step.c_str(), loan.reason.c_str());
    });
    std::fprintf(stderr, "%zu loans run, %zu entries\n", summary.loans_run, summary.entries);
    // Buffered output may fail only when flushed, so this comes before the run's own result: lost
    // CSV lines give 5 even if every loan ran.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) return 5;
    return summary.ended || summary.loans_rejected + summary.loans_failed > 0 ? 3 : 0;
  } catch (const zarvo::Error& e) {
    std::fprintf(stderr, "zarvo: %s\n", e.what());
    return 2;
  }
}
