// The pictures of toolbar buttons and navigation items: the desktop's icon
// theme where it has the icon, else one of the style's own standard
// pictures, which every Qt installation carries, so a bare machine still
// shows a picture on every button.
#pragma once

#include <QIcon>
#include <QString>

// The picture of a toolbar action by the action's object name
// ("actFileNew"); a null icon for actions without one.
QIcon ActionIcon(const QString& actionName);
// The picture of navigation item `imageIndex` (0 to 15).
QIcon NavigationIcon(int imageIndex);
