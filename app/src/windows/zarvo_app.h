// The application's entry: logging first, then the command line, the command-line self-update
// when asked, then the main window brought to the front. Returns the process's exit status.
#pragma once

namespace ZarvoApp {
int run(int argc, char** argv);
}
