// Prints to stdout with printf; the LL suffix makes the argument match %lld.
void f() { std::printf("run %lld\n", 1LL); }
