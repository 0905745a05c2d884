// The application with the test drivers attached (test_hooks.h): what the end-to-end test and the
// screenshot tour start instead of the product's `zarvo`.
#include "test_hooks.h"
#include "windows/zarvo_app.h"

int main(int argc, char** argv) {
  ZarvoApp::Options options;
  options.onWindowShown = [](MainWindow& window) { TestHooks::install(&window); };
  return ZarvoApp::run(argc, argv, options);
}
