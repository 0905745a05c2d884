// Drivers of the test build of the application (zarvo_test_app), each inert unless its environment
// variable is set:
//  - ZARVO_TEST_CREDENTIALS_FILE: while sharing through a server, the device ID and password are
//    written to this file (mode 0600, "<id> <password>\n") so a test can connect to this host;
//    the password is never printed to the log.
//  - ZARVO_TEST_SEND_EVENT: a control-channel text the controller sends once a second, ten
//    times, while connected (the end-to-end test's input event).
//  - ZARVO_SCREENSHOT_DIR: a scripted tour drives the models and writes PNGs of the windows
//    into the directory, then quits (see scripts/screenshots for the other variables).
#pragma once

class MainWindow;

namespace TestHooks {
void install(MainWindow* window);
}
