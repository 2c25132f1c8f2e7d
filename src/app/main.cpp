// Program entry: the program's body is RunZelvane (app/program.h).
#include "app/display.h"
#include "app/program.h"

int main(int argc, char** argv) {
  if (!DisplayFound()) return 1;  // before anything else: Qt would abort
  return RunZelvane(argc, argv);
}
