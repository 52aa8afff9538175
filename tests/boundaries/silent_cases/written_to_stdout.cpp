// Names stdout itself as the target of fwrite, rather than a stream handed in by the caller.
void f(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }
