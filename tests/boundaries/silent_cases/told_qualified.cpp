// Calls tell through its namespace, so a qualifier stands before the name.
void f() { payroll::tell("zarvo: x\n"); }
