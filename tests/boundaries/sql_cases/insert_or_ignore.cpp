// OR IGNORE is SQLite's own wording: a row that breaks a uniqueness constraint is skipped without
// an error.
const char* kRegister = "INSERT OR IGNORE INTO VSV (NOMBRE, VALOR) VALUES (?1, ?2)";
