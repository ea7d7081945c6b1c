#include "modules/startup.h"
#include <cstdio>
int main() { pelk::startRuntime(); std::puts("pelk"); return 0; }
