/*
 * Prints through the iostream error stream, with no stdio call involved.
 */
#include <iostream>
void f() { std::cerr << "x"; }
