// Writes one byte straight to the standard error descriptor, past stdio and iostream.
void f() { ::write(STDERR_FILENO, "x", 1); }
