# Qt 5.15 and qtkeychain for the program (not for the SDK).
set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)
set(CMAKE_AUTOUIC ON)
find_package(Qt5 5.15 REQUIRED COMPONENTS
  Core Gui Widgets Network Multimedia Quick QuickWidgets Qml Concurrent Xml OpenGL Test LinguistTools X11Extras)
find_package(Qt5Keychain REQUIRED)
pkg_check_modules(LIBVLC REQUIRED IMPORTED_TARGET libvlc)
