void f() {
  tell("x");  // prints:
}
