// SELECT * FROM LIB is the module's statement; this comment names it.
/* ROLLBACK ends it */
void run(Connection& connection) {
  connection.begin_snapshot();
  tell("interrupted before the commit; nothing was selected or updated");
  const std::string_view backend = connection.backend();
  fail("the store " + std::string(backend) + " refused to begin");
}
