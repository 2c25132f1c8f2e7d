// Program entry: the program's body is RunZelvane (app/program.h).
#include "app/program.h"

int main(int argc, char** argv) {
  return RunZelvane(argc, argv);
}
