// Compiled by the boundary tests with one header named on the command line.
#include ZARVO_HEADER
