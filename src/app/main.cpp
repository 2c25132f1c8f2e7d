// Program entry: the program's body is RunZelvane (app/program.h).
#include "app/display.h"
#include "app/program.h"

int main(int argc, char** argv) {
  // Qt's -platform and -display also as "-platform=NAME": read as Qt reads the two-argument form.
  ProgramArguments args(argc, argv);
  if (!DisplayFound(args.Argc(), args.Argv())) return 1;  // before anything else: Qt would abort
  return RunZelvane(args.Argc(), args.Argv());
}
