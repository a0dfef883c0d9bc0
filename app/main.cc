#include <cstdio>

#include "app/dispatch.h"

int main(int argc, char** argv) {
  skorvan::Console console(stdout, stderr);
  return skorvan::Run(argc, argv, console);
}
