#pragma once

// The start before the application object exists: whether the command line only asks for the
// help or the version text, and which platform the program runs on.

// True when the command line holds --help, -h, --help-all, --version or -v.
bool asksForHelpOrVersion(int argc, char **argv);

// Without a display the simulator still serves the host: it starts on the offscreen platform,
// and says so unless --headless asked for it. Returns whether this run is offscreen.
bool chooseOffscreenPlatform(int argc, char **argv);

// Qt's notices that are normal off screen ("XDG_RUNTIME_DIR not set", "This plugin does not
// support propagateSizeHints()") are left out of stderr; every other message passes.
void leaveOutOffscreenNotices();
