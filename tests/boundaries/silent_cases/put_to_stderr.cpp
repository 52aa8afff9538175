void f(const char* s) {
  std::fputs(s,
             stderr);
  std::fputs(s, stderr);
}
