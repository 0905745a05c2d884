// The session window manager the control model opens windows through. CMake picks the source:
// the real manager when the session window library is built, else none (a connection then shows
// no session window).
#pragma once

class SessionWindowHost;

SessionWindowHost* sessionWindowHost();
