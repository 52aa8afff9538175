void undo(Connection& connection) {
  // ends the transaction
  connection.pass_through("ROLLBACK");
}
