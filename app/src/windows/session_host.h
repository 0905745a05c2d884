// The session window manager the control model opens windows through (session_host_ui.cpp).
#pragma once

class SessionWindowHost;

SessionWindowHost* sessionWindowHost();
