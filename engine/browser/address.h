// Turns the addresses a program hands the browser (written for Windows) into
// web addresses the web view can load.
#pragma once

#include <QString>
#include <QUrl>

namespace engine::browser {

// "http://host/p", "https://…", "file:…", "about:…": as they stand (with
//   backslashes read as slashes in web and file addresses);
// "\\host\share\p": the network file file://host/share/p;
// "C:\dir\p": a file on drive C:, which is the folder the link
//   $XDG_CONFIG_HOME/tq7xx-access/dosdevices/c: points to, or the root
//   folder without one;
// "/dir\p": the local file /dir/p;
// anything else ("www.host/p", "localhost:8000/p"): a host without its
//   scheme, read as http://.
// An empty or unreadable address gives an invalid QUrl and the reason.
QUrl addressToUrl(const QString &address, QString *whyNot = nullptr);

}  // namespace engine::browser
