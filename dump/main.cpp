#include "dump/dump.hpp"

int main(int argc, char** argv) { return arrdump::run(argc, argv); }
