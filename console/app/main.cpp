// zvconsole: the console's program. Arguments: an optional master list (".zv") to open.
// On a host without a display, run it with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <string>
#include <vector>

#include "console/app/frame/console_app.h"
#include "console/app/base/string_table.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(LoadConsoleString(IDS_APP_TITLE));
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  CConsoleApp console;
  if (!console.InitInstance(arguments)) return 1;
  const int result = QApplication::exec();
  console.ExitInstance();
  return result;
}
