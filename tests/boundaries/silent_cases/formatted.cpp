// Prints through fmt, which writes to stdout when given no stream.
void f() { fmt::print("x"); }
