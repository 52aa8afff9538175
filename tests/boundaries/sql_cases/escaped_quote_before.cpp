// The escaped quotes do not end the literal, so BEGIN is still inside the string.
const char* kText = "say \"hi\" then BEGIN";
