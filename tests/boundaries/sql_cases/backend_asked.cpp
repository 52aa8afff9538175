// Branches on the backend's name: true for postgres, false for any other.
bool on_server(const Admin& store) {
  if (store.backend() == "postgres") return true;
  return false;
}
