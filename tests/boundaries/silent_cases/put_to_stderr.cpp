// Writes to stderr in the middle of a statement, since the result of fputs is added to n.
void f(const char* s) {
  int n = 0;
  n += std::fputs(s, stderr);
}
