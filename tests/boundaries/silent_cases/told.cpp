// Tells a formatted message, with no "prints:" reason beside the call.
void f() {
  int x = 0;
  tell("zarvo: {}\n", x);
}
