// A statement assembled from a column list.
std::string ledger(const std::string& columns) {
  return "SELECT " + columns + " FROM LIB WHERE EMPLEADO = ?1";
}
