#pragma once

#include <QString>

// Host traffic as the monitor shows it: printable characters (32 to 127) as they are, every
// other one as '#' and its code ("\x04" becomes "#4").
QString trafficNotation(const QString &text);
