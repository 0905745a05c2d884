#include "windows/zarvo_app.h"

int main(int argc, char** argv) { return ZarvoApp::run(argc, argv); }
