// With no WHERE, the DELETE removes every row of SALDO but keeps the table.
void empty(Connection& copy) { must_run(copy, "DELETE FROM SALDO"); }
